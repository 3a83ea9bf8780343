#pragma once
// Compact text of the records a stored result holds most of (timeline phases, timing), written
// straight into a compact text writer's buffer rather than member by member through the forms.
// Each such writer writes member for member what its form writes; the tests hold the two to the
// same text.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "api_core/json/error.hpp"
#include "api_core/json/writer.hpp"

namespace api_core::http::detail {

// The text is laid out in a buffer on the stack and handed to the string in pieces: the fixed
// parts of a record are a dozen short copies, and a string append each cost more than the copy.
// Only text whose length has no bound goes to the string itself, through `string()`.
class CompactText {
 public:
  explicit CompactText(std::string& out) : out_(out) {}
  ~CompactText() { flush(); }
  CompactText(const CompactText&) = delete;
  CompactText& operator=(const CompactText&) = delete;

  // Inlined so that a literal's copy is a few moves of a known size, not a call of memcpy: a
  // stored result's timeline writes about a hundred of them.
  [[gnu::always_inline]] void raw(std::string_view text) {
    if (text.size() > sizeof buf_) {
      flush();
      out_ += text;
      return;
    }
    room(text.size());
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void ch(char c) {
    room(1);
    *at_++ = c;
  }
  // A word of these records is plain ASCII with nothing to escape.
  void word(std::string_view w) {
    ch('"');
    raw(w);
    ch('"');
  }
  // A double as the compact writer writes it, one that is not finite as null.
  void f64(double v) {
    if (!std::isfinite(v)) {
      raw("null");
      return;
    }
    room(json::kDoubleTextMax);
    at_ = json::write_double(at_, v);
  }
  void u64(std::uint64_t v) {
    room(20);
    at_ = std::to_chars(at_, at_ + 20, v).ptr;
  }
  // The text written so far, for a part written by the string's own appenders.
  std::string& string() {
    flush();
    return out_;
  }

 private:
  void room(std::size_t n) {
    if (static_cast<std::size_t>(buf_ + sizeof buf_ - at_) < n) flush();
  }
  void flush() {
    out_.append(buf_, static_cast<std::size_t>(at_ - buf_));
    at_ = buf_;
  }

  std::string& out_;
  char buf_[1024];
  char* at_ = buf_;
};

// Writes through `put` into the buffer of a compact text writer, ready for one value; false,
// with nothing written, from every other writer, which the caller writes through the form.
template <class Put>
bool put_compact(json::Writer& w, Put&& put) {
  std::string* out = w.compact_value();
  if (out == nullptr) return false;
  CompactText text(*out);
  put(text);
  return true;
}

}  // namespace api_core::http::detail
