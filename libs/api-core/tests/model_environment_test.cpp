// Environment documents: defaults, colours, variables and identifiers through every reader kind
// (JSON text with places, a value tree parsed from the same text, buffered content parsed from
// it), and the exact output of both writer kinds.

#include "api_core/model/environment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "api_core/json/document.hpp"
#include "json_reading.hpp"

namespace QUENLADE_FILE_ID {

using namespace test_support;
using namespace test_support::cases;

namespace json = api_core::json;
using api_core::model::environment::Colour;
using api_core::model::environment::colour_words;
using api_core::model::environment::Environment;
using api_core::model::environment::EnvironmentVariable;
using api_core::model::environment::VariableInput;

constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kBare =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Dev","variables":[],)"
    R"("colour":"grey","protected":false,"shared":false})";
constexpr const char* kColours =
    "expected one of `grey`, `blue`, `green`, `yellow`, `orange`, `red`, `purple`, `pink`";

// An environment document with `members` after its id and name.
std::string doc(std::string_view members) {
  std::string out = R"({"id":")" + std::string(kId) + R"(","name":"Dev")";
  if (!members.empty()) out += "," + std::string(members);
  return out + "}";
}

// The environment as written, with the given members in place of the defaults.
std::string written(std::string_view variables, std::string_view colour = "grey",
                    bool is_protected = false, bool shared = false) {
  return R"({"id":")" + std::string(kId) + R"(","name":"Dev","variables":)" +
         std::string(variables) + R"(,"colour":")" + std::string(colour) + R"(","protected":)" +
         (is_protected ? "true" : "false") + R"(,"shared":)" + (shared ? "true" : "false") + "}";
}

// --- defaults ------------------------------------------------------------------------------

TEST(EnvironmentRead, OnlyIdAndNameGiveNoVariablesGreyAndBothFlagsOff) {
  const ReadCase cases[] = {
      {doc(""), kBare},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","Dev"])", kBare},
      // Every later array element may be left off, one at a time.
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","Dev",[],"blue"])", written("[]", "blue")},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","Dev",[],"pink",true])",
       written("[]", "pink", true)},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","Dev",[],"red",false,true])",
       written("[]", "red", false, true)},
      // Members the record does not know are skipped, so a later version's document reads.
      {doc(R"("format":3,"revision":{"n":[1,2]},"Colour":"red")"), kBare},
      {doc(R"("protected":true,"shared":true,"colour":"purple")"),
       written("[]", "purple", true, true)},
  };
  for (const ReadCase& c : cases) check<Environment>(c);

  const Environment e = json::from_text<Environment>(doc("")).value();
  EXPECT_EQ(e.colour, Colour::grey);
  EXPECT_FALSE(e.protected_);
  EXPECT_FALSE(e.shared);
  EXPECT_TRUE(e.variables.empty());
  EXPECT_EQ(Environment{}.colour, Colour::grey);
}

TEST(EnvironmentRead, RefusesMissingIdThenNameNullsAndShortArrays) {
  const ReadCase cases[] = {
      {R"({"name":"Dev"})", "missing field `id` at line 1 column 14"},
      // The id is checked before the name.
      {R"({"colour":"blue"})", "missing field `id` at line 1 column 17"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       "missing field `name` at line 1 column 45"},
      {doc(R"("variables":null)"), "invalid type: null, expected a sequence at line 1 column 74"},
      {doc(R"("protected":null)"), "invalid type: null, expected a boolean at line 1 column 74"},
      {doc(R"("shared":"yes")"),
       "invalid type: string \"yes\", expected a boolean at line 1 column 72"},
      {doc(R"("variables":{})"), "invalid type: map, expected a sequence at line 1 column 70"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":7})",
       "invalid type: integer `7`, expected a string at line 1 column 53"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8"])",
       "invalid length 1, expected struct Environment with 6 elements at line 1 column 40"},
      {"[]", "invalid length 0, expected struct Environment with 6 elements at line 1 column 2"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","Dev",[],"grey",false,false,1])",
       "trailing characters at line 1 column 69",
       "invalid length 7, expected fewer elements in array",
       "invalid length 7, expected 6 elements in sequence"},
      {R"("Dev")", "invalid type: string \"Dev\", expected struct Environment at line 1 column 5"},
      // A value tree keeps the later of two members of one name; text and content see both.
      {doc(R"("name":"Prod")"), "duplicate field `name` at line 1 column 64",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Prod","variables":[],)"
       R"("colour":"grey","protected":false,"shared":false})",
       "duplicate field `name`"},
  };
  for (const ReadCase& c : cases) check<Environment>(c);
}

// --- identifiers ---------------------------------------------------------------------------

TEST(EnvironmentRead, IdInAnyStandardTextFormIsWrittenHyphenatedLowerCase) {
  for (std::string_view id :
       {"67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    check<Environment>({R"({"id":")" + std::string(id) + R"(","name":"Dev"})", kBare});
  }
  const ReadCase refused[] = {
      {R"({"id":"67e55044","name":"Dev"})",
       "UUID parsing failed: invalid length: found 8 at line 1 column 16"},
      {R"({"id":"g7e55044-10b1-426f-9247-bb680e5fe0c8","name":"Dev"})",
       "UUID parsing failed: invalid character: found `g` at 0 at line 1 column 44"},
      {R"({"id":42,"name":"Dev"})",
       "invalid type: integer `42`, expected a formatted UUID string at line 1 column 8"},
      {R"({"id":null,"name":"Dev"})",
       "invalid type: null, expected a formatted UUID string at line 1 column 10"},
  };
  for (const ReadCase& c : refused) check<Environment>(c);
}

// --- colours -------------------------------------------------------------------------------

TEST(EnvironmentColour, EightWordsInOrderEachReadAndWrittenBare) {
  const Colour all[] = {Colour::grey,   Colour::blue, Colour::green,  Colour::yellow,
                        Colour::orange, Colour::red,  Colour::purple, Colour::pink};
  ASSERT_EQ(colour_words().size(), std::size(all));
  for (std::size_t i = 0; i < std::size(all); ++i) {
    const std::string word(colour_words()[i]);
    SCOPED_TRACE(word);
    EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
    EXPECT_EQ(api_core::model::environment::word(all[i]), word);
    EXPECT_EQ(json::to_compact(all[i]).value(), "\"" + word + "\"");
    check<Environment>({doc(R"("colour":")" + word + "\""), written("[]", word)});
    check<Environment>({doc(R"("colour":{")" + word + R"(":null})"), written("[]", word)});
  }
}

TEST(EnvironmentColour, RefusesOtherWordsCapitalsNullPayloadsAndOtherShapes) {
  const std::string grey_capital = std::string("unknown variant `Grey`, ") + kColours;
  const std::string gray = std::string("unknown variant `gray`, ") + kColours;
  const ReadCase cases[] = {
      {doc(R"("colour":"Grey")"), grey_capital + " at line 1 column 73"},
      {doc(R"("colour":"gray")"), gray + " at line 1 column 73"},
      {doc(R"("colour":null)"), "expected value at line 1 column 68",
       "invalid type: null, expected string or map"},
      {doc(R"("colour":{"blue":1})"),
       "invalid type: integer `1`, expected unit at line 1 column 76"},
      // Only buffered content takes {} for the null beside the word.
      {doc(R"("colour":{"blue":{}})"), "invalid type: map, expected unit at line 1 column 75",
       "invalid type: map, expected unit", written("[]", "blue")},
      // JSON text reads an object word by word, so it fails where the second member or the
      // missing first one stands.
      {doc(R"("colour":{})"), "expected value at line 1 column 69",
       "invalid value: map, expected map with a single key"},
      {doc(R"("colour":{"blue":null,"red":null})"), "expected value at line 1 column 79",
       "invalid value: map, expected map with a single key"},
      {doc(R"("colour":3)"), "expected value at line 1 column 68",
       "invalid type: integer `3`, expected string or map", written("[]", "yellow")},
  };
  for (const ReadCase& c : cases) check<Environment>(c);
}

// --- variables -----------------------------------------------------------------------------

constexpr const char* kTextVar =
    R"({"name":"host","value":{"kind":"text","value":"h"},"enabled":true})";
constexpr const char* kSecretVar =
    R"({"name":"token","value":{"kind":"secret","key":"k1"},"enabled":false})";
constexpr const char* kReferenceVar =
    R"({"name":"db","value":{"kind":"reference","reference":{"provider":"vault",)"
    R"("connection":"c","path":"p","field":null,"version":null}},"enabled":true})";

TEST(EnvironmentVariables, ReadInObjectAndArrayFormsAndKeepTheirOrder) {
  const std::string three =
      std::string("[") + kTextVar + "," + kSecretVar + "," + kReferenceVar + "]";
  const ReadCase cases[] = {
      {doc(std::string(R"("variables":)") + three), written(three)},
      // Members in any order, the value's kind anywhere in it, extra members skipped.
      {doc(R"("variables":[{"enabled":true,"extra":0,"value":{"value":"h","kind":"text"},"name":"host"}])"),
       written(std::string("[") + kTextVar + "]")},
      // A variable given as the array [name, value, enabled].
      {doc(R"("variables":[["host",{"kind":"text","value":"h"},true]])"),
       written(std::string("[") + kTextVar + "]")},
      // A secret with an empty key is how exports and git files carry every secret variable.
      {doc(R"("variables":[["token",{"kind":"secret","key":""},false]])"),
       written(R"([{"name":"token","value":{"kind":"secret","key":""},"enabled":false}])")},
      // Names are not checked for uniqueness.
      {doc(std::string(R"("variables":[)") + kTextVar + "," + kTextVar + "]"),
       written(std::string("[") + kTextVar + "," + kTextVar + "]")},
  };
  for (const ReadCase& c : cases) check<Environment>(c);
}

TEST(EnvironmentVariables, RefuseMissingMembersBareValuesAndRepeatedNames) {
  const ReadCase cases[] = {
      {R"({"name":"host","value":{"kind":"text","value":"h"}})",
       "missing field `enabled` at line 1 column 51"},
      {R"({"value":{"kind":"text","value":"h"},"enabled":true})",
       "missing field `name` at line 1 column 52"},
      {R"({"name":"host","enabled":true})", "missing field `value` at line 1 column 30"},
      {R"({"name":"host","value":"h","enabled":true})",
       "invalid type: string \"h\", expected internally tagged enum VariableValue at line 1 "
       "column 26"},
      {R"({"name":"a","name":"b","value":{"kind":"text","value":"h"},"enabled":true})",
       "duplicate field `name` at line 1 column 18",
       R"({"name":"b","value":{"kind":"text","value":"h"},"enabled":true})",
       "duplicate field `name`"},
      {R"({"name":"host","value":{"kind":"text","value":"h"},"enabled":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 66"},
      {R"(["host",{"kind":"text","value":"h"}])",
       "invalid length 2, expected struct EnvironmentVariable with 3 elements at line 1 column 36"},
      {R"("host")",
       "invalid type: string \"host\", expected struct EnvironmentVariable at line 1 column 6"},
  };
  for (const ReadCase& c : cases) check<EnvironmentVariable>(c);

  // A bad variable fails the whole environment.
  check<Environment>({doc(R"("variables":[{"name":"host","value":{"kind":"text","value":"h"}}])"),
                      "missing field `enabled` at line 1 column 122"});
}

// --- variables as the editor sends them ----------------------------------------------------

TEST(VariableInputRead, RefusesOtherMembersAndNeedsEveryPositionInTheArrayForm) {
  constexpr const char* kAll =
      R"({"name":"token","enabled":true,"secret":true,"value":"s3cret","previous_name":"tok",)"
      R"("reference":{"provider":"vault","connection":"c","path":"p","field":null,"version":null}})";
  const ReadCase cases[] = {
      {kAll, kAll},
      // value, previous_name and reference may be absent from an object; null is none too.
      {R"({"name":"a","enabled":false,"secret":false})",
       R"({"name":"a","enabled":false,"secret":false,"value":null,"previous_name":null,"reference":null})"},
      {R"({"secret":false,"name":"a","enabled":true,"value":null})",
       R"({"name":"a","enabled":true,"secret":false,"value":null,"previous_name":null,"reference":null})"},
      {R"({"name":"a","enabled":true})", "missing field `secret` at line 1 column 27"},
      {R"({"name":"a","enabled":true,"secret":false,"id":1})",
       "unknown field `id`, expected one of `name`, `enabled`, `secret`, `value`, "
       "`previous_name`, `reference` at line 1 column 46"},
      {R"(["a",true,false,"v",null,null])",
       R"({"name":"a","enabled":true,"secret":false,"value":"v","previous_name":null,"reference":null})"},
      {R"(["a",true,false,"v",null])",
       "invalid length 5, expected struct VariableInput with 6 elements at line 1 column 25"},
      {R"(["a",true,false,null,null,null,1])", "trailing characters at line 1 column 32",
       "invalid length 7, expected fewer elements in array",
       "invalid length 7, expected 6 elements in sequence"},
      {R"("a")", "invalid type: string \"a\", expected struct VariableInput at line 1 column 3"},
  };
  for (const ReadCase& c : cases) check<VariableInput>(c);
}

// --- writing -------------------------------------------------------------------------------

TEST(EnvironmentWrite, SixMembersInDeclarationOrderOrNameOrderInAValueTree) {
  Environment e;
  e.id = *api_core::uuid::Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
  e.name = "Staging";
  e.colour = Colour::orange;
  e.protected_ = true;
  e.variables.push_back(json::from_text<EnvironmentVariable>(kTextVar).value());
  e.variables.push_back(json::from_text<EnvironmentVariable>(kReferenceVar).value());

  EXPECT_EQ(json::to_compact(e).value(),
            std::string(R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Staging",)") +
                R"("variables":[)" + kTextVar + "," + kReferenceVar +
                R"(],"colour":"orange","protected":true,"shared":false})");
  EXPECT_EQ(json::compact(json::to_value(e).value()),
            R"({"colour":"orange","id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Staging",)"
            R"("protected":true,"shared":false,"variables":[)"
            R"({"enabled":true,"name":"host","value":{"kind":"text","value":"h"}},)"
            R"({"enabled":true,"name":"db","value":{"kind":"reference","reference":)"
            R"({"connection":"c","field":null,"path":"p","provider":"vault","version":null}}}]})");
  EXPECT_EQ(json::from_text<Environment>(json::to_compact(e).value()).value(), e);
  EXPECT_EQ(json::from_value<Environment>(json::to_value(e).value()).value(), e);

  // Nothing is left out: no variables, grey and both flags off are all written.
  EXPECT_EQ(json::to_compact(json::from_text<Environment>(doc("")).value()).value(), kBare);
  EXPECT_EQ(json::compact(json::to_value(json::from_text<Environment>(doc("")).value()).value()),
            R"({"colour":"grey","id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Dev",)"
            R"("protected":false,"shared":false,"variables":[]})");
}

}  // namespace
