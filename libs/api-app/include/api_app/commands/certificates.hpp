#pragma once
// The client and CA certificates of a workspace: adding one from PEM or from a PKCS#12 file,
// the reading of such a file, and the certificate view the commands answer. The row keeps the
// chain; a client certificate's private key lives in the secret store under
// "certificate/{id}".

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/args.hpp"
#include "api_app/error.hpp"
#include "api_app/store/certificates.hpp"

namespace api_core::error {
class Error;
}

namespace api_app::commands::certificates {

using StoredCertificate = store::certificates::CertificateRow;
template <class T>
using Outcome = api_runtime::Future<std::expected<T, error::CommandError>>;

// The longest `file` text an import takes: the base64 length of 1,000,000 bytes.
inline constexpr std::size_t kMaxImportText = 1'333'336;

// The checks of a certificate (name, host pattern, chain, key and the key fitting the chain),
// then the row, then the key; nothing stays behind when a step fails, except a row whose
// removal after a failed key write failed too.
Outcome<StoredCertificate> add(const App& app, AddArgs args);

// The one identity of a PKCS#12 file as PEM: its chain, leaf first, and its key as unencrypted
// PKCS#8. Only computation; callers on the runtime run it as blocking work.
struct Pkcs12Pem {
  std::string chain;
  std::string key;
};
std::expected<Pkcs12Pem, error::CommandError> read_pkcs12(std::span<const std::uint8_t> file,
                                                          std::string_view passphrase);

// A refusal of the certificate helpers as the sentence the person reads; kind invalid.
error::CommandError engine(const api_core::error::Error& e);

// "certificate/{id}".
std::string key_name(api_core::uuid::Uuid id);

}  // namespace api_app::commands::certificates

namespace api_app::commands {

// {"id", "kind", "name", "host", "subject", "expires"}, in this order: never the chain or the key.
std::expected<nlohmann::ordered_json, error::CommandError> encode_certificate_result(
    const certificates::StoredCertificate& certificate);

}  // namespace api_app::commands
