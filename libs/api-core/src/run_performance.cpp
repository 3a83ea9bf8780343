/*
 * Gives load-test figures their JSON shape: latency statistics, timeline buckets, error counts,
 * thresholds and the performance record that gathers them. The unnamed namespace holds one lazily
 * built static table per type, and the public overloads below only choose a table and forward to
 * it. Record keys are camelCase, but the metric words are snake_case, so a single document mixes
 * both styles. The tables are not modified after they are built, and each serves reading and
 * writing alike.
 */
#include "api_core/run_performance.hpp"

#include "api_core/json/forms.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::run {
namespace {

const json::Record<LatencyStats>& latency_stats_form() {
  // Keys are spelled out rather than derived from the members: requests_per_second becomes
  // "requestsPerSecond" and p50_ms becomes "p50Ms". A new member stays out of the JSON until it
  // gets a line here.
  static const json::Record<LatencyStats> form(
      json::names::record::LatencyStats,
      {
          json::field<&LatencyStats::count>("count"),
          json::field<&LatencyStats::errors>("errors"),
          json::field<&LatencyStats::requests_per_second>("requestsPerSecond"),
          json::field<&LatencyStats::error_rate>("errorRate"),
          json::field<&LatencyStats::mean_ms>("meanMs"),
          json::field<&LatencyStats::p50_ms>("p50Ms"),
          json::field<&LatencyStats::p90_ms>("p90Ms"),
          json::field<&LatencyStats::p95_ms>("p95Ms"),
          json::field<&LatencyStats::p99_ms>("p99Ms"),
          json::field<&LatencyStats::max_ms>("maxMs"),
      });
  return form;
}

const json::Record<TimelineBucket>& timeline_bucket_form() {
  // Carries the same four percentile keys as the latency statistics but no mean, maximum or rates,
  // so a reader cannot treat a bucket as a full set of statistics.
  static const json::Record<TimelineBucket> form(
      json::names::record::TimelineBucket,
      {
          json::field<&TimelineBucket::at_seconds>("atSeconds"),
          json::field<&TimelineBucket::active_users>("activeUsers"),
          json::field<&TimelineBucket::requests>("requests"),
          json::field<&TimelineBucket::errors>("errors"),
          json::field<&TimelineBucket::p50_ms>("p50Ms"),
          json::field<&TimelineBucket::p90_ms>("p90Ms"),
          json::field<&TimelineBucket::p95_ms>("p95Ms"),
          json::field<&TimelineBucket::p99_ms>("p99Ms"),
      });
  return form;
}

const json::Record<ErrorCount>& error_count_form() {
  // The reason is an ordinary field, not an object key, so nothing at this level merges or refuses
  // two entries with the same reason.
  static const json::Record<ErrorCount> form(json::names::record::ErrorCount,
                                             {
                                                 json::field<&ErrorCount::reason>("reason"),
                                                 json::field<&ErrorCount::count>("count"),
                                             });
  return form;
}

const json::Words<ThresholdMetric>& metric_form() {
  // Position ties each word to its metric, so this order must follow the enum's. It is not the
  // order of the latency record, which lists the mean before the percentiles, while here "mean"
  // comes after "max". The words also differ from that record's keys: "error_rate" here,
  // "errorRate" there.
  static const json::Words<ThresholdMetric> words{
      "p50", "p90", "p95", "p99", "max", "mean", "error_rate", "requests_per_second"};
  return words;
}

const json::Record<Threshold>& threshold_form() {
  // The metric is written as one of the words above, so rewording one also changes stored
  // thresholds.
  static const json::Record<Threshold> form(json::names::record::Threshold,
                                            {
                                                json::field<&Threshold::metric>("metric"),
                                                json::field<&Threshold::value>("value"),
                                            });
  return form;
}

const json::Record<ThresholdResult>& threshold_result_form() {
  // The threshold is nested whole beside its outcome, so a result can be understood alone:
  // {"threshold": {"metric": "p95", "value": ...}, "actual": ..., "passed": ...}. The outcome is
  // carried as stored; nothing here recomputes `passed` from the other two.
  static const json::Record<ThresholdResult> form(
      json::names::record::ThresholdResult,
      {
          json::field<&ThresholdResult::threshold>("threshold"),
          json::field<&ThresholdResult::actual>("actual"),
          json::field<&ThresholdResult::passed>("passed"),
      });
  return form;
}

const json::Record<RequestStats>& request_stats_form() {
  // `thresholds` is the one field in these tables marked defaulted; the field of the same name in
  // the performance record is not, so the two do not follow the same rule.
  static const json::Record<RequestStats> form(
      json::names::record::RequestStats,
      {
          json::field<&RequestStats::request_id>("requestId"),
          json::field<&RequestStats::name>("name"),
          json::field<&RequestStats::stats>("stats"),
          json::field<&RequestStats::thresholds>("thresholds", json::defaulted),
      });
  return form;
}

const json::Record<Performance>& performance_form() {
  // The outermost record of this group. Its "thresholds" and "errors" keys also occur in other
  // records here, but each table is bound to its own type's members, so they do not clash.
  static const json::Record<Performance> form(
      json::names::record::Performance,
      {
          json::field<&Performance::virtual_users>("virtualUsers"),
          json::field<&Performance::ramp_up_ms>("rampUpMs"),
          json::field<&Performance::duration_ms>("durationMs"),
          json::field<&Performance::total>("total"),
          json::field<&Performance::requests>("requests"),
          json::field<&Performance::timeline>("timeline"),
          json::field<&Performance::thresholds>("thresholds"),
          json::field<&Performance::errors>("errors"),
      });
  return form;
}

}  // namespace

// Takes no argument, so it could not share a name with the status list's function in the same
// namespace; `word` can, because the enum type selects the overload.
std::span<const std::string_view> metric_words() { return metric_form().words(); }
std::string_view word(ThresholdMetric metric) { return metric_form().word(metric); }

// These overloads sit outside the unnamed namespace so that other source files can link to them,
// while the tables stay private to this one. A record type added above needs its own pair here to
// be reachable from elsewhere.
bool read_form(json::Reader& r, LatencyStats& out) { return latency_stats_form().read(r, out); }
void write_form(json::Writer& w, const LatencyStats& v) { latency_stats_form().write(w, v); }
bool read_form(json::Reader& r, TimelineBucket& out) { return timeline_bucket_form().read(r, out); }
void write_form(json::Writer& w, const TimelineBucket& v) { timeline_bucket_form().write(w, v); }
bool read_form(json::Reader& r, ErrorCount& out) { return error_count_form().read(r, out); }
void write_form(json::Writer& w, const ErrorCount& v) { error_count_form().write(w, v); }
// Enums go through a word list instead of a record, and are written by value, but the result is
// passed back in the same way.
bool read_form(json::Reader& r, ThresholdMetric& out) { return metric_form().read(r, out); }
void write_form(json::Writer& w, ThresholdMetric v) { metric_form().write(w, v); }
bool read_form(json::Reader& r, Threshold& out) { return threshold_form().read(r, out); }
void write_form(json::Writer& w, const Threshold& v) { threshold_form().write(w, v); }
bool read_form(json::Reader& r, ThresholdResult& out) {
  return threshold_result_form().read(r, out);
}
void write_form(json::Writer& w, const ThresholdResult& v) { threshold_result_form().write(w, v); }
bool read_form(json::Reader& r, RequestStats& out) { return request_stats_form().read(r, out); }
void write_form(json::Writer& w, const RequestStats& v) { request_stats_form().write(w, v); }
bool read_form(json::Reader& r, Performance& out) { return performance_form().read(r, out); }
void write_form(json::Writer& w, const Performance& v) { performance_form().write(w, v); }

}  // namespace api_core::run
