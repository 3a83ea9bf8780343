/*
 * Takes secret values out of texts and errors, and derives two strings from a request: the target
 * as it was typed and the name of a protocol. Both scrubbing functions leave the replacement to
 * api_core::redact and pass the same marker; the one for errors visits the error's variant and
 * scrubs the strings of whichever kind it holds. The other two functions read their argument and
 * touch no shared state.
 */
#include <cstddef>
#include <type_traits>

#include "api_core/redact.hpp"
#include "api_engine/pipeline.hpp"

namespace api_engine::pipeline {

std::string scrub(std::string_view text, std::span<const std::string> secrets) {
  // Longest first, equal lengths in list order, empty values dropped: the core's rule.
  return api_core::redact::scrub(text, secrets, kSecretMarker);
}

// The variant is copied, edited in place and wrapped in a new Error, so the result keeps the kind
// it came with and differs in its texts alone.
api_core::error::Error scrub_error(api_core::error::Error error,
                                   std::span<const std::string> secrets) {
  // One Scrubber serves all the texts of the error, so the secrets are prepared once even for a
  // kind with many strings, such as the searched list of UndefinedVariable.
  const api_core::redact::Scrubber scrubber(secrets, kSecretMarker);
  if (scrubber.empty()) return error;
  auto text = [&](std::string& s) { scrubber.scrub(s); };
  api_core::error::ErrorVariant variant = error.variant();
  std::visit(
      [&](auto& kind) {
        using K = std::remove_cvref_t<decltype(kind)>;
        namespace e = api_core::error;
        if constexpr (std::is_same_v<K, e::InvalidMethod>) {
          text(kind.method);
        } else if constexpr (std::is_same_v<K, e::InvalidHeaderName> ||
                             std::is_same_v<K, e::HeaderNotUtf8> ||
                             std::is_same_v<K, e::VariableUnavailable>) {
          text(kind.name);
        } else if constexpr (std::is_same_v<K, e::InvalidHeaderValue>) {
          text(kind.name);
          text(kind.reason);
        } else if constexpr (std::is_same_v<K, e::UndefinedVariable>) {
          text(kind.name);
          for (std::string& s : kind.searched) text(s);
        } else if constexpr (std::is_same_v<K, e::VariableCycle>) {
          text(kind.chain);
        } else if constexpr (std::is_same_v<K, e::VariableTooLarge>) {
          text(kind.name);
        } else if constexpr (std::is_same_v<K, e::InvalidUrl>) {
          text(kind.url);
          text(kind.reason);
        } else if constexpr (std::is_same_v<K, e::UnsupportedProtocol>) {
          text(kind.protocol);
        } else if constexpr (std::is_same_v<K, e::Transport> || std::is_same_v<K, e::Tls> ||
                             std::is_same_v<K, e::Proxy> || std::is_same_v<K, e::ProxyRefused> ||
                             std::is_same_v<K, e::Script> || std::is_same_v<K, e::OpenApi> ||
                             std::is_same_v<K, e::Storage> || std::is_same_v<K, e::Crypto> ||
                             std::is_same_v<K, e::Config> ||
                             std::is_same_v<K, e::AuthorizationRefused> ||
                             std::is_same_v<K, e::Read>) {
          // `Read::what` is a fixed word of the raiser, never user data.
          text(kind.detail);
        } else if constexpr (std::is_same_v<K, e::AssertionFailed>) {
          text(kind.assertion);
          text(kind.reason);
        } else if constexpr (std::is_same_v<K, e::StaleRevision> || std::is_same_v<K, e::Conflict> ||
                             std::is_same_v<K, e::NotFound>) {
          text(kind.subject);
        } else if constexpr (std::is_same_v<K, e::Denied>) {
          text(kind.action);
        } else if constexpr (std::is_same_v<K, e::Invalid>) {
          text(kind.subject);
          text(kind.reason);
        } else {
          // Reached at compile time by a kind that no branch above names. The two listed here pass
          // through unchanged; any other stops the build until it gets a branch. The check is by
          // kind and not by field, so a string added to a kind already handled needs its own
          // text() call in that branch.
          static_assert(std::is_same_v<K, e::PinMismatch> || std::is_same_v<K, e::ScriptTimeout>,
                        "a new error kind carries texts that must be scrubbed");
        }
      },
      variant);
  return api_core::error::Error(std::move(variant));
}

std::optional<std::string> typed_target(std::string_view url_text) {
  const std::size_t scheme_end = url_text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = url_text.substr(scheme_end + 3);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  const std::size_t start = rest.find_first_of("/?");
  if (start == std::string_view::npos) return std::nullopt;
  std::string target;
  if (rest[start] == '?') target.push_back('/');
  target.append(rest.substr(start));
  return target;
}

// The views returned point at string literals, so they outlive the request passed in. The last
// branch takes whatever kind the others do not name, so a kind added to the variant needs a branch
// of its own or it is reported as "Soap".
std::string_view unsupported_protocol_name(const api_core::protocol::ProtocolRequest& protocol) {
  using P = api_core::protocol::ProtocolRequest;
  return std::visit(
      [](const auto& kind) -> std::string_view {
        using K = std::remove_cvref_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, P::WebSocket>) return "WebSocket";
        else if constexpr (std::is_same_v<K, P::Sse> || std::is_same_v<K, P::GraphQl>)
          return "Http1";
        else if constexpr (std::is_same_v<K, P::Grpc>) return kind.web ? "GrpcWeb" : "Grpc";
        else if constexpr (std::is_same_v<K, P::Mqtt>) return "Mqtt";
        else if constexpr (std::is_same_v<K, P::Tcp>) return "Tcp";
        else if constexpr (std::is_same_v<K, P::Udp>) return "Udp";
        else return "Soap";
      },
      static_cast<const P::variant&>(protocol));
}

}  // namespace api_engine::pipeline
