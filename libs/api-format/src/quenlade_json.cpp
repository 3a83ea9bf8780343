// The native collection file.

#include "api_format/quenlade_json.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/json/readers.hpp"
#include "api_format/json.hpp"

namespace api_format::quenlade_json {

namespace tree = api_core::model::tree;

std::string ImportError::message() const {
  if (const auto* not_collection = std::get_if<NotCollection>(&error_))
    return fmt::format("the file is not a Quenlade collection: {}", not_collection->detail);
  return std::get<api_core::model::format::NewerFormat>(error_).message();
}

std::expected<std::string, std::string> export_text(const tree::Collection& collection) {
  auto c = collection;
  strip_collection(c);
  std::string out;
  api_core::json::TextWriter w(out, true);
  w.begin_object();
  json::write_unsigned_member(w, "quenlade_collection", kFileFormat);
  w.key("collection");
  w.begin_object();
  json::write_unsigned_member(w, "format", api_core::model::format::kCurrent);
  json::write_uuid_member(w, "id", c.id);
  json::write_text_member(w, "name", c.name);
  json::write_optional_text_member(w, "description", c.description);
  json::write_order_member(w, c.order);
  json::write_folders_member(w, c.folders);
  json::write_requests_member(w, c.requests);
  json::write_variables_member(w, c.variables);
  json::write_optional_text_member(w, "pre_request_script", c.pre_request_script);
  json::write_optional_text_member(w, "post_response_script", c.post_response_script);
  json::write_unsigned_member(w, "revision", c.revision);
  json::write_uuid_member(w, "workspace", c.workspace);
  json::write_text_member(w, "origin", c.origin);
  json::write_auth_member(w, c.auth);
  json::write_settings_member(w, c.settings);
  if (!c.disabled.empty()) json::write_disabled_member(w, c.disabled);
  w.end_object();
  w.end_object();
  if (w.failed()) return std::unexpected(w.error()->message());
  return out;
}

namespace {

// A JSON number without sign, fraction or exponent that fits in 64 bits.
std::optional<std::uint64_t> format_number(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

ImportError not_collection(std::string detail) {
  return ImportError(ImportError::NotCollection{std::move(detail)});
}

}  // namespace

namespace {

// The number of a format member when it is one: an unsigned integer.
std::optional<std::uint64_t> format_at(api_core::json::TextReader& r) {
  if (r.peek() != api_core::json::Token::number) return std::nullopt;
  api_core::json::Number n;
  if (!r.take_number(n) || n.kind != api_core::json::Number::Kind::u64) return std::nullopt;
  return n.u;
}

struct Located {
  std::optional<std::uint64_t> file_format;  // "quenlade_collection", else "quenlad_collection"
  std::string_view collection;                // the text of the "collection" value
  std::optional<std::uint64_t> own_format;    // the collection's "format"
};

// The collection's own "format", when it is an object whose only "format" member is an unsigned
// integer; its other members are skipped. The reader stands at the collection's value.
bool own_format_at(api_core::json::TextReader& r, std::optional<std::uint64_t>& found) {
  if (r.peek() != api_core::json::Token::map || !r.begin_map()) return false;
  for (;;) {
    bool more = false;
    api_core::json::Key key;
    if (!r.next_key(more, key)) return false;
    if (!more) break;
    const bool is_format = key.text == "format";
    if (!r.begin_value()) return false;
    if (is_format) {
      if (found) return false;
      found = format_at(r);
      if (!found) return false;
    } else if (!r.skip()) {
      return false;
    }
  }
  return found.has_value() && r.end_map();
}

// Where the members of the wrapper stand, read without building a value tree. None when the text
// is anything but one well-formed object: the full reader then gives the failure its words.
std::optional<Located> locate(std::string_view text) {
  api_core::json::TextReader r(text);
  if (r.peek() != api_core::json::Token::map || !r.begin_map()) return std::nullopt;
  Located out;
  std::optional<std::uint64_t> current, older;
  bool have_collection = false;
  for (;;) {
    bool more = false;
    api_core::json::Key key;
    if (!r.next_key(more, key)) return std::nullopt;
    if (!more) break;
    const std::string name(key.text);
    if (!r.begin_value()) return std::nullopt;
    if (name == "quenlade_collection" || name == "quenlad_collection") {
      // Anything unusable, or repeated (the value tree keeps the last), is the full reader's.
      auto& slot = name == "quenlade_collection" ? current : older;
      if (slot) return std::nullopt;
      slot = format_at(r);
      if (!slot) return std::nullopt;
    } else if (name == "collection") {
      if (have_collection) return std::nullopt;
      have_collection = true;
      // The value starts after the white space that follows the colon.
      std::size_t start = r.offset();
      while (start < text.size() && (text[start] == ' ' || text[start] == '\n' || text[start] == '\r' ||
                                     text[start] == '\t'))
        ++start;
      // Its own format is looked for on the way, so that the text is walked once before it is read.
      if (!own_format_at(r, out.own_format)) return std::nullopt;
      out.collection = text.substr(start, r.offset() - start);
    } else if (!r.skip()) {
      return std::nullopt;
    }
  }
  if (!r.end_map() || !r.end() || !have_collection) return std::nullopt;
  out.file_format = current ? current : older;
  if (!out.file_format) return std::nullopt;
  return out;
}

// A file of the current format is read straight from its text. A value tree of a large file
// costs many times its size (a body kept as an array of bytes: sixteen bytes and more for each
// byte); the text reader builds only the collection.
std::optional<tree::Collection> read_current(std::string_view text) {
  const auto located = locate(text);
  if (!located || *located->file_format > kFileFormat) return std::nullopt;
  if (*located->own_format != api_core::model::format::kCurrent) return std::nullopt;
  auto read = api_core::json::from_text<tree::Collection>(located->collection);
  if (!read) return std::nullopt;
  return *std::move(read);
}

}  // namespace

std::expected<tree::Collection, ImportError> import(std::string_view text) {
  if (auto fast = read_current(text)) {
    strip_collection(*fast);
    return *std::move(fast);
  }
  auto document = api_core::json::parse_value(text);
  if (!document) return std::unexpected(not_collection(document.error().message()));
  std::optional<std::uint64_t> file_format;
  if (document->is_object()) {
    const nlohmann::json* found = member(*document, "quenlade_collection");
    if (found == nullptr) found = member(*document, "quenlad_collection");
    file_format = format_number(found);
  }
  if (!file_format) return std::unexpected(not_collection("it has no quenlade_collection format"));
  const auto it = document->find("collection");
  if (it == document->end()) return std::unexpected(not_collection("it has no collection"));
  nlohmann::json collection = std::move(*it);

  std::uint64_t effective = *file_format;
  std::optional<std::uint64_t> own_format;
  if (collection.is_object()) own_format = format_number(member(collection, "format"));
  if (own_format) effective = std::max(effective, *own_format);
  if (effective > kFileFormat)
    return std::unexpected(ImportError(api_core::model::format::NewerFormat{"This file", effective}));
  if (collection.is_object() && !own_format) collection["format"] = *file_format;

  auto read = tree::Collection::from_document(std::move(collection));
  if (!read) return std::unexpected(not_collection(tree::message(read.error())));
  strip_collection(*read);
  return *std::move(read);
}

}  // namespace api_format::quenlade_json
