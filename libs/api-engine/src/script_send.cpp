/*
 * Lets a script send a request and block for the answer, while the asynchronous transport runs on
 * a worker thread of its own. A caller queues a job and waits on its future; the worker takes jobs
 * in order, drives one at a time to its end on a private runtime and fulfils the promise. The
 * queue and the running and stopping flags are shared between the threads and guarded by one
 * mutex, while the cookie jar has its own. Destroying the sender stops the worker and joins it.
 */
#include "api_engine/script_send.hpp"

#include <pthread.h>

#include <fmt/format.h>
#include <future>
#include <utility>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/time.hpp"
#include "api_core/url.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"

namespace api_engine::script_send {

using api_core::http::message::Request;
using api_core::http::message::Response;
using Answer = std::expected<Response, std::string>;
using SteadyTime = std::chrono::steady_clock::time_point;

// A job is shared through the queue and then held by the worker. If it is destroyed before `reply`
// is set, the waiting future wakes with a broken promise, which send() relies on.
struct ScriptSender::Job {
  Request request;
  // When the caller stops waiting.
  SteadyTime deadline;
  std::promise<Answer> reply;
};

namespace {

// Floor for the time limit, so that a zero or tiny script limit still leaves a request some time:
// 20ms becomes 50ms, 1.5s stays as it is.
constexpr auto kMinimumLimit = std::chrono::milliseconds(50);

std::string timed_out_text(std::chrono::nanoseconds limit) {
  return fmt::format("the request did not finish within {}ms",
                     std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
}

// The jar and the request are taken by value and so live in the coroutine's frame across the
// suspension. The transport is a reference, which holds because work() blocks until the coroutine
// is done and the sender owns the transport.
api_runtime::Future<Answer> script_request(const transport::Transport& transport, pipeline::SharedCookieJar jar,
                                           Request request) {
  namespace b = api_core::http::body;
  auto url = api_core::url::Url::parse(request.url);
  if (!url) co_return std::unexpected(fmt::format("{} is not a url: {}", request.url, url.error().message()));
  const auto now = api_core::time::OffsetDateTime::now_utc();
  if (jar) {
    std::optional<std::string> cookies;
    {
      // The jar is locked for the lookup and again for the update, not across the co_await, so
      // other sends can use it while this one waits for the network.
      std::lock_guard lock(jar->mutex);
      cookies = jar->jar.header_for(*url, now);
    }
    if (cookies) {
      // Cookies from the jar replace a Cookie header the script set; when the jar has none for
      // this URL, the script's header stays.
      request.headers.remove("Cookie");
      auto value = api_core::http::headers::HeaderValue::try_from(*cookies);
      if (!value) co_return std::unexpected(value.error().message());
      request.headers.set(api_core::http::headers::HeaderName::literal("Cookie"), std::move(*value));
    }
  }
  transport::Outbound outbound;
  outbound.url = *url;
  outbound.method = std::string(request.method.as_str());
  for (const auto& h : request.headers)
    outbound.headers.emplace_back(std::string(h.name.as_str()), std::string(h.value.as_byte_str()));
  const auto& body = static_cast<const b::Body::variant&>(request.body);
  if (const auto* bytes = std::get_if<b::Bytes>(&body)) {
    outbound.body = bytes->bytes;
  } else if (std::holds_alternative<b::Spool>(body)) {
    // Its preview is only the start of it.
    auto all = request.body.read_all();
    if (!all) co_return std::unexpected(all.error().message());
    outbound.body = std::move(*all);
  }
  auto response = co_await transport.send(std::move(outbound));
  if (!response) co_return std::unexpected(response.error().message());
  if (jar) {
    std::lock_guard lock(jar->mutex);
    for (const auto& h : response->headers)
      if (api_core::http::headers::names_match(h.name.as_str(), "set-cookie"))
        jar->jar.set_from_header(h.value.to_text(), *url, now);
  }
  co_return std::move(*response);
}

}  // namespace

ScriptSender::ScriptSender(std::shared_ptr<const transport::Transport> transport, pipeline::SharedCookieJar jar,
                           std::chrono::nanoseconds limit)
    : transport_(std::move(transport)), jar_(std::move(jar)), limit_(limit) {}

std::shared_ptr<ScriptSender> ScriptSender::spawn(std::shared_ptr<const transport::Transport> transport,
                                                  pipeline::SharedCookieJar jar,
                                                  const pipeline::ScriptLimits& limits) {
  std::chrono::nanoseconds limit =
      std::chrono::seconds(limits.time_limit.secs) + std::chrono::nanoseconds(limits.time_limit.nanos);
  if (limit <= kMinimumLimit) limit = kMinimumLimit;
  std::shared_ptr<ScriptSender> sender(new ScriptSender(std::move(transport), std::move(jar), limit));
  try {
    // Set before the thread starts, because work() may clear it at once when its runtime cannot be
    // made. Setting it afterwards could overwrite that.
    sender->running_ = true;
    sender->worker_ = std::thread([raw = sender.get()] { raw->work(); });
  } catch (const std::system_error&) {
    // Without a thread the sender is still returned; worker_ is not joinable, and send() answers
    // with an error instead of queueing.
    sender->running_ = false;
  }
  return sender;
}

ScriptSender::~ScriptSender() {
  {
    // The flag changes under the mutex so that the worker cannot miss the wake-up between testing
    // its condition and going to sleep. A request already in progress is finished before join()
    // returns.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ScriptSender::work() {
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), "quenlade-script");
  std::optional<api_runtime::Runtime> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::exception&) {
    std::lock_guard lock(mutex_);
    running_ = false;
    // Dropping the jobs breaks their promises, which wakes their callers now rather than at the
    // end of their limit.
    queue_.clear();
    return;
  }
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue, so jobs still waiting at shutdown are dropped and not sent.
      if (stopping_) {
        running_ = false;
        queue_.clear();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Its caller has given up already: nothing would read the answer.
    if (std::chrono::steady_clock::now() >= job->deadline) continue;
    const auto cut_off = job->deadline + limit_;
    auto result = runtime->block_on(
        api_runtime::deadline(cut_off, script_request(*transport_, jar_, std::move(job->request))));
    Answer answer = std::unexpected(timed_out_text(limit_));
    if (result && *result) answer = std::move(**result);
    job->reply.set_value(std::move(answer));
  }
}

Answer ScriptSender::send(const Request& request) {
  auto job = std::make_shared<Job>();
  job->request = request;
  // Counted from here, so time spent waiting in the queue uses up the limit as well.
  job->deadline = std::chrono::steady_clock::now() + limit_;
  std::future<Answer> reply = job->reply.get_future();
  {
    // The checks and the push share one lock. Otherwise the worker could stop and clear the queue
    // in between, leaving a job that nobody takes.
    std::lock_guard lock(mutex_);
    if (!worker_.joinable()) return std::unexpected("this runner cannot send a request from a script");
    if (!running_ || stopping_) return std::unexpected("the script send worker has stopped");
    queue_.push_back(job);
  }
  wake_.notify_one();
  // Gives up this side's reference, so that a job dropped by the worker is really destroyed and
  // breaks its promise. Holding on to it would keep the caller waiting for the whole limit.
  job.reset();
  if (reply.wait_until(std::chrono::steady_clock::now() + limit_) != std::future_status::ready)
    return std::unexpected(timed_out_text(limit_));
  try {
    return reply.get();
  } catch (const std::future_error&) {
    // The broken promise of a dropped job, reported in the same words as a timeout.
    return std::unexpected(timed_out_text(limit_));
  }
}

}  // namespace api_engine::script_send
