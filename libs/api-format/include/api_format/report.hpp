#pragma once
// The import report: the notes an importer writes for each item it changed or left out, beside
// what it imported. Importers never fail on one item the request model cannot hold; they note it
// and go on. The import command turns each note into one warning sentence.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/http/method.hpp"
#include "api_format/curl.hpp"

namespace api_format::report {

// What became of a noted item, in rising severity.
enum class Outcome : std::uint8_t {
  Skipped,       // passed over: not part of the request
  Approximated,  // imported in a changed form
  Lost,          // what it asked for does not reach the imported request
};

// One note: a short subject and a lower-case clause without a full stop.
struct UnsupportedFlag {
  std::string flag;
  std::string reason;
  Outcome outcome = Outcome::Skipped;
  friend bool operator==(const UnsupportedFlag&, const UnsupportedFlag&) = default;
};

// In the order the importer wrote the notes.
using Report = std::vector<UnsupportedFlag>;

void note(Report& report, std::string_view flag, std::string_view reason, Outcome outcome);

// The method of an imported request; a text that is no method gives GET and an Approximated note
// naming the text exactly as given.
api_core::http::method::Method method_or_get(std::string_view text, Report& report);

// One warning the import command shows: "skipped", "approximated" or "lost", and a sentence.
struct Warning {
  std::string severity;
  std::string text;
  friend bool operator==(const Warning&, const Warning&) = default;
};

// The notes in report order, then one "approximated" warning per imported secret naming the
// variable to set. The import command adds its own after these.
std::vector<Warning> warnings(const Report& report, const std::vector<curl::ImportedSecret>& secrets);

// Full stops at the end removed, the first character upper-cased, one full stop added.
std::string sentence(std::string_view text);

}  // namespace api_format::report
