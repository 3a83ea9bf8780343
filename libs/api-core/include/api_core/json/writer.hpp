#pragma once
// The writer interface that record forms write through, and its two implementations: JSON text
// (compact or pretty) appended to a caller's buffer, and a value tree.
//
// Text keeps the order in which members are written (a record's declaration order); a value tree
// keeps an object's members sorted by name, like every parsed value, and a name written twice
// keeps the later value. A float that is not finite is written as null in every style.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/json/error.hpp"

namespace api_core::json {

enum class Style : std::uint8_t { compact, pretty, value };

class Writer {
 public:
  explicit Writer(Style style) : style_(style) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  virtual ~Writer() = default;

  Style style() const { return style_; }

  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void u64(std::uint64_t v) = 0;
  virtual void i64(std::int64_t v) = 0;
  virtual void f64(double v) = 0;
  // Text that is not valid UTF-8 is written with U+FFFD in place of each bad sequence.
  virtual void string(std::string_view s) = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  // Bytes as the JSON array of their values.
  virtual void bytes(std::span<const std::uint8_t> values);
  // A free JSON document: members of its objects come out in name order.
  virtual void value(const nlohmann::json& v) = 0;

  // For a record form that writes its own compact text: the buffer of a compact text writer,
  // made ready for one value, which the caller appends whole exactly as this writer would have
  // written it member by member. Null from every other writer, and while a union's tag waits for
  // the next object, so that the caller writes through the calls above instead.
  virtual std::string* compact_value() { return nullptr; }
  // The same for the text of a value tree, whose objects' members come out in name order and
  // whose numbers are written as `append_tree_double` writes them.
  virtual std::string* tree_value() { return nullptr; }

  // The next object written starts with this member (the tag of a union whose variant holds a
  // record of its own).
  void tag_next_object(std::string_view tag, std::string_view word) {
    pending_tag_ = tag;
    pending_word_ = word;
  }

  // A member value that the JSON form cannot express; the whole write fails with it.
  bool fail(std::string text) {
    if (!error_) error_ = Error(std::move(text));
    return false;
  }
  bool failed() const { return error_.has_value(); }
  const std::optional<Error>& error() const { return error_; }

 protected:
  bool tag_pending() const { return !pending_tag_.empty(); }
  // Writes and clears the pending tag right after an object opened.
  void write_pending_tag() {
    if (pending_tag_.empty()) return;
    const std::string_view tag = pending_tag_, word = pending_word_;
    pending_tag_ = {};
    pending_word_ = {};
    key(tag);
    string(word);
  }

 private:
  Style style_;
  std::optional<Error> error_;
  std::string_view pending_tag_;
  std::string_view pending_word_;
};

// Appends JSON text to `out`. Compact text has no white space; pretty text puts every member and
// element on its own line, indented by two spaces per level, with ": " after a name.
class TextWriter final : public Writer {
 public:
  TextWriter(std::string& out, bool pretty);

  void null() override;
  void boolean(bool b) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f64(double v) override;
  void string(std::string_view s) override;
  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void bytes(std::span<const std::uint8_t> values) override;
  void value(const nlohmann::json& v) override;
  std::string* compact_value() override;

 private:
  struct Frame {
    bool array;
    bool empty;
  };
  void before_value();
  void newline_indent();
  void close(char bracket);

  std::string& out_;
  bool pretty_;
  std::vector<Frame> frames_;
};

// Builds a value tree.
class ValueWriter final : public Writer {
 public:
  ValueWriter();
  ~ValueWriter() override;

  void null() override;
  void boolean(bool b) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f64(double v) override;
  void string(std::string_view s) override;
  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void value(const nlohmann::json& v) override;

  // The finished tree.
  nlohmann::json take();

 private:
  nlohmann::json& slot();
  std::unique_ptr<nlohmann::json> root_;
  std::vector<nlohmann::json*> stack_;
  std::string pending_key_;
};

// JSON string escaping: `"` and `\` with a backslash, 0x08 0x09 0x0A 0x0C 0x0D as \b \t \n \f \r,
// other bytes below 0x20 as \u00xx, everything else as it is.
void append_escaped_string(std::string& out, std::string_view s);
// The same for text already known to be valid UTF-8, which is not checked again.
void append_escaped_valid(std::string& out, std::string_view s);
// The same for bytes already known not to be UTF-8: their lossy text, made and escaped in one
// pass.
void append_escaped_lossy(std::string& out, std::string_view s);
// A double as a value tree's dump writes it; one that is not finite as null.
void append_tree_double(std::string& out, double v);

}  // namespace api_core::json
