// The answer's record parts are written as text by TreeText: that text must be the very dump of
// the value tree the same writes build, whatever the writes are.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../../src/commands/send/tree_text.hpp"
#include "api_core/http/response.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/time.hpp"

namespace {

using api_core::json::Writer;
using api_app::commands::send::TreeText;

// The write function runs twice, once for each writer, so it must make the same calls every time
// and keep no state between runs.
struct Case {
  const char* name;
  std::function<void(Writer&)> write;
};

// Gives the expected text: the calls build a value tree, which is then dumped in compact form.
std::string tree_dump(const Case& c) {
  api_core::json::ValueWriter w;
  c.write(w);
  return w.take().dump();
}

// TreeText is given a string that already holds text, so a case also fails if the writer disturbs
// what came before. The 6 is the length of "prefix" and must change with it.
std::string tree_text(const Case& c) {
  std::string out = "prefix";
  TreeText w(out);
  c.write(w);
  return out.substr(6);
}

// JSON has no NaN or infinity, and the library dumps both as null. The integers reach the lowest
// signed and the highest unsigned 64-bit values, which a double can't carry exactly in the latter
// case.
void numbers(Writer& w) {
  w.begin_array();
  for (double v : {0.0, -0.0, 1.0, 100.0, 0.1, 1e20, 1e21, 1e-7, 123456789012345680.0, -2.5e-300,
                   std::numeric_limits<double>::max(), std::nan(""),
                   std::numeric_limits<double>::infinity()})
    w.f64(v);
  w.i64(-5);
  w.i64(7);
  w.i64(std::numeric_limits<std::int64_t>::min());
  w.u64(std::numeric_limits<std::uint64_t>::max());
  w.boolean(true);
  w.null();
  w.end_array();
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"members out of order, nested", [](Writer& w) {
         // The tree keeps members sorted by the bytes of their names, so capitals come first:
         // {"Mid":2.5,"alpha":{"b":[{"a":false,"k":null},[],{}],"y":"b"},"zeta":1}.
         w.begin_object();
         w.key("zeta");
         w.u64(1);
         w.key("alpha");
         w.begin_object();
         w.key("y");
         w.string("b");
         w.key("b");
         w.begin_array();
         w.begin_object();
         w.key("k");
         w.null();
         w.key("a");
         w.boolean(false);
         w.end_object();
         w.begin_array();
         w.end_array();
         w.begin_object();
         w.end_object();
         w.end_array();
         w.end_object();
         w.key("Mid");
         w.f64(2.5);
         w.end_object();
       }},
      {"a name written twice keeps its later value", [](Writer& w) {
         w.begin_object();
         w.key("b");
         w.u64(1);
         w.key("a");
         w.begin_object();
         w.key("x");
         w.u64(1);
         w.end_object();
         // The later value replaces a number here and a whole object below, leaving
         // {"a":3,"b":"second"}.
         w.key("b");
         w.string("second");
         w.key("a");
         w.u64(3);
         w.end_object();
       }},
      {"a value without a name", [](Writer& w) {
         w.begin_object();
         w.key("b");
         w.u64(1);
         // No key precedes this value. Whatever the tree makes of it is the expected answer.
         w.u64(2);
         w.end_object();
       }},
      {"names and text that need escapes or are not UTF-8", [](Writer& w) {
         w.begin_object();
         w.key("q\"\\\n");
         w.string("tab\there \x01 \x7f caf\xC3\xA9");
         // A plain dump throws on invalid UTF-8, so the tree must hold repaired text by then. Here
         // the bad byte is in a name, and below a character is cut short in a value.
         w.key("bad\xFF");
         w.string("cut \xC3");
         w.key("");
         w.string("");
         // Names compare as unsigned bytes, so this one sorts after "e" though it is written
         // first, and the empty name leads.
         w.key("\xC3\xA9");
         w.u64(0);
         w.key("e");
         w.u64(1);
         w.end_object();
       }},
      {"numbers of every kind", numbers},
      {"a tagged object and bytes", [](Writer& w) {
         w.begin_array();
         w.tag_next_object("type", "count");
         w.begin_object();
         w.key("value");
         w.u64(3);
         w.end_object();
         w.bytes(std::vector<std::uint8_t>{0, 9, 255});
         w.end_array();
       }},
      {"a value tree given whole", [](Writer& w) {
         w.begin_object();
         w.key("tree");
         // Dumps as {"a":{"b":true,"c":null},"z":[1,2.0,"x"]}, and "and", written later, still
         // goes ahead of "tree".
         w.value(nlohmann::json{{"z", {1, 2.0, "x"}}, {"a", {{"c", nullptr}, {"b", true}}}});
         w.key("and");
         w.u64(1);
         w.end_object();
       }},
      {"a scalar alone", [](Writer& w) { w.string("alone"); }},
      // The view writes its own tree text when it can: the same as the tree's dump.
      {"timing views beside other members and in a list", [](Writer& w) {
         using api_core::time::Duration;
         using namespace api_core::http::message;
         // Built once, so both writers are handed the same timing. One mark's name needs escapes
         // and holds a byte that isn't UTF-8.
         static const Timing timing = [] {
           Timing t = Timing::from_marks(
               {TimingMark::between("dns", {}, Duration{0, 147942}),
                TimingMark::between("first \"byte\"\n\xFF", Duration{0, 605459},
                                    Duration{0, 69624}),
                TimingMark::between("transfer", Duration{3, 1}, Duration{0, 1})},
               Duration{12, 345678901});
           t.timeline = api_core::http::timeline::Timeline{};
           return t;
         }();
         // The view under "zeta" is written first but must end up after "alpha", whose list holds
         // further views.
         w.begin_object();
         w.key("zeta");
         write_form(w, TimingView{timing, false});
         w.key("alpha");
         w.begin_array();
         write_form(w, TimingView{timing, false});
         write_form(w, TimingView{Timing{}, false});
         write_form(w, TimingView{timing, true});
         w.end_array();
         w.end_object();
       }},
  };
  return all;
}

TEST(TreeText, WritesWhatTheTreeOfTheSameWritesDumps) {
  // Each case gets fresh writers, and a mismatch doesn't stop the remaining cases.
  for (const Case& c : cases()) EXPECT_EQ(tree_text(c), tree_dump(c)) << c.name;
}

}  // namespace
