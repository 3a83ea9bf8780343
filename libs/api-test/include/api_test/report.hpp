#pragma once
// The reports of a finished collection run: JUnit XML for build servers and one self-contained
// HTML page. Both are pure functions of the stored run; neither can fail, and neither writes a
// time, so the same run always gives the same text.
//
// Every text taken from the run goes through `escape` first: the five markup characters become
// character references, and the characters XML 1.0 cannot carry (controls other than tab, line
// feed and carriage return, U+007F to U+009F, U+FFFE and U+FFFF) are dropped, so a report is
// well-formed whatever a server answered.

#include <optional>
#include <string>
#include <string_view>

#include "api_core/run.hpp"
#include "api_core/run_performance.hpp"

namespace api_test::report {

// Expects UTF-8; an invalid sequence is carried through byte for byte.
std::string escape(std::string_view text);

// "{} (iteration {})" with the name and the iteration plus one, or the bare name in the first.
std::string display_name(const api_core::run::RunResult& result);

struct JUnitReport {
  static std::string of(const api_core::run::Run& run);
};

// What the performance report reads of a stored performance run.
struct PerfRecord {
  api_core::run::RunStatus status = api_core::run::RunStatus::running;
  std::optional<std::string> environment_name;
  std::optional<api_core::run::Performance> report;
};

struct HtmlReport {
  static std::string of(const api_core::run::Run& run);
  // None when the run has no report.
  static std::optional<std::string> performance(std::string_view name, const PerfRecord& record);
};

// The milliseconds of a duration as the HTML reports write them: two decimals below 10 ms,
// none from there on.
std::string milliseconds(double ms);

// The status class of a result in the HTML reports ("pending", "pass", "fail", "error", "skip").
std::string_view status_class(api_core::run::RunStatus status);

}  // namespace api_test::report
