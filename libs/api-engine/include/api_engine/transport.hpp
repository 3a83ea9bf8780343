#pragma once
// How the rest of the system hands an HTTP request to the network: the outgoing request as a
// transport takes it (`Outbound`), and the `Transport` interface whose one real implementation is
// the TCP transport. Tests put a fake behind the same interface.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api_core/error.hpp"
#include "api_core/http/response.hpp"
#include "api_core/url.hpp"
#include "api_engine/transport/options.hpp"

namespace api_engine::transport {

// One request as it goes on the wire. Nothing here is validated again: the pipeline has checked
// the method, the headers and the URL before building it.
struct Outbound {
  ConnectionOptions options;
  // Absolute: scheme, host, optional explicit port, path, query.
  api_core::url::Url url;
  // Exactly as it goes on the request line.
  std::string method;
  // In order, duplicates allowed.
  std::vector<std::pair<std::string, std::string>> headers;
  // Empty means no body.
  std::vector<std::uint8_t> body;
  // Sent unchanged instead of the request-target derived from `url`.
  std::optional<std::string> target;

  // "{host}:{port}" when the URL names a port other than its scheme's default, the host alone
  // when it names none, "" when it has no host. The host is as serialised: an IPv6 literal keeps
  // its brackets.
  std::string authority() const;

  // `target` when set; else the path ("/" when empty), then "?" and the query when the URL has
  // one, an empty query included. The fragment is never sent.
  std::string request_target() const;

  friend bool operator==(const Outbound&, const Outbound&) = default;
};

// Sends one request, following the redirects, retries and challenges its options allow, and
// yields the final response. Shared by every send of the application: implementations keep no
// per-send state in themselves and may be called from any runtime thread at once.
class Transport {
 public:
  virtual ~Transport() = default;

  virtual boost::asio::awaitable<
      std::expected<api_core::http::message::Response, api_core::error::Error>>
  send(Outbound outbound) const = 0;

  // A short name for logs and tests.
  virtual std::string describe() const = 0;
};

}  // namespace api_engine::transport
