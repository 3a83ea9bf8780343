#include "api_core/json/names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::json::names {
namespace QUENLADE_FILE_ID {

std::vector<std::size_t> as_vector(std::span<const std::size_t> counts) {
  return {counts.begin(), counts.end()};
}

TEST(NameTexts, FillEachFormWithItsNames) {
  const std::pair<std::string, std::string_view> cases[] = {
      {struct_text("Flow"), "struct Flow"},
      {length_text("Timeline", 2), "struct Timeline with 2 elements"},
      {length_text("CertificateRef", 1), "struct CertificateRef with 1 element"},
      {length_text("Empty", 0), "struct Empty with 0 elements"},
      {variant_text("AuthConfig", "Basic"), "struct variant AuthConfig::Basic"},
      {variant_length_text("AuthConfig", "Basic", 2),
       "struct variant AuthConfig::Basic with 2 elements"},
      {variant_length_text("AuthConfig", "Raw", 1),
       "struct variant AuthConfig::Raw with 1 element"},
      {internally_tagged_text("VariableValue"), "internally tagged enum VariableValue"},
      {adjacently_tagged_text("FactValue"), "adjacently tagged enum FactValue"},
      {untagged_text("Saved"), "data did not match any variant of untagged enum Saved"},
      {untagged_text("Raw"), "data did not match any variant of untagged enum Raw"},
      {unit_variant_text("Step", "Delay"), "unit variant Step::Delay"},
      {tag_or_content_text("type", "value"), R"("type", "value", or other ignored fields)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST(RecordTable, EngineNamesEveryRecordAsTheTableSays) {
  std::size_t checked = 0;
  for (const RecordName& record : records()) {
    for (std::size_t n : record.counts.list()) {
      const Names engine = Names::of_record(record.name, n);
      EXPECT_EQ(engine.expecting, struct_text(record.name)) << record.name;
      EXPECT_EQ(engine.length, length_text(record.name, n)) << record.name << " " << n;
      ++checked;
    }
  }
  EXPECT_GT(checked, 150u);
  EXPECT_EQ(Names::of_record("Timeline", as_vector(record_counts("Timeline")).at(0)).length,
            "struct Timeline with 2 elements");
}

// A declaration takes its name from the table, and one whose member count the table does not give
// for that name fails as soon as it is built rather than quoting a length text nobody promised.
TEST(RecordTable, DeclarationsWithATableNameMustHaveOneOfItsCounts) {
  struct Two {
    int a = 0;
    int b = 0;
  };
  const auto declare = [](const RecordName& name, bool third) {
    if (third) {
      return Record<Two>(name, {field<&Two::a>("a"), field<&Two::b>("b"), field<&Two::a>("c")});
    }
    return Record<Two>(name, {field<&Two::a>("a"), field<&Two::b>("b")});
  };
  EXPECT_EQ(declare(record::Timeline, false).names().length, "struct Timeline with 2 elements");
  EXPECT_THROW(declare(record::Timeline, true), std::logic_error);
  // A name with several counts takes each; a name without counts takes any.
  EXPECT_NO_THROW(declare(record::ConflictArgs, false));
  EXPECT_NO_THROW(declare(record::ConflictArgs, true));
  EXPECT_NO_THROW(declare(record::RetrySettings, true));
  EXPECT_THROW(declare(record::UpdateArgs, false), std::logic_error);
  // The constants are the table's own entries.
  EXPECT_TRUE(is_record(record::Identified.name));
  EXPECT_EQ(as_vector(record_counts(record::Folder.name)), std::vector<std::size_t>{12});
}

TEST(UnionTable, EngineNamesEveryVariantAsTheTableSays) {
  for (const UnionName& u : unions()) {
    for (const VariantName& v : u.variants) {
      for (std::size_t n : v.counts.list()) {
        const Names engine = Names::of_variant(u.name, v.name, n);
        EXPECT_EQ(engine.expecting, variant_text(u.name, v.name)) << u.name << "::" << v.name;
        EXPECT_EQ(engine.length, variant_length_text(u.name, v.name, n))
            << u.name << "::" << v.name;
      }
    }
  }
  const struct {
    std::string_view variant;
    std::string_view length;
  } examples[] = {
      {"Basic", "struct variant AuthConfig::Basic with 2 elements"},
      {"Raw", "struct variant AuthConfig::Raw with 1 element"},
  };
  const UnionName* auth = find_union("AuthConfig");
  ASSERT_NE(auth, nullptr);
  for (const auto& example : examples) {
    const VariantName* v = find_variant(*auth, example.variant);
    ASSERT_NE(v, nullptr) << example.variant;
    ASSERT_EQ(v->counts.list().size(), 1u) << example.variant;
    EXPECT_EQ(Names::of_variant("AuthConfig", v->name, v->counts.list()[0]).length, example.length);
  }
}

TEST(RecordTable, LooksUpCountsAndTellsUnknownNamesApart) {
  const struct {
    std::string_view name;
    bool known;
    std::vector<std::size_t> counts;
  } cases[] = {
      {"UpdateArgs", true, {1, 7, 9}},
      {"ExportArgs", true, {1, 2, 3}},
      {"StartArgs", true, {3, 11}},
      {"RunResult", true, {13}},
      {"CertificateRef", true, {1}},
      {"CheckArgs", true, {}},
      {"Saved", true, {}},
      {"Duration", false, {}},
      {"timeline", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_record(c.name), c.known) << c.name;
    EXPECT_EQ(as_vector(record_counts(c.name)), c.counts) << c.name;
  }
}

TEST(RecordTable, HoldsEachNameOnceWithAscendingCounts) {
  std::set<std::string_view> seen;
  for (const RecordName& record : records()) {
    EXPECT_TRUE(seen.insert(record.name).second) << "listed twice: " << record.name;
    std::size_t previous = 0;
    for (std::size_t n : record.counts.list()) {
      EXPECT_GT(n, previous) << record.name;
      previous = n;
    }
  }
}

TEST(UnionTable, GivesEachFormTheMembersItNames) {
  std::set<std::string_view> seen;
  for (const UnionName& u : unions()) {
    EXPECT_TRUE(seen.insert(u.name).second) << "listed twice: " << u.name;
    EXPECT_EQ(u.tag.empty(), u.form == Form::untagged || u.form == Form::externally_tagged)
        << u.name;
    EXPECT_EQ(u.content.empty(), u.form != Form::adjacently_tagged) << u.name;
    std::set<std::string_view> variants;
    for (const VariantName& v : u.variants) {
      EXPECT_TRUE(variants.insert(v.name).second) << u.name << "::" << v.name;
      EXPECT_LE(v.counts.list().size(), 1u) << u.name << "::" << v.name;
    }
  }
  const struct {
    std::string_view name;
    Form form;
    std::string_view tag;
    std::string_view content;
  } cases[] = {
      {"Entry", Form::internally_tagged, "entry", ""},
      {"MoveArgs", Form::internally_tagged, "into", ""},
      {"FactValue", Form::adjacently_tagged, "type", "value"},
      {"Payload", Form::adjacently_tagged, "encoding", "data"},
      {"Raw", Form::untagged, "", ""},
      {"PartValue", Form::externally_tagged, "", ""},
  };
  for (const auto& c : cases) {
    const UnionName* u = find_union(c.name);
    ASSERT_NE(u, nullptr) << c.name;
    EXPECT_EQ(u->form, c.form) << c.name;
    EXPECT_EQ(u->tag, c.tag) << c.name;
    EXPECT_EQ(u->content, c.content) << c.name;
  }
  EXPECT_EQ(find_union("Flow"), nullptr);
  EXPECT_EQ(find_variant(*find_union("Step"), "Missing"), nullptr);
}

// A union of one unit variant is enough to make the engine name the union itself.
struct Only {};
using OnlyUnion = std::variant<Only>;

TEST(UnionTable, EngineNamesEveryTaggedAndUntaggedUnionAsTheTableSays) {
  for (const UnionName& u : unions()) {
    std::string expected;
    Tagging tagging = Tagging::internal;
    switch (u.form) {
      case Form::internally_tagged:
        expected = "invalid type: integer `5`, expected " + internally_tagged_text(u.name);
        break;
      case Form::adjacently_tagged:
        tagging = Tagging::adjacent;
        expected = "invalid type: integer `5`, expected " + adjacently_tagged_text(u.name);
        break;
      case Form::untagged:
        tagging = Tagging::untagged;
        expected = untagged_text(u.name);
        break;
      case Form::externally_tagged:
        continue;  // named by its variant words only
    }
    const Union<OnlyUnion> form(u.name, tagging, u.tag, u.content, {unit<OnlyUnion, Only>("only")});
    const nlohmann::json five = 5;
    ValueReader r(five);
    OnlyUnion out;
    ASSERT_FALSE(form.read(r, out)) << u.name;
    EXPECT_EQ(r.take_error().message(), expected);
  }
}

struct Point {
  std::int32_t x = 0;
};

const Record<Point>& point_form() {
  static const Record<Point> form("Point", {field<&Point::x>("x")});
  return form;
}

enum class Colour : std::uint8_t { red, blue };

template <class T, class Form = Default>
std::string value_failure(const nlohmann::json& v) {
  auto result = from_value<T, Form>(v);
  return result ? std::string("no failure") : result.error().message();
}

std::string failure_of(const std::expected<nlohmann::json, Error>& result) {
  return result ? std::string("no failure") : result.error().message();
}

TEST(ValueKindTexts, AreWhatTheEngineExpects) {
  const nlohmann::json yes = true;
  std::string unit_failure;
  {
    const nlohmann::json word = {{"red", 1}};
    ValueReader r(word);
    Colour colour{};
    EXPECT_FALSE(Words<Colour>({"red", "blue"}).read(r, colour));
    unit_failure = r.take_error().message();
  }
  std::string field_failure;
  {
    const Content bool_key(ContentMap{{Content(true), Content(std::uint64_t{1})}});
    ContentReader r(bool_key);
    Point p;
    EXPECT_FALSE(point_form().read(r, p));
    field_failure = r.take_error().message();
  }
  std::string variant_failure;
  {
    const Union<OnlyUnion> form =
        Union<OnlyUnion>::internal("Shape", "type", {unit<OnlyUnion, Only>("only")});
    TextReader r(R"({"type":1})");
    OnlyUnion out;
    EXPECT_FALSE(form.read(r, out));
    r.settle_top();
    variant_failure = r.take_error().text();
  }
  const auto invalid = [](std::string found, std::string_view expected) {
    return "invalid type: " + found + ", expected " + std::string(expected);
  };
  const std::pair<std::string, std::string> cases[] = {
      {value_failure<uuid::Uuid>(yes), invalid("boolean `true`", kUuid)},
      {value_failure<time::OffsetDateTime>(yes), invalid("boolean `true`", kOffsetDateTime)},
      {value_failure<time::OffsetDateTime, Rfc3339>(yes), invalid("boolean `true`", kRfc3339)},
      {value_failure<time::Duration>(yes), invalid("boolean `true`", kDuration)},
      {value_failure<time::Duration>({{"x", 1}}),
       "unknown field `x`, expected " + std::string(kDurationField)},
      {value_failure<bool>(1), invalid("integer `1`", kBoolean)},
      {value_failure<std::string>(yes), invalid("boolean `true`", kString)},
      {value_failure<std::vector<std::string>>(yes), invalid("boolean `true`", kSequence)},
      {value_failure<std::vector<std::uint8_t>>(yes), invalid("boolean `true`", kSequence)},
      {value_failure<std::pair<std::string, std::string>>(yes), invalid("boolean `true`", kPair)},
      {value_failure<std::map<std::string, std::string>>(yes), invalid("boolean `true`", kMap)},
      {value_failure<std::uint8_t>(yes), invalid("boolean `true`", kU8)},
      {value_failure<std::uint16_t>(yes), invalid("boolean `true`", kU16)},
      {value_failure<std::uint32_t>(yes), invalid("boolean `true`", kU32)},
      {value_failure<std::uint64_t>(yes), invalid("boolean `true`", kU64)},
      {value_failure<std::uint64_t, Usize>(yes), invalid("boolean `true`", kUsize)},
      {value_failure<std::int8_t>(yes), invalid("boolean `true`", kI8)},
      {value_failure<std::int32_t>(yes), invalid("boolean `true`", kI32)},
      {value_failure<std::int64_t>(yes), invalid("boolean `true`", kI64)},
      {value_failure<double>(yes), invalid("boolean `true`", kF64)},
      {unit_failure, invalid("integer `1`", kUnit)},
      {failure_of(value_from_content(Content(Bytes{1}))), invalid("byte array", kAnyValue)},
      {failure_of(value_from_content(Content(ContentMap{{Content(std::uint64_t{1}), Content()}}))),
       invalid("integer `1`", kStringKey)},
      {field_failure, invalid("boolean `true`", kFieldIdentifier)},
      {variant_failure, invalid("integer `1`", kVariantIdentifier)},
  };
  for (const auto& [failure, expected] : cases) EXPECT_EQ(failure, expected);
}

// Buffered content made by other code may name a member with something other than a string.
// For an adjacently tagged union the failure should list the two member names it knows instead
// of naming a plain field identifier.
TEST(UnionTable, AdjacentUnionNamesItsTagAndContentForAKeyThatIsNoString) {
  const Union<OnlyUnion> form =
      Union<OnlyUnion>::adjacent("FactValue", "type", "value", {unit<OnlyUnion, Only>("only")});
  const Content bool_key(ContentMap{{Content(true), Content()}});
  ContentReader r(bool_key);
  OnlyUnion out;
  ASSERT_FALSE(form.read(r, out));
  EXPECT_EQ(r.take_error().message(),
            "invalid type: boolean `true`, expected " + tag_or_content_text("type", "value"));
}

}  // namespace
}  // namespace api_core::json::names
