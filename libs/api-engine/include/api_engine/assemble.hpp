#pragma once
// The input of one pipeline run: a request with everything it inherits from its collection and
// folders (scripts with their levels, variable scopes, authentication, effective settings,
// assertions, protocol request) and what the caller adds (script facts, the send's instant).
//
// `assemble` fills the record from a stored request and its collection; callers that prepare a
// send themselves fill the record directly.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api_core/http/message.hpp"
#include "api_core/http/timeline.hpp"
#include "api_core/model/assertion.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/model/settings.hpp"
#include "api_core/protocol/request.hpp"
#include "api_core/error.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"
#include "api_core/vars/value.hpp"
#include "api_engine/auth.hpp"
#include "api_engine/pipeline/script_facts.hpp"
#include "api_script/context/scopes.hpp"

namespace api_core::model::tree {
struct Collection;
}  // namespace api_core::model::tree

namespace api_engine::assemble {

// The authentication a send applies, as the inject-auth stage holds it. `templated`: the fields
// still hold the user's `{{name}}` references, which the stage expands first; assembly always
// sets it. A state that is not templated and holds `Auth::None` gives no stage.
struct AuthState {
  bool templated = true;
  auth::Auth auth;
  friend bool operator==(const AuthState&, const AuthState&) = default;
};

// Scripts of one side (pre-request or post-response), outermost level first, with the parallel
// list of their levels. The level list may be shorter than the script list: a script without a
// level records none.
struct Scripts {
  std::vector<std::string> texts;
  std::vector<api_core::http::timeline::ScriptLevel> levels;
  friend bool operator==(const Scripts&, const Scripts&) = default;
};

struct Assembled {
  // As the caller handed it in (possibly edited, not the stored one).
  api_core::http::message::Request request;
  // Present for every non-HTTP request.
  std::optional<api_core::protocol::ProtocolRequest> protocol;
  // After inheritance; none when no authentication applies.
  std::optional<AuthState> auth;
  // After inheritance; assembly always gives them, a caller preparing a send may leave them out.
  std::optional<api_core::model::settings::RequestSettings> settings;
  // Non-blank scripts only.
  Scripts pre_request_scripts;
  // Outermost first as well: the pipeline runs them in reverse.
  Scripts post_response_scripts;
  std::vector<api_core::model::assertion::Assertion> assertions;
  // Levels 3 (environment), 4 (collection variables) and 5 (globals) filled by assembly; the
  // caller may add others.
  api_script::context::Scopes scopes;
  pipeline::ScriptFacts script_facts;
  // The instant of the send (UTC); inject-auth and attach-cookies use it as "now".
  api_core::time::OffsetDateTime started_at;
};

// Named variables in the order they are inserted; a later one replaces an earlier one of the
// same name.
using VariableList = std::span<const std::pair<std::string, api_core::vars::value::VariableValue>>;

// The authentication configuration the request node `request_id` goes out with: its own, else
// that of the nearest enclosing folder that does not inherit, else the collection's (which may
// itself inherit, meaning none). None when no node of the collection has the id. `assemble`
// takes its authentication from the same walk.
std::optional<api_core::model::auth::AuthConfig> effective_auth(
    const api_core::model::tree::Collection& collection, const api_core::uuid::Uuid& request_id);

// The input of one send of the request node `request_id` of `collection`, with `request` (the
// stored request or the caller's edited copy) as the request to send, unchanged. What the
// request inherits comes from the folders that hold it, innermost nearest:
// - variables: the collection's, then each folder's from the outermost in, into the collection
//   level (an inner folder's value wins); the environment's into the environment level and the
//   globals into the globals level; every value copied as it is, nothing resolved;
// - scripts: the collection's, each folder's from the outermost in, then the node's own, for
//   each side; a blank one (only white space) is left out together with its level;
// - authentication: the node's, or the nearest enclosing level's that does not inherit; none
//   when that is `none` or every level inherits; always templated;
// - settings: the node's laid over the folders' from the innermost out, then the collection's,
//   a level that inherits being skipped; always present;
// - the node's assertions and protocol request, copied.
// Script facts and `started_at` are left for the caller. Fails only when no node of the
// collection has the id, with `NotFound` naming the request by its hyphenated id.
std::expected<Assembled, api_core::error::Error> assemble(
    const api_core::model::tree::Collection& collection, const api_core::uuid::Uuid& request_id,
    api_core::http::message::Request request, VariableList environment, VariableList globals);

}  // namespace api_engine::assemble
