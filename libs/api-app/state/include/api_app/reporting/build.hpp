#pragma once
// Crash reports: from a fatal error of the core (source "rust", the core's own word) and from an
// error the front end caught (source "ui"). A report carries only an error kind, a message with
// addresses and paths masked, and code locations or function names that pass a strict filter;
// every builder ends with `fit`, so what cannot be made to pass is dropped, never queued.
//
// The core has no unwinding panic: it stops on purpose through `fatal` (a literal message and
// the place in the source) and by accident through std::terminate. `install_panic_hook` makes
// both queue a crash report and offer it to the next start, and then lets the process end as it
// would have.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/reporting/queue.hpp"
#include "api_app/reporting/report.hpp"

namespace api_app::reporting::build {

inline constexpr std::size_t kMessageCharacters = 300;
inline constexpr std::size_t kNameBytes = 160;
inline constexpr std::size_t kNamesPerStack = 64;

struct Location {
  std::string_view file;
  std::uint32_t line = 0;
};

// "<url>" for a word holding "://", "<path>" for an absolute, home or drive path, else the word.
std::string mask_word(std::string_view word);
// The frames of a backtrace text, one candidate a line ("{index}: {symbol}"), at most 64: hash
// suffixes cut, frames of the runtime and of the hook itself and anything that does not read as
// a plain symbol left out.
std::vector<std::string> backtrace_frames(std::string_view text);
// The function names of a script stack, in the engine's form (V8 "    at name (where)" or
// WebKit "name@where"), at most 64; a line whose name is not a plain identifier path gives none.
std::vector<std::string> stack_names(std::string_view text);

// `message` only when it is fixed text of the program (a literal): anything made at run time may
// hold what a report never carries, so it gives the empty message.
std::optional<Report> panic_report(std::optional<std::string_view> message,
                                   std::optional<Location> location, std::string_view backtrace);
std::optional<Report> interface_report(std::string_view name, std::string_view stack,
                                       std::string_view component_stack);

// From now on `fatal` and std::terminate queue their report into `queue` and name it as the
// offer, then go on to the previous terminate handler (or abort). Once per process; a later call
// only changes the folder.
void install_panic_hook(queue::Queue queue);

// Only a string literal converts, so what a fatal error reports is always fixed text.
struct Literal {
  const char* text;
  consteval Literal(const char* literal) : text(literal) {}  // NOLINT: implicit on purpose
};

// Stops the process on a broken invariant: queues the crash report (when the hook is installed),
// writes the message and its place to standard error and aborts.
[[noreturn]] void fatal(Literal message,
                        std::source_location where = std::source_location::current());

}  // namespace api_app::reporting::build
