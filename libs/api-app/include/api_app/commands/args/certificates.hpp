/*
 * Models the two ways to bring in a certificate, as separate texts or as one PKCS#12 file, and the
 * id that names an existing one. The three records each have a reader, a writer and a member
 * table; CertificateKind has no table, being a single word.
 */
#pragma once
// The argument records of the certificates commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace certificates {
enum class CertificateKind : std::uint8_t { client, ca };
struct AddArgs {
  CertificateKind kind{};
  std::string name;
  std::string host;
  std::string certificate;
  // May be missing whatever kind says, so code that needs a private key has to test for it.
  std::optional<std::string> key;
};
struct ImportArgs {
  std::string name;
  std::string host;
  std::string file;  // the PKCS#12 bytes in base64
  std::string passphrase;
};
struct IdArgs {
  Uuid id;
};
bool read_form(api_core::json::Reader& r, CertificateKind& out);
void write_form(api_core::json::Writer& w, CertificateKind v);
bool read_form(api_core::json::Reader& r, AddArgs& out);
void write_form(api_core::json::Writer& w, const AddArgs& v);
const api_core::json::Members& members_of(const AddArgs*);
bool read_form(api_core::json::Reader& r, ImportArgs& out);
void write_form(api_core::json::Writer& w, const ImportArgs& v);
const api_core::json::Members& members_of(const ImportArgs*);
bool read_form(api_core::json::Reader& r, IdArgs& out);
void write_form(api_core::json::Writer& w, const IdArgs& v);
const api_core::json::Members& members_of(const IdArgs*);
}  // namespace certificates

}  // namespace api_app::commands
