// The records of past collection runs as the run commands show them: the summary, the view of
// one result, the run record the reports take, and the five commands that read them back
// (runs_list, run_get, run_rows, run_result_get, run_export).

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../send/views.hpp"
#include "api_core/base64.hpp"
#include "api_core/json/writer.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/commands/export.hpp"
#include "api_app/pending.hpp"
#include "api_app/secrets.hpp"
#include "api_app/storage.hpp"
#include "api_app/store/runs.hpp"
#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/pipeline/redact.hpp"
#include "api_runtime/memory.hpp"
#include "api_runtime/runtime.hpp"
#include "api_test/report.hpp"
#include "commands.hpp"
#include "result_rows.hpp"

namespace api_app::commands::runs {

namespace {

using error::CommandError;
using error::CommandErrorKind;

// Null stands for two cases: no time at all, and a time that RFC 3339 cannot express. A bad time
// therefore does not fail the whole summary.
nlohmann::json time_or_null(const std::optional<api_core::time::OffsetDateTime>& at) {
  if (!at) return nullptr;
  auto text = at->format_rfc3339();
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The bytes of a body held in memory: its own, or a spooled one's preview; none for any other.
const std::vector<std::uint8_t>& held_bytes(const api_core::http::body::Body& body) {
  static const std::vector<std::uint8_t> none;
  if (const auto* bytes = std::get_if<api_core::http::body::Bytes>(&body)) return bytes->bytes;
  if (const auto* spool = std::get_if<api_core::http::body::Spool>(&body)) return spool->preview;
  return none;
}

}  // namespace

// Whole milliseconds, rounded down: 2 s and 345,678,901 ns give 2 * 1000 + 345 = 2345. A duration
// too long for 64 bits answers the largest value instead of wrapping round to a small one.
std::uint64_t whole_ms(const api_core::time::Duration& d) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The limit is divided rather than the seconds multiplied, so the check itself cannot overflow.
  if (d.secs > (max - d.nanos / 1'000'000) / 1000) return max;
  return d.secs * 1000 + d.nanos / 1'000'000;
}

// Builds the summary as a tree. An absent folder, environment, start or finish is written as null,
// while an absent error leaves its member out, so a reader has to test for `error` being there and
// not for null.
nlohmann::json summary_json(const RunSummary& s) {
  nlohmann::json out;
  out["id"] = s.id.to_string();
  out["collection_id"] = s.collection_id.to_string();
  out["folder_id"] = s.folder_id ? nlohmann::json(s.folder_id->to_string()) : nullptr;
  out["name"] = s.name;
  out["environment_name"] = s.environment_name ? nlohmann::json(*s.environment_name) : nullptr;
  out["status"] = std::string(api_core::run::word(s.status));
  out["started_at"] = time_or_null(s.started_at);
  out["finished_at"] = time_or_null(s.finished_at);
  out["iterations"] = s.iterations;
  out["planned"] = s.planned;
  out["passed"] = s.passed;
  out["failed"] = s.failed;
  if (s.error) out["error"] = *s.error;
  return out;
}

// Takes the result by value so that its name, console lines and protocol value can be moved into
// the tree instead of copied. `event_view` writes the same members as text, so a member added here
// belongs there too, at its place in name order.
nlohmann::json view(api_core::run::RunResult result) {
  nlohmann::json out;
  out["iteration"] = result.iteration;
  out["request_id"] = result.request_id.to_string();
  out["name"] = std::move(result.name);
  out["status"] = std::string(api_core::run::word(result.status));
  out["request"] = result.request ? send::to_json(send::request_view(*result.request)) : nullptr;
  // The bytes shown come from `held_bytes`, so a spooled body appears by its preview and its file
  // is not read. A body of another kind is shown with no bytes.
  out["response"] =
      result.response
          ? send::to_json(send::response_view(*result.response, held_bytes(result.response->body),
                                              whole_ms(result.duration), result.attempts))
          : nullptr;
  // Made as an array explicitly: a default json value is null, and a result without assertions
  // must still answer `[]`. The console below is made the same way.
  nlohmann::json tests = nlohmann::json::array();
  for (const auto& a : result.assertions) tests.push_back(send::to_json(send::test_view(a)));
  out["tests"] = std::move(tests);
  nlohmann::json console = nlohmann::json::array();
  // The lines of all scripts become one flat list, scripts in their stored order and lines in
  // order within each.
  for (auto& output : result.scripts)
    for (auto& line : output.console) console.push_back(std::move(line));
  out["console"] = std::move(console);
  out["error"] = send::text_or_null(result.error);
  if (result.protocol_value) out["protocol"] = std::move(*result.protocol_value);
  return out;
}

// The text of a result for the run's event stream, built straight into one string without a json
// tree. It takes the result by const reference and leaves it untouched, since the caller may still
// need it. Unlike `view`, it leaves out the request's body, the response's body text and the
// timeline.
std::string event_view(const api_core::run::RunResult& result) {
  namespace json = api_core::json;
  // The bytes a result holds may be kept to the last; the rest of its text is a few kilobytes.
  std::string out;
  // Room for an ordinary result in one allocation; longer text makes the string grow.
  out.reserve(4096);
  // Every member name here is plain ASCII, written in name order as the view's tree dumps them.
  char before = '{';
  // Writes the separator ahead of each name: `{` for the first member, `,` for the later ones, so
  // no member has to know whether another follows. The name goes out unescaped and must therefore
  // be plain. An optional member such as `protocol` can be left out without upsetting the commas.
  const auto key = [&](std::string_view name) {
    out.push_back(before);
    before = ',';
    out.push_back('"');
    out += name;
    out += "\":";
  };
  const auto text = [&](std::string_view s) { json::append_escaped_string(out, s); };
  key("console");
  out.push_back('[');
  // Declared outside both loops because the lines of several scripts share one array: the comma
  // depends on whether any script has written a line, not on the place within one script.
  bool first_line = true;
  for (const auto& output : result.scripts) {
    for (const std::string& line : output.console) {
      if (!first_line) out.push_back(',');
      first_line = false;
      text(line);
    }
  }
  out.push_back(']');
  key("error");
  if (result.error) {
    text(*result.error);
  } else {
    out += "null";
  }
  key("iteration");
  fmt::format_to(std::back_inserter(out), "{}", result.iteration);
  key("name");
  text(result.name);
  if (result.protocol_value) {
    key("protocol");
    // Written compactly, with non-ASCII characters kept as they are. The `replace` handler puts a
    // replacement character where a string is not valid UTF-8; the default handler would throw
    // here and lose the event.
    out += result.protocol_value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  key("request");
  if (result.request) {
    // The event carries no request body: it is not made into text at all.
    send::append_view_text(out, send::request_view_without_body(*result.request));
  } else {
    out += "null";
  }
  key("request_id");
  text(result.request_id.to_string());
  key("response");
  if (result.response) {
    // Nor the response's timeline, which is not copied into the view either, nor its body's
    // text: only the base64 a body that is not text is shown with.
    const std::string_view held = api_core::text::as_chars(held_bytes(result.response->body));
    // The view gets the size of the held bytes instead of the bytes. `held` points into `result`,
    // which outlives this block, so no body is copied up to here.
    send::ResponseView response = send::response_view_without_body_text(
        *result.response, held.size(), whole_ms(result.duration), result.attempts, false);
    // Encoding happens just for a body whose shown form is base64; a text body costs nothing here.
    if (send::shown_form(held).base64) response.body.base64 = api_core::base64::encode(held);
    // The body's text is missing from the event, so any body with a size is marked as cut. An
    // empty body stays unmarked, as nothing of it was left out.
    if (response.body.size > 0) response.body.truncated = true;
    send::append_view_text(out, response, false);
  } else {
    out += "null";
  }
  key("status");
  text(api_core::run::word(result.status));
  key("tests");
  std::vector<send::TestView> tests;
  tests.reserve(result.assertions.size());
  // The assertions go through the same `test_view` as in `view`, so both forms show a test alike.
  for (const auto& a : result.assertions) tests.push_back(send::test_view(a));
  send::append_view_text(out, tests);
  out.push_back('}');
  return out;
}

// Rebuilds a run record from the stored summary. `Run::create` supplies a record for the
// collection and environment name, and the assignments after it put the stored identity, times and
// status in place. The summary's folder, planned, passed and failed counts and error are not
// carried over.
api_core::run::Run as_run(const RunSummary& summary,
                          std::vector<api_core::run::RunResult> results) {
  api_core::run::Run run =
      api_core::run::Run::create(summary.collection_id, summary.environment_name);
  run.id = summary.id;
  run.name = summary.name;
  run.started_at = summary.started_at;
  run.finished_at = summary.finished_at;
  run.status = summary.status;
  run.iterations = summary.iterations;
  run.results = std::move(results);
  return run;
}

namespace {

// The secret-store keys of every secret variable: the environments' first, in their order,
// then the collection's.
std::vector<std::string> secret_keys(const std::vector<store::Store::Environment>& environments,
                                     const api_core::model::tree::Collection* collection) {
  // The same key may be listed twice when two variables share it; `read_values` removes the
  // repeats by value. Variables that are not secrets are skipped, and a null `collection` adds
  // nothing.
  std::vector<std::string> keys;
  for (const auto& environment : environments)
    for (const auto& variable : environment.variables)
      if (const auto* secret = std::get_if<api_core::vars::value::Secret>(&variable.value))
        keys.push_back(secret->key);
  if (collection != nullptr)
    for (const auto& variable : collection->variables)
      if (const auto* secret = std::get_if<api_core::vars::value::Secret>(&variable.second))
        keys.push_back(secret->key);
  return keys;
}

using SecretValues = std::expected<std::vector<std::string>, CommandError>;

// Each key's value once, in key order; a key the source does not hold is passed over.
SecretValues read_values(const secrets::SecretStore& source, const std::vector<std::string>& keys) {
  // Runs on the blocking pool, called from `secret_values`. The first key that cannot be read ends
  // the gathering with an error, so a caller never redacts with a partial list.
  std::vector<std::string> values;
  for (const std::string& key : keys) {
    auto read = source.read_secret(key);
    // The read has two layers: an error means the source failed, while a success holding no value
    // means the key is not there, which is no failure.
    if (!read)
      return SecretValues(std::unexpect,
                          CommandError(CommandErrorKind::storage, read.error().message()));
    // Empty values are dropped, having nothing to hide. Repeats are compared by value and not by
    // key: two keys that both hold `abc` give one entry, at the place of the first.
    if (*read && !(*read)->empty() &&
        std::find(values.begin(), values.end(), **read) == values.end())
      values.push_back(std::move(**read));
  }
  return values;
}

}  // namespace

api_runtime::Future<std::expected<std::vector<std::string>, CommandError>> secret_values(
    const App& app, std::optional<api_core::uuid::Uuid> collection_id) {
  auto listing = storage::environments(app.storage);
  auto environments = co_await std::move(listing);
  if (!environments)
    co_return SecretValues(std::unexpect, CommandError::from_store(environments.error()));
  // Stays empty when no collection is given; the secrets then come from the environments alone. It
  // has to live until `secret_keys` has run, which reads the collection through a pointer into it.
  std::optional<store::Store::StoredCollection> stored;
  if (collection_id) {
    auto loading = storage::collection(app.storage, *collection_id);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return SecretValues(std::unexpect, CommandError::from_store(loaded.error()));
    stored = std::move(*loaded);
  }
  std::vector<std::string> keys =
      secret_keys(*environments, stored ? &stored->collection : nullptr);
  // The closure carries its own copy of the source handle and owns the keys, so the pool thread
  // does not reach into this coroutine's locals.
  auto source = app.secrets;
  auto reading = [source, keys = std::move(keys)] { return read_values(*source, keys); };
  auto gathered = api_runtime::spawn_blocking(std::move(reading));
  co_return co_await std::move(gathered);
}

}  // namespace api_app::commands::runs

namespace api_app::commands::bodies {

using error::CommandError;
using error::CommandErrorKind;

// Answers the summaries in the order the store lists them. No runs gives an empty array, not null
// and not an error.
Body runs_list(const App& app, runs::ListArgs args) {
  auto listing = store::runs::list(app.store, args.collection_id);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(CommandError::from_store(listed.error()));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& s : *listed) out.push_back(runs::summary_json(s));
  co_return out;
}

Body run_get(const App& app, runs::IdArgs args) {
  auto finding = store::runs::run(app.store, args.id);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(CommandError::from_store(found.error()));
  // Two checks in a row: the first is a store that failed, the second a store that answered but
  // has no such run. Without the second, an unknown id would look like a run with no results.
  if (!*found) co_return std::unexpected(collections::not_found("The run"));
  auto reading = store::runs::results(app.store, args.id);
  auto results = co_await std::move(reading);
  if (!results) co_return std::unexpected(CommandError::from_store(results.error()));
  nlohmann::json views = nlohmann::json::array();
  // Each result is moved into its view, so `results` holds spent values after the loop and must
  // not be read again.
  for (auto& r : *results) views.push_back(runs::view(std::move(r)));
  nlohmann::json out;
  out["summary"] = runs::summary_json(**found);
  out["results"] = std::move(views);
  co_return out;
}

// A page of the run's results as the runner lists them, with the run's summary: opening a run
// of thousands of saved responses reads what the screen draws, not every body. Asked for whole,
// the rows are the results' views as run_result_get answers them, read by their place in the run
// instead of by a search through every stored document.
Body run_rows(const App& app, runs::RowsArgs args) {
  // The two kinds of page have separate ceilings. The limit is checked before the store is asked
  // for anything; the offset is passed on as it came.
  const std::uint64_t most = args.whole ? runs::kMaxWholeResults : runs::kMaxResultRows;
  if (args.limit == 0 || args.limit > most) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::invalid,
        fmt::format("A page of {} holds from 1 to {} results.",
                    args.whole ? "whole results" : "results", most)));
  }
  auto finding = store::runs::run(app.store, args.id);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(CommandError::from_store(found.error()));
  if (!*found) co_return std::unexpected(collections::not_found("The run"));
  // Made on the store's thread as each document is read, so the page holds one at a time.
  struct Page {
    runs::StoredRows reader;
    // Starts with the open bracket, which the visitor relies on to tell whether a row has been
    // written yet.
    std::string rows = "[";
    std::vector<api_core::run::RunResult> whole;
  };
  // Shared by pointer, so copies of the visitor all fill the same page and it lives as long as any
  // of them. This coroutine reads it again after the page read has been awaited, so the two sides
  // do not use it at once.
  auto page = std::make_shared<Page>();
  auto visit = [page, whole = args.whole](
                   std::string_view document) -> std::expected<void, store::StoreError> {
    if (whole) {
      // A whole page needs the full result for `view`. A document that cannot be parsed is handed
      // back as a store error instead of being skipped, so a page does not silently come out
      // short.
      auto read = api_core::json::from_text<api_core::run::RunResult>(document);
      if (!read) return std::unexpected(store::StoreError::document(read.error()));
      page->whole.push_back(std::move(*read));
      return {};
    }
    // A size of 1 is the bare `[`, so the first row gets no comma; from `[{...}` on, each further
    // row is preceded by one.
    if (page->rows.size() > 1) page->rows.push_back(',');
    return page->reader.append(page->rows, document);
  };
  auto reading = store::runs::result_page(app.store, args.id, args.offset, args.limit, visit);
  auto more = co_await std::move(reading);
  if (!more) co_return std::unexpected(CommandError::from_store(more.error()));
  if (args.whole) {
    // The views are built here, after the read has ended; the visitor just collects the parsed
    // results.
    nlohmann::json views = nlohmann::json::array();
    for (auto& r : page->whole) views.push_back(runs::view(std::move(r)));
    nlohmann::json out;
    out["more"] = *more;
    out["offset"] = args.offset;
    out["rows"] = std::move(views);
    out["summary"] = runs::summary_json(**found);
    co_return out;
  }
  // With no rows written this completes `[]`, so an offset past the end still answers a valid
  // array.
  page->rows.push_back(']');
  std::string summary;
  // `dump` throws on a string that is not valid UTF-8. The rows are text already, so the summary
  // is the one part that can throw at this point, and the exception becomes a command error here.
  try {
    summary = runs::summary_json(**found).dump();
  } catch (const nlohmann::json::exception& e) {
    co_return std::unexpected(error::result_not_encoded(e.what()));
  }
  std::string out;
  // The 64 spare bytes cover the fixed text around the parts: with `false` and a 20-digit offset
  // that text comes to 63 characters.
  out.reserve(page->rows.size() + summary.size() + 64);
  // The members go out in name order, matching the tree of the whole page above, so both kinds of
  // answer have one shape. Doubled braces in the format print as single ones.
  out += fmt::format(R"({{"more":{},"offset":{},"rows":)", *more, args.offset);
  out += page->rows;
  out += R"(,"summary":)";
  out += summary;
  out.push_back('}');
  // Passes the finished JSON text on as the answer, so the rows are not parsed into a tree again.
  co_return Answer::of_written(std::move(out));
}

Body run_result_get(const App& app, runs::ResultArgs args) {
  auto finding = store::runs::result(app.store, args.id, args.iteration, args.request_id);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(CommandError::from_store(found.error()));
  // Also the answer when the run exists but holds no result for this iteration and request.
  if (!*found) co_return std::unexpected(collections::not_found("The result"));
  co_return runs::view(std::move(**found));
}

// The cheap refusals come first: an unknown run, then an unfinished one. Secrets are gathered
// before the results are loaded, so a failing secret source ends the export without reading any
// bodies.
Body run_export(const App& app, runs::ExportArgs args) {
  auto finding = store::runs::run(app.store, args.id);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(CommandError::from_store(found.error()));
  if (!*found) co_return std::unexpected(collections::not_found("The run"));
  const runs::RunSummary summary = **found;
  // The finish time decides this, not the status: a run that failed or was cancelled can be
  // exported once it has one.
  if (!summary.finished_at)
    co_return std::unexpected(CommandError(CommandErrorKind::invalid,
                                           "The run has not finished; export it when it ends."));
  auto gathering = runs::secret_values(app, summary.collection_id);
  auto secrets = co_await std::move(gathering);
  if (!secrets) co_return std::unexpected(std::move(secrets.error()));
  auto reading = store::runs::results(app.store, args.id);
  auto results = co_await std::move(reading);
  if (!results) co_return std::unexpected(CommandError::from_store(results.error()));

  // The results are moved in and are destroyed by the time the export is made, which is what
  // leaves memory to give back below.
  auto exported = runs::make_export(summary, std::move(*results), *secrets, args.format);
  // The results read for the export are gone; the allocator keeps their pages unless told.
  auto trimming = api_runtime::give_back_free_memory_aside();
  // Awaited before the outcome is looked at, so a failed export gives its memory back as well.
  co_await std::move(trimming);
  if (!exported) co_return std::unexpected(std::move(exported.error()));
  auto answer = encode_export_result(*exported);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(*answer);
}

}  // namespace api_app::commands::bodies

namespace api_app::commands::runs {

// Redaction runs over all results before the format is chosen, so a new format added to the switch
// gets redacted results too. `results` is the call's own copy; changing it leaves the store's
// documents alone.
std::expected<export_::ExportResult, error::CommandError> make_export(
    const RunSummary& summary, std::vector<api_core::run::RunResult> results,
    const std::vector<std::string>& secrets, ExportFormat format) {
  // A value the run's secrets held never leaves in an export, whatever the store kept.
  for (auto& r : results) api_engine::pipeline::redact_result(r, secrets);
  export_::ExportResult exported;
  const std::string stem = export_::file_stem(summary.name);
  // With a stem of `Smoke` the file is named `Smoke run.xml`, `Smoke run.html` or `Smoke
  // run.json`. Each case moves the results away, so they are spent after the switch.
  switch (format) {
    case ExportFormat::junit:
      exported.content = api_test::report::JUnitReport::of(as_run(summary, std::move(results)));
      exported.file_name = fmt::format("{} run.xml", stem);
      break;
    case ExportFormat::html:
      exported.content = api_test::report::HtmlReport::of(as_run(summary, std::move(results)));
      exported.file_name = fmt::format("{} run.html", stem);
      break;
    case ExportFormat::json: {
      nlohmann::json views = nlohmann::json::array();
      // The same views and summary that run_get answers, here redacted and indented by two spaces.
      for (auto& r : results) views.push_back(view(std::move(r)));
      nlohmann::json document;
      document["summary"] = summary_json(summary);
      document["results"] = std::move(views);
      try {
        // Throws on text that is not valid UTF-8, unlike the event text, which replaces it. The
        // export then fails as a whole instead of carrying altered text.
        exported.content = document.dump(2);
      } catch (const nlohmann::json::exception& e) {
        return std::unexpected(unwritable(e.what()));
      }
      exported.file_name = fmt::format("{} run.json", stem);
      break;
    }
  }
  return exported;
}

// The closing period is added here: a reason of `disk full` reads "The report could not be
// written: disk full."
error::CommandError unwritable(std::string_view why) {
  return error::CommandError(error::CommandErrorKind::engine,
                             fmt::format("The report could not be written: {}.", why));
}

}  // namespace api_app::commands::runs
