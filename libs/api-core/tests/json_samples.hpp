#pragma once
// Small records, word sets and unions declared on the JSON engine, shaped like the system's own
// records, so the engine's rules can be checked without any real record.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace samples {

namespace json = api_core::json;

// Required text, required u16, optional text.
struct Three {
  std::string a;
  std::uint16_t b = 0;
  std::optional<std::string> c;
  friend bool operator==(const Three&, const Three&) = default;
};
bool read_form(json::Reader& r, Three& out);
void write_form(json::Writer& w, const Three& v);

// A record that refuses unknown members.
struct Query {
  std::string id;
  std::string query;
  friend bool operator==(const Query&, const Query&) = default;
};
bool read_form(json::Reader& r, Query& out);
void write_form(json::Writer& w, const Query& v);

// Defaults in the middle and at the end, and members left out when empty or none.
struct Defaults {
  std::string id;
  std::vector<std::string> tags;
  std::string name;
  bool on = true;
  std::optional<std::uint32_t> limit;
  std::vector<std::pair<std::string, std::string>> pairs;
  friend bool operator==(const Defaults&, const Defaults&) = default;
};
bool read_form(json::Reader& r, Defaults& out);
void write_form(json::Writer& w, const Defaults& v);

enum class Comparator { equals, not_equals, contains };
bool read_form(json::Reader& r, Comparator& out);
void write_form(json::Writer& w, Comparator v);

struct Note {
  std::string text;
  double at_ms = 0;
  friend bool operator==(const Note&, const Note&) = default;
};
bool read_form(json::Reader& r, Note& out);
void write_form(json::Writer& w, const Note& v);

// Internally tagged on "type": a unit, two record variants and a newtype holding a record.
struct Inherit {
  friend bool operator==(const Inherit&, const Inherit&) = default;
};
struct Basic {
  std::string username;
  std::string password;
  friend bool operator==(const Basic&, const Basic&) = default;
};
struct RawAuth {
  std::string value;
  friend bool operator==(const RawAuth&, const RawAuth&) = default;
};
using AuthConfig = std::variant<Inherit, Basic, RawAuth, Note>;
bool read_form(json::Reader& r, AuthConfig& out);
void write_form(json::Writer& w, const AuthConfig& v);

// Adjacently tagged on "type" and "value".
struct FactText {
  std::string value;
  friend bool operator==(const FactText&, const FactText&) = default;
};
struct FactNumber {
  double value = 0;
  friend bool operator==(const FactNumber&, const FactNumber&) = default;
};
struct FactNone {
  friend bool operator==(const FactNone&, const FactNone&) = default;
};
struct FactValue : std::variant<FactText, FactNumber, FactNone> {
  using variant::variant;
};
bool read_form(json::Reader& r, FactValue& out);
void write_form(json::Writer& w, const FactValue& v);
bool read_form(json::Reader& r, FactText& out);
void write_form(json::Writer& w, const FactText& v);
bool read_form(json::Reader& r, FactNumber& out);
void write_form(json::Writer& w, const FactNumber& v);

// Externally tagged: a unit, a newtype and a record variant.
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
struct InMemory {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const InMemory&, const InMemory&) = default;
};
struct Spooled {
  std::string path;
  std::uint64_t length = 0;
  friend bool operator==(const Spooled&, const Spooled&) = default;
};
struct Body : std::variant<Empty, InMemory, Spooled> {
  using variant::variant;
};
bool read_form(json::Reader& r, Body& out);
void write_form(json::Writer& w, const Body& v);
bool read_form(json::Reader& r, InMemory& out);
void write_form(json::Writer& w, const InMemory& v);

// Untagged: text or bytes.
struct RawText {
  std::string text;
  friend bool operator==(const RawText&, const RawText&) = default;
};
struct RawBytes {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RawBytes&, const RawBytes&) = default;
};
struct Raw : std::variant<RawText, RawBytes> {
  using variant::variant;
};
bool read_form(json::Reader& r, Raw& out);
void write_form(json::Writer& w, const Raw& v);
bool read_form(json::Reader& r, RawText& out);
void write_form(json::Writer& w, const RawText& v);
bool read_form(json::Reader& r, RawBytes& out);
void write_form(json::Writer& w, const RawBytes& v);

// A record holding one of everything above, as stored documents do.
struct Holder {
  std::string name;
  AuthConfig auth;
  std::vector<FactValue> facts;
  Body body;
  Comparator comparator = Comparator::equals;
  friend bool operator==(const Holder&, const Holder&) = default;
};
bool read_form(json::Reader& r, Holder& out);
void write_form(json::Writer& w, const Holder& v);

}  // namespace samples
