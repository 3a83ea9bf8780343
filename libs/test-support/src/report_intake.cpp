/*
 * Starts a Python server that takes in reports as a child process and steers it over the same
 * port: one control path sets the statuses it is to answer with, another returns what it has
 * received.
 */
#include "report_intake.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "org_server.hpp"
#include "python_servers.hpp"

namespace api_engine::loopback {

namespace {

// An answer without a blank line, such as the empty one after a failed connect, gives an empty
// body.
std::string intake_body(const std::string& answer) {
  const auto end_of_head = answer.find("\r\n\r\n");
  return end_of_head == std::string::npos ? std::string() : answer.substr(end_of_head + 4);
}

}  // namespace

ReportIntake::ReportIntake(const TempDir& dir) {
  const std::string script = read_file(QUENLADE_REPORT_INTAKE_SCRIPT);
  if (script.empty()) return;
  child_ = start_python(dir, "report_intake", script, port_);
}

std::string ReportIntake::url() const { return fmt::format("http://127.0.0.1:{}/reports", port_); }

// {503, 200} is sent as the JSON array [503,200]; a failed exchange goes unreported.
void ReportIntake::answer_with(const std::vector<unsigned>& statuses) const {
  (void)http_exchange(port_, "POST", "/_control/statuses", fmt::format("[{}]", fmt::join(statuses, ",")));
}

std::string ReportIntake::received() const {
  return intake_body(http_exchange(port_, "GET", "/_control/received"));
}

}  // namespace api_engine::loopback
