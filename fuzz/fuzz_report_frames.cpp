// Arbitrary bytes as the texts a crash report is built from: a backtrace, a script stack and a
// component stack, and a panic message. The filters keep at most 64 names, none empty or longer
// than 160 bytes, and every report the builders give passes the report check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api_app/reporting/build.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

void check_names(const std::vector<std::string>& names) {
  if (names.size() > 64) __builtin_trap();
  for (const auto& name : names) {
    if (name.empty() || name.size() > 160) __builtin_trap();
  }
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_report_frames)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace build = api_app::reporting::build;
  check_names(build::backtrace_frames(text));
  check_names(build::stack_names(text));
  // The first line names the error, the rest is its stack and, after a blank line, components.
  const std::size_t line = text.find('\n');
  const std::string_view name = text.substr(0, line);
  const std::string_view rest = line == std::string_view::npos ? std::string_view() : text.substr(line + 1);
  const std::size_t blank = rest.find("\n\n");
  const std::string_view stack = rest.substr(0, blank);
  const std::string_view components = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 2);
  for (const auto& report : {build::interface_report(name, stack, components),
                             build::panic_report(text, build::Location{name, 7}, rest)}) {
    if (!report) continue;
    if (!report->check()) __builtin_trap();
    const auto& crash = std::get<api_app::reporting::Crash>(report->event);
    if (crash.frames.size() > 64) __builtin_trap();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
