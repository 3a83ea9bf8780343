// The value-tree and buffered-content readers. Both walk a tree with a cursor: `current_` is the
// value the next call reads, and each open list or object keeps its place in a frame.

#include <nlohmann/json.hpp>

#include "api_core/json/readers.hpp"
#include "api_core/text.hpp"

namespace api_core::json {
namespace {

Unexpected describe_value(const nlohmann::json& v, std::string& scratch) {
  using V = nlohmann::json::value_t;
  switch (v.type()) {
    case V::null:
    case V::discarded:
      return Unexpected::null();
    case V::boolean:
      return Unexpected::of_bool(v.get<bool>());
    case V::number_unsigned:
      return Unexpected::of_unsigned(v.get<std::uint64_t>());
    case V::number_integer: {
      const auto i = v.get<std::int64_t>();
      return i >= 0 ? Unexpected::of_unsigned(static_cast<std::uint64_t>(i))
                    : Unexpected::of_signed(i);
    }
    case V::number_float:
      return Unexpected::of_float(v.get<double>());
    case V::string:
      scratch = v.get_ref<const std::string&>();
      return Unexpected::of_string(scratch);
    case V::array:
      return Unexpected::of(Unexpected::Kind::sequence);
    case V::binary:
      return Unexpected::of(Unexpected::Kind::bytes);
    case V::object:
      return Unexpected::of(Unexpected::Kind::map);
  }
  return Unexpected::null();
}

}  // namespace

Unexpected unexpected_of(const Content& c) {
  struct Visitor {
    Unexpected operator()(Content::Unit) const { return Unexpected::null(); }
    Unexpected operator()(bool b) const { return Unexpected::of_bool(b); }
    Unexpected operator()(std::uint64_t u) const { return Unexpected::of_unsigned(u); }
    Unexpected operator()(std::int64_t i) const { return Unexpected::of_signed(i); }
    Unexpected operator()(double f) const { return Unexpected::of_float(f); }
    Unexpected operator()(const std::string& s) const { return Unexpected::of_string(s); }
    Unexpected operator()(const Bytes&) const { return Unexpected::of(Unexpected::Kind::bytes); }
    Unexpected operator()(const ContentSeq&) const {
      return Unexpected::of(Unexpected::Kind::sequence);
    }
    Unexpected operator()(const ContentMap&) const {
      return Unexpected::of(Unexpected::Kind::map);
    }
  };
  return std::visit(Visitor{}, c.data());
}

namespace {

constexpr std::string_view kFewerInArray = "fewer elements in array";

std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? std::string("1 element in sequence") : std::to_string(n) + " elements in sequence";
}

}  // namespace

bool Reader::take_bytes(Bytes&) { return fail_invalid_type("a byte array"); }

// ---------------------------------------------------------------------------------------------
// Value trees

struct ValueReader::Frame {
  const nlohmann::json* container;
  std::size_t next = 0;  // lists
  nlohmann::json::object_t::const_iterator it;  // objects
};

ValueReader::ValueReader(const nlohmann::json& value) : Reader(Source::value), current_(&value) {}
ValueReader::~ValueReader() = default;

Token ValueReader::peek() {
  using V = nlohmann::json::value_t;
  switch (current_->type()) {
    case V::null:
    case V::discarded:
      return Token::null;
    case V::boolean:
      return Token::boolean;
    case V::number_unsigned:
    case V::number_integer:
    case V::number_float:
      return Token::number;
    case V::string:
      return Token::string;
    case V::array:
      return Token::seq;
    case V::object:
      return Token::map;
    case V::binary:
      return Token::bytes;
  }
  return Token::none;
}

bool ValueReader::take_null() { return true; }

bool ValueReader::take_bool(bool& out) {
  out = current_->get<bool>();
  return true;
}

bool ValueReader::take_number(Number& out) {
  using V = nlohmann::json::value_t;
  switch (current_->type()) {
    case V::number_unsigned:
      out = Number{Number::Kind::u64, current_->get<std::uint64_t>(), 0, 0};
      return true;
    case V::number_integer: {
      const auto i = current_->get<std::int64_t>();
      out = i >= 0 ? Number{Number::Kind::u64, static_cast<std::uint64_t>(i), 0, 0}
                   : Number{Number::Kind::i64, 0, i, 0};
      return true;
    }
    default:
      out = Number{Number::Kind::f64, 0, 0, current_->get<double>()};
      return true;
  }
}

bool ValueReader::take_string_view(std::string_view& out) {
  out = current_->get_ref<const std::string&>();
  return true;
}

bool ValueReader::take_string(std::string& out) {
  out = current_->get_ref<const std::string&>();
  return true;
}

bool ValueReader::begin_seq() {
  frames_.push_back(Frame{current_, 0, {}});
  return true;
}

bool ValueReader::next_element(bool& more) {
  Frame& f = frames_.back();
  const auto& array = f.container->get_ref<const nlohmann::json::array_t&>();
  more = f.next < array.size();
  if (more) current_ = &array[f.next++];
  return true;
}

bool ValueReader::end_seq() {
  const Frame f = frames_.back();
  frames_.pop_back();
  current_ = f.container;
  const std::size_t len = f.container->size();
  if (f.next < len) return fail_here(failure::invalid_length(len, kFewerInArray));
  return true;
}

bool ValueReader::begin_map() {
  frames_.push_back(
      Frame{current_, 0, current_->get_ref<const nlohmann::json::object_t&>().begin()});
  return true;
}

bool ValueReader::next_key(bool& more, Key& key) {
  Frame& f = frames_.back();
  const auto& object = f.container->get_ref<const nlohmann::json::object_t&>();
  more = f.it != object.end();
  if (more) {
    key = Key{Key::Kind::string, f.it->first, 0};
    current_ = &f.it->second;
    ++f.it;
    ++f.next;
  }
  return true;
}

bool ValueReader::end_map() {
  const Frame f = frames_.back();
  frames_.pop_back();
  current_ = f.container;
  const std::size_t len = f.container->size();
  if (f.next < len) return fail_here(failure::invalid_length(len, "fewer elements in map"));
  return true;
}

bool ValueReader::peek_empty_map() { return current_->is_object() && current_->empty(); }

bool ValueReader::take_content(Content& out) {
  out = content_from_value(*current_);
  return true;
}

bool ValueReader::take_value(nlohmann::json& out) {
  out = *current_;
  return true;
}

bool ValueReader::begin_enum(Key& variant, bool& has_payload) {
  if (current_->is_string()) {
    variant = Key{Key::Kind::string, current_->get_ref<const std::string&>(), 0};
    has_payload = false;
    return true;
  }
  if (current_->is_object()) {
    const auto& object = current_->get_ref<const nlohmann::json::object_t&>();
    if (object.size() != 1) {
      return fail_here(
          failure::invalid_value(Unexpected::of(Unexpected::Kind::map), "map with a single key"));
    }
    variant = Key{Key::Kind::string, object.begin()->first, 0};
    current_ = &object.begin()->second;
    has_payload = true;
    return true;
  }
  return fail_invalid_type("string or map");
}

bool ValueReader::fail_invalid_type(std::string_view expected) {
  std::string scratch;
  return fail_here(failure::invalid_type(describe_value(*current_, scratch), expected));
}

// ---------------------------------------------------------------------------------------------
// Buffered content

ContentReader::ContentReader(const Content& content)
    : Reader(Source::content), current_(&content) {}

Token ContentReader::peek() {
  switch (current_->data().index()) {
    case 0:
      return Token::null;
    case 1:
      return Token::boolean;
    case 2:
    case 3:
    case 4:
      return Token::number;
    case 5:
      return Token::string;
    case 6:
      return Token::bytes;
    case 7:
      return Token::seq;
    default:
      return Token::map;
  }
}

bool ContentReader::take_null() { return true; }

bool ContentReader::take_bool(bool& out) {
  out = std::get<bool>(current_->data());
  return true;
}

bool ContentReader::take_number(Number& out) {
  const auto& d = current_->data();
  if (const auto* u = std::get_if<std::uint64_t>(&d)) {
    out = Number{Number::Kind::u64, *u, 0, 0};
  } else if (const auto* i = std::get_if<std::int64_t>(&d)) {
    out = *i >= 0 ? Number{Number::Kind::u64, static_cast<std::uint64_t>(*i), 0, 0}
                  : Number{Number::Kind::i64, 0, *i, 0};
  } else {
    out = Number{Number::Kind::f64, 0, 0, std::get<double>(d)};
  }
  return true;
}

bool ContentReader::take_string_view(std::string_view& out) {
  if (const auto* s = current_->string()) {
    out = *s;
    return true;
  }
  const auto& bytes = std::get<Bytes>(current_->data());
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_valid_utf8(view)) {
    return fail_here(
        failure::invalid_value(Unexpected::of(Unexpected::Kind::bytes), "a string"));
  }
  out = view;
  return true;
}

bool ContentReader::take_string(std::string& out) {
  std::string_view view;
  if (!take_string_view(view)) return false;
  out.assign(view);
  return true;
}

bool ContentReader::take_bytes(Bytes& out) {
  if (const auto* b = std::get_if<Bytes>(&current_->data())) {
    out = *b;
    return true;
  }
  return fail_invalid_type("a byte array");
}

bool ContentReader::begin_seq() {
  frames_.push_back(Frame{current_, 0});
  return true;
}

bool ContentReader::next_element(bool& more) {
  Frame& f = frames_.back();
  const auto& seq = *f.container->seq();
  more = f.next < seq.size();
  if (more) current_ = &seq[f.next++];
  return true;
}

bool ContentReader::end_seq() {
  const Frame f = frames_.back();
  frames_.pop_back();
  current_ = f.container;
  const std::size_t len = f.container->seq()->size();
  if (f.next < len) {
    return fail_here(failure::invalid_length(
        len, leftovers_as_array_ ? std::string(kFewerInArray) : elements_in_sequence(f.next)));
  }
  return true;
}

bool ContentReader::begin_map() {
  frames_.push_back(Frame{current_, 0});
  return true;
}

bool ContentReader::next_key(bool& more, Key& key) {
  Frame& f = frames_.back();
  const auto& map = *f.container->map();
  more = f.next < map.size();
  if (!more) return true;
  const auto& [name, value] = map[f.next++];
  const auto& d = name.data();
  if (const auto* s = std::get_if<std::string>(&d)) {
    key = Key{Key::Kind::string, *s, 0};
  } else if (const auto* b = std::get_if<Bytes>(&d)) {
    key = Key{Key::Kind::bytes,
              std::string_view(reinterpret_cast<const char*>(b->data()), b->size()), 0};
  } else if (const auto* u = std::get_if<std::uint64_t>(&d)) {
    key = Key{Key::Kind::index, {}, *u};
  } else {
    key = Key{Key::Kind::other, {}, 0, &name};
  }
  current_ = &value;
  return true;
}

bool ContentReader::end_map() {
  const Frame f = frames_.back();
  frames_.pop_back();
  current_ = f.container;
  const std::size_t len = f.container->map()->size();
  if (f.next < len) {
    return fail_here(failure::invalid_length(
        len, f.next == 1 ? std::string("1 element in map")
                         : std::to_string(f.next) + " elements in map"));
  }
  return true;
}

bool ContentReader::peek_empty_map() {
  const auto* map = current_->map();
  return map != nullptr && map->empty();
}

bool ContentReader::take_content(Content& out) {
  out = *current_;
  return true;
}

bool ContentReader::take_value(nlohmann::json& out) {
  auto value = value_from_content(*current_);
  if (!value) return fail_here(std::move(value.error()));
  out = std::move(*value);
  return true;
}

bool ContentReader::begin_enum(Key& variant, bool& has_payload) {
  const auto& d = current_->data();
  if (const auto* s = std::get_if<std::string>(&d)) {
    variant = Key{Key::Kind::string, *s, 0};
    has_payload = false;
    return true;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&d)) {
    variant = Key{Key::Kind::index, {}, *u};
    has_payload = false;
    return true;
  }
  if (const auto* map = std::get_if<ContentMap>(&d)) {
    if (map->size() != 1) {
      return fail_here(
          failure::invalid_value(Unexpected::of(Unexpected::Kind::map), "map with a single key"));
    }
    const auto& [name, value] = map->front();
    if (const auto* s = name.string()) {
      variant = Key{Key::Kind::string, *s, 0};
    } else if (const auto* u = std::get_if<std::uint64_t>(&name.data())) {
      variant = Key{Key::Kind::index, {}, *u};
    } else {
      current_ = &name;
      return fail_invalid_type("variant identifier");
    }
    current_ = &value;
    has_payload = true;
    return true;
  }
  return fail_invalid_type("string or map");
}

bool ContentReader::fail_invalid_type(std::string_view expected) {
  return fail_here(failure::invalid_type(unexpected_of(*current_), expected));
}

}  // namespace api_core::json
