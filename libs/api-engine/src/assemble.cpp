#include "api_engine/assemble.hpp"

#include <cstddef>

#include <fmt/format.h>

#include "api_core/model/tree.hpp"
#include "api_core/text.hpp"

namespace api_engine::assemble {

namespace {

using api_core::http::timeline::ScriptLevel;
using api_core::model::tree::Collection;
using api_core::model::tree::Folder;
using api_core::model::tree::RequestNode;
using api_script::context::Scope;

// A request node and the folders that hold it, outermost first (empty for a node at the top).
struct Found {
  const RequestNode* node = nullptr;
  std::vector<const Folder*> path;
};

const RequestNode* find_in(const std::vector<RequestNode>& requests, const api_core::uuid::Uuid& id) {
  for (const RequestNode& node : requests) {
    if (node.id == id) return &node;
  }
  return nullptr;
}

// Depth first in stored order, each folder's own requests before its sub-folders. The walk keeps
// its own stack, so a collection built in code with very deep folders cannot exhaust the call
// stack.
std::optional<Found> find_request(const Collection& collection, const api_core::uuid::Uuid& id) {
  if (const RequestNode* node = find_in(collection.requests, id)) return Found{node, {}};
  struct Frame {
    const Folder* folder;
    std::size_t next_child;
  };
  std::vector<Frame> stack;
  for (const Folder& top : collection.folders) {
    stack.push_back({&top, 0});
    if (const RequestNode* node = find_in(top.requests, id)) return Found{node, {&top}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next_child == frame.folder->folders.size()) {
        stack.pop_back();
        continue;
      }
      const Folder& child = frame.folder->folders[frame.next_child++];
      stack.push_back({&child, 0});
      if (const RequestNode* node = find_in(child.requests, id)) {
        Found found{node, {}};
        found.path.reserve(stack.size());
        for (const Frame& f : stack) found.path.push_back(f.folder);
        return found;
      }
    }
  }
  return std::nullopt;
}

void insert_all(api_script::context::Scopes& scopes, Scope scope, VariableList variables) {
  auto& store = scopes.store_mut(scope);
  for (const auto& [name, value] : variables) store.set(name, value);
}

void take_script(Scripts& scripts, const std::optional<std::string>& script, ScriptLevel level) {
  if (!script || api_core::text::trim_white_space(*script).empty()) return;
  scripts.texts.push_back(*script);
  scripts.levels.push_back(level);
}

// Both sides in the same order: collection, folders from the outermost in, the node.
void take_scripts(Assembled& out, const Collection& collection, const Found& found) {
  take_script(out.pre_request_scripts, collection.pre_request_script, ScriptLevel::collection);
  take_script(out.post_response_scripts, collection.post_response_script,
              ScriptLevel::collection);
  for (const Folder* folder : found.path) {
    take_script(out.pre_request_scripts, folder->pre_request_script, ScriptLevel::folder);
    take_script(out.post_response_scripts, folder->post_response_script, ScriptLevel::folder);
  }
  take_script(out.pre_request_scripts, found.node->pre_request_script, ScriptLevel::request);
  take_script(out.post_response_scripts, found.node->post_response_script, ScriptLevel::request);
}

bool inherits(const api_core::model::auth::AuthConfig& auth) {
  return std::holds_alternative<api_core::model::auth::Inherit>(auth);
}

// The nearest level that does not inherit decides, the collection's when every folder inherits.
const api_core::model::auth::AuthConfig& chosen_auth(const Collection& collection,
                                                    const Found& found) {
  const api_core::model::auth::AuthConfig* chosen = &found.node->auth;
  for (auto it = found.path.rbegin(); inherits(*chosen) && it != found.path.rend(); ++it) {
    chosen = &(*it)->auth;
  }
  if (inherits(*chosen)) chosen = &collection.auth;
  return *chosen;
}

// `none` at the deciding level gives no authentication at all.
std::optional<AuthState> auth_state(const Collection& collection, const Found& found) {
  auto auth = auth::from_config(chosen_auth(collection, found));
  if (!auth) return std::nullopt;
  return AuthState{true, std::move(*auth)};
}

api_core::model::settings::RequestSettings effective_settings(const Collection& collection,
                                                              const Found& found) {
  using api_core::model::settings::RequestSettings;
  using api_core::model::settings::TransportConfig;
  RequestSettings laid;
  const auto lay_under = [&laid](const TransportConfig& level) {
    if (const auto* own = std::get_if<RequestSettings>(&level)) laid = laid.overlay(*own);
  };
  lay_under(found.node->settings);
  for (auto it = found.path.rbegin(); it != found.path.rend(); ++it) lay_under((*it)->settings);
  lay_under(collection.settings);
  return laid;
}

}  // namespace

std::optional<api_core::model::auth::AuthConfig> effective_auth(
    const Collection& collection, const api_core::uuid::Uuid& request_id) {
  const std::optional<Found> found = find_request(collection, request_id);
  if (!found) return std::nullopt;
  return chosen_auth(collection, *found);
}

std::expected<Assembled, api_core::error::Error> assemble(
    const Collection& collection, const api_core::uuid::Uuid& request_id,
    api_core::http::message::Request request, VariableList environment, VariableList globals) {
  const std::optional<Found> found = find_request(collection, request_id);
  if (!found) {
    return std::unexpected(
        api_core::error::NotFound{fmt::format("request {}", request_id.to_string())});
  }

  Assembled out;
  out.request = std::move(request);

  insert_all(out.scopes, Scope::collection_variables, collection.variables);
  for (const Folder* folder : found->path) {
    insert_all(out.scopes, Scope::collection_variables, folder->variables);
  }
  insert_all(out.scopes, Scope::environment, environment);
  insert_all(out.scopes, Scope::globals, globals);

  take_scripts(out, collection, *found);
  out.assertions = found->node->assertions;
  out.auth = auth_state(collection, *found);
  out.settings = effective_settings(collection, *found);
  out.protocol = found->node->protocol;
  return out;
}

}  // namespace api_engine::assemble
