#pragma once
// The three readers. Entry points (document.hpp) make one on the stack for each read; record code
// only sees the Reader interface.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/json/reader.hpp"

namespace api_core::json {

// How deep arrays and objects may nest in JSON text that is read: one level more fails with
// "recursion limit exceeded". Value trees and buffered content have no such limit, so whatever is
// to be stored as text is held to it before it is stored (see check_text_depth).
inline constexpr std::size_t kMaxTextDepth = 127;

// Reads JSON text (or the same text given as bytes) in one pass. Failures carry the line and the
// byte column where reading stopped. Nesting is limited to 127 levels of lists and objects.
class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text);
  // Stands in for parsing the text into a value tree and reading that: forms that take more from
  // text than from a value tree (a record variant in array form) take only what the tree takes.
  struct AsValueTree {};
  TextReader(std::string_view text, AsValueTree);

  Token peek() override;
  bool take_null() override;
  bool take_bool(bool& out) override;
  bool take_number(Number& out) override;
  bool take_string(std::string& out) override;
  bool take_string_view(std::string_view& out) override;
  bool take_byte_seq(Bytes& out) override;
  bool begin_seq() override;
  bool next_element(bool& more) override;
  bool end_seq() override;
  bool begin_map() override;
  bool next_key(bool& more, Key& key) override;
  bool begin_value() override;
  bool end_map() override;
  bool peek_empty_map() override;
  bool skip() override;
  bool take_content(Content& out) override;
  bool take_value(nlohmann::json& out) override;
  bool begin_enum(Key& variant, bool& has_payload) override;
  bool end_enum(bool had_payload) override;
  bool fail_invalid_type(std::string_view expected) override;
  bool fail_here(Error error) override;
  bool settle(bool map) override;
  void settle_top() override;

  // After a whole document: only white space may follow.
  bool end();
  std::size_t offset() const { return index_; }

 private:
  struct Frame {
    bool first = true;
  };

  TextReader(std::string_view text, Source judged_as);

  bool at_end() const { return index_ >= len_; }
  int peek_byte() const { return index_ < len_ ? data_[index_] : -1; }
  // Skips white space and returns the next byte, or -1 at the end.
  int skip_ws();
  bool error_at(Syntax code, std::size_t index);
  bool error(Syntax code) { return error_at(code, index_); }
  bool peek_error(Syntax code) { return error_at(code, index_ < len_ ? index_ + 1 : len_); }
  void locate(Error& e, std::size_t index) const;
  void locate_here() {
    if (error_ && !error_->has_position()) locate(*error_, index_);
  }

  bool parse_ident(std::string_view rest);
  bool parse_str(std::string_view& out);
  bool parse_escape(std::string& out);
  bool parse_unicode_escape(std::string& out);
  bool decode_hex_escape(std::uint16_t& out);
  bool parse_number(bool positive, std::size_t start, Number& out);
  bool take_plain_byte(std::uint8_t& out);
  bool ignore_str();
  bool ignore_integer();
  bool parse_colon();
  bool enter();
  void leave() { ++remaining_depth_; }
  bool has_next_element(bool& more);
  bool finish_seq();
  bool finish_map();
  bool content_value(Content& out);
  bool json_value(nlohmann::json& out);

  const unsigned char* data_;
  std::size_t len_;
  std::size_t index_ = 0;
  int remaining_depth_ = static_cast<int>(kMaxTextDepth) + 1;
  std::string scratch_;
  std::vector<Frame> frames_;
};

// Reads a value tree. Leftover list elements are "fewer elements in array".
class ValueReader final : public Reader {
 public:
  explicit ValueReader(const nlohmann::json& value);
  ~ValueReader() override;

  Token peek() override;
  bool take_null() override;
  bool take_bool(bool& out) override;
  bool take_number(Number& out) override;
  bool take_string(std::string& out) override;
  bool take_string_view(std::string_view& out) override;
  bool begin_seq() override;
  bool next_element(bool& more) override;
  bool end_seq() override;
  bool begin_map() override;
  bool next_key(bool& more, Key& key) override;
  bool begin_value() override { return true; }
  bool end_map() override;
  bool peek_empty_map() override;
  bool skip() override { return true; }
  bool take_content(Content& out) override;
  bool take_value(nlohmann::json& out) override;
  bool begin_enum(Key& variant, bool& has_payload) override;
  bool end_enum(bool) override { return true; }
  bool fail_invalid_type(std::string_view expected) override;
  bool fail_here(Error error) override {
    error_ = std::move(error);
    return false;
  }

 private:
  struct Frame;
  const nlohmann::json* current_;
  std::vector<Frame> frames_;
};

// Reads buffered content. Leftover list elements are "{} elements in sequence"; a variant may be
// named by its index, and `{}` stands for a unit.
class ContentReader final : public Reader {
 public:
  explicit ContentReader(const Content& content);

  Token peek() override;
  bool take_null() override;
  bool take_bool(bool& out) override;
  bool take_number(Number& out) override;
  bool take_string(std::string& out) override;
  bool take_string_view(std::string_view& out) override;
  bool take_bytes(Bytes& out) override;
  bool begin_seq() override;
  bool next_element(bool& more) override;
  bool end_seq() override;
  bool leftovers_as_array(bool on) override {
    const bool was = leftovers_as_array_;
    leftovers_as_array_ = on;
    return was;
  }
  bool begin_map() override;
  bool next_key(bool& more, Key& key) override;
  bool begin_value() override { return true; }
  bool end_map() override;
  bool peek_empty_map() override;
  bool skip() override { return true; }
  bool take_content(Content& out) override;
  bool take_value(nlohmann::json& out) override;
  bool begin_enum(Key& variant, bool& has_payload) override;
  bool end_enum(bool) override { return true; }
  bool fail_invalid_type(std::string_view expected) override;
  bool fail_here(Error error) override {
    error_ = std::move(error);
    return false;
  }

 private:
  struct Frame {
    const Content* container;
    std::size_t next;
  };
  const Content* current_;
  std::vector<Frame> frames_;
  bool leftovers_as_array_ = false;
};

}  // namespace api_core::json
