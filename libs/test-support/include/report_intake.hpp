#pragma once
// The stand-in report intake (peers/report_intake.py, the standard library of /usr/bin/python3)
// on a free port of 127.0.0.1: it records every post and answers each with the next status of its
// script (200 when the script is used up). Stopped when the object goes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_servers.hpp"

namespace api_engine::loopback {

class ReportIntake {
 public:
  explicit ReportIntake(const TempDir& dir);

  bool running() const { return child_ != nullptr; }
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}/reports"
  std::string url() const;

  // The answers of the next posts, in order.
  void answer_with(const std::vector<unsigned>& statuses) const;
  // The recorded posts as the JSON text of [{"path", "content_type", "body"}], oldest first.
  std::string received() const;

 private:
  std::unique_ptr<Child> child_;
  std::uint16_t port_ = 0;
};

}  // namespace api_engine::loopback
