#pragma once
// What a variable of a collection, folder or environment holds: its text, the key of a value kept
// in a secret source, or a reference to a value kept by an external secret manager. No record
// here ever holds a secret's value itself, so every one of them may be stored, exported and shown.
//
// JSON forms:
//   VariableValue    {"kind": "text", "value": ...}, {"kind": "secret", "key": ...} or
//                    {"kind": "reference", "reference": {...}}: internally tagged on "kind", the
//                    tag anywhere in the object, the variant's one member required, other members
//                    skipped; or the array form ["text", ...]. Buffered content also takes the
//                    kind's index (0, 1, 2) as the tag; JSON text and value trees take only the
//                    word. A bare string is refused: a text value is always an object.
//   SecretReference  {"provider", "connection", "path", "field", "version"}: the first three
//                    required; "field" and "version" none when absent or null, and may be left off
//                    the end of the array form. Always written with all five members, none as null.
//   SecretManager    its word ("vault" ...), or an object whose one member is the word and holds
//                    null (buffered content also takes {} there, and the word's index).
// Writers put "kind" first, then the variant's member; a value tree keeps its members in name
// order instead.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/core.h>

#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"

namespace api_core::vars::value {

// The external secret managers a reference can point into.
enum class SecretManager : std::uint8_t {
  vault,
  aws_secrets_manager,
  azure_key_vault,
  google_secret_manager,
};

// "vault", "aws_secrets_manager", "azure_key_vault", "google_secret_manager": the order of the
// enum's values, and the list an unknown-provider failure names.
std::span<const std::string_view> secret_manager_words();
std::string_view word(SecretManager manager);
// "HashiCorp Vault", "AWS Secrets Manager", "Azure Key Vault", "Google Secret Manager": the name
// users read in messages.
std::string_view display_name(SecretManager manager);
// "Vault", "AwsSecretsManager", "AzureKeyVault", "GoogleSecretManager": the name in diagnostic
// texts and so in reference keys.
std::string_view diagnostic_name(SecretManager manager);

// Where in which manager a value lives. The manager is reached through the connection of this
// name set up on this device; which connection that is, and whether its manager matches
// `provider`, is decided when the reference is resolved, not here.
struct SecretReference {
  SecretManager provider = SecretManager::vault;
  std::string connection;
  std::string path;  // the secret's path or name inside the manager
  // The one field to take from a secret that holds several; none: the whole value.
  std::optional<std::string> field;
  // The version to read; none: the manager's current one.
  std::optional<std::string> version;
  friend bool operator==(const SecretReference&, const SecretReference&) = default;
};

// "provider", "connection", "path", "field", "version".
std::span<const std::string_view> secret_reference_member_names();
// The member's position in that list, or kSecretReferenceMemberIgnored for any other name (such
// a member is skipped on reading).
inline constexpr std::size_t kSecretReferenceMemberIgnored = 5;
std::size_t secret_reference_member_index(std::string_view name);

// The diagnostic text, never shown to users:
//   SecretReference { provider: Vault, connection: "c", path: "p", field: None, version: Some("2")
//   }
// Texts are in the quoted form of api_core/text.hpp, so equal references give equal texts and
// references that differ in any member give different ones (for UTF-8 texts, which is all that
// reading JSON can give).
std::string diagnostic_text(const SecretReference& reference);

// The key under which the value a reference points to is read from a secret source: "reference:"
// followed by the diagnostic text. Everything that fetches, reads or redacts a referenced value
// builds the key with this one function, so the fetching and the reading side always meet.
std::string reference_key(const SecretReference& reference);

// The variants of a variable value.
struct Text {
  // May hold `{{name}}` references, which whoever resolves the variable substitutes.
  std::string value;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Secret {
  // The key under which a secret source holds the value; empty in exports and git files, whose
  // writers drop the key on purpose.
  std::string key;
  friend bool operator==(const Secret&, const Secret&) = default;
};
struct Reference {
  SecretReference reference;
  friend bool operator==(const Reference&, const Reference&) = default;
};

// The kinds in the order of VariableValue's alternatives.
enum class VariableValueKind : std::uint8_t { text, secret, reference };

// "text", "secret", "reference".
std::span<const std::string_view> variable_value_kind_words();
std::string_view word(VariableValueKind kind);

struct VariableValue : std::variant<Text, Secret, Reference> {
  using variant::variant;
  // So that the variants read as VariableValue::Text and so on.
  using Text = vars::value::Text;
  using Secret = vars::value::Secret;
  using Reference = vars::value::Reference;

  VariableValueKind kind() const { return static_cast<VariableValueKind>(index()); }
};

// --- JSON forms ----------------------------------------------------------------------------

bool read_form(json::Reader& r, SecretManager& out);
void write_form(json::Writer& w, SecretManager v);
// "struct SecretReference" / "struct SecretReference with 5 elements".
bool read_form(json::Reader& r, SecretReference& out);
void write_form(json::Writer& w, const SecretReference& v);
// "internally tagged enum VariableValue"; its variants "struct variant VariableValue::Text with 1
// element" and so on.
bool read_form(json::Reader& r, VariableValue& out);
void write_form(json::Writer& w, const VariableValue& v);

// The value of the "kind" member, read as the variable value's own reader reads it: a string
// naming a kind; buffered content also takes the index 0 to 2 ("variant index 0 <= i < 3" past
// it); anything else fails expecting "variant identifier". Written as the word.
bool read_form(json::Reader& r, VariableValueKind& out);
void write_form(json::Writer& w, VariableValueKind v);

// The members that stand beside the tag once the kind is known (the object without "kind", or
// the array without its first element), read as that kind's variant with the same rules and
// texts as the whole reader.
bool read_variant_members(json::Reader& r, VariableValueKind kind, VariableValue& out);

}  // namespace api_core::vars::value

// "{}" gives the display name ("AWS Secrets Manager").
template <>
struct fmt::formatter<api_core::vars::value::SecretManager> {
  constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
    return ctx.begin();
  }
  template <typename FormatContext>
  auto format(api_core::vars::value::SecretManager manager, FormatContext& ctx) const
      -> decltype(ctx.out()) {
    auto out = ctx.out();
    for (const char c : api_core::vars::value::display_name(manager)) *out++ = c;
    return out;
  }
};
