#include "api_app/reporting/build.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace QUENLADE_FILE_ID {

using api_app::reporting::Crash;
using api_app::reporting::CrashSource;
using api_app::reporting::Os;
using api_app::reporting::build::backtrace_frames;
using api_app::reporting::build::interface_report;
using api_app::reporting::build::Location;
using api_app::reporting::build::panic_report;
using api_app::reporting::build::stack_names;

using Frames = std::vector<std::string>;

const Crash& crash_of(const api_app::reporting::Report& report) {
  return std::get<Crash>(report.event);
}

TEST(PanicReport, MasksAddressesAndPathsAndKeepsOnlyFixedMessages) {
  struct Case {
    std::string_view name;
    std::optional<std::string> message;
    std::string expected;
  } cases[] = {
      {"url and path words", "cannot reach  https://x.test/a\tfrom\n/home/ada/notes",
       "cannot reach <url> from <path>"},
      {"home, backslash and drive paths", "~/x \\\\share\\a C:\\Users\\ada c:/tmp C: ok",
       "<path> <path> <path> <path> C: ok"},
      {"unicode spaces split words", "a\u00a0b\u2003c\u3000d", "a b c d"},
      {"made at run time", std::nullopt, ""},
      {"only blanks", " \t ", ""},
  };
  for (const Case& c : cases) {
    const auto report =
        panic_report(c.message ? std::optional<std::string_view>(*c.message) : std::nullopt,
                     std::nullopt, "");
    ASSERT_TRUE(report) << c.name;
    EXPECT_EQ(crash_of(*report).message, c.expected) << c.name;
    EXPECT_EQ(crash_of(*report).error_kind, "panic") << c.name;
    EXPECT_EQ(crash_of(*report).source, CrashSource::rust) << c.name;
    EXPECT_EQ(report->os, Os::linux) << c.name;
    EXPECT_EQ(report->app_version, "0.1.0") << c.name;
  }

  const std::string long_message(1000, 'w');
  const auto cut = panic_report(long_message, std::nullopt, "");
  ASSERT_TRUE(cut);
  EXPECT_EQ(crash_of(*cut).message, std::string(300, 'w'));
  // Characters, not bytes: 400 two-byte letters keep 300 letters.
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\u00e9";
  EXPECT_EQ(crash_of(*panic_report(wide, std::nullopt, "")).message, wide.substr(0, 600));
}

TEST(PanicReport, LocationIsTheFirstFrameWithOnlyTheFileNameOfAnAbsolutePath) {
  struct Case {
    std::string_view file;
    std::uint32_t line;
    std::string_view frame;
  } cases[] = {
      {"/work/src/libs/api-app/src/store.cpp", 41, "<path>/store.cpp:41"},
      {"C:\\build\\src\\store.cpp", 7, "<path>/store.cpp:7"},
      {"~/src/a.cpp", 1, "<path>/a.cpp:1"},
      {"libs\\api-app\\src\\store.cpp", 12, "libs/api-app/src/store.cpp:12"},
      {"src/x.cpp", 3, "src/x.cpp:3"},
  };
  for (const Case& c : cases) {
    const auto report = panic_report("broken", Location{c.file, c.line},
                                     "0: api_app::store::open\n1: std::panicking::begin");
    ASSERT_TRUE(report) << c.file;
    EXPECT_EQ(crash_of(*report).frames, (Frames{std::string(c.frame), "api_app::store::open"}))
        << c.file;
  }
}

TEST(BacktraceFrames, KeepsPlainSymbolsAndDropsTheRuntimeAndAnythingElse) {
  const std::string text =
      "   0: std::backtrace::Backtrace::capture\n"
      "   1: std::panicking::begin_panic_handler::h0123456789abcdef\r\n"
      "   2: api_app::reporting::build::install_panic_hook::hook\n"
      "   3: api_app::store::Store::open::h0123456789abcdef\n"
      "   4: api_app::store::Store::open::h0123456789abcdeg\n"
      "   5: <api_app::store::Store as core::clone::Clone>::clone\n"
      "   6: core::ops::function::FnOnce::call_once{{vtable.shim}}\n"
      "   7: api_app::x::{{closure}}\n"
      "   8: _start\n"
      "   9: main at /home/ada/src/main.rs:3\n"
      "  10: api_app::run(file.rs)\n"
      "   x: api_app::nope\n"
      "api_app::no_index\n"
      "  11: api_app::with\"quote\n"
      "  12: core::ops::function::FnOnce::call_once{shim:vtable#0}\n"
      "  13: \n"
      "  14: ::h0123456789abcdef\n";
  EXPECT_EQ(backtrace_frames(text),
            (Frames{"api_app::store::Store::open", "api_app::store::Store::open::h0123456789abcdeg",
                    "<api_app::store::Store as core::clone::Clone>::clone",
                    "api_app::x::{{closure}}", "core::ops::function::FnOnce::call_once{shim:vtable#0}"}));

  std::string many;
  for (int i = 0; i < 70; ++i) many += std::to_string(i) + ": api_app::f" + std::to_string(i) + "::g\n";
  const Frames kept = backtrace_frames(many);
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept.back(), "api_app::f63::g");
  // 160 bytes is the longest symbol kept.
  const std::string at_limit = "a::" + std::string(157, 'b');
  EXPECT_EQ(backtrace_frames("0: " + at_limit + "\n1: " + at_limit + "b"), Frames{at_limit});
}

TEST(StackNames, ReadsChromiumAndWebKitStacks) {
  struct Case {
    std::string_view name;
    std::string_view stack;
    Frames expected;
  } cases[] = {
      {"Chromium",
       "TypeError: x is undefined\n"
       "    at async Store.load (http://127.0.0.1:1420/assets/index.js:1:200)\n"
       "    at new Editor (http://127.0.0.1:1420/assets/index.js:2:10)\n"
       "    at http://127.0.0.1:1420/assets/index.js:3:4\n"
       "    at Object.<anonymous> (index.js:4:4)\n"
       "    at $render_1 (index.js:5:5)\n"
       "    at f g (index.js:6:6)\n"
       "    at 9lives (index.js:7:7)",
       {"Store.load", "Editor", "Object.<anonymous>", "$render_1"}},
      {"WebKitGTK",
       "load@http://127.0.0.1:1420/assets/index.js:1:200\n"
       "Editor.render@index.js:2:10\n"
       "@index.js:3:3\n"
       "global code\n"
       "new Thing@index.js:4:4\n"
       "a-b@index.js:5:5\n",
       {"load", "Editor.render", "Thing"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(stack_names(c.stack), c.expected) << c.name;

  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "f" + std::to_string(i) + "@x.js:1:1\n";
  EXPECT_EQ(stack_names(deep).size(), 64u);
}

TEST(InterfaceReport, NamesTheErrorAndListsStackThenComponents) {
  const auto report = interface_report("TypeError", "    at Store.load (index.js:1:1)\n    at run (index.js:2:2)",
                                       "    at Settings (index.js:3:3)\n    at App (index.js:4:4)");
  ASSERT_TRUE(report);
  const Crash& crash = crash_of(*report);
  EXPECT_EQ(crash.source, CrashSource::ui);
  EXPECT_EQ(crash.error_kind, "TypeError");
  EXPECT_EQ(crash.message, "");
  EXPECT_EQ(crash.frames, (Frames{"Store.load", "run", "<Settings>", "<App>"}));

  for (const std::string& name : {std::string(65, 'E'), std::string("Type Error"), std::string(),
                                 std::string("1.2.3.4")}) {
    EXPECT_EQ(crash_of(interface_report(name, "", "").value()).error_kind, "Error") << name;
  }
  // 64 frames in all: the stack's first, then as many components as fit.
  std::string stack, components;
  for (int i = 0; i < 60; ++i) stack += "f" + std::to_string(i) + "@x.js:1:1\n";
  for (int i = 0; i < 10; ++i) components += "C" + std::to_string(i) + "@x.js:1:1\n";
  const auto full = interface_report("Error", stack, components);
  ASSERT_TRUE(full);
  ASSERT_EQ(crash_of(*full).frames.size(), 64u);
  EXPECT_EQ(crash_of(*full).frames.back(), "<C3>");
}

}  // namespace QUENLADE_FILE_ID
