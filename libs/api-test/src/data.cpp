#include "api_test/data.hpp"

#include <csv.h>

#include <cstddef>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/json/error.hpp"
#include "api_core/text.hpp"

namespace api_test::data {

namespace {

using api_core::error::Error;
using api_core::error::Read;

constexpr std::string_view kCsv = "CSV";
constexpr std::string_view kJson = "JSON";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

Error read_error(std::string_view what, std::string detail) {
  return Read{what, std::move(detail)};
}

// UTF-16 text of plain ASCII is valid UTF-8 with a NUL in every other byte, so NUL bytes are
// refused along with invalid sequences: a data file is never text with NUL characters.
std::expected<void, Error> check_encoding(std::string_view what, std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(read_error(what, "the file holds NUL bytes; save it as UTF-8 text"));
  if (!api_core::text::is_valid_utf8(text))
    return std::unexpected(read_error(what, "the file is not UTF-8 text"));
  return {};
}

std::string trimmed(const char* data, std::size_t len) {
  if (data == nullptr || len == 0) return {};
  return std::string(api_core::text::trim_white_space(std::string_view(data, len)));
}

// What the libcsv callbacks fill: the header first, then one row per record.
struct CsvRows {
  std::vector<std::string> header;
  bool header_done = false;
  std::vector<std::string> record;
  std::vector<Row> rows;

  void end_record() {
    if (!header_done) {
      header = std::move(record);
      header_done = true;
    } else {
      Row row;
      for (std::size_t i = 0; i < header.size(); ++i) {
        // A later column of the same name wins: assign, never emplace.
        row[header[i]] = i < record.size() ? std::move(record[i]) : std::string();
      }
      rows.push_back(std::move(row));
    }
    record.clear();
  }
};

void on_csv_field(void* field, std::size_t len, void* data) {
  static_cast<CsvRows*>(data)->record.push_back(trimmed(static_cast<const char*>(field), len));
}

void on_csv_record(int, void* data) {
  static_cast<CsvRows*>(data)->end_record();
}

// Owns the parser so that every path frees it.
class CsvParser {
 public:
  CsvParser() : ok_(csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI) == 0) {}
  ~CsvParser() {
    if (ok_) csv_free(&parser_);
  }
  CsvParser(const CsvParser&) = delete;
  CsvParser& operator=(const CsvParser&) = delete;

  bool ok() const { return ok_; }
  csv_parser* get() { return &parser_; }
  std::string fault() { return csv_strerror(csv_error(&parser_)); }

 private:
  csv_parser parser_{};
  bool ok_;
};

std::string cell_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return api_core::json::compact(value);
}

}  // namespace

std::expected<DataSet, Error> detect(std::string_view text) {
  if (text.starts_with(kBom)) {
    text.remove_prefix(kBom.size());
    if (text.empty()) return from_csv(text);
  }
  // Invalid text goes to the CSV reader, which refuses it with its reason.
  if (!api_core::text::is_valid_utf8(text)) return from_csv(text);
  const std::string_view visible = api_core::text::trim_white_space(text);
  if (!visible.empty() && (visible.front() == '[' || visible.front() == '{'))
    return from_json(text);
  return from_csv(text);
}

std::expected<DataSet, Error> from_csv(std::string_view text) {
  if (auto checked = check_encoding(kCsv, text); !checked)
    return std::unexpected(std::move(checked.error()));
  CsvParser parser;
  if (!parser.ok()) return std::unexpected(read_error(kCsv, "the CSV reader could not start"));
  CsvRows out;
  const std::size_t done =
      csv_parse(parser.get(), text.data(), text.size(), on_csv_field, on_csv_record, &out);
  if (done != text.size()) return std::unexpected(read_error(kCsv, parser.fault()));
  if (csv_fini(parser.get(), on_csv_field, on_csv_record, &out) != 0)
    return std::unexpected(read_error(kCsv, parser.fault()));
  return DataSet{std::move(out.rows), "a CSV file"};
}

std::expected<DataSet, Error> from_json(std::string_view text) {
  if (auto checked = check_encoding(kJson, text); !checked)
    return std::unexpected(std::move(checked.error()));
  auto parsed = api_core::json::parse_value(text);
  if (!parsed) return std::unexpected(read_error(kJson, parsed.error().message()));
  const nlohmann::json& value = *parsed;
  if (!value.is_array() && !value.is_object())
    return std::unexpected(
        read_error(kJson, "a dataset must be an array of objects, or a single object"));
  DataSet out{{}, "a JSON file"};
  auto add = [&out](const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    Row row;
    for (const auto& [name, member] : entry.items()) row[name] = cell_text(member);
    out.rows.push_back(std::move(row));
    return true;
  };
  if (value.is_object()) {
    add(value);
    return out;
  }
  for (const nlohmann::json& entry : value) {
    if (!add(entry)) return std::unexpected(read_error(kJson, "every entry must be an object"));
  }
  return out;
}

}  // namespace api_test::data
