#pragma once
// Where queued reports go: a report intake that takes them in batches over HTTP, or, in a build
// without one, nowhere (they stay queued). A sink is shared and may be used from any task; it
// keeps no state between batches but its own connections.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/reporting/report.hpp"
#include "api_runtime/executor.hpp"

namespace api_engine::transport {
class Transport;
}

namespace api_app::reporting {

inline constexpr std::size_t kBatchReports = 20;
inline constexpr std::size_t kBatchBytes = 65536;

// One batch: the installation's id and its reports, in queue order.
struct ReportUpload {
  api_core::uuid::Uuid installation;
  std::vector<Report> reports;
  friend bool operator==(const ReportUpload&, const ReportUpload&) = default;
};

// {"installation":"...","reports":[...]} without white space; fails as a report does.
std::expected<std::string, std::string> to_json(const ReportUpload& upload);

}  // namespace api_app::reporting

namespace api_app::reporting::sink {

inline constexpr std::string_view kNoIntake =
    "This build has no report intake, so reports stay on this device.";

struct Outcome {
  // Delivered and Refused drop the batch's reports; Later keeps them and ends the pass.
  enum class Kind : std::uint8_t { Delivered, Refused, Later };
  Kind kind = Kind::Later;
  std::string message;  // empty for Delivered
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual api_runtime::Future<Outcome> send(ReportUpload batch) const = 0;
};

// Posts each batch as JSON. Connections are its own, never shared with the user's requests.
class HttpSink final : public ReportSink {
 public:
  explicit HttpSink(std::string url);
  const std::string& url() const { return url_; }
  api_runtime::Future<Outcome> send(ReportUpload batch) const override;

 private:
  std::string url_;
  std::shared_ptr<api_engine::transport::Transport> transport_;
};

class NoIntake final : public ReportSink {
 public:
  api_runtime::Future<Outcome> send(ReportUpload batch) const override;
};

// The intake named by QUENLADE_REPORT_URL when it parses as an absolute URL, else NoIntake.
std::shared_ptr<const ReportSink> intake_sink();
// The same for a value as read from the environment (none when unset).
std::shared_ptr<const ReportSink> sink_for(std::optional<std::string_view> url);

// Cuts the reports into batches of at most 20 reports and 65536 bytes each, keeping their order;
// a report too large to share a batch goes alone.
std::vector<ReportUpload> batches(const api_core::uuid::Uuid& installation,
                                  std::vector<Report> reports);

}  // namespace api_app::reporting::sink
