#pragma once
// The import report: the notes an importer writes for each item it changed or left out, beside
// what it imported. Importers never fail on one item the request model cannot hold; they note it
// and go on. The import command turns each note into one warning sentence.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/http/method.hpp"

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

}  // namespace api_format::report
