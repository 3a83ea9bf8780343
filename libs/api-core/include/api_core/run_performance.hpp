#pragma once
// The measured side of a performance run: the statistics of a set of samples, the count of one
// failure reason, the thresholds a run is judged against with their outcome, the statistics of
// one request and the report of a whole run.
//
// The report and its parts are written with camelCase members ("requestsPerSecond"), the
// thresholds with snake_case ones ("error_rate"); every record reads its object form (members
// in any order, others skipped) and its array form (members in the order below). Counts are
// unsigned integers; a figure that is not finite is written as null, and a null figure is
// refused on reading, except a bucket's percentiles, where null and absent both mean none.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/run_timeline.hpp"
#include "api_core/uuid.hpp"

namespace api_core::run {

// The statistics of one set of samples; all zero for an empty set. The error rate is a fraction
// from 0 to 1, the times are milliseconds.
struct LatencyStats {
  std::uint64_t count = 0;
  std::uint64_t errors = 0;
  double requests_per_second = 0;
  double error_rate = 0;
  double mean_ms = 0;
  double p50_ms = 0;
  double p90_ms = 0;
  double p95_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
  friend bool operator==(const LatencyStats&, const LatencyStats&) = default;
};

struct ErrorCount {
  std::string reason;
  std::uint64_t count = 0;
  friend bool operator==(const ErrorCount&, const ErrorCount&) = default;
};

// What a threshold judges, in the order of the words "p50" ... "requests_per_second".
enum class ThresholdMetric : std::uint8_t {
  p50,
  p90,
  p95,
  p99,
  max,
  mean,
  error_rate,
  requests_per_second,
};
std::span<const std::string_view> metric_words();
std::string_view word(ThresholdMetric metric);

// An error_rate value is a percentage; every other value is in the unit of its figure.
struct Threshold {
  ThresholdMetric metric{};
  double value = 0;
  friend bool operator==(const Threshold&, const Threshold&) = default;
};

struct ThresholdResult {
  Threshold threshold;
  double actual = 0;
  bool passed = false;
  friend bool operator==(const ThresholdResult&, const ThresholdResult&) = default;
};

struct RequestStats {
  uuid::Uuid request_id;
  std::string name;
  LatencyStats stats;
  std::vector<ThresholdResult> thresholds;
  friend bool operator==(const RequestStats&, const RequestStats&) = default;
};

struct Performance {
  std::uint64_t virtual_users = 0;
  std::uint64_t ramp_up_ms = 0;
  std::uint64_t duration_ms = 0;
  LatencyStats total;
  std::vector<RequestStats> requests;
  std::vector<TimelineBucket> timeline;
  std::vector<ThresholdResult> thresholds;
  std::vector<ErrorCount> errors;
  friend bool operator==(const Performance&, const Performance&) = default;
};

bool read_form(json::Reader& r, LatencyStats& out);
void write_form(json::Writer& w, const LatencyStats& v);
bool read_form(json::Reader& r, TimelineBucket& out);
void write_form(json::Writer& w, const TimelineBucket& v);
bool read_form(json::Reader& r, ErrorCount& out);
void write_form(json::Writer& w, const ErrorCount& v);
bool read_form(json::Reader& r, ThresholdMetric& out);
void write_form(json::Writer& w, ThresholdMetric v);
bool read_form(json::Reader& r, Threshold& out);
void write_form(json::Writer& w, const Threshold& v);
bool read_form(json::Reader& r, ThresholdResult& out);
void write_form(json::Writer& w, const ThresholdResult& v);
bool read_form(json::Reader& r, RequestStats& out);
void write_form(json::Writer& w, const RequestStats& v);
bool read_form(json::Reader& r, Performance& out);
void write_form(json::Writer& w, const Performance& v);

}  // namespace api_core::run
