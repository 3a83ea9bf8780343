/*
 * Packs reports into upload batches and posts them to an intake. sink_for picks an HttpSink when
 * it is given a URL that parses, and otherwise a NoIntake that never delivers. An answer is boiled
 * down to three outcomes: Delivered, Refused for a batch that sending again won't help, and Later
 * for everything that may pass. The byte limit on batches is measured with the same to_json that
 * builds the request body.
 */
#include "api_app/reporting/sink.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "api_core/url.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/tcp/transport.hpp"

namespace api_app::reporting {

// Joins the texts by hand, giving {"installation":"...","reports":[{...},{...}]}. A UUID has no
// characters that need escaping, and each report arrives as finished JSON. One report that can't
// be written fails the whole upload.
std::expected<std::string, std::string> to_json(const ReportUpload& upload) {
  std::string out = R"({"installation":")";
  out += upload.installation.to_string();
  out += R"(","reports":[)";
  bool first = true;
  for (const Report& report : upload.reports) {
    auto text = to_json(report);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!first) out += ',';
    first = false;
    out += *text;
  }
  out += "]}";
  return out;
}

}  // namespace api_app::reporting

namespace api_app::reporting::sink {

namespace {

Outcome sink_outcome(Outcome::Kind kind, std::string message = {}) {
  return Outcome{kind, std::move(message)};
}

// What an answer's status means for the batch: only a refusal of the request itself drops it;
// a busy intake and anything unexpected keep it for a later pass.
Outcome sink_outcome_of_status(unsigned status) {
  if (status >= 200 && status <= 299) return sink_outcome(Outcome::Kind::Delivered);
  // Must stand before the 4xx test, which would otherwise turn 429 into a refusal.
  if (status == 429 || status == 503) {
    return sink_outcome(Outcome::Kind::Later,
                        "The report intake is busy. Quenlade tries again later.");
  }
  if (status >= 400 && status <= 499) {
    return sink_outcome(Outcome::Kind::Refused,
                        fmt::format("The report intake refused the report with status {}.", status));
  }
  return sink_outcome(
      Outcome::Kind::Later,
      fmt::format("The report intake answered with status {}. Quenlade tries again later.", status));
}

}  // namespace

HttpSink::HttpSink(std::string url)
    : url_(std::move(url)), transport_(api_engine::transport::tcp::TcpTransport::create()) {}

// A coroutine, so the batch is taken by value and lives in its frame across the wait.
api_runtime::Future<Outcome> HttpSink::send(ReportUpload batch) const {
  auto body = to_json(batch);
  // The same reports would fail the same way next time, so this is a refusal and not a delay.
  if (!body) co_return sink_outcome(Outcome::Kind::Refused, std::move(body.error()));
  auto parsed = api_core::url::Url::parse(url_);
  if (!parsed) co_return sink_outcome(Outcome::Kind::Later, "Couldn't reach the report intake.");
  api_engine::transport::Outbound request;
  request.url = std::move(*parsed);
  request.method = "POST";
  request.headers.emplace_back("Content-Type", "application/json");
  request.body.assign(body->begin(), body->end());
  // The transport lives as long as the sink, which the caller holds across this wait.
  auto sending = transport_->send(std::move(request));
  auto answer = co_await std::move(sending);
  // No answer at all says nothing about the batch, so it is left for another try.
  if (!answer) co_return sink_outcome(Outcome::Kind::Later, "Couldn't reach the report intake.");
  co_return sink_outcome_of_status(answer->status);
}

// Answers Later, not Refused, so having no intake doesn't count against the reports.
api_runtime::Future<Outcome> NoIntake::send(ReportUpload) const {
  co_return sink_outcome(Outcome::Kind::Later, std::string(kNoIntake));
}

// Never returns null: a missing URL and one that doesn't parse both give a NoIntake.
std::shared_ptr<const ReportSink> sink_for(std::optional<std::string_view> url) {
  if (url) {
    // Only an absolute URL names an intake; any scheme is taken as it is.
    if (auto parsed = api_core::url::Url::parse(*url)) return std::make_shared<HttpSink>(std::string(*url));
  }
  return std::make_shared<NoIntake>();
}

std::shared_ptr<const ReportSink> intake_sink() {
  const char* value = std::getenv("QUENLADE_REPORT_URL");
  if (value == nullptr) return sink_for(std::nullopt);
  return sink_for(std::string_view(value));
}

// Fills batches greedily and keeps the order of the reports. With room for two per batch and small
// reports, five become 2, 2 and 1. No reports give no batches.
std::vector<ReportUpload> batches(const api_core::uuid::Uuid& installation,
                                  std::vector<Report> reports) {
  std::vector<ReportUpload> out;
  ReportUpload current{installation, {}};
  for (Report& report : reports) {
    current.reports.push_back(std::move(report));
    bool fits = current.reports.size() <= kBatchReports;
    if (fits) {
      // Measures the complete upload after each addition, so the wrapper, the installation id and
      // the commas count towards the limit.
      const auto text = to_json(current);
      fits = text && text->size() <= kBatchBytes;
    }
    if (fits) continue;
    // The newest report broke a limit, so it is taken back out, the batch before it is closed, and
    // it opens the next one. If it was alone there is nothing to close, and a report too large by
    // itself still goes out in a batch of its own.
    Report moved = std::move(current.reports.back());
    current.reports.pop_back();
    if (!current.reports.empty()) {
      out.push_back(std::move(current));
      current = ReportUpload{installation, {}};
    }
    current.reports.push_back(std::move(moved));
  }
  if (!current.reports.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace api_app::reporting::sink
