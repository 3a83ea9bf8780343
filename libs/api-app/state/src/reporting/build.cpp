/*
 * Builds crash reports and queues them when the process dies. A report comes from a terminate
 * call, a fatal error or the interface's stack text. Messages and stacks are filtered first:
 * addresses and absolute paths are masked, and only frames that look like code names are kept, the
 * rest being dropped. The queue must be installed before a crash can be recorded; without it the
 * process still ends, with no report. Both ways of dying go through the same recording step and
 * finish with SIGABRT, unless an earlier terminate handler ends the process first.
 */
#include "api_app/reporting/build.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "api_app/constants.hpp"

namespace api_app::reporting::build {

namespace {

bool crash_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view crash_trim(std::string_view text) {
  while (!text.empty() && crash_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && crash_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

bool crash_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool crash_digit(char c) { return c >= '0' && c <= '9'; }
bool crash_hex(char c) { return crash_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length in bytes of the UTF-8 sequence that starts with `c` (1 for a stray byte).
std::size_t crash_sequence_length(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// The scalar value at `at` (U+FFFD for a broken sequence) and its length.
std::pair<char32_t, std::size_t> crash_decode(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  // Limited to the bytes that are left, so a sequence cut off by the end of the text is not read
  // past it.
  std::size_t n = std::min(crash_sequence_length(c), text.size() - at);
  if (n == 1) return {c < 0x80 ? c : 0xFFFD, 1};
  // The shift clears the length bits of the first byte: for three bytes the mask is 0x0F, and E2
  // 80 A8 gives 0x2028.
  char32_t value = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    // Only the bytes before the unexpected one are consumed, so in E2 41 the letter A is still
    // decoded by itself.
    if ((next & 0xC0) != 0x80) return {0xFFFD, k};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, n};
}

bool crash_unicode_space(char32_t c) {
  return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The first `count` scalar values of `text`.
std::string_view crash_first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
    // Steps by whole sequences, so that the cut does not fall inside one.
    at += crash_decode(text, at).second;
  }
  return text.substr(0, at);
}

bool crash_absolute_path(std::string_view word) {
  if (word.starts_with('/') || word.starts_with('\\') || word.starts_with('~')) return true;
  return word.size() >= 3 && crash_letter(word[0]) && word[1] == ':' &&
         (word[2] == '/' || word[2] == '\\');
}

// Splits at Unicode white space, masks each word and joins them with single spaces: "open
// /home/a/x failed" becomes "open <path> failed".
std::string crash_masked_message(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    // npos means that no word is open, so a run of spaces adds nothing.
    if (word_start == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out += mask_word(text.substr(word_start, end - word_start));
    word_start = std::string_view::npos;
  };
  while (at < text.size()) {
    const auto [c, n] = crash_decode(text, at);
    if (crash_unicode_space(c)) {
      flush(at);
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
    at += n;
  }
  // The last word has no space after it to close it.
  flush(text.size());
  // Cut after masking; cutting first could shorten an address until it was no longer recognised.
  return std::string(crash_first_characters(out, kMessageCharacters));
}

std::string crash_location_frame(const Location& where) {
  std::string path(where.file);
  if (crash_absolute_path(path)) {
    const auto cut = path.find_last_of("/\\");
    path = "<path>/" + path.substr(cut == std::string::npos ? 0 : cut + 1);
  } else {
    std::replace(path.begin(), path.end(), '\\', '/');
  }
  return fmt::format("{}:{}", path, where.line);
}

Report crash_report(Crash crash) {
  return Report{api_core::uuid::Uuid::new_v4(), api_core::time::OffsetDateTime::now_utc(),
                std::string(constants::kAppVersion), Os::linux, std::move(crash)};
}

// Each line of `text` without its line feed and a carriage return before it.
template <class F>
void crash_each_line(std::string_view text, F&& f) {
  // The callback returns false to stop early. A final line feed yields no empty line after it.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!f(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// Takes the symbol from a numbered backtrace line, or none: "12: app::run::h0123456789abcdef"
// gives app::run. The checks below admit known shapes rather than exclude known bad ones, since
// the text may hold anything.
std::optional<std::string> crash_backtrace_symbol(std::string_view raw) {
  const std::string_view line = crash_trim(raw);
  const auto colon = line.find(": ");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), crash_digit)) {
    return std::nullopt;
  }
  std::string_view symbol = crash_trim(line.substr(colon + 2));
  if (const auto hash = symbol.rfind("::h"); hash != std::string_view::npos) {
    const std::string_view suffix = symbol.substr(hash + 3);
    // Only a suffix of exactly 16 hex digits is a hash; a function whose name merely starts with h
    // keeps its name.
    if (suffix.size() == 16 && std::all_of(suffix.begin(), suffix.end(), crash_hex)) {
      symbol = symbol.substr(0, hash);
    }
  }
  // Frames of the runtime's own unwinding and of this hook say nothing about the fault.
  static constexpr std::string_view kRuntime[] = {
      "std::backtrace", "<std::backtrace::", "std::panicking", "core::panicking",
      "std::sys::backtrace", "__rustc::", "api_app::reporting::build::install_panic_hook"};
  for (std::string_view prefix : kRuntime) {
    if (symbol.starts_with(prefix)) return std::nullopt;
  }
  // A line that is only the hash suffix names nothing.
  if (symbol.empty() || symbol.size() > kNameBytes) return std::nullopt;
  // A copy without the "::" pairs and the shim labels shows whether a single colon is left: a::b
  // passes, a:b is refused.
  std::string joined;
  for (std::size_t i = 0; i < symbol.size(); ++i) {
    if (symbol.substr(i).starts_with("::")) {
      ++i;
      continue;
    }
    joined += symbol[i];
  }
  for (auto shim = joined.find("{shim:"); shim != std::string::npos; shim = joined.find("{shim:")) {
    joined.replace(shim, 6, "{");
  }
  if (joined.find(':') != std::string::npos) return std::nullopt;
  // Dot and slash are not in the set, so file names and paths fail here.
  constexpr std::string_view kSymbolPunctuation = "_:<>{}()[]&*,'; !+=-#";
  for (char c : symbol) {
    if (!crash_letter(c) && !crash_digit(c) && kSymbolPunctuation.find(c) == std::string_view::npos) {
      return std::nullopt;
    }
  }
  // Every word must look like code: a path, punctuation of a type, or a keyword between them.
  static constexpr std::string_view kKeywords[] = {"+",   "=",   "as",   "->",    "dyn",
                                                   "mut", "impl", "const", "unsafe"};
  std::string_view rest = symbol;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (word.empty()) continue;
    if (word.find("::") != std::string_view::npos) continue;
    if (word.find_first_of("<>{}()[]&*,;") != std::string_view::npos) continue;
    if (std::find(std::begin(kKeywords), std::end(kKeywords), word) != std::end(kKeywords)) continue;
    // Ordinary prose ends here, and so does a lone word such as main.
    return std::nullopt;
  }
  return std::string(symbol);
}

std::optional<std::string> crash_stack_name(std::string_view raw, bool v8) {
  const std::string_view line = crash_trim(raw);
  std::string_view name;
  if (v8) {
    if (!line.starts_with("at ")) return std::nullopt;
    std::string_view rest = line.substr(3);
    if (rest.starts_with("async ")) rest.remove_prefix(6);
    const auto open = rest.find(" (");
    // A V8 line without a bracketed location has no function name, only an address.
    if (open == std::string_view::npos) return std::nullopt;
    name = rest.substr(0, open);
  } else {
    const auto at = line.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    name = line.substr(0, at);
  }
  // Constructor calls are reported under the class name: new Foo becomes Foo.
  if (name.size() > 3 && name.starts_with("new ")) name.remove_prefix(4);
  if (name.empty() || name.size() > kNameBytes) return std::nullopt;
  const char first = name.front();
  // Placeholders such as <anonymous> start with a bracket and are dropped.
  if (!crash_letter(first) && first != '_' && first != '$') return std::nullopt;
  for (char c : name) {
    if (!crash_letter(c) && !crash_digit(c) && std::string_view("_$.<>").find(c) == std::string_view::npos) {
      return std::nullopt;
    }
  }
  return std::string(name);
}

// --- the hook -----------------------------------------------------------------------------------

// Set once and never freed: a thread may be ending the process through it at any moment.
std::atomic<const queue::Queue*> crash_hook_queue{nullptr};
std::terminate_handler crash_previous_handler = nullptr;
// Kept per thread: a failure while recording must not start a second recording, while a crash on
// another thread may still be recorded.
thread_local bool crash_in_hook = false;

void crash_record(std::optional<std::string_view> message, std::optional<Location> where) noexcept {
  // Pairs with the release store at installation, so the queue is seen fully built.
  const queue::Queue* held = crash_hook_queue.load(std::memory_order_acquire);
  if (held == nullptr || crash_in_hook) return;
  crash_in_hook = true;
  try {
    auto report = panic_report(message, where, "");
    // The offer names only a report that is really there.
    if (report && held->push(*report)) (void)held->set_offer(report->id);
  } catch (...) {
    // Out of memory while ending: the report is lost, the process still ends as it would.
  }
  crash_in_hook = false;
}

// Ends the process by SIGABRT itself: a library loaded beside us may export an `abort` of its
// own that does something else first.
[[noreturn]] void crash_abort() {
  // Restores the default action, so that an installed SIGABRT handler does not run.
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
  // Reached only if raise returns, as when the signal is blocked; it ends the process without
  // running exit handlers.
  std::_Exit(134);
}

// Records first, because the previous handler normally does not return. A terminate handler must
// not return either, hence the abort.
[[noreturn]] void crash_on_terminate() {
  crash_record(std::nullopt, std::nullopt);
  if (crash_previous_handler != nullptr) crash_previous_handler();
  crash_abort();
}

}  // namespace

std::string mask_word(std::string_view word) {
  if (word.find("://") != std::string_view::npos) return "<url>";
  if (crash_absolute_path(word)) return "<path>";
  return std::string(word);
}

std::vector<std::string> backtrace_frames(std::string_view text) {
  std::vector<std::string> frames;
  crash_each_line(text, [&](std::string_view line) {
    if (auto symbol = crash_backtrace_symbol(line)) frames.push_back(std::move(*symbol));
    // Counts accepted frames only; refused lines do not use up the limit.
    return frames.size() < kMaxFrames;
  });
  return frames;
}

// Reads the text twice: one line starting with "at " marks the whole stack as V8, and every line
// is then read in that form.
std::vector<std::string> stack_names(std::string_view text) {
  bool v8 = false;
  crash_each_line(text, [&](std::string_view line) {
    v8 = crash_trim(line).starts_with("at ");
    return !v8;
  });
  std::vector<std::string> names;
  crash_each_line(text, [&](std::string_view line) {
    if (auto name = crash_stack_name(line, v8)) names.push_back(std::move(*name));
    return names.size() < kNamesPerStack;
  });
  return names;
}

// Puts the known location first, then backtrace frames up to the shared limit. The result may be
// none, so callers must test it.
std::optional<Report> panic_report(std::optional<std::string_view> message,
                                   std::optional<Location> location, std::string_view backtrace) {
  Crash crash{CrashSource::rust, "panic", message ? crash_masked_message(*message) : "", {}};
  if (location) crash.frames.push_back(crash_location_frame(*location));
  for (std::string& frame : backtrace_frames(backtrace)) {
    if (crash.frames.size() == kMaxFrames) break;
    crash.frames.push_back(std::move(frame));
  }
  return fit(crash_report(std::move(crash)));
}

std::optional<Report> interface_report(std::string_view name, std::string_view stack,
                                       std::string_view component_stack) {
  // A name that check_name objects to is replaced by the general Error, so the rest of the report
  // survives.
  Crash crash{CrashSource::ui, check_name("a name", name) ? "Error" : std::string(name), "", {}};
  crash.frames = stack_names(stack);
  for (const std::string& component : stack_names(component_stack)) {
    if (crash.frames.size() == kMaxFrames) break;
    // Component names follow the stack and are bracketed to tell them apart: App becomes <App>.
    crash.frames.push_back("<" + component + ">");
  }
  return fit(crash_report(std::move(crash)));
}

void install_panic_hook(queue::Queue queue) {
  // A later call replaces the queue but leaves the old one allocated, as a crashing thread may
  // still be using it.
  crash_hook_queue.store(new queue::Queue(std::move(queue)), std::memory_order_release);
  static std::once_flag installed;
  // Done once only: a second time would save this very handler as the previous one, and it would
  // then call itself without end.
  std::call_once(installed, [] { crash_previous_handler = std::set_terminate(&crash_on_terminate); });
}

void fatal(Literal message, std::source_location where) {
  // Recorded before anything is printed. The ending below skips the terminate handler, so the same
  // fault is not reported twice.
  crash_record(std::string_view(message.text), Location{where.file_name(), where.line()});
  const std::string line =
      fmt::format("quenlade: fatal error at {}:{}: {}\n", where.file_name(), where.line(), message.text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  crash_abort();
}

}  // namespace api_app::reporting::build
