#pragma once
// Postman collections: version 2.x (and, by detection, version 1) documents in.
//
// Importers never fail on one item the model cannot hold: it is noted in the report with the
// place it came from ("Users / Get user: X-Bad"). Credentials of auth blocks are moved into
// imported secrets and replaced by `{{name}}` references.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/http/headers.hpp"
#include "api_core/http/message.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/model/environment.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/protocol/request.hpp"
#include "api_format/imported.hpp"

namespace api_format::postman {

// Folders nest at most this many levels below the top before their items are dropped with a note.
inline constexpr std::size_t kMaxItemDepth = 64;

// Chooses version 1 or 2.x and reads the document. Errors: "the file is not valid JSON: {}",
// "the document is not a JSON object".
std::expected<Imported, std::string> import_any(std::string_view text);
// A version 2.x document.
std::expected<Imported, std::string> import(std::string_view text);
std::expected<Imported, std::string> import_document(const nlohmann::json& document);

// A Postman environment (or globals) file: {"name", "values": [{"key", "value", "type",
// "enabled"}]}. Secret values do not travel into the import: such a variable arrives as a secret
// with nothing stored, named in the report as needing setting again. Errors as for collections.
struct ImportedEnvironment {
  api_core::model::environment::Environment environment;
  report::Report report;
};
std::expected<ImportedEnvironment, std::string> parse_environment(std::string_view text);

struct ConvertedRequest {
  api_core::http::message::Request request;
  std::optional<api_core::protocol::protocol_request::GraphQl> graphql;
};

ConvertedRequest convert_request(const nlohmann::json& value, report::Report& report);
api_core::http::headers::Headers read_headers(const nlohmann::json* value, report::Report& report);
// `counts` says whether an enabled entry is one the conversion kept.
std::vector<api_core::http::message::Disabled> collect_disabled(
    const nlohmann::json* value, api_core::http::message::DisabledKind kind,
    const std::function<bool(const nlohmann::json&)>& counts);
std::string query_text(const nlohmann::json* value);
// The enabled rows of a urlencoded body as the form sends them: each key and value form-encoded
// (a space as "+", every byte but letters, digits and "*-._" escaped), `{{name}}` references
// left as they stand, pairs joined with "&".
std::string form_text(const nlohmann::json* value);
std::string form_component(std::string_view text);
// Content-Type: application/x-www-form-urlencoded appended unless the list has a Content-Type.
void add_form_type(api_core::http::headers::Headers& headers);
std::vector<std::pair<std::string, std::string>> path_variables(const nlohmann::json& url);
std::string file_source(const nlohmann::json& entry);
std::optional<std::string> text_member(const nlohmann::json& object, std::string_view name,
                                       std::string_view second = {});

struct Variables {
  api_core::model::tree::Variables variables;
  std::vector<api_core::http::message::Disabled> disabled;
};
Variables read_variables(const nlohmann::json& object, report::Report& report);

struct Scripts {
  std::optional<std::string> pre_request;
  std::optional<std::string> post_response;
};
Scripts read_events(const nlohmann::json& object, report::Report& report);

api_core::model::auth::AuthConfig read_auth(const nlohmann::json& object,
                                            const api_core::model::auth::AuthConfig& fallback,
                                            std::vector<curl::ImportedSecret>& secrets,
                                            report::Report& report);
std::optional<std::string> entry_value(const nlohmann::json* entries, std::string_view key);
std::string secret_reference(const std::string& value, std::string_view base,
                             std::string_view source, std::vector<curl::ImportedSecret>& secrets);

void walk_items(const nlohmann::json& items, std::vector<api_core::model::tree::Folder>& folders,
                std::vector<api_core::model::tree::RequestNode>& requests,
                std::vector<curl::ImportedSecret>& secrets, report::Report& report,
                std::size_t depth);

// The notes of `from`, each flag with `prefix` in front, appended to `to`.
void append_prefixed(report::Report& to, report::Report&& from, std::string_view prefix);

}  // namespace api_format::postman

// --- export ------------------------------------------------------------------------------------

#include "api_core/model/assertion.hpp"

namespace api_format::postman {

// The Postman Collection v2.1.0 document, pretty-printed with every object's members in name
// order. Credentials are masked as the document is built; the collection is not changed. A
// failure of the JSON writer is an error, never an empty text handed back as the document.
std::expected<std::string, std::string> export_text(const api_core::model::tree::Collection& c);

// One sentence per request node whose protocol the document cannot carry whole.
std::vector<std::string> export_notes(const api_core::model::tree::Collection& c);

nlohmann::json request_object(const api_core::http::message::Request& request,
                              const api_core::protocol::ProtocolRequest* protocol);

// `entries` with the owner's disabled rows of `kind` (form: also file) put back at their indexes.
nlohmann::json with_disabled(nlohmann::json entries,
                             const std::vector<api_core::http::message::Disabled>& disabled,
                             api_core::http::message::DisabledKind kind);

// The node's post-response script followed by one `pm.test` line per assertion; none when there
// is neither.
std::optional<std::string> test_script(const std::optional<std::string>& post_response,
                                       const std::vector<api_core::model::assertion::Assertion>& assertions);

}  // namespace api_format::postman
