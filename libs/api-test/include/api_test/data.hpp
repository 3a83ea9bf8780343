#pragma once
// The data set of a run: the rows of a CSV or JSON file, one per iteration, whose columns become
// the iteration's variables. The reader recognises the format by the first visible character and
// reads each with one fixed dialect; every value of a row is text.
//
// Guarantees:
// - A row maps each column name to its text, ordered by name; a later column of the same name
//   wins, and a record shorter than the header gives empty texts for the missing columns.
// - Every failure is the content-read error for "CSV" or "JSON" ("could not read {} content:
//   {}"), so the run commands wrap one form. Text that is not UTF-8 (UTF-16 included) is refused,
//   never read as garbled names.
// - The readers hold no state: any number of calls may run at once.
//
// The size limit is the callers': they read the file and refuse one past `kMaxBytes` before any
// of these is called.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/error.hpp"

namespace api_test::data {

// 50 MB: the largest data file a run takes.
inline constexpr std::uint64_t kMaxBytes = 52'428'800;

using Row = std::map<std::string, std::string, std::less<>>;

struct DataSet {
  std::vector<Row> rows;  // in file order
  // "a CSV file" or "a JSON file".
  std::string_view source;
  friend bool operator==(const DataSet&, const DataSet&) = default;
};

// CSV or JSON, decided by the first character after a UTF-8 byte order mark and white space:
// "[" or "{" is JSON, anything else (nothing at all included) CSV.
std::expected<DataSet, api_core::error::Error> detect(std::string_view text);

// Comma-separated, double-quoted fields, records ended by LF, CR or CRLF, the first record the
// header; names and cells trimmed of white space.
std::expected<DataSet, api_core::error::Error> from_csv(std::string_view text);

// An array of objects, or one object; each member's value as its text (a string's characters,
// null as an empty text, anything else as compact JSON).
std::expected<DataSet, api_core::error::Error> from_json(std::string_view text);

}  // namespace api_test::data
