#include <fmt/format.h>

#include "api_engine/transport.hpp"

namespace api_engine::transport {

std::string Outbound::authority() const {
  const auto host = url.host();
  if (!host || host->empty()) return {};
  // The parser has already dropped a port equal to the scheme's default.
  if (const auto port = url.port()) return fmt::format("{}:{}", *host, *port);
  return std::string(*host);
}

std::string Outbound::request_target() const {
  if (target) return *target;
  std::string out = url.path().empty() ? std::string("/") : url.path();
  if (const auto& query = url.query()) {
    out += '?';
    out += *query;
  }
  return out;
}

}  // namespace api_engine::transport
