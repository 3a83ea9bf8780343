/*
 * Describes the authentication settings to the JSON layer as tables: one member table per variant
 * that has members, gathered into two tagged unions, the settings told apart by "type" and the
 * OAuth grants by "kind". The grant is itself a member of the oauth2 settings. Reading, writing
 * and the word lists go through these function-local statics, each built when first asked for. Two
 * arrays of pointers, in the unions' order, give member names by index, and the last group of
 * overloads reads one variant's members outside the union, with the same member tables.
 */
#include "api_core/model/auth.hpp"

#include "api_core/json/forms.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::model::auth {
namespace {

namespace json = api_core::json;

// Words are matched to placements by position alone, so their order has to follow the enum's.
const json::Words<ApiKeyPlacement>& placement_form() {
  static const json::Words<ApiKeyPlacement> words{"header", "query"};
  return words;
}

// --- grants --------------------------------------------------------------------------------

const json::Members& code_members() {
  // Every member of every grant is marked defaulted, here and in the four tables below, unlike the
  // settings tables, where some members are not.
  static const json::Members m{
      json::field<&Code::authorization_endpoint>("authorization_endpoint", json::defaulted),
      json::field<&Code::token_endpoint>("token_endpoint", json::defaulted),
      json::field<&Code::redirect_uri>("redirect_uri", json::defaulted),
  };
  return m;
}

const json::Members& client_credentials_members() {
  static const json::Members m{
      json::field<&ClientCredentials::token_endpoint>("token_endpoint", json::defaulted),
  };
  return m;
}

const json::Members& password_members() {
  static const json::Members m{
      json::field<&Password::token_endpoint>("token_endpoint", json::defaulted),
      json::field<&Password::username>("username", json::defaulted),
      json::field<&Password::password>("password", json::defaulted),
  };
  return m;
}

const json::Members& refresh_members() {
  static const json::Members m{
      json::field<&Refresh::token_endpoint>("token_endpoint", json::defaulted),
      json::field<&Refresh::refresh_token>("refresh_token", json::defaulted),
  };
  return m;
}

const json::Members& device_members() {
  static const json::Members m{
      json::field<&Device::device_endpoint>("device_endpoint", json::defaulted),
      json::field<&Device::token_endpoint>("token_endpoint", json::defaulted),
  };
  return m;
}

// Position matters as well as the tag: OAuthGrant::word() looks up the tag by the alternative's
// index. Calling the member functions inside the initializer completes their tables before this
// one, so they are also destroyed after it.
const json::Union<OAuthGrant>& grant_form() {
  using G = OAuthGrant;
  static const json::Union<G> form = json::Union<G>::internal(
      "OAuthGrant", "kind",
      {
          json::variant<G, Code>("code", "Code", code_members()),
          json::variant<G, ClientCredentials>("client_credentials", "ClientCredentials",
                                              client_credentials_members()),
          json::variant<G, Password>("password", "Password", password_members()),
          json::variant<G, Refresh>("refresh", "Refresh", refresh_members()),
          json::variant<G, Device>("device", "Device", device_members()),
      });
  return form;
}

// By kind index; the union's alternatives are declared in the same order.
std::span<const json::Members* const> grant_members() {
  // A grant added to the union needs its table here at the same index, or grant_member_names()
  // answers with another grant's members. No entry is null, which that function relies on.
  static const json::Members* const members[] = {
      &code_members(),   &client_credentials_members(), &password_members(), &refresh_members(),
      &device_members(),
  };
  return members;
}

// --- authentication settings -------------------------------------------------------------------

const json::Members& basic_members() {
  // Neither credential is marked defaulted, while the password grant's username and password both
  // are.
  static const json::Members m{
      json::field<&Basic::username>("username"),
      json::field<&Basic::password>("password"),
  };
  return m;
}

const json::Members& bearer_members() {
  static const json::Members m{json::field<&Bearer::token>("token")};
  return m;
}

const json::Members& api_key_members() {
  static const json::Members m{
      json::field<&ApiKey::name>("name"),
      json::field<&ApiKey::value>("value"),
      json::field<&ApiKey::placement>("placement"),
  };
  return m;
}

const json::Members& raw_members() {
  static const json::Members m{json::field<&Raw::value>("value")};
  return m;
}

// All five members are defaulted, the grant included.
const json::Members& oauth2_members() {
  static const json::Members m{
      json::field<&OAuth2::grant>("grant", json::defaulted),
      json::field<&OAuth2::client_id>("client_id", json::defaulted),
      json::field<&OAuth2::client_secret>("client_secret", json::defaulted),
      json::field<&OAuth2::scope>("scope", json::defaulted),
      json::field<&OAuth2::token>("token", json::defaulted),
  };
  return m;
}

const json::Members& digest_members() {
  static const json::Members m{
      json::field<&Digest::username>("username"),
      json::field<&Digest::password>("password"),
  };
  return m;
}

// The secret key is the one member without the defaulted mark; the access key, the region and the
// service all have it.
const json::Members& aws_sig_v4_members() {
  static const json::Members m{
      json::field<&AwsSigV4::access_key>("access_key", json::defaulted),
      json::field<&AwsSigV4::secret_key>("secret_key"),
      json::field<&AwsSigV4::session_token>("session_token", json::defaulted),
      json::field<&AwsSigV4::region>("region", json::defaulted),
      json::field<&AwsSigV4::service>("service", json::defaulted),
  };
  return m;
}

// Domain and workstation are defaulted, but the two credentials are not.
const json::Members& ntlm_members() {
  static const json::Members m{
      json::field<&Ntlm::username>("username"),
      json::field<&Ntlm::password>("password"),
      json::field<&Ntlm::domain>("domain", json::defaulted),
      json::field<&Ntlm::workstation>("workstation", json::defaulted),
  };
  return m;
}

// The two units take no member table and hold places 0 and 1, so basic is at index 2.
// AuthConfig::word() and auth_members() both count on this order; a new variant has to go in at
// the same place in each.
const json::Union<AuthConfig>& auth_form() {
  using A = AuthConfig;
  static const json::Union<A> form = json::Union<A>::internal(
      "AuthConfig", "type",
      {
          json::unit<A, Inherit>("inherit"),
          json::unit<A, None>("none"),
          json::variant<A, Basic>("basic", "Basic", basic_members()),
          json::variant<A, Bearer>("bearer", "Bearer", bearer_members()),
          json::variant<A, ApiKey>("api_key", "ApiKey", api_key_members()),
          json::variant<A, Raw>("raw", "Raw", raw_members()),
          json::variant<A, OAuth2>("oauth2", "OAuth2", oauth2_members()),
          json::variant<A, Digest>("digest", "Digest", digest_members()),
          json::variant<A, AwsSigV4>("aws_sig_v4", "AwsSigV4", aws_sig_v4_members()),
          json::variant<A, Ntlm>("ntlm", "Ntlm", ntlm_members()),
      });
  return form;
}

// By type index; null for the variants without members.
std::span<const json::Members* const> auth_members() {
  // The two leading nulls stand for inherit and none and keep the later entries aligned: without
  // them index 2 would give the api_key members in place of the basic ones.
  static const json::Members* const members[] = {
      nullptr,
      nullptr,
      &basic_members(),
      &bearer_members(),
      &api_key_members(),
      &raw_members(),
      &oauth2_members(),
      &digest_members(),
      &aws_sig_v4_members(),
      &ntlm_members(),
  };
  return members;
}

// One variant's members read on their own, under the names the union gives them.
template <class V>
bool read_alone(json::Reader& r, const json::Members& members, const json::Names& names, V& out) {
  // Reads into a fresh value and moves it out only on success, so a failed read leaves the
  // caller's object as it was, and a successful one replaces it whole instead of merging into what
  // it held.
  V value{};
  if (!json::read_members(r, members, names, &value)) return false;
  out = std::move(value);
  return true;
}

// The variant is given by its type name as spelled in auth_form(), such as "ApiKey", not by its
// tag "api_key". The count comes from the member table, so adding a member there needs no change
// here.
json::Names variant_names(const json::Members& members, std::string_view variant) {
  return json::Names::of_variant("AuthConfig", variant, members.list().size());
}

}  // namespace

// The alternative's index picks the tag: a grant holding Refresh has index 3, which gives
// "refresh".
std::string_view OAuthGrant::word() const {
  return kind_words()[index()];
}

// Works as the grant's word() does: settings holding AwsSigV4 have index 8, which gives
// "aws_sig_v4".
std::string_view AuthConfig::word() const {
  return type_words()[index()];
}

// The tags come in the order of the variants in auth_form(), so a position in this list is also
// the index that auth_member_names() takes.
std::span<const std::string_view> type_words() {
  return auth_form().desc().words();
}
std::span<const std::string_view> kind_words() {
  return grant_form().desc().words();
}
std::span<const std::string_view> placement_words() {
  return placement_form().words();
}

// Index 4 gives the names of the api_key members. An empty result has two causes that a caller
// can't tell apart: a variant without members (0 or 1) or an index past the end (10 and up).
std::span<const std::string_view> auth_member_names(std::size_t type_index) {
  const auto members = auth_members();
  if (type_index >= members.size() || members[type_index] == nullptr) return {};
  return members[type_index]->names();
}

// Only the range needs a check, since every grant has a table: 0 to 4 give names, anything higher
// an empty span.
std::span<const std::string_view> grant_member_names(std::size_t kind_index) {
  const auto members = grant_members();
  if (kind_index >= members.size()) return {};
  return members[kind_index]->names();
}

std::string_view word(ApiKeyPlacement placement) {
  return placement_form().word(placement);
}

bool read_form(json::Reader& r, ApiKeyPlacement& out) {
  return placement_form().read(r, out);
}
void write_form(json::Writer& w, ApiKeyPlacement v) {
  placement_form().write(w, v);
}
bool read_form(json::Reader& r, OAuthGrant& out) {
  return grant_form().read(r, out);
}
void write_form(json::Writer& w, const OAuthGrant& v) {
  grant_form().write(w, v);
}
// Reads whole settings, with the "type" tag choosing the variant; read_variant_members() below is
// for a caller that already knows the variant.
bool read_form(json::Reader& r, AuthConfig& out) {
  return auth_form().read(r, out);
}
void write_form(json::Writer& w, const AuthConfig& v) {
  auth_form().write(w, v);
}

// The type of the output argument selects the overload. The names are built once, on the first
// call, and reused by later ones. Inherit and None have no member table and so no overload in this
// group.
bool read_variant_members(json::Reader& r, Basic& out) {
  static const json::Names names = variant_names(basic_members(), "Basic");
  return read_alone(r, basic_members(), names, out);
}
bool read_variant_members(json::Reader& r, Bearer& out) {
  static const json::Names names = variant_names(bearer_members(), "Bearer");
  return read_alone(r, bearer_members(), names, out);
}
// The member table is the one the union uses, so a change to a member or its defaulted mark
// reaches both ways of reading at once.
bool read_variant_members(json::Reader& r, ApiKey& out) {
  static const json::Names names = variant_names(api_key_members(), "ApiKey");
  return read_alone(r, api_key_members(), names, out);
}
bool read_variant_members(json::Reader& r, Raw& out) {
  static const json::Names names = variant_names(raw_members(), "Raw");
  return read_alone(r, raw_members(), names, out);
}
bool read_variant_members(json::Reader& r, OAuth2& out) {
  static const json::Names names = variant_names(oauth2_members(), "OAuth2");
  return read_alone(r, oauth2_members(), names, out);
}
bool read_variant_members(json::Reader& r, Digest& out) {
  static const json::Names names = variant_names(digest_members(), "Digest");
  return read_alone(r, digest_members(), names, out);
}
bool read_variant_members(json::Reader& r, AwsSigV4& out) {
  static const json::Names names = variant_names(aws_sig_v4_members(), "AwsSigV4");
  return read_alone(r, aws_sig_v4_members(), names, out);
}
// A new variant with members needs an overload like this one, with the same member table in both
// calls: the names are counted from the first and read against the second.
bool read_variant_members(json::Reader& r, Ntlm& out) {
  static const json::Names names = variant_names(ntlm_members(), "Ntlm");
  return read_alone(r, ntlm_members(), names, out);
}

}  // namespace api_core::model::auth
