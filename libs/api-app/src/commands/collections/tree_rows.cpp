/*
 * Turns a stored collection document into a flat list of JSON rows that can be served a page at a
 * time. tree_index parses the document into the Shown structs, then TreeIndexWriter sorts siblings
 * and writes the tree depth first into one text, noting where each row starts and which rows lie
 * under each folder. page then cuts its answer out of that text without parsing again. saved and
 * from_saved carry an index through bytes, and TreeRowsCache shares built indexes between callers
 * under a mutex.
 */
#include "api_app/commands/tree_rows.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "api_core/json/writer.hpp"

namespace api_app::commands::collections {

namespace {

namespace od = simdjson::ondemand;

// What a row shows of a node, read in one pass over the document: the request bodies and
// headers, most of a stored document's bytes, are stepped over unread.
struct ShownExample {
  std::string id;
  std::string name;
};

struct ShownRequest {
  std::string id;
  std::string name;
  std::int64_t order = 0;
  // Its place in the stored list, which keeps the order of equal ones.
  std::size_t at = 0;
  std::string method;
  std::string url;
  // Without a value the row says null, while a missing method or url is written as an empty
  // string.
  std::optional<std::string> protocol;
  // Kept in stored order; unlike folders and requests, examples are never sorted.
  std::vector<ShownExample> examples;
};

struct ShownFolder {
  std::string id;
  std::string name;
  std::int64_t order = 0;
  std::size_t at = 0;
  std::vector<ShownFolder> folders;
  std::vector<ShownRequest> requests;
};

// Any failure of the document's reading.
struct Unreadable {};

// For errors that spoil the whole document: the throw ends in tree_index as unreadable. Where a
// reader compares with SUCCESS itself, a member of the wrong type is passed over and reading goes
// on.
void check(simdjson::error_code e) {
  if (e != simdjson::SUCCESS) throw Unreadable{};
}

// A text member's value; anything else reads as empty, as a missing member does.
std::string text_of(od::value v) {
  std::string_view out;
  if (v.get_string().get(out) != simdjson::SUCCESS) return {};
  return std::string(out);
}

// A number too large for int64 is read as unsigned and keeps its 64 bits in the cast, so
// 9223372036854775808 becomes the lowest int64. Fractions, text and null count as 0.
std::int64_t order_of(od::value v) {
  std::int64_t n = 0;
  if (v.get_int64().get(n) == simdjson::SUCCESS) return n;
  std::uint64_t u = 0;
  if (v.get_uint64().get(u) == simdjson::SUCCESS) return static_cast<std::int64_t>(u);
  return 0;
}

// The protocol's tag as the page reads it: an object's "protocol" member or an array's first item.
std::optional<std::string> protocol_of(od::value v) {
  od::json_type type;
  check(v.type().get(type));
  if (type == od::json_type::object) {
    od::object o;
    check(v.get_object().get(o));
    for (auto field : o) {
      std::string_view key;
      check(field.unescaped_key().get(key));
      // The first "protocol" member decides: if it is not text the answer is nullopt, and later
      // members are not tried.
      if (key != "protocol") continue;
      std::string_view tag;
      if (field.value().get_string().get(tag) == simdjson::SUCCESS) return std::string(tag);
      return std::nullopt;
    }
  } else if (type == od::json_type::array) {
    od::array a;
    check(v.get_array().get(a));
    for (auto first : a) {
      std::string_view tag;
      if (first.get_string().get(tag) == simdjson::SUCCESS) return std::string(tag);
      // One item is enough, so the loop never takes a second turn.
      break;
    }
  }
  return std::nullopt;
}

// Each member is taken the first time it appears, as a lookup by name finds it.
struct Seen {
  // One bit for each member name, so callers pass distinct powers of two. After first(1) and
  // first(4) bits is 5, and a second first(4) returns false. Callers test the key before calling,
  // as the call itself marks the bit.
  unsigned bits = 0;
  bool first(unsigned bit) {
    const bool was = (bits & bit) != 0;
    bits |= bit;
    return !was;
  }
};

// Takes the inner "request" object, where method and url live; id, name, protocol and examples
// come from the object around it, in read_request.
void read_request_part(od::object o, ShownRequest& r) {
  Seen seen;
  for (auto field : o) {
    std::string_view key;
    check(field.unescaped_key().get(key));
    od::value v;
    check(field.value().get(v));
    if (key == "method" && seen.first(1)) r.method = text_of(v);
    else if (key == "url" && seen.first(2)) r.url = text_of(v);
  }
}

void read_examples(od::array list, std::vector<ShownExample>& out) {
  for (auto item : list) {
    od::object o;
    if (item.get_object().get(o) != simdjson::SUCCESS) continue;
    ShownExample e;
    Seen seen;
    for (auto field : o) {
      std::string_view key;
      check(field.unescaped_key().get(key));
      od::value v;
      check(field.value().get(v));
      if (key == "id" && seen.first(1)) e.id = text_of(v);
      else if (key == "name" && seen.first(2)) e.name = text_of(v);
    }
    // Checked only after the whole object is read, since the id may be its last member.
    if (!e.id.empty()) out.push_back(std::move(e));
  }
}

void read_request(od::object o, ShownRequest& r) {
  Seen seen;
  for (auto field : o) {
    std::string_view key;
    check(field.unescaped_key().get(key));
    od::value v;
    check(field.value().get(v));
    if (key == "id" && seen.first(1)) {
      r.id = text_of(v);
    } else if (key == "name" && seen.first(2)) {
      r.name = text_of(v);
    } else if (key == "order" && seen.first(4)) {
      r.order = order_of(v);
    } else if (key == "request" && seen.first(8)) {
      od::object request;
      // Fills the same ShownRequest; a "request" that is not an object leaves method and url
      // empty.
      if (v.get_object().get(request) == simdjson::SUCCESS) read_request_part(request, r);
    } else if (key == "protocol" && seen.first(16)) {
      r.protocol = protocol_of(v);
    } else if (key == "examples" && seen.first(32)) {
      od::array examples;
      if (v.get_array().get(examples) == simdjson::SUCCESS) read_examples(examples, r.examples);
    }
  }
}

// A container's folders and requests; items that are not objects with an id are left out, as the
// page's own reading would fail on them.
void read_container(od::object o, ShownFolder& f, bool own_fields) {
  // With own_fields false, as for the collection itself, id, name and order stay unset and only
  // the two lists are read. The empty id later makes top-level rows carry a null parent_id.
  Seen seen;
  for (auto field : o) {
    std::string_view key;
    check(field.unescaped_key().get(key));
    od::value v;
    check(field.value().get(v));
    if (own_fields && key == "id" && seen.first(1)) {
      f.id = text_of(v);
    } else if (own_fields && key == "name" && seen.first(2)) {
      f.name = text_of(v);
    } else if (own_fields && key == "order" && seen.first(4)) {
      f.order = order_of(v);
    } else if (key == "folders" && seen.first(8)) {
      od::array list;
      if (v.get_array().get(list) != simdjson::SUCCESS) continue;
      for (auto item : list) {
        od::object child;
        if (item.get_object().get(child) != simdjson::SUCCESS) continue;
        ShownFolder sub;
        // The child is read with everything below it before its id is known, so a folder without
        // an id takes its whole subtree with it.
        read_container(child, sub, true);
        // The size before the push is the next free place, so dropped items leave no gap and each
        // kept sibling has its own number.
        sub.at = f.folders.size();
        if (!sub.id.empty()) f.folders.push_back(std::move(sub));
      }
    } else if (key == "requests" && seen.first(16)) {
      od::array list;
      if (v.get_array().get(list) != simdjson::SUCCESS) continue;
      for (auto item : list) {
        od::object child;
        if (item.get_object().get(child) != simdjson::SUCCESS) continue;
        ShownRequest r;
        read_request(child, r);
        r.at = f.requests.size();
        if (!r.id.empty()) f.requests.push_back(std::move(r));
      }
    }
  }
}

// Siblings in the order the sidebar shows them: by order, then by name, equal ones as stored (a
// plain sort by place as well: clang's C++23 library deprecates the buffer stable_sort takes).
template <class T>
void sort_siblings(std::vector<T>& list) {
  // Names compare byte by byte. Items (1, "b"), (0, "z"), (1, "a") come out as z, a, b. As at
  // differs between siblings, no two compare equal and the result is fully determined.
  std::sort(list.begin(), list.end(), [](const T& a, const T& b) {
    if (a.order != b.order) return a.order < b.order;
    return a.name != b.name ? a.name < b.name : a.at < b.at;
  });
}

}  // namespace

class TreeIndexWriter {
 public:
  explicit TreeIndexWriter(TreeIndex& index) : index_(index) {}

  // Folders come before requests, and a folder's whole subtree follows its row at once, which lets
  // one span cover it. With folder A holding request r with example e, then a top-level request q,
  // the rows are 0 A, 1 r, 2 e, 3 q, and A's span is {1, 3}.
  void contents(ShownFolder& container, std::string_view parent_id, std::int64_t depth) {
    sort_siblings(container.folders);
    sort_siblings(container.requests);
    for (std::size_t i = 0; i < container.folders.size(); ++i) {
      ShownFolder& folder = container.folders[i];
      row("folder", folder.id, folder.name, parent_id, depth, i, container.folders.size(), nullptr);
      // Taken after the folder's own row is written, so the span holds its descendants but not the
      // folder itself.
      const std::size_t first = index_.starts_.size();
      contents(folder, folder.id, depth + 1);
      // An empty folder still gets an entry, with first equal to end. If an id repeats, the span
      // stored first stays; a nested folder is stored before the one around it.
      index_.folders_.try_emplace(folder.id, TreeIndex::Span{first, index_.starts_.size()});
    }
    for (std::size_t i = 0; i < container.requests.size(); ++i) {
      const ShownRequest& r = container.requests[i];
      row("request", r.id, r.name, parent_id, depth, i, container.requests.size(), &r);
      for (std::size_t j = 0; j < r.examples.size(); ++j) {
        row("example", r.examples[j].id, r.examples[j].name, r.id, depth + 1, j, r.examples.size(),
            nullptr);
      }
    }
  }

 private:
  // Appends one row and its start. kind goes in unescaped, so it has to be plain text such as the
  // literals contents passes. Without a request, method and url are empty strings and protocol is
  // null.
  void row(std::string_view kind, std::string_view id, std::string_view name,
           std::string_view parent_id, std::int64_t depth, std::size_t index, std::size_t siblings,
           const ShownRequest* request) {
    std::string& out = index_.text_;
    // Must come before any text of the row is added, as page cuts at these offsets.
    index_.starts_.push_back(out.size());
    out += R"({"kind":")";
    out += kind;
    out += R"(","id":)";
    string(id);
    out += R"(,"parent_id":)";
    if (parent_id.empty()) out += "null";
    else string(parent_id);
    fmt::format_to(std::back_inserter(out), R"(,"depth":{},"index":{},"siblings":{},"name":)", depth,
                   index, siblings);
    string(name);
    out += R"(,"method":)";
    string(request ? std::string_view(request->method) : std::string_view());
    out += R"(,"url":)";
    string(request ? std::string_view(request->url) : std::string_view());
    out += R"(,"protocol":)";
    if (request && request->protocol) string(*request->protocol);
    else out += "null";
    // Every row ends in a comma, the last one too, so any run of rows becomes an array body by
    // dropping its final byte.
    out += "},";
  }

  // Quoted and escaped; the document's texts are valid UTF-8, as its reader checked them.
  void string(std::string_view s) { api_core::json::append_escaped_valid(index_.text_, s); }

  TreeIndex& index_;
};

std::expected<TreeIndex, TreeRowsFailure> tree_index(std::string_view document) {
  // simdjson reads in blocks past the end of its input, so it needs this copy with spare bytes
  // behind it. The copy and the parser must outlive doc; root holds strings of its own and does
  // not depend on them.
  const simdjson::padded_string padded(document);
  od::parser parser;
  ShownFolder root;
  try {
    od::document doc;
    check(parser.iterate(padded).get(doc));
    od::object collection;
    // A document whose top level is not an object is unreadable as well.
    check(doc.get_object().get(collection));
    read_container(collection, root, false);
    // Read to its end: a location still inside the text is something after the document.
    const char* after = nullptr;
    if (doc.current_location().get(after) == simdjson::SUCCESS) throw Unreadable{};
  } catch (const Unreadable&) {
    return std::unexpected(TreeRowsFailure::unreadable);
  } catch (const simdjson::simdjson_error&) {
    return std::unexpected(TreeRowsFailure::unreadable);
  }
  TreeIndex index;
  // Top-level rows have depth 1 and no parent.
  TreeIndexWriter(index).contents(root, {}, 1);
  return index;
}

std::expected<TreeRowsPage, TreeRowsFailure> TreeIndex::page(
    std::optional<api_core::uuid::Uuid> parent, std::uint64_t offset, std::uint64_t limit) const {
  // Without a parent the page runs over every row of the tree; with one, over all the folder's
  // descendants, not just its direct children.
  Span span{0, starts_.size()};
  if (parent) {
    auto found = folders_.find(parent->to_string());
    // An unknown folder is a failure, whereas an empty one is found and gives an empty page.
    if (found == folders_.end()) return std::unexpected(TreeRowsFailure::no_parent);
    span = found->second;
  }
  const std::size_t count = span.end - span.first;
  // offset is cut to the span first and limit to what is left, so neither sum can overflow. For
  // span {1, 3}, offset 1 and limit 10, first is 2, end is 3 and more is false. An offset past the
  // end gives "[]".
  const std::size_t first = span.first + static_cast<std::size_t>(std::min<std::uint64_t>(offset, count));
  const std::size_t end = first + static_cast<std::size_t>(
                                      std::min<std::uint64_t>(limit, span.end - first));
  TreeRowsPage out;
  out.more = end < span.end;
  out.rows = "[";
  if (end > first) {
    const std::size_t from = starts_[first];
    // The last row has no following start, so the text's end closes it.
    const std::size_t to = end < starts_.size() ? starts_[end] : text_.size();
    // Less the comma after the page's last row.
    out.rows.append(text_, from, to - from - 1);
  }
  out.rows += "]";
  return out;
}

namespace {

// A saved index: this mark, the row and the revision, then the rows' text, the start of each row
// and each folder's id and span, every number eight bytes in the machine's order (the file is
// read back only where it was written).
constexpr std::string_view kSavedMark = "quenlade tree rows 1\n";

void put_number(std::string& out, std::uint64_t n) {
  char bytes[sizeof n];
  std::memcpy(bytes, &n, sizeof n);
  out.append(bytes, sizeof n);
}

// The length goes first, so the text may hold any bytes and needs no terminator.
void put_text(std::string& out, std::string_view text) {
  put_number(out, text.size());
  out += text;
}

// Reads the saved parts in order; any read past the end or out of bounds fails the whole.
class SavedReader {
 public:
  explicit SavedReader(std::string_view bytes) : rest_(bytes) {}
  std::optional<std::uint64_t> number() {
    std::uint64_t n = 0;
    if (rest_.size() < sizeof n) return std::nullopt;
    std::memcpy(&n, rest_.data(), sizeof n);
    rest_.remove_prefix(sizeof n);
    return n;
  }
  // Gives a view into the saved bytes, not a copy. The length is checked against what remains
  // before it is used to cut.
  std::optional<std::string_view> text() {
    auto size = number();
    if (!size || *size > rest_.size()) return std::nullopt;
    std::string_view out = rest_.substr(0, *size);
    rest_.remove_prefix(*size);
    return out;
  }
  [[nodiscard]] bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace

// The order of the parts must match the reads in from_saved; a change of layout needs a change in
// both and in the mark.
std::string TreeIndex::saved(std::int64_t row, std::int64_t revision) const {
  std::string out(kSavedMark);
  // Only an estimate, which a long id may exceed at the cost of a reallocation. The last 64 cover
  // the 21 bytes of the mark and five single numbers of 8 bytes, 61 together.
  out.reserve(text_.size() + starts_.size() * 8 + folders_.size() * 64 + 64);
  put_number(out, static_cast<std::uint64_t>(row));
  put_number(out, static_cast<std::uint64_t>(revision));
  put_text(out, text_);
  put_number(out, starts_.size());
  for (const std::size_t start : starts_) put_number(out, start);
  put_number(out, folders_.size());
  for (const auto& [id, span] : folders_) {
    put_text(out, id);
    put_number(out, span.first);
    put_number(out, span.end);
  }
  return out;
}

// Returns nullopt for bytes of another row, revision or layout, and for parts that don't fit
// together. The checks uphold what page relies on when it indexes starts_ and cuts text_.
std::optional<TreeIndex> TreeIndex::from_saved(std::string_view bytes, std::int64_t row,
                                               std::int64_t revision) {
  if (!bytes.starts_with(kSavedMark)) return std::nullopt;
  SavedReader in(bytes.substr(kSavedMark.size()));
  const auto saved_row = in.number();
  const auto saved_revision = in.number();
  if (!saved_row || !saved_revision || *saved_row != static_cast<std::uint64_t>(row) ||
      *saved_revision != static_cast<std::uint64_t>(revision))
    return std::nullopt;
  TreeIndex index;
  const auto text = in.text();
  const auto count = in.number();
  // A row takes at least one byte, so there can't be more rows than bytes. Testing this before the
  // reserve keeps a damaged count from asking for huge memory.
  if (!text || !count || *count > text->size()) return std::nullopt;
  index.text_ = std::string(*text);
  index.starts_.reserve(*count);
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto start = in.number();
    // Each row begins after the one before and ends with a comma before the next.
    if (!start || *start >= index.text_.size() || (i > 0 && *start <= index.starts_.back())) return std::nullopt;
    index.starts_.push_back(*start);
  }
  // The first row starts the text, and page drops a final byte that has to be a comma.
  if (*count > 0 && (index.starts_.front() != 0 || index.text_.back() != ',')) return std::nullopt;
  if (*count == 0 && !index.text_.empty()) return std::nullopt;
  const auto folders = in.number();
  // Each folder has a row of its own, so folders can't outnumber rows.
  if (!folders || *folders > *count) return std::nullopt;
  for (std::uint64_t i = 0; i < *folders; ++i) {
    const auto id = in.text();
    const auto first = in.number();
    const auto end = in.number();
    // end is exclusive and may equal count, when the folder's subtree closes the list.
    if (!id || !first || !end || *first > *end || *end > *count) return std::nullopt;
    index.folders_.try_emplace(std::string(*id), Span{*first, *end});
  }
  if (!in.done()) return std::nullopt;
  return index;
}

// Builds the whole index for a single page and then drops it.
std::expected<TreeRowsPage, TreeRowsFailure> tree_rows(std::string_view document,
                                                       std::optional<api_core::uuid::Uuid> parent,
                                                       std::uint64_t offset, std::uint64_t limit) {
  auto index = tree_index(document);
  if (!index) return std::unexpected(index.error());
  return index->page(parent, offset, limit);
}

// Returns null for an unknown key and for an entry with another stamp, which stays until keep
// replaces it or pushes it out. A hit counts as a use, hence the write under the lock. The shared
// pointer keeps the index alive for the caller even after its entry is erased.
std::shared_ptr<const TreeIndex> TreeRowsCache::find(const std::string& workspace,
                                                     const std::string& id, Stamp stamp) {
  const std::lock_guard hold(mutex_);
  auto found = kept_.find({workspace, id});
  if (found == kept_.end() || found->second.stamp != stamp) return nullptr;
  found->second.used = ++clock_;
  return found->second.index;
}

// index must not be null, as the loop reads its size. Entries unused the longest go first until
// the total fits: with a budget of 100 and sizes 60, 30 and 50 from oldest to newest, 140 is too
// much, the 60 goes and 80 remains.
void TreeRowsCache::keep(const std::string& workspace, const std::string& id, Stamp stamp,
                         std::shared_ptr<const TreeIndex> index) {
  const std::lock_guard hold(mutex_);
  kept_.insert_or_assign({workspace, id}, Kept{stamp, std::move(index), ++clock_});
  for (;;) {
    std::size_t total = 0;
    auto oldest = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      total += it->second.index->size();
      if (oldest == kept_.end() || it->second.used < oldest->second.used) oldest = it;
    }
    // The newest is kept whatever its size.
    if (total <= budget_ || kept_.size() <= 1) return;
    kept_.erase(oldest);
  }
}

}  // namespace api_app::commands::collections
