#pragma once
// Sends the requests scripts make with pm.sendRequest. One worker thread, "quenlade-script-send",
// with a runtime of its own, takes jobs from an unbounded first-in-first-out queue and sends them
// one at a time straight to the transport (no pipeline stages, no timeline), sharing the
// workspace's cookie jar. A caller blocks until its answer comes or its limit passes.
//
// A job carries its caller's deadline. A job whose caller gave up before the worker reached it is
// dropped unsent, and a started job is cut off one more limit past that deadline, so one hung
// server delays the queue behind it by at most twice the limit; a response that arrives within
// that time (its Set-Cookie included) still reaches the jar.
//
// Dropping the sender ends the worker: it finishes the job in hand, drops the rest unanswered and
// is joined.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api_core/http/message.hpp"
#include "api_core/http/response.hpp"
#include "api_engine/cookie.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/transport.hpp"
#include "api_script/sender.hpp"

namespace api_engine::script_send {

class ScriptSender final : public api_script::sender::SendRequest {
 public:
  // Uses the limits' time limit per request, raised to 50 ms when it is less.
  static std::shared_ptr<ScriptSender> spawn(std::shared_ptr<const transport::Transport> transport,
                                             pipeline::SharedCookieJar jar,
                                             const pipeline::ScriptLimits& limits);
  ~ScriptSender() override;
  ScriptSender(const ScriptSender&) = delete;
  ScriptSender& operator=(const ScriptSender&) = delete;

  std::expected<api_core::http::message::Response, std::string> send(
      const api_core::http::message::Request& request) override;

  std::chrono::nanoseconds limit() const { return limit_; }

  struct Job;

 private:
  ScriptSender(std::shared_ptr<const transport::Transport> transport, pipeline::SharedCookieJar jar,
               std::chrono::nanoseconds limit);
  void work();

  std::shared_ptr<const transport::Transport> transport_;
  pipeline::SharedCookieJar jar_;
  std::chrono::nanoseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  bool running_ = false;
  std::thread worker_;
};

}  // namespace api_engine::script_send
