#include "api_engine/transport/options.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <charconv>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

namespace api_engine::transport {

// --- socket addresses ----------------------------------------------------------------------------

SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> octets, std::uint16_t port) {
  SocketAddress a;
  std::ranges::copy(octets, a.octets_.begin());
  a.port_ = port;
  return a;
}

SocketAddress SocketAddress::v6(std::array<std::uint8_t, 16> octets, std::uint16_t port,
                                std::uint32_t scope_id) {
  SocketAddress a;
  a.octets_ = octets;
  a.v6_ = true;
  a.port_ = port;
  a.scope_id_ = scope_id;
  return a;
}

namespace {

// All of `text` as a decimal number that fits in T; none for anything else (signs, blanks,
// empty text, overflow).
template <typename T>
std::optional<T> whole_number(std::string_view text) {
  T value{};
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = whole_number<std::uint16_t>(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);

  // inet_pton wants a NUL-terminated text and takes the whole of it, so stray characters around
  // an address are refused rather than skipped.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    std::uint32_t scope = 0;
    if (const std::size_t percent = host.find('%'); percent != std::string_view::npos) {
      const auto zone = whole_number<std::uint32_t>(host.substr(percent + 1));
      if (!zone) return std::nullopt;
      scope = *zone;
      host = host.substr(0, percent);
    }
    std::array<std::uint8_t, 16> octets{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), octets.data()) != 1) return std::nullopt;
    return v6(octets, *port, scope);
  }
  std::array<std::uint8_t, 4> octets{};
  if (inet_pton(AF_INET, std::string(host).c_str(), octets.data()) != 1) return std::nullopt;
  return v4(octets, *port);
}

std::string SocketAddress::to_string() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6_ ? AF_INET6 : AF_INET, octets_.data(), buffer, sizeof buffer);
  if (!v6_) return fmt::format("{}:{}", buffer, port_);
  if (scope_id_ != 0) return fmt::format("[{}%{}]:{}", buffer, scope_id_, port_);
  return fmt::format("[{}]:{}", buffer, port_);
}

// --- TLS options ---------------------------------------------------------------------------------

void TlsOptions::pin_named(const api_core::url::Url& url) {
  const auto host = url.host();
  const auto port = url.port_or_default();
  // Without both, the entries could only be bound to a pattern no connection matches; leaving
  // them unbound says the same more plainly.
  if (!host || host->empty() || !port) return;

  const std::string pattern = fmt::format("{}:{}", *host, *port);
  std::vector<certificates::HostCertificate> bound = std::move(named_certificates);
  named_certificates.clear();  // a moved-from vector is only "valid but unspecified"
  for (auto& entry : bound) entry.host = pattern;
  host_certificates.insert(host_certificates.begin(), std::make_move_iterator(bound.begin()),
                           std::make_move_iterator(bound.end()));
}

TlsOptions TlsOptions::for_host(std::string_view host, std::uint16_t port) const {
  // Copied whole and then emptied, so a member added later is carried without a second thought.
  TlsOptions result = *this;
  result.host_certificates.clear();
  result.named_certificates.clear();
  for (const auto& entry : host_certificates) {
    if (!certificates::host_matches(entry.host, host, port)) continue;
    result.ca.insert(result.ca.end(), entry.ca.begin(), entry.ca.end());
    if (!result.client && entry.client) result.client = entry.client;
  }
  return result;
}

// --- defaults ------------------------------------------------------------------------------------

// Worked out once: every send's options start from it, and looking up the temporary directory
// (its environment variables and a stat) and the process id each time was a fifth of a kept
// connection's request in system calls.
const std::filesystem::path& default_spool_dir() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec || base.empty()) base = "/tmp";
    return base / fmt::format("quenlade-{}", ::getpid());
  }();
  return dir;
}

}  // namespace api_engine::transport
