/*
 * Turns merge conflicts into the form shown to the person and that form into JSON. A conflict
 * names its node by id or name only, so field looks up readable names in the documents it is
 * given, taking the first one that knows the node. to_value then writes the finished view, and
 * encode_conflicts_result wraps it as an answer or passes the error on. Nothing here reads the
 * store or keeps state between calls.
 */
#include "api_app/sync/conflicts.hpp"

#include <nlohmann/json.hpp>

#include "api_sync/merge.hpp"

namespace api_app::sync::conflicts {

namespace tree = api_core::model::tree;
namespace document = api_core::model::document;
using api_core::uuid::Uuid;

namespace {

const tree::Folder* folder_in(const tree::Collection& c, const Uuid& id) { return c.find_folder(id); }

const tree::RequestNode* request_in(const tree::Collection& c, const Uuid& id) {
  return c.find_request(id);
}

// Document order decides: the first non-null document that holds the node gives the name, and
// later ones are not asked. A node found nowhere gives an empty string, not an error.
template <class Find>
std::string name_in(std::span<const tree::Collection* const> documents, Find find) {
  for (const auto* d : documents)
    if (d)
      if (const auto* found = find(*d)) return found->name;
  return {};
}

}  // namespace

FieldConflict field(const api_sync::merge::Conflict& conflict,
                    std::span<const tree::Collection* const> documents) {
  FieldConflict out;
  out.field = conflict.field;
  out.base = conflict.base;
  out.mine = conflict.mine;
  out.theirs = conflict.theirs;
  // Each kind of node fills place in its own way, and the last branch takes whatever the earlier
  // ones do not, which is read as a header. A new alternative would land there unless it gets its
  // own branch.
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, document::DocumentEntry>) {
          out.place.kind = "document";
        } else if constexpr (std::is_same_v<T, document::FolderEntry>) {
          out.place = {"folder", name_in(documents, [&](const auto& c) { return folder_in(c, node.id); }), {}};
          out.node = node.id;
        } else if constexpr (std::is_same_v<T, document::RequestEntry>) {
          out.place = {"request", name_in(documents, [&](const auto& c) { return request_in(c, node.id); }), {}};
          out.node = node.id;
        } else if constexpr (std::is_same_v<T, document::ExampleEntry>) {
          out.place.kind = "example";
          out.node = node.id;
          // Examples are searched through the requests that own them. The search ends at the first
          // non-empty name, so an unnamed match in one document lets a later document supply the
          // name.
          for (const auto* d : documents) {
            if (!d || !out.place.name.empty()) continue;
            for (const auto* r : d->requests_in_order()) {
              for (const auto& e : r->examples)
                if (e.id == node.id) {
                  out.place.name = e.name;
                  break;
                }
              if (!out.place.name.empty()) break;
            }
          }
        } else if constexpr (std::is_same_v<T, document::VariableEntry>) {
          out.place = {"variable", node.name, {}};
          out.node = node.owner;
        } else {
          // A header has no id of its own: node carries its request's id, and the third part of
          // place carries that request's name.
          out.place = {"header", node.name,
                       name_in(documents, [&](const auto& c) { return request_in(c, node.request); })};
          out.node = node.request;
        }
      },
      static_cast<const document::Node::variant&>(conflict.node));
  return out;
}

// Absent optionals are written as JSON null, so those keys are present in each object. The
// exceptions are inside place: name is left out for the document itself, and request is left out
// unless it is set.
nlohmann::json to_value(const ConflictView& view) {
  auto side = [](const std::optional<nlohmann::json>& v) { return v ? *v : nlohmann::json(nullptr); };
  nlohmann::json fields = nlohmann::json::array();
  for (const auto& f : view.fields) {
    nlohmann::json place{{"kind", f.place.kind}};
    if (f.place.kind != "document") place["name"] = f.place.name;
    if (f.place.request) place["request"] = *f.place.request;
    fields.push_back({{"place", std::move(place)},
                      {"node", f.node ? nlohmann::json(f.node->to_string()) : nlohmann::json(nullptr)},
                      {"field", f.field ? nlohmann::json(*f.field) : nlohmann::json(nullptr)},
                      {"base", side(f.base)},
                      {"mine", side(f.mine)},
                      {"theirs", side(f.theirs)}});
  }
  return {{"kind", view.kind == document::DocumentKind::collection ? "collection" : "environment"},
          {"id", view.id.to_string()},
          {"name", view.name ? nlohmann::json(*view.name) : nlohmann::json(nullptr)},
          {"revision", view.revision},
          {"arrived", view.arrived},
          {"deleted_here", view.deleted_here},
          {"deleted_on_server", view.deleted_on_server},
          {"fields", std::move(fields)}};
}

}  // namespace api_app::sync::conflicts

namespace api_app::commands {

CommandOutcome encode_conflicts_result(
    std::expected<::api_app::sync::conflicts::ConflictView, error::CommandError> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return Answer(::api_app::sync::conflicts::to_value(*outcome));
}

}  // namespace api_app::commands
