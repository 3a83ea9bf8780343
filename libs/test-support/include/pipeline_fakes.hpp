#pragma once
// Stand-ins for the pipeline's collaborators, for tests of the pipeline and of the stages that
// plug into it: a transport and a protocol sender that record exactly what they were handed and
// answer what the test tells them, a stage that logs when it runs and can fail or add secrets,
// and a secret source that counts its reads. All are safe to share across runtime threads.

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there. The
// report comes after the whole file is read, so it cannot be scoped to these fakes alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/http/response.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport.hpp"
#include "api_runtime/runtime.hpp"

namespace api_engine::testing {

using api_core::error::Error;
using api_core::http::message::Response;

// A 200 response with the given body bytes.
inline Response ok_response(std::string body = {}) {
  Response response;
  response.status = 200;
  response.status_text = "OK";
  response.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(body.begin(), body.end())};
  return response;
}

// Records every outbound request; answers from the queue given with `answer`, then with the
// fallback (a plain 200 unless `answer_always` changed it).
class FakeTransport final : public transport::Transport {
 public:
  using Answer = std::expected<Response, Error>;

  void answer(Answer next) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(next));
  }
  void answer_always(Answer fallback) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(fallback);
  }

  std::vector<transport::Outbound> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  boost::asio::awaitable<Answer> send(transport::Outbound outbound) const override {
    Answer reply = take(std::move(outbound));
    co_return reply;
  }

  std::string describe() const override { return "fake transport"; }

 private:
  Answer take(transport::Outbound outbound) const {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(outbound));
    if (queue_.empty()) return fallback_;
    Answer next = std::move(queue_.front());
    queue_.pop_front();
    return next;
  }

  mutable std::mutex mutex_;
  mutable std::vector<transport::Outbound> sent_;
  mutable std::deque<Answer> queue_;
  Answer fallback_ = ok_response();
};

// Records every protocol send with copies of its three arguments; answers like FakeTransport.
class FakeProtocolSend final : public pipeline::ProtocolSend {
 public:
  using Answer = std::expected<pipeline::ProtocolReply, Error>;

  struct Call {
    api_core::http::message::Request request;
    api_core::protocol::ProtocolRequest protocol;
    transport::ConnectionOptions options;
  };

  void answer(Answer next) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(next));
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  boost::asio::awaitable<Answer> send(const api_core::http::message::Request& request,
                                      api_core::protocol::ProtocolRequest protocol,
                                      transport::ConnectionOptions options) const override {
    Answer reply = take(Call{request, std::move(protocol), std::move(options)});
    co_return reply;
  }

  using Address = std::expected<std::optional<std::string>, Error>;

  // What `address` answers from now on; none until set.
  void names_address(Address next) {
    std::lock_guard lock(mutex_);
    address_ = std::move(next);
  }

  std::size_t address_asks() const {
    std::lock_guard lock(mutex_);
    return address_asks_;
  }

  boost::asio::awaitable<Address> address(const api_core::protocol::ProtocolRequest&,
                                          transport::ConnectionOptions) const override {
    Address named = [&] {
      std::lock_guard lock(mutex_);
      ++address_asks_;
      return address_;
    }();
    co_return named;
  }

 private:
  Answer take(Call call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (queue_.empty()) return pipeline::ProtocolReply{ok_response(), std::nullopt, std::nullopt};
    Answer next = std::move(queue_.front());
    queue_.pop_front();
    return next;
  }

  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
  mutable std::deque<Answer> queue_;
  Address address_{std::nullopt};
  mutable std::size_t address_asks_ = 0;
};

// The order in which fake stages ran, as "{name}.before" / "{name}.after".
class StageLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A stage that logs its runs and does what the test sets: add secrets, fail, or run a callback on
// the context. It acts in `before` when `request_side`, otherwise in `after`.
class FakeStage final : public pipeline::Stage {
 public:
  using Action = std::function<void(pipeline::Context&)>;

  FakeStage(std::string name, api_core::http::timeline::PhaseKind phase, bool request_side,
            std::shared_ptr<StageLog> log = nullptr)
      : name_(std::move(name)), phase_(phase), request_side_(request_side), log_(std::move(log)) {}

  FakeStage& adds_secrets(std::vector<std::string> secrets) {
    secrets_ = std::move(secrets);
    return *this;
  }
  FakeStage& fails_with(Error error) {
    failure_ = std::move(error);
    return *this;
  }
  FakeStage& does(Action action) {
    action_ = std::move(action);
    return *this;
  }

  std::string_view name() const override { return name_; }
  api_core::http::timeline::PhaseKind phase() const override { return phase_; }
  std::expected<void, Error> before(pipeline::Context& context) const override {
    if (!request_side_) return {};
    return act(context, ".before");
  }
  std::expected<void, Error> after(pipeline::Context& context) const override {
    if (request_side_) return {};
    return act(context, ".after");
  }

 private:
  std::expected<void, Error> act(pipeline::Context& context, std::string_view slot) const {
    if (log_) log_->add(name_ + std::string(slot));
    for (const auto& s : secrets_) context.add_secret(s);
    if (action_) action_(context);
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  std::string name_;
  api_core::http::timeline::PhaseKind phase_;
  bool request_side_;
  std::shared_ptr<StageLog> log_;
  std::vector<std::string> secrets_;
  std::optional<Error> failure_;
  Action action_;
};

// A secret source over fixed values that counts how often each key was asked for.
class CountingSecretSource final : public api_core::vars::store::SecretSource {
 public:
  void put(std::string key, std::string value) {
    std::lock_guard lock(mutex_);
    values_[std::move(key)] = std::move(value);
  }
  std::size_t reads(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = reads_.find(key);
    return it == reads_.end() ? 0 : it->second;
  }

  api_core::vars::store::SecretRead read_secret(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    ++reads_[std::string(key)];
    auto it = values_.find(key);
    if (it == values_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
  mutable std::map<std::string, std::size_t, std::less<>> reads_;
};

// Runs one send to completion from the test thread, with `recorder` as the caller's recorder
// when given (as the send command installs one).
inline std::expected<pipeline::Outcome, Error> run_send(
    const pipeline::Pipeline& pipeline, assemble::Assembled assembled,
    const api_core::vars::store::SecretSource& secrets, bool capture = false,
    std::shared_ptr<timeline::Recorder> recorder = nullptr) {
  api_runtime::Runtime runtime(2);
  auto body = pipeline.run(std::move(assembled), secrets, capture);
  auto joined = recorder ? runtime.block_on(std::move(body), timeline::CURRENT.bind(recorder))
                         : runtime.block_on(std::move(body));
  if (!joined) return std::unexpected(Error(api_core::error::Transport{"the send did not finish"}));
  return std::move(*joined);
}

// An assembled GET of `url` with no settings, scripts, authentication or assertions.
inline assemble::Assembled get(std::string url) {
  assemble::Assembled assembled;
  assembled.request.name = "request";
  assembled.request.url = std::move(url);
  assembled.request.method = api_core::http::method::Method::from("GET");
  return assembled;
}

}  // namespace api_engine::testing
