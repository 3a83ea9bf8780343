#pragma once
// A send whose request side comes out the same every time, done once and then sent many times.
// A load run sends one request again and again; when nothing of it can change between sends,
// resolving its variables, applying its authentication and building the outbound request each
// time would only repeat work with the same result.
//
// A send is fixed when it has no script and no assertion at any level, the pipeline adds no
// stage of its own, it is plain HTTP, its body is empty or bytes, its authentication (if any)
// takes its fields from the request's own texts and signs nothing with the time, and every
// reference in its URL, path variables, header values, text body and authentication fields
// (and in the values they expand to) names a text variable of the environment, collection or
// globals that the caller does not say may vary. A request that fails to prepare is never fixed:
// it goes the whole way and fails there, each time, with its own error.
//
// What `send_fixed` does matches a whole send of the same request: the cookie stages (when the
// pipeline has a jar), the transport, and the redaction of every secret the request carries from
// the response and from any error. It records no phases of its own and leaves the response's
// timeline as the transport left it: it is meant for callers that record no timeline.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api_core/error.hpp"
#include "api_core/http/message.hpp"
#include "api_core/time.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/assemble.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/certificates.hpp"

namespace api_engine::pipeline {

struct FixedSend {
  // As a whole send hands it to the transport, before the jar's cookies.
  transport::Outbound outbound;
  // Every secret value the request carries: errors and the response are scrubbed of them.
  std::vector<std::string> secrets;
  // The certificate store as it was when the send was fixed; a change to it ends the fixed form.
  std::vector<transport::certificates::HostCertificate> certificates;
};

// The fixed form of `assembled`, or none when any part of it may differ from one send to the
// next. `varies` names the variables the caller may set differently for a later send (a data
// row's columns); a reference to one of them, or to a name defined at the request, data-row or
// local level, keeps the send from being fixed.
std::optional<FixedSend> fix_send(const Pipeline& pipeline, const assemble::Assembled& assembled,
                                  const api_core::vars::store::SecretSource& secrets,
                                  const std::function<bool(std::string_view)>& varies);

// Whether `fixed` still stands for a whole send: the certificate store is as it was.
bool still_fixed(const Pipeline& pipeline, const FixedSend& fixed);

// One send of a fixed request. The pipeline and `fixed` are borrowed until it completes.
boost::asio::awaitable<std::expected<api_core::http::message::Response, api_core::error::Error>>
send_fixed(const Pipeline& pipeline, const FixedSend& fixed);

// `send_fixed` in its two halves, for a caller that awaits the transport itself: `start_fixed`,
// then the pipeline's transport sends `outbound`, then `finish_fixed` with what it answered. A
// load run sends this way, which spares every send a coroutine frame of several kilobytes and a
// move of the response.
struct FixedStart {
  transport::Outbound outbound;
  // When the jar's cookies were attached: the response's cookies are stored as of then.
  api_core::time::OffsetDateTime started_at;
  bool cookies = false;
};
std::expected<FixedStart, api_core::error::Error> start_fixed(const Pipeline& pipeline,
                                                               const FixedSend& fixed);
std::expected<api_core::http::message::Response, api_core::error::Error> finish_fixed(
    const Pipeline& pipeline, const FixedSend& fixed, const FixedStart& start,
    std::expected<api_core::http::message::Response, api_core::error::Error>&& sent);

}  // namespace api_engine::pipeline
