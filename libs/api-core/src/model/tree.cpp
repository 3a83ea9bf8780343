/*
 * Loads, stores and searches the tree of collections, folders and requests. Text enters through
 * Collection::from_document_text, which first tries a direct read of the current format and
 * otherwise parses to a generic value that from_document checks, upgrades and converts. Folder
 * nesting is limited by a per-thread counter while reading, and by check_folder_depth for trees
 * that are already in memory. Requests are listed and found by recursive walks that return
 * pointers into the tree, so those pointers hold only as long as the vectors they point into are
 * not changed.
 */
#include "api_core/model/tree.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"

namespace api_core::model::tree {

namespace {

const json::Record<Example>& example_form() {
  static const json::Record<Example> form(
      json::names::record::Example, {
                     json::field<&Example::id>("id"),
                     json::field<&Example::name>("name"),
                     json::field<&Example::request>("request"),
                     json::field<&Example::response>("response"),
                     json::field<&Example::recorded_at>("recorded_at"),
                     json::field<&Example::generated>("generated", json::defaulted),
                 });
  return form;
}

const json::Record<RequestNode>& node_form() {
  // Only id, name, order and request have to be present; the rest fall back to defaults, so
  // documents without them still load. Of the defaulted members, protocol and assertions are also
  // left out on writing when they hold nothing.
  static const json::Record<RequestNode> form(
      json::names::record::RequestNode,
      {
          json::field<&RequestNode::id>("id"),
          json::field<&RequestNode::name>("name"),
          json::field<&RequestNode::order>("order"),
          json::field<&RequestNode::request>("request"),
          json::field<&RequestNode::examples>("examples", json::defaulted),
          json::field<&RequestNode::pre_request_script>("pre_request_script", json::defaulted),
          json::field<&RequestNode::post_response_script>("post_response_script", json::defaulted),
          json::field<&RequestNode::protocol>("protocol", json::defaulted | json::skip_if_none),
          json::field<&RequestNode::auth>("auth", json::defaulted),
          json::field<&RequestNode::settings>("settings", json::defaulted),
          json::field<&RequestNode::assertions>("assertions", json::defaulted | json::skip_if_empty),
      });
  return form;
}

const json::Record<Folder>& folder_form() {
  // The "folders" member holds folders again, so reading it comes back to read_form for Folder,
  // where the depth is counted.
  static const json::Record<Folder> form(
      json::names::record::Folder, {
                    json::field<&Folder::id>("id"),
                    json::field<&Folder::name>("name"),
                    json::field<&Folder::description>("description", json::defaulted),
                    json::field<&Folder::order>("order"),
                    json::field<&Folder::folders>("folders", json::defaulted),
                    json::field<&Folder::requests>("requests", json::defaulted),
                    json::field<&Folder::variables>("variables", json::defaulted),
                    json::field<&Folder::pre_request_script>("pre_request_script", json::defaulted),
                    json::field<&Folder::post_response_script>("post_response_script",
                                                               json::defaulted),
                    json::field<&Folder::auth>("auth", json::defaulted),
                    json::field<&Folder::settings>("settings", json::defaulted),
                    json::field<&Folder::disabled>("disabled", json::defaulted | json::skip_if_empty),
                });
  return form;
}

const json::Record<Collection>& collection_form() {
  // There is no "format" here. It belongs to the stored document and is added by
  // current_document_form for reading and by write_form for Document.
  static const json::Record<Collection> form(
      json::names::record::Collection,
      {
          json::field<&Collection::id>("id"),
          json::field<&Collection::name>("name"),
          json::field<&Collection::description>("description", json::defaulted),
          json::field<&Collection::order>("order"),
          json::field<&Collection::folders>("folders", json::defaulted),
          json::field<&Collection::requests>("requests", json::defaulted),
          json::field<&Collection::variables>("variables", json::defaulted),
          json::field<&Collection::pre_request_script>("pre_request_script", json::defaulted),
          json::field<&Collection::post_response_script>("post_response_script", json::defaulted),
          json::field<&Collection::revision>("revision", json::defaulted),
          json::field<&Collection::workspace>("workspace", json::defaulted),
          json::field<&Collection::origin>("origin", json::defaulted),
          json::field<&Collection::auth>("auth", json::defaulted),
          json::field<&Collection::settings>("settings", json::defaulted),
          json::field<&Collection::disabled>("disabled", json::defaulted | json::skip_if_empty),
      });
  return form;
}

// The member "format" of a document read straight from text: only the current format is taken
// there, and a second "format" fails as a duplicate; everything else goes through the upgrade.
json::MemberDesc current_format_member() {
  json::MemberDesc d;
  d.name = "format";
  d.presence = json::Presence::required;
  // The target pointer goes unused: the format is checked but has no field in Collection. Being
  // required, the member also makes the direct read fail for a document without a format.
  d.read = [](json::Reader& r, void*) -> bool {
    if (r.peek() != json::Token::number) return r.fail_invalid_type("the current format");
    json::Number n;
    if (!r.take_number(n)) return false;
    // The number must be held as an unsigned integer, so an equal value held in another number
    // kind is refused here and left to the general path.
    if (n.kind == json::Number::Kind::u64 && n.u == format::kCurrent) return true;
    return r.fail_here(json::failure::custom("not the current format"));
  };
  return d;
}

// The whole stored document of the current format: "format" beside the collection's members.
const json::Record<Collection>& current_document_form() {
  static const json::Record<Collection> form = [] {
    // The collection's own descriptions are copied in behind the format, so a member added to
    // collection_form is known here without a second edit. The lambda runs once, when the static
    // is first needed.
    std::vector<json::MemberDesc> members{current_format_member()};
    const auto list = collection_form().members().list();
    members.insert(members.end(), list.begin(), list.end());
    return json::Record<Collection>(json::names::record::Collection.name, std::move(members));
  }();
  return form;
}

// Folders are read recursively; the depth of the folder being read is counted per thread.
thread_local std::size_t folder_depth = 0;

// Ties the count to a scope, so it is taken back on success and on any early return. Copying is
// deleted because a copy would lower the count on destruction without having raised it.
struct Descend {
  Descend() { ++folder_depth; }
  ~Descend() { --folder_depth; }
  Descend(const Descend&) = delete;
  Descend& operator=(const Descend&) = delete;
};

void collect(const std::vector<Folder>& folders, const std::vector<RequestNode>& own,
             std::vector<const RequestNode*>& out) {
  // Subfolders come before the requests beside them, at every level. If a collection has request r
  // and folder A, and A has request a and subfolder B with request b, the order is b, a, r. The
  // pointers refer to the vectors' own elements.
  for (const auto& f : folders) collect(f.folders, f.requests, out);
  for (const auto& r : own) out.push_back(&r);
}

// Compares the children of the given folders but not the given folders themselves; callers that
// want those too use search. For each folder, its direct children are tested before any deeper
// level.
const Folder* search_below(const std::vector<Folder>& folders, const uuid::Uuid& id) {
  for (const auto& s : folders) {
    for (const auto& f : s.folders) {
      if (f.id == id) return &f;
    }
    // The children were compared just above, so the recursion starts with them as parents and
    // tests their children next.
    if (const Folder* found = search_below(s.folders, id)) return found;
  }
  return nullptr;
}

// The whole top level is compared before anything below it, so if an id occurs twice, a top-level
// folder wins over a nested one.
const Folder* search(const std::vector<Folder>& folders, const uuid::Uuid& id) {
  for (const auto& f : folders) {
    if (f.id == id) return &f;
  }
  return search_below(folders, id);
}

// Unlike search_below, this does look inside the given folders: it tests the requests of each one,
// then goes down into its subfolders before moving to the next.
const RequestNode* search_request_below(const std::vector<Folder>& folders, const uuid::Uuid& id) {
  for (const auto& s : folders) {
    for (const auto& r : s.requests) {
      if (r.id == id) return &r;
    }
    if (const RequestNode* found = search_request_below(s.folders, id)) return found;
  }
  return nullptr;
}

// One wording for both depth checks, so reading and check_folder_depth fail with the same message.
std::string folders_too_deep() {
  return fmt::format("folders nest deeper than {} levels", kMaxFolderDepth);
}

}  // namespace

bool read_form(json::Reader& r, Example& out) { return example_form().read(r, out); }
void write_form(json::Writer& w, const Example& v) { example_form().write(w, v); }
bool read_form(json::Reader& r, RequestNode& out) { return node_form().read(r, out); }
void write_form(json::Writer& w, const RequestNode& v) { node_form().write(w, v); }

std::expected<void, json::Error> check_folder_depth(const Collection& collection) {
  // An explicit stack: a tree built in memory is held to no depth.
  std::vector<std::pair<const Folder*, std::size_t>> pending;
  // Top-level folders count as level 1, as they do in read_form, where the counter is raised
  // before it is tested.
  for (const auto& f : collection.folders) pending.emplace_back(&f, 1);
  while (!pending.empty()) {
    // The pair is copied out, because pop_back destroys the element on the stack. The folder
    // itself stays in the collection, so the pointer remains good.
    auto [folder, depth] = pending.back();
    pending.pop_back();
    // A folder at exactly kMaxFolderDepth passes and its children fail. The order of visiting does
    // not matter, as one folder that is too deep is enough.
    if (depth > kMaxFolderDepth) return std::unexpected(json::failure::custom(folders_too_deep()));
    for (const auto& sub : folder->folders) pending.emplace_back(&sub, depth + 1);
  }
  return {};
}

bool read_form(json::Reader& r, Folder& out) {
  // Must be alive during the whole read below, since nested folders are read inside that call and
  // add to the same count.
  const Descend level;
  // Tested before the form is read, so the recursion ends at the limit and does not go further
  // into the input.
  if (folder_depth > kMaxFolderDepth) return r.fail_here(json::failure::custom(folders_too_deep()));
  return folder_form().read(r, out);
}
void write_form(json::Writer& w, const Folder& v) { folder_form().write(w, v); }
bool read_form(json::Reader& r, Collection& out) { return collection_form().read(r, out); }
void write_form(json::Writer& w, const Collection& v) { collection_form().write(w, v); }

void write_form(json::Writer& w, const Document& v) {
  w.begin_object();
  // The format has to stay first and be followed by the members in the same object:
  // from_document_text takes its direct path only for text that starts this way.
  w.key("format");
  w.u64(format::kCurrent);
  json::write_member_list(w, collection_form().members(), &v.collection);
  w.end_object();
}

// The two alternatives handled are a document from a newer format and a JSON error; std::get would
// throw for anything else.
std::string message(const DocumentError& e) {
  if (const auto* newer = std::get_if<format::NewerFormat>(&e)) return newer->message();
  return std::get<json::Error>(e).message();
}

std::expected<Collection, DocumentError> Collection::from_document(nlohmann::json document) {
  // Each kind of nesting has its own cap, yet folders and an example's timeline together can go
  // deeper than stored text is read back: such a document is refused whole.
  if (auto depth = json::check_text_depth(json::nesting_depth(document)); !depth) {
    return std::unexpected(DocumentError(std::move(depth.error())));
  }
  // Comes before the conversion, because the forms know the current member layout. The document is
  // taken by value, so the caller's copy is not affected.
  if (auto upgraded = format::upgrade(document); !upgraded) {
    return std::unexpected(DocumentError(std::move(upgraded.error())));
  }
  auto collection = json::from_value<Collection>(document);
  if (!collection) return std::unexpected(DocumentError(std::move(collection.error())));
  return std::move(*collection);
}

std::expected<Collection, DocumentError> Collection::from_document_text(std::string_view text) {
  // The writer puts the format first; a text that does not begin so is not worth a first try.
  constexpr std::string_view kCurrentStart = R"({"format":2,)";
  // Stops the build when the current format number changes, as the literal above would then no
  // longer match what is written.
  static_assert(format::kCurrent == 2, "the start of a current document names its format");
  if (text.starts_with(kCurrentStart)) {
    json::TextReader r(text, json::TextReader::AsValueTree{});
    Collection collection;
    // The text must also end after the document. Any failure here is dropped together with the
    // partly filled collection, and the text is parsed again from its start, so errors reported to
    // the caller come from the general path.
    if (current_document_form().read(r, collection) && r.end()) return collection;
  }
  auto value = json::parse_value(text);
  if (!value) return std::unexpected(DocumentError(std::move(value.error())));
  return from_document(std::move(*value));
}

std::vector<const RequestNode*> Folder::requests_in_order() const {
  std::vector<const RequestNode*> out;
  collect(folders, requests, out);
  return out;
}

// Starts with this folder's direct subfolders; the folder itself is not compared with the id.
const Folder* Folder::find_folder(const uuid::Uuid& id) const { return search(folders, id); }
// Starts one level lower than find_folder: direct subfolders are not compared, only what lies
// inside them.
const Folder* Folder::find_folder_below(const uuid::Uuid& id) const {
  return search_below(folders, id);
}
// Leaves out this folder's own requests and begins with those of its direct subfolders.
const RequestNode* Folder::find_request_below(const uuid::Uuid& id) const {
  return search_request_below(folders, id);
}

std::vector<const RequestNode*> Collection::requests_in_order() const {
  std::vector<const RequestNode*> out;
  collect(folders, requests, out);
  return out;
}

const Folder* Collection::find_folder(const uuid::Uuid& id) const { return search(folders, id); }

const RequestNode* Collection::find_request(const uuid::Uuid& id) const {
  for (const auto& r : requests) {
    if (r.id == id) return &r;
  }
  // Each top-level folder's own requests are tested here because find_request_below skips them.
  // The collection's own requests came first, so they win if an id is repeated.
  for (const auto& f : folders) {
    for (const auto& r : f.requests) {
      if (r.id == id) return &r;
    }
    if (const RequestNode* found = f.find_request_below(id)) return found;
  }
  return nullptr;
}

}  // namespace api_core::model::tree
