#include "api_core/vars/value.hpp"

#include <array>

#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"
#include "api_core/text.hpp"

namespace api_core::vars::value {
namespace {

constexpr std::array<std::string_view, 4> kManagerDisplay = {
    "HashiCorp Vault", "AWS Secrets Manager", "Azure Key Vault", "Google Secret Manager"};
constexpr std::array<std::string_view, 4> kManagerDiagnostic = {
    "Vault", "AwsSecretsManager", "AzureKeyVault", "GoogleSecretManager"};

// The union's name and each variant's word and name, shared by the union's form and by the
// reader of a variant's members alone, so both fail in the same words.
constexpr std::string_view kUnionName = "VariableValue";
constexpr std::array<std::string_view, 3> kKindWords = {"text", "secret", "reference"};
constexpr std::array<std::string_view, 3> kVariantNames = {"Text", "Secret", "Reference"};

const json::Words<SecretManager>& manager_words() {
  static const json::Words<SecretManager> words{"vault", "aws_secrets_manager", "azure_key_vault",
                                                "google_secret_manager"};
  return words;
}

const json::Record<SecretReference>& reference_form() {
  static const json::Record<SecretReference> form(
      json::names::record::SecretReference, {
                             json::field<&SecretReference::provider>("provider"),
                             json::field<&SecretReference::connection>("connection"),
                             json::field<&SecretReference::path>("path"),
                             // defaulted, so that the array form may end before them.
                             json::field<&SecretReference::field>("field", json::defaulted),
                             json::field<&SecretReference::version>("version", json::defaulted),
                         });
  return form;
}

const json::Members& text_members() {
  static const json::Members members{json::field<&Text::value>("value")};
  return members;
}
const json::Members& secret_members() {
  static const json::Members members{json::field<&Secret::key>("key")};
  return members;
}
const json::Members& reference_members() {
  static const json::Members members{json::field<&Reference::reference>("reference")};
  return members;
}

const json::Union<VariableValue>& variable_value_form() {
  static const json::Union<VariableValue> form = json::Union<VariableValue>::internal(
      kUnionName, "kind",
      {
          json::variant<VariableValue, Text>(kKindWords[0], kVariantNames[0], text_members()),
          json::variant<VariableValue, Secret>(kKindWords[1], kVariantNames[1], secret_members()),
          json::variant<VariableValue, Reference>(kKindWords[2], kVariantNames[2],
                                                  reference_members()),
      });
  return form;
}

template <class V, std::size_t Kind>
bool read_variant(json::Reader& r, const json::Members& members, VariableValue& out) {
  static const json::Names names =
      json::Names::of_variant(kUnionName, kVariantNames[Kind], members.list().size());
  V variant{};
  if (!json::read_members(r, members, names, &variant)) return false;
  out = std::move(variant);
  return true;
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out += "None";
    return;
  }
  out += "Some(";
  text::append_quoted(out, *text);
  out += ')';
}

}  // namespace

std::span<const std::string_view> secret_manager_words() {
  return manager_words().words();
}
std::string_view word(SecretManager manager) {
  return manager_words().word(manager);
}
std::string_view display_name(SecretManager manager) {
  return kManagerDisplay[static_cast<std::size_t>(manager)];
}
std::string_view diagnostic_name(SecretManager manager) {
  return kManagerDiagnostic[static_cast<std::size_t>(manager)];
}

std::span<const std::string_view> secret_reference_member_names() {
  return reference_form().members().names();
}

std::size_t secret_reference_member_index(std::string_view name) {
  const int index = reference_form().members().find(name);
  return index < 0 ? kSecretReferenceMemberIgnored : static_cast<std::size_t>(index);
}

std::string diagnostic_text(const SecretReference& reference) {
  std::string out = "SecretReference { provider: ";
  out += diagnostic_name(reference.provider);
  out += ", connection: ";
  text::append_quoted(out, reference.connection);
  out += ", path: ";
  text::append_quoted(out, reference.path);
  out += ", field: ";
  append_optional(out, reference.field);
  out += ", version: ";
  append_optional(out, reference.version);
  out += " }";
  return out;
}

std::string reference_key(const SecretReference& reference) {
  return "reference:" + diagnostic_text(reference);
}

std::span<const std::string_view> variable_value_kind_words() {
  return kKindWords;
}
std::string_view word(VariableValueKind kind) {
  return kKindWords[static_cast<std::size_t>(kind)];
}

bool read_form(json::Reader& r, SecretManager& out) {
  return manager_words().read(r, out);
}
void write_form(json::Writer& w, SecretManager v) {
  manager_words().write(w, v);
}
bool read_form(json::Reader& r, SecretReference& out) {
  return reference_form().read(r, out);
}
void write_form(json::Writer& w, const SecretReference& v) {
  reference_form().write(w, v);
}
bool read_form(json::Reader& r, VariableValue& out) {
  return variable_value_form().read(r, out);
}
void write_form(json::Writer& w, const VariableValue& v) {
  variable_value_form().write(w, v);
}

bool read_form(json::Reader& r, VariableValueKind& out) {
  const json::Token t = r.peek();
  if (t == json::Token::string || t == json::Token::bytes) {
    std::string_view found;
    if (!r.take_string_view(found)) return false;
    for (std::size_t i = 0; i < kKindWords.size(); ++i) {
      if (kKindWords[i] == found) {
        out = static_cast<VariableValueKind>(i);
        return true;
      }
    }
    return r.fail_here(json::failure::unknown_variant(found, kKindWords));
  }
  if (t == json::Token::number && r.source() == json::Source::content) {
    json::Number n;
    if (!r.take_number(n)) return false;
    if (n.kind != json::Number::Kind::u64) {
      return r.fail_here(json::failure::invalid_type(n.unexpected(), "variant identifier"));
    }
    if (n.u >= kKindWords.size()) {
      return r.fail_here(json::failure::invalid_value(json::Unexpected::of_unsigned(n.u),
                                                      "variant index 0 <= i < 3"));
    }
    out = static_cast<VariableValueKind>(n.u);
    return true;
  }
  return r.fail_invalid_type("variant identifier");
}

void write_form(json::Writer& w, VariableValueKind v) {
  w.string(word(v));
}

bool read_variant_members(json::Reader& r, VariableValueKind kind, VariableValue& out) {
  switch (kind) {
    case VariableValueKind::text:
      return read_variant<Text, 0>(r, text_members(), out);
    case VariableValueKind::secret:
      return read_variant<Secret, 1>(r, secret_members(), out);
    case VariableValueKind::reference:
      return read_variant<Reference, 2>(r, reference_members(), out);
  }
  return false;
}

}  // namespace api_core::vars::value
