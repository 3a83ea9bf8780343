#pragma once
// The reader interface that every record form is written against. Three readers implement it:
// over JSON text or bytes, over a value tree, and over buffered content. They accept the same JSON
// but differ where stored formats rely on it: which failures carry a place, what leftover array
// elements are called, whether a variant may be named by its index or a unit written as `{}`.
// Forms are written once against this interface and behave as each reader kind requires.
//
// Protocol: peek() looks at the next value; a take_*/begin_* call consumes it. A call that fails
// returns false and leaves the failure in the reader; the caller returns false at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api_core/json/content.hpp"
#include "api_core/json/error.hpp"

namespace api_core::json {

enum class Source : std::uint8_t { text, value, content };

// The kind of the next value. `none` means nothing can be read there (the end of the text, or a
// character that starts no JSON value); failing on it gives the matching syntax failure.
enum class Token : std::uint8_t { null, boolean, number, string, bytes, seq, map, none };

struct Number {
  enum class Kind : std::uint8_t { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  Unexpected unexpected() const;
};

// A member name as a reader hands it over. Buffered content may name a member by its position,
// or hold a name of another kind, which each caller refuses in its own words.
struct Key {
  enum class Kind : std::uint8_t { string, index, bytes, other };
  Kind kind = Kind::string;
  std::string_view text;  // string or bytes; valid until the next call on the reader
  std::uint64_t index = 0;
  const Content* content = nullptr;  // other
};

class Reader {
 public:
  explicit Reader(Source source) : source_(source) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  virtual ~Reader() = default;

  Source source() const { return source_; }

  virtual Token peek() = 0;

  virtual bool take_null() = 0;
  virtual bool take_bool(bool& out) = 0;
  virtual bool take_number(Number& out) = 0;
  // Content also hands over byte strings that are valid UTF-8.
  virtual bool take_string(std::string& out) = 0;
  // The view stays valid until the next call on the reader.
  virtual bool take_string_view(std::string_view& out) = 0;
  // Content only: a byte string.
  virtual bool take_bytes(Bytes& out);
  // A sequence of numbers each a byte, read as a sequence of u8 elements is (the form of a byte
  // vector). Text overrides it to read a long run of plain small integers at one call.
  virtual bool take_byte_seq(Bytes& out);

  virtual bool begin_seq() = 0;
  virtual bool next_element(bool& more) = 0;
  // Fails when elements are left over.
  virtual bool end_seq() = 0;
  // Makes leftover elements "fewer elements in array", as a value tree names them, in buffered
  // content too; answers the setting it replaces. Text readers keep "trailing characters".
  virtual bool leftovers_as_array(bool on) {
    (void)on;
    return false;
  }

  virtual bool begin_map() = 0;
  virtual bool next_key(bool& more, Key& key) = 0;
  // Moves from a member's name to its value (the colon of JSON text).
  virtual bool begin_value() = 0;
  virtual bool end_map() = 0;
  // True when the next value is an object without members (content treats `{}` as a unit).
  virtual bool peek_empty_map() = 0;

  // Skips one value; text still checks its syntax.
  virtual bool skip() = 0;
  virtual bool take_content(Content& out) = 0;
  virtual bool take_value(nlohmann::json& out) = 0;

  // An externally tagged variant: a bare word, or an object with one member named by the variant
  // whose value is the payload. After a payload has been read, end_enum closes the object.
  virtual bool begin_enum(Key& variant, bool& has_payload) = 0;
  virtual bool end_enum(bool had_payload) = 0;

  // Fails with the invalid-type failure describing the next value.
  virtual bool fail_invalid_type(std::string_view expected) = 0;
  // A failure found by the caller right where the reader stands.
  virtual bool fail_here(Error error) = 0;
  // A failure raised by a record or union while it reads the members of a list (map = false) or
  // an object (map = true); a text reader takes its place as it closes the container.
  bool fail_in_container(Error error, bool map) {
    error_ = std::move(error);
    return settle(map);
  }
  // A failure that arose outside this reader (for example while reading buffered content taken
  // from it); it takes its place from the nearest container that closes.
  bool fail_deferred(Error error) {
    error_ = std::move(error);
    return false;
  }
  // Called by a container's reader when one of its members failed: gives a failure that has no
  // place yet the place of the closing container.
  virtual bool settle(bool map) {
    (void)map;
    return false;
  }
  // Called at the end of a whole read: gives a failure without place the current one.
  virtual void settle_top() {}

  bool failed() const { return error_.has_value(); }
  Error take_error() { return std::move(*error_); }
  const std::optional<Error>& error() const { return error_; }

 protected:
  std::optional<Error> error_;

 private:
  Source source_;
};

}  // namespace api_core::json
