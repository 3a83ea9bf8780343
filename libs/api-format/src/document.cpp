#include "document.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include <fmt/core.h>

namespace api_format::detail {

namespace {

// Builds values as the plain reader does (a repeated member keeps the last value) and stops at
// the first level past the depth limit. The library's filtering reader (a parse callback) would
// do the same, but it looks for the values it dropped by walking every array it closes, which
// makes a long array quadratic.
//
// It can also leave out the elements of one array member of the top-level object, or build those
// elements alone, handing each to a sink as it is complete and keeping nothing of it.
class DocumentBuilder {
 public:
  enum class Mode : std::uint8_t { whole, without_elements, elements_only };

  DocumentBuilder(Mode mode, std::span<const std::string_view> members, std::size_t occurrence,
                  const ElementSink* sink)
      : mode_(mode),
        members_(members),
        occurrence_(occurrence),
        sink_(sink),
        occurrences_(members.size()),
        keyed_(members.size()) {}

  nlohmann::json& root() { return root_; }
  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }
  const std::vector<std::size_t>& occurrences() const { return occurrences_; }
  const std::vector<std::size_t>& keyed() const { return keyed_; }

  bool null() { return put(nlohmann::json(nullptr)); }
  bool boolean(bool v) { return put(nlohmann::json(v)); }
  bool number_integer(nlohmann::json::number_integer_t v) { return put(nlohmann::json(v)); }
  bool number_unsigned(nlohmann::json::number_unsigned_t v) { return put(nlohmann::json(v)); }
  bool number_float(nlohmann::json::number_float_t v, const std::string&) { return put(nlohmann::json(v)); }
  bool string(std::string& v) { return put(nlohmann::json(std::move(v))); }
  bool binary(nlohmann::json::binary_t& v) { return put(nlohmann::json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(nlohmann::json::object()); }
  bool start_array(std::size_t) { return open(nlohmann::json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (depth_ == 1) {
      const auto it = std::ranges::find(members_, k);
      const bool chosen = mode_ != Mode::whole && it != members_.end();
      std::size_t seen = 0;
      if (chosen) {
        chosen_ = static_cast<std::size_t>(it - members_.begin());
        seen = ++occurrences_[chosen_];
        keyed_[chosen_] = 0;
      }
      next_opens_array_ = chosen && (mode_ == Mode::without_elements || seen == occurrence_);
    }
    if (array_depth_ != 0 && depth_ == array_depth_ + 1) names_key_ = k == "key";
    if (keeps(depth_ > array_depth_ && array_depth_ != 0)) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag;
    // a number too large for a double ("number overflow parsing '1e999'") ends up here too.
    std::string_view what = e.what();
    if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    error_ = std::string(what);
    return false;
  }

 private:
  bool keeps(bool in_element) const {
    if (mode_ == Mode::elements_only) return in_element;
    if (mode_ == Mode::without_elements) return !in_element;
    return true;
  }

  bool put(nlohmann::json&& value) {
    next_opens_array_ = false;
    if (names_key_ && depth_ == array_depth_ + 1 && value.is_string() && !element_keyed_) {
      ++keyed_[chosen_];
      element_keyed_ = true;
    }
    names_key_ = false;
    const bool in_element = array_depth_ != 0 && depth_ >= array_depth_;
    if (!keeps(in_element)) return true;
    if (mode_ == Mode::elements_only && depth_ == array_depth_) {
      (*sink_)(std::move(value));
      return true;
    }
    place(std::move(value));
    return true;
  }

  nlohmann::json* place(nlohmann::json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    nlohmann::json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    nlohmann::json& slot = top[key_];
    slot = std::move(value);
    return &slot;
  }

  bool open(nlohmann::json&& container) {
    // Nothing more is kept once the limit is passed, so memory does not grow with it.
    if (++depth_ > kMaxDocumentDepth) {
      too_deep_ = true;
      return false;
    }
    names_key_ = false;
    if (array_depth_ != 0 && depth_ == array_depth_ + 1) element_keyed_ = false;
    const bool opens_chosen = next_opens_array_ && container.is_array() && depth_ == 2;
    next_opens_array_ = false;
    const bool in_element = array_depth_ != 0 && depth_ > array_depth_;
    if (keeps(in_element)) stack_.push_back(place(std::move(container)));
    if (opens_chosen) array_depth_ = depth_;
    return true;
  }

  bool close() {
    const bool in_element = array_depth_ != 0 && depth_ > array_depth_;
    if (keeps(in_element) && !stack_.empty()) {
      stack_.pop_back();
      if (mode_ == Mode::elements_only && depth_ == array_depth_ + 1) (*sink_)(std::move(root_));
    }
    if (depth_ == array_depth_) array_depth_ = 0;
    --depth_;
    return true;
  }

  const Mode mode_;
  const std::span<const std::string_view> members_;
  const std::size_t occurrence_;
  const ElementSink* sink_;
  nlohmann::json root_;
  std::vector<nlohmann::json*> stack_;  // the open containers being built, innermost last
  std::string key_;
  std::string error_;
  std::size_t depth_ = 0;        // open arrays and objects
  std::size_t array_depth_ = 0;  // the chosen array's depth while inside it, else 0
  std::vector<std::size_t> occurrences_;  // per member, how often it stood at the top level
  std::vector<std::size_t> keyed_;        // per member, its last array's elements with a string "key"
  std::size_t chosen_ = 0;                // the member whose array is open
  bool names_key_ = false;                // the last name read is "key", in an element of that array
  bool element_keyed_ = false;            // the element being read was counted
  bool next_opens_array_ = false;
  bool too_deep_ = false;
};

std::expected<void, std::string> run(std::string_view text, DocumentBuilder& builder) {
  struct Forward {
    DocumentBuilder& b;
    bool null() { return b.null(); }
    bool boolean(bool v) { return b.boolean(v); }
    bool number_integer(nlohmann::json::number_integer_t v) { return b.number_integer(v); }
    bool number_unsigned(nlohmann::json::number_unsigned_t v) { return b.number_unsigned(v); }
    bool number_float(nlohmann::json::number_float_t v, const std::string& s) { return b.number_float(v, s); }
    bool string(std::string& v) { return b.string(v); }
    bool binary(nlohmann::json::binary_t& v) { return b.binary(v); }
    bool start_object(std::size_t n) { return b.start_object(n); }
    bool key(std::string& v) { return b.key(v); }
    bool end_object() { return b.end_object(); }
    bool start_array(std::size_t n) { return b.start_array(n); }
    bool end_array() { return b.end_array(); }
    bool parse_error(std::size_t p, const std::string& t, const nlohmann::json::exception& e) {
      return b.parse_error(p, t, e);
    }
  } forward{builder};
  try {
    nlohmann::json::sax_parse(text.begin(), text.end(), &forward, nlohmann::json::input_format_t::json, true,
                              false);
  } catch (const nlohmann::json::exception& e) {
    builder.parse_error(0, "", e);
  }
  if (builder.too_deep())
    return std::unexpected(fmt::format("the document nests deeper than {} levels", kMaxDocumentDepth));
  if (!builder.error().empty()) return std::unexpected(builder.error());
  return {};
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_document(std::string_view text) {
  DocumentBuilder builder(DocumentBuilder::Mode::whole, {}, 0, nullptr);
  if (auto done = run(text, builder); !done) return std::unexpected(std::move(done.error()));
  return std::move(builder.root());
}

std::expected<SplitDocument, std::string> parse_document_without(std::string_view text,
                                                                 std::span<const std::string_view> members) {
  DocumentBuilder builder(DocumentBuilder::Mode::without_elements, members, 0, nullptr);
  if (auto done = run(text, builder); !done) return std::unexpected(std::move(done.error()));
  return SplitDocument{std::move(builder.root()), builder.occurrences(), builder.keyed()};
}

void stream_elements(std::string_view text, std::string_view member, std::size_t occurrence,
                     const ElementSink& sink) {
  const std::string_view members[] = {member};
  DocumentBuilder builder(DocumentBuilder::Mode::elements_only, members, occurrence, &sink);
  (void)run(text, builder);
}

const nlohmann::json* find(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const std::string* find_string(const nlohmann::json& object, std::string_view name) {
  const auto* v = find(object, name);
  return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

const nlohmann::json* find_array(const nlohmann::json& object, std::string_view name) {
  const auto* v = find(object, name);
  return v != nullptr && v->is_array() ? v : nullptr;
}

bool is_true(const nlohmann::json& object, std::string_view name) {
  const auto* v = find(object, name);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::string string_or_empty(const nlohmann::json& object, std::string_view name) {
  const auto* s = find_string(object, name);
  return s != nullptr ? *s : std::string();
}

std::string joined_parts(const nlohmann::json* value, char separator) {
  if (value == nullptr) return {};
  if (value->is_string()) return value->get<std::string>();
  std::string out;
  if (!value->is_array()) return out;
  bool first = true;
  for (const auto& entry : *value) {
    if (!entry.is_string()) continue;
    if (!first) out += separator;
    first = false;
    out += entry.get<std::string>();
  }
  return out;
}

}  // namespace api_format::detail
