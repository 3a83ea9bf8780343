#pragma once
// The parts of a send that a whole send and a fixed one share, so that both build what goes to
// the transport the same way.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/url.hpp"
#include "api_engine/assemble.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/certificates.hpp"

namespace api_engine::pipeline {

// The connection options of a send: its settings', the wire capture as asked, and the
// certificates: the store copied once under its lock (the TLS options' host certificates), and
// the entries the settings name. A certificate the settings name is looked up even without a
// store, so that a missing one fails rather than going unused.
std::expected<transport::ConnectionOptions, api_core::error::Error> send_options(
    const Pipeline& pipeline, const assemble::Assembled& assembled, bool capture);
// The same made in `options`, which hold the defaults (a new context's do); the error when a
// certificate the settings name is missing.
std::optional<api_core::error::Error> fill_send_options(transport::ConnectionOptions& options,
                                                        const Pipeline& pipeline,
                                                        const assemble::Assembled& assembled,
                                                        bool capture);

// The Base64 credential of Basic authentication is as telling as the password: once the
// request carries it, it is a secret of the send whether or not its parts came from secrets.
void note_basic_credential(Context& context);

// The request after the request-side stages, as the transport takes it. The options and the
// credentials inject-auth left move into it; the options' switches stay readable in the context
// (a move leaves them as they were). Fails on a URL that does not parse or a body that cannot
// be read.
std::expected<transport::Outbound, api_core::error::Error> outbound_from(Context& context);

// The same in steps, for a caller that hands the request straight to the transport: what can
// fail first, then the request made where the transport's argument lies rather than moved there
// from a result of its own; it moves from the URL and the body.
std::expected<api_core::url::Url, api_core::error::Error> outbound_url(const Context& context);
std::expected<std::vector<std::uint8_t>, api_core::error::Error> outbound_body(
    const Context& context);
transport::Outbound make_outbound(Context& context, api_core::url::Url& url,
                                  std::vector<std::uint8_t>& body);

// The stage lists of a send, as `Pipeline::stages` makes them. A send with no scripts, no
// assertions, no authentication to inject and no stage beyond the built-in ones (which is most
// sends of a run) gets lists made once and shared; any other gets them made in `storage`.
const StageLists& send_stages(const Pipeline& pipeline, assemble::Assembled& assembled,
                              StageLists& storage);

}  // namespace api_engine::pipeline
