#include "api_app/commands/tree_rows.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace api_app::commands::collections {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

struct Child {
  std::int64_t order = 0;
  std::string_view name;
  // Its place in the stored list, which keeps the order of equal ones.
  std::size_t at = 0;
  element value;
};

std::string_view text_member(object o, std::string_view key) {
  std::string_view out;
  if (o[key].get(out) != simdjson::SUCCESS) return {};
  return out;
}

std::int64_t order_of(object o) {
  element e;
  if (o["order"].get(e) != simdjson::SUCCESS) return 0;
  std::int64_t n = 0;
  if (e.get(n) == simdjson::SUCCESS) return n;
  std::uint64_t u = 0;
  if (e.get(u) == simdjson::SUCCESS) return static_cast<std::int64_t>(u);
  return 0;
}

// A list of folders or requests in the order the sidebar shows it: by order, then by name. Items
// that are not objects with an id are left out, as the page's own reading would fail on them.
std::vector<Child> sorted(object container, std::string_view key) {
  std::vector<Child> out;
  array list;
  if (container[key].get(list) != simdjson::SUCCESS) return out;
  for (element item : list) {
    object o;
    if (item.get(o) != simdjson::SUCCESS) continue;
    if (text_member(o, "id").empty()) continue;
    out.push_back({order_of(o), text_member(o, "name"), out.size(), item});
  }
  std::sort(out.begin(), out.end(), [](const Child& a, const Child& b) {
    if (a.order != b.order) return a.order < b.order;
    return a.name != b.name ? a.name < b.name : a.at < b.at;
  });
  return out;
}

// The protocol's tag as the page reads it: an object's "protocol" member or an array's first item.
nlohmann::ordered_json protocol_tag(object request_node) {
  element p;
  if (request_node["protocol"].get(p) != simdjson::SUCCESS || p.is_null()) return nullptr;
  std::string_view tag;
  object o;
  array a;
  if (p.get(o) == simdjson::SUCCESS) {
    if (o["protocol"].get(tag) == simdjson::SUCCESS) return std::string(tag);
  } else if (p.get(a) == simdjson::SUCCESS) {
    for (element first : a) {
      if (first.get(tag) == simdjson::SUCCESS) return std::string(tag);
      break;
    }
  }
  return nullptr;
}

class Walk {
 public:
  Walk(std::uint64_t offset, std::uint64_t limit) : skip_(offset), limit_(limit) {}

  // False once the page is full and one more row was seen.
  bool contents(object container, std::string_view parent_id, std::int64_t depth) {
    const auto folders = sorted(container, "folders");
    const auto requests = sorted(container, "requests");
    for (std::size_t i = 0; i < folders.size(); ++i) {
      object folder = folders[i].value.get_object().value_unsafe();
      if (!row("folder", folder, parent_id, depth, i, folders.size(), nullptr)) return false;
      if (!contents(folder, text_member(folder, "id"), depth + 1)) return false;
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
      object node = requests[i].value.get_object().value_unsafe();
      if (!row("request", node, parent_id, depth, i, requests.size(), &node)) return false;
      array examples;
      if (node["examples"].get(examples) != simdjson::SUCCESS) continue;
      std::vector<object> kept;
      for (element e : examples) {
        object o;
        if (e.get(o) == simdjson::SUCCESS && !text_member(o, "id").empty()) kept.push_back(o);
      }
      const auto id = text_member(node, "id");
      for (std::size_t j = 0; j < kept.size(); ++j) {
        if (!row("example", kept[j], id, depth + 1, j, kept.size(), nullptr)) return false;
      }
    }
    return true;
  }

  bool more() const { return more_; }
  nlohmann::ordered_json& rows() { return rows_; }

 private:
  bool row(std::string_view kind, object o, std::string_view parent_id, std::int64_t depth,
           std::size_t index, std::size_t siblings, const object* request_node) {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (rows_.size() >= limit_) {
      more_ = true;
      return false;
    }
    std::string_view method;
    std::string_view url;
    nlohmann::ordered_json protocol = nullptr;
    if (request_node) {
      object request;
      if ((*request_node)["request"].get(request) == simdjson::SUCCESS) {
        method = text_member(request, "method");
        url = text_member(request, "url");
      }
      protocol = protocol_tag(*request_node);
    }
    nlohmann::ordered_json r;
    r["kind"] = kind;
    r["id"] = std::string(text_member(o, "id"));
    if (parent_id.empty())
      r["parent_id"] = nullptr;
    else
      r["parent_id"] = std::string(parent_id);
    r["depth"] = depth;
    r["index"] = index;
    r["siblings"] = siblings;
    r["name"] = std::string(text_member(o, "name"));
    r["method"] = std::string(method);
    r["url"] = std::string(url);
    r["protocol"] = std::move(protocol);
    rows_.push_back(std::move(r));
    return true;
  }

  std::uint64_t skip_;
  std::uint64_t limit_;
  bool more_ = false;
  nlohmann::ordered_json rows_ = nlohmann::ordered_json::array();
};

// The folder with the id, anywhere below the container, and its depth.
bool find_folder(object container, std::string_view id, std::int64_t depth, object& found,
                 std::int64_t& found_depth) {
  array folders;
  if (container["folders"].get(folders) != simdjson::SUCCESS) return false;
  for (element item : folders) {
    object o;
    if (item.get(o) != simdjson::SUCCESS) continue;
    if (text_member(o, "id") == id) {
      found = o;
      found_depth = depth;
      return true;
    }
    if (find_folder(o, id, depth + 1, found, found_depth)) return true;
  }
  return false;
}

}  // namespace

std::expected<TreeRowsPage, TreeRowsFailure> tree_rows(std::string_view document,
                                                       std::optional<api_core::uuid::Uuid> parent,
                                                       std::uint64_t offset, std::uint64_t limit) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(document);
  object collection;
  if (parser.parse(padded).get(collection) != simdjson::SUCCESS) {
    return std::unexpected(TreeRowsFailure::unreadable);
  }
  Walk walk(offset, limit);
  if (parent) {
    const auto id = parent->to_string();
    object folder;
    std::int64_t depth = 0;
    if (!find_folder(collection, id, 1, folder, depth)) {
      return std::unexpected(TreeRowsFailure::no_parent);
    }
    walk.contents(folder, text_member(folder, "id"), depth + 1);
  } else {
    walk.contents(collection, {}, 1);
  }
  return TreeRowsPage{walk.rows().dump(), walk.more()};
}

}  // namespace api_app::commands::collections
