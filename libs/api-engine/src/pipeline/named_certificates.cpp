/*
 * Looks up the client certificate and the CA certificate that a request's settings name and
 * returns copies of their store entries, client first; both go through one lookup, and the first
 * failure ends the whole call.
 */
#include "api_engine/pipeline/named_certificates.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace api_engine::pipeline {
namespace {

using transport::certificates::HostCertificate;

// One named lookup: the subject of its failures ("client certificate", "CA certificate") and
// whether an entry is of the kind asked for.
struct Wanted {
  const char* kind;
  // A plain function pointer, which lambdas without captures convert to, so both lookups can be
  // compile-time constants.
  bool (*fits)(const HostCertificate&);
};

// The first entry with the name decides, even if a later one of the same name would fit. An entry
// "corp" without a client part fails as "corp is not a client certificate".
std::expected<HostCertificate, api_core::error::Error> find_named(
    std::span<const HostCertificate> store, const std::string& name, const Wanted& wanted) {
  const auto found =
      std::ranges::find_if(store, [&](const HostCertificate& e) { return e.id == name; });
  if (found == store.end()) {
    return std::unexpected(api_core::error::Invalid{
        wanted.kind, fmt::format("no certificate named {} is in the certificate store", name)});
  }
  if (!wanted.fits(*found)) {
    return std::unexpected(
        api_core::error::Invalid{wanted.kind, fmt::format("{} is not a {}", name, wanted.kind)});
  }
  return *found;
}

}  // namespace

std::expected<std::vector<HostCertificate>, api_core::error::Error> named_certificates(
    const api_core::model::settings::RequestSettings& settings,
    std::span<const HostCertificate> store) {
  static constexpr Wanted kClient{"client certificate",
                                  [](const HostCertificate& e) { return e.client.has_value(); }};
  static constexpr Wanted kCa{"CA certificate",
                              [](const HostCertificate& e) { return !e.ca.empty(); }};

  // Stays empty when the settings name neither; an entry named for both purposes is listed twice.
  std::vector<HostCertificate> out;
  if (settings.client_certificate) {
    auto entry = find_named(store, settings.client_certificate->name, kClient);
    if (!entry) return std::unexpected(std::move(entry).error());
    out.push_back(std::move(*entry));
  }
  if (settings.ca) {
    auto entry = find_named(store, settings.ca->name, kCa);
    if (!entry) return std::unexpected(std::move(entry).error());
    out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace api_engine::pipeline
