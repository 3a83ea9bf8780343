// Arbitrary bytes through every entry point of the JSON text reader. Whatever it accepts must
// survive being written and read again unchanged, and whatever it refuses must say where, because
// stored documents are rewritten on every save and users are shown the place of a broken file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/json/content.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

// Undefined behaviour found by the sanitizer must stop the run, or the fuzzer never saves the
// input; the build compiles the checks as recoverable.
namespace sample {

namespace json = api_core::json;

enum class Level : std::uint8_t { low, medium, high };

struct Inner {
  std::string label;
  std::int32_t weight = 0;
};

struct Idle {};
struct Span {
  std::uint32_t from = 0;
  std::optional<std::uint32_t> to;
};
struct Note {
  std::string text;
  std::vector<std::int64_t> marks;
};
using Shape = std::variant<Idle, Span, Note>;

struct Sample {
  api_core::uuid::Uuid id;
  std::string name;
  std::uint16_t port = 0;
  std::int64_t offset = 0;
  double ratio = 0;
  std::optional<std::string> comment;
  std::vector<std::string> tags;
  std::map<std::string, std::int32_t> counts;
  Inner inner;
  Level level = Level::low;
  Shape shape;
  api_core::time::Duration timeout;
};

bool read_form(json::Reader& r, Inner& out);
void write_form(json::Writer& w, const Inner& v);
bool read_form(json::Reader& r, Note& out);
void write_form(json::Writer& w, const Note& v);
bool read_form(json::Reader& r, Level& out);
void write_form(json::Writer& w, Level v);
bool read_form(json::Reader& r, Shape& out);
void write_form(json::Writer& w, const Shape& v);
bool read_form(json::Reader& r, Sample& out);
void write_form(json::Writer& w, const Sample& v);

const json::Record<Inner>& inner_form() {
  static const json::Record<Inner> form("Inner",
                                        {
                                            json::field<&Inner::label>("label"),
                                            json::field<&Inner::weight>("weight", json::defaulted),
                                        });
  return form;
}
bool read_form(json::Reader& r, Inner& out) {
  return inner_form().read(r, out);
}
void write_form(json::Writer& w, const Inner& v) {
  inner_form().write(w, v);
}

const json::Record<Note>& note_form() {
  static const json::Record<Note> form("Note", {
                                                   json::field<&Note::text>("text"),
                                                   json::field<&Note::marks>("marks"),
                                               });
  return form;
}
bool read_form(json::Reader& r, Note& out) {
  return note_form().read(r, out);
}
void write_form(json::Writer& w, const Note& v) {
  note_form().write(w, v);
}

const json::Words<Level>& level_words() {
  static const json::Words<Level> words{"low", "medium", "high"};
  return words;
}
bool read_form(json::Reader& r, Level& out) {
  return level_words().read(r, out);
}
void write_form(json::Writer& w, Level v) {
  level_words().write(w, v);
}

const json::Members& span_members() {
  static const json::Members members({
      json::field<&Span::from>("from"),
      json::field<&Span::to>("to"),
  });
  return members;
}

const json::Union<Shape>& shape_form() {
  static const json::Union<Shape> form =
      json::Union<Shape>::internal("Shape", "kind",
                                   {
                                       json::unit<Shape, Idle>("idle"),
                                       json::variant<Shape, Span>("span", "Span", span_members()),
                                       json::newtype<Shape, Note>("note"),
                                   });
  return form;
}
bool read_form(json::Reader& r, Shape& out) {
  return shape_form().read(r, out);
}
void write_form(json::Writer& w, const Shape& v) {
  shape_form().write(w, v);
}

// Members left out on writing come back as their defaults, so a skipped member must be one that
// may be absent on reading.
const json::Record<Sample>& sample_form() {
  static const json::Record<Sample> form(
      "Sample", {
                    json::field<&Sample::id>("id"),
                    json::field<&Sample::name>("name"),
                    json::field<&Sample::port>("port"),
                    json::field<&Sample::offset>("offset"),
                    json::field<&Sample::ratio>("ratio"),
                    json::field<&Sample::comment>("comment", json::skip_if_none),
                    json::field<&Sample::tags>("tags"),
                    json::field<&Sample::counts>("counts", json::defaulted | json::skip_if_empty),
                    json::field<&Sample::inner>("inner"),
                    json::field<&Sample::level>("level", json::alias("lvl")),
                    json::field<&Sample::shape>("shape"),
                    json::field<&Sample::timeout>("timeout"),
                });
  return form;
}
bool read_form(json::Reader& r, Sample& out) {
  return sample_form().read(r, out);
}
void write_form(json::Writer& w, const Sample& v) {
  sample_form().write(w, v);
}

// A u8 that is not std::uint8_t, so that a vector of it is read element by element: the
// yardstick of the text reader's run of plain byte numbers.
struct Octet {
  std::uint8_t value = 0;
};
bool read_form(json::Reader& r, Octet& out) {
  return json::read_form(r, out.value);
}

}  // namespace sample

namespace {

namespace json = api_core::json;

[[noreturn]] void violated(const char* what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "\n*** invariant violated: %s\n*** input (%zu bytes): %.*s\n*** %.*s\n",
               what, input.size(), static_cast<int>(input.size()), input.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Reads the decimal number at the front of `s` and drops it; false when there is none.
bool take_decimal(std::string_view& s, std::size_t& out) {
  std::size_t i = 0;
  out = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    out = out * 10 + static_cast<std::size_t>(s[i] - '0');
    ++i;
  }
  if (i == 0) return false;
  s.remove_prefix(i);
  return true;
}

// A text read's failure ends with " at line N column M", and the place lies within the input.
void check_placed(const json::Error& e, std::string_view input, const char* reader) {
  const std::string message = e.message();
  constexpr std::string_view kLine = " at line ";
  constexpr std::string_view kColumn = " column ";
  const auto at = message.rfind(kLine);
  bool ok = at != std::string::npos && e.has_position();
  std::size_t line = 0, column = 0;
  if (ok) {
    std::string_view rest = std::string_view(message).substr(at + kLine.size());
    ok = take_decimal(rest, line) && rest.starts_with(kColumn);
    if (ok) {
      rest.remove_prefix(kColumn.size());
      ok = take_decimal(rest, column) && rest.empty();
    }
  }
  if (!ok) violated("a text read failed without its place", input, reader + (": " + message));
  std::size_t lines = 1;
  for (char c : input) lines += c == '\n' ? 1 : 0;
  if (line != e.line() || column != e.column() || line < 1 || line > lines ||
      column > input.size()) {
    violated("a failure's place lies outside the input", input, reader + (": " + message));
  }
}

// The value tree of any accepted text comes back from its compact and pretty text unchanged.
void check_value(std::string_view input, const std::expected<nlohmann::json, json::Error>& value) {
  if (!value) {
    check_placed(value.error(), input, "parse_value");
    return;
  }
  const std::string compact = json::compact(*value);
  auto again = json::parse_value(compact);
  if (!again) {
    violated("compact text of a parsed value does not parse", input, again.error().message());
  }
  if (!json::strict_equal(*value, *again)) {
    violated("compact text of a parsed value parses to another value", input, compact);
  }
  if (json::compact(*again) != compact) {
    violated("compact text of a value changes when read and written again", input, compact);
  }
  const std::string pretty = json::pretty(*value);
  auto from_pretty = json::parse_value(pretty);
  if (!from_pretty) {
    violated("pretty text of a parsed value does not parse", input, from_pretty.error().message());
  }
  if (!json::strict_equal(*value, *from_pretty)) {
    violated("pretty text of a parsed value parses to another value", input, pretty);
  }
}

// Buffered content and value trees are read by the same grammar: both accept the same texts, fail
// the same way, and a name given twice keeps its later value once turned into a tree.
void check_content(std::string_view input,
                   const std::expected<nlohmann::json, json::Error>& value) {
  auto content = json::parse_content(input);
  if (content.has_value() != value.has_value()) {
    violated("parse_content and parse_value disagree on whether the text is JSON", input,
             content ? value.error().message() : content.error().message());
  }
  if (!content) {
    check_placed(content.error(), input, "parse_content");
    if (content.error().message() != value.error().message()) {
      violated("parse_content and parse_value fail differently", input,
               content.error().message() + " / " + value.error().message());
    }
    return;
  }
  auto tree = json::value_from_content(*content);
  if (!tree) violated("parsed content does not turn into a value", input, tree.error().message());
  if (!json::strict_equal(*tree, *value)) {
    violated("parsed content and the parsed value differ", input,
             json::compact(*tree) + " / " + json::compact(*value));
  }
}

// A typed value read from text writes text that reads back to a value writing the same text,
// through every reader and writer; a typed read that fails says where.
template <class T>
void check_typed(std::string_view input, const std::expected<T, json::Error>& read,
                 const char* type) {
  if (!read) {
    check_placed(read.error(), input, type);
    return;
  }
  const auto detail = [type](const std::string& text) { return type + (": " + text); };
  auto text = json::to_compact(*read);
  if (!text) {
    violated("a value that was read cannot be written", input, detail(text.error().message()));
  }
  auto back = json::from_text<T>(*text);
  if (!back) {
    violated("compact text written from a read value does not read back", input,
             detail(*text + " : " + back.error().message()));
  }
  auto again = json::to_compact(*back);
  if (!again || *again != *text) {
    violated("compact text changes when read and written again", input,
             detail(*text + " / " + (again ? *again : again.error().message())));
  }

  auto pretty = json::to_pretty(*read);
  if (!pretty) {
    violated("a value that was read cannot be written pretty", input,
             detail(pretty.error().message()));
  }
  auto from_pretty = json::from_text<T>(*pretty);
  if (!from_pretty) {
    violated("pretty text written from a read value does not read back", input,
             detail(*pretty + " : " + from_pretty.error().message()));
  }
  auto pretty_compact = json::to_compact(*from_pretty);
  if (!pretty_compact || *pretty_compact != *text) {
    violated("a value read back from its pretty text writes other text", input, detail(*text));
  }

  auto tree = json::to_value(*read);
  if (!tree) {
    violated("a value that was read cannot be written as a tree", input,
             detail(tree.error().message()));
  }
  auto parsed = json::parse_value(*text);
  if (!parsed || !json::strict_equal(*tree, *parsed)) {
    violated("the value tree written differs from the parsed compact text", input, detail(*text));
  }
  auto from_tree = json::from_value<T>(*tree);
  if (!from_tree) {
    violated("a written value tree does not read back", input, detail(from_tree.error().message()));
  }
  auto tree_compact = json::to_compact(*from_tree);
  if (!tree_compact || *tree_compact != *text) {
    violated("a value read back from its tree writes other text", input, detail(*text));
  }
}

// Bytes are the same text: the same outcome, the same failure.
template <class T>
void check_bytes(std::string_view input, std::span<const std::uint8_t> bytes,
                 const std::expected<T, json::Error>& from_text, const char* type) {
  auto from_bytes = json::from_bytes<T>(bytes);
  if (from_bytes.has_value() != from_text.has_value()) {
    violated(
        "from_bytes and from_text disagree", input,
        type + (": " + (from_bytes ? from_text.error().message() : from_bytes.error().message())));
  }
  if (!from_bytes) {
    check_placed(from_bytes.error(), input, type);
    if (from_bytes.error().message() != from_text.error().message()) {
      violated("from_bytes and from_text fail differently", input,
               from_bytes.error().message() + " / " + from_text.error().message());
    }
    return;
  }
  auto a = json::to_compact(*from_bytes);
  auto b = json::to_compact(*from_text);
  if (!a || !b || *a != *b) violated("from_bytes and from_text read different things", input, type);
}

// A byte vector reads as any vector of u8 does: the same bytes, or the same failure.
void check_byte_run(std::string_view input) {
  const auto run = json::from_text<std::vector<std::uint8_t>>(input);
  const auto each = json::from_text<std::vector<sample::Octet>>(input);
  if (run.has_value() != each.has_value()) {
    violated("a byte vector and a vector of u8 disagree", input,
             run ? each.error().message() : run.error().message());
  }
  if (!run) {
    if (run.error().message() != each.error().message()) {
      violated("a byte vector and a vector of u8 fail differently", input,
               run.error().message() + " / " + each.error().message());
    }
    return;
  }
  bool same = run->size() == each->size();
  for (std::size_t i = 0; same && i < run->size(); ++i) same = (*run)[i] == (*each)[i].value;
  if (!same) violated("a byte vector and a vector of u8 read different bytes", input, "");
}

template <class T>
void check_read(std::string_view input, std::span<const std::uint8_t> bytes, const char* type) {
  const auto read = json::from_text<T>(input);
  check_typed(input, read, type);
  check_bytes(input, bytes, read, type);
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_json_text_reader)(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto value = json::parse_value(input);
  check_value(input, value);
  check_content(input, value);
  check_bytes(input, bytes, value, "value");

  check_read<sample::Sample>(input, bytes, "Sample");
  // A whole record read from mutated text is rare; its parts alone reach their success paths
  // far more often.
  check_read<std::vector<sample::Shape>>(input, bytes, "vector<Shape>");
  check_read<std::vector<sample::Inner>>(input, bytes, "vector<Inner>");
  check_read<std::map<std::string, std::optional<sample::Level>>>(input, bytes,
                                                                  "map<string, optional<Level>>");
  check_read<std::vector<api_core::time::Duration>>(input, bytes, "vector<Duration>");
  check_read<std::vector<api_core::uuid::Uuid>>(input, bytes, "vector<Uuid>");
  check_read<std::vector<double>>(input, bytes, "vector<double>");
  check_read<std::vector<std::int64_t>>(input, bytes, "vector<int64_t>");
  check_read<std::vector<std::uint16_t>>(input, bytes, "vector<uint16_t>");
  check_read<std::vector<std::uint8_t>>(input, bytes, "vector<uint8_t>");
  check_byte_run(input);
  return 0;
}

}  // namespace QUENLADE_FILE_ID
