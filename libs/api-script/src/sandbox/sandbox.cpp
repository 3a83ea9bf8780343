#include "api_script/sandbox.hpp"

#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Promise.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <thread>

namespace api_script::sandbox {
namespace {

constexpr std::size_t kMaxJobs = 10000;
constexpr std::size_t kNativeStackQuota = 1024 * 1024;

struct RunState;

// Promise jobs are ours so that one run cannot queue work without end and nothing queued survives it.
class CappedJobQueue final : public JS::JobQueue {
 public:
  JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }
  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                         JS::HandleObject) override {
    jobs_.emplace_back(cx, job);
    return true;
  }
  void runJobs(JSContext* cx) override {
    std::size_t ran = 0;
    while (!jobs_.empty() && ran < kMaxJobs) {
      JS::RootedObject job(cx, jobs_.front());
      jobs_.pop_front();
      ++ran;
      JS::RootedValue rval(cx);
      if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &rval)) {
        if (!JS_IsExceptionPending(cx)) {  // uncatchable: the deadline or memory ended the run
          stopped = true;
          break;
        }
        JS_ClearPendingException(cx);
      }
    }
    jobs_.clear();
  }
  bool empty() const override { return jobs_.empty(); }
  void clear() { jobs_.clear(); }
  bool stopped = false;

 private:
  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override { return nullptr; }
  std::deque<JS::PersistentRootedObject> jobs_;
};

struct RunState {
  const Limits* limits = nullptr;
  std::vector<std::string> lines;
  std::vector<std::pair<JS::PersistentRootedObject*, std::string>> rejections;
  bool timed_out = false;
  std::chrono::steady_clock::time_point deadline{};
};

std::string exception_text(JSContext* cx, JS::HandleValue v);

struct ThreadEngine {
  JSContext* cx = nullptr;
  CappedJobQueue queue;
  RunState* state = nullptr;

  ThreadEngine() {
    static std::once_flag init;
    std::call_once(init, [] {
      if (!JS_Init()) std::abort();
      std::atexit(&ThreadEngine::shut_down);
    });
    cx = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (cx == nullptr) return;
    JS_SetNativeStackQuota(cx, kNativeStackQuota);
    JS::ContextOptionsRef(cx).setWasm(false);
    if (!JS::InitSelfHostedCode(cx)) {
      JS_DestroyContext(cx);
      cx = nullptr;
      return;
    }
    JS::SetJobQueue(cx, &queue);
    JS_AddInterruptCallback(cx, &ThreadEngine::on_interrupt);
    JS_SetContextPrivate(cx, this);
    JS::SetPromiseRejectionTrackerCallback(cx, &ThreadEngine::on_rejection, this);
  }
  ~ThreadEngine() {
    if (cx != nullptr) {
      queue.clear();
      JS_DestroyContext(cx);
    }
  }
  ThreadEngine(const ThreadEngine&) = delete;
  ThreadEngine& operator=(const ThreadEngine&) = delete;

  static void shut_down();

  static bool on_interrupt(JSContext* cx) {
    auto* self = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
    // A request left over from a finished run must not stop the next one.
    if (self->state == nullptr || self->state->limits->time.count() == 0) return true;
    if (std::chrono::steady_clock::now() < self->state->deadline) return true;
    self->state->timed_out = true;
    return false;
  }

  static void on_rejection(JSContext* cx, bool, JS::HandleObject promise,
                           JS::PromiseRejectionHandlingState how, void* data) {
    auto* self = static_cast<ThreadEngine*>(data);
    if (self->state == nullptr) return;
    auto& list = self->state->rejections;
    if (how == JS::PromiseRejectionHandlingState::Unhandled) {
      JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
      list.emplace_back(new JS::PersistentRootedObject(cx, promise), exception_text(cx, reason));
    } else {
      std::erase_if(list, [&](auto& entry) {
        if (*entry.first != promise) return false;
        delete entry.first;
        return true;
      });
    }
  }
};

thread_local ThreadEngine* current_engine = nullptr;

// Kept for the thread's life; the exiting thread's engine is torn down by shut_down, before the
// engine's own statics go.
ThreadEngine& engine() {
  if (current_engine == nullptr) current_engine = new ThreadEngine;
  return *current_engine;
}

void ThreadEngine::shut_down() {
  delete current_engine;
  current_engine = nullptr;
  JS_ShutDown();
}

std::string to_utf8(JSContext* cx, JS::HandleString s) {
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, s);
  if (!chars) {
    JS_ClearPendingException(cx);
    return {};
  }
  return chars.get();
}

std::optional<std::string> string_property(JSContext* cx, JS::HandleObject obj, const char* name) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, name, &v)) {
    JS_ClearPendingException(cx);
    return std::nullopt;
  }
  if (!v.isString()) return std::nullopt;
  JS::RootedString s(cx, v.toString());
  return to_utf8(cx, s);
}

std::string exception_text(JSContext* cx, JS::HandleValue v) {
  if (v.isUndefined()) return "the script failed";
  if (v.isObject()) {
    JS::RootedObject obj(cx, &v.toObject());
    if (auto message = string_property(cx, obj, "message")) {
      auto name = string_property(cx, obj, "name");
      return fmt::format("{}: {}", name ? *name : std::string("Error"), *message);
    }
  }
  if (v.isString()) {
    JS::RootedString s(cx, v.toString());
    return to_utf8(cx, s);
  }
  return "the script threw a value that is not an error";
}

bool console_log(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto* self = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
  args.rval().setUndefined();
  if (self->state == nullptr) return true;
  std::string line;
  for (unsigned i = 0; i < args.length(); ++i) {
    JS::RootedString s(cx, JS::ToString(cx, args[i]));
    if (s == nullptr) return false;
    if (i != 0) line += ' ';
    line += to_utf8(cx, s);
  }
  auto& st = *self->state;
  if (st.lines.size() >= st.limits->console_lines) return true;
  if (line.size() > st.limits->console_line_bytes) line.resize(st.limits->console_line_bytes);
  st.lines.push_back(std::move(line));
  return true;
}

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// Wakes the engine at the deadline; the engine then calls on_interrupt, which ends the run.
class DeadlineTimer {
 public:
  DeadlineTimer(JSContext* cx, std::chrono::steady_clock::time_point at)
      : thread_([this, cx, at] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_until(lock, at, [this] { return done_; })) JS_RequestInterruptCallback(cx);
        }) {}
  ~DeadlineTimer() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

Outcome run(std::string_view script, const Limits& limits) {
  while (!script.empty() && is_space(script.front())) script.remove_prefix(1);
  while (!script.empty() && is_space(script.back())) script.remove_suffix(1);
  Outcome out;
  if (script.empty()) return out;

  ThreadEngine& eng = engine();
  if (eng.cx == nullptr) {
    out.error = "could not start the script runtime: the engine context could not be created";
    return out;
  }
  JSContext* cx = eng.cx;
  bool uncatchable = false;
  RunState state;
  state.limits = &limits;
  JS_SetGCParameter(cx, JSGC_MAX_BYTES,
                    limits.memory == 0 ? 0xffffffffu
                                       : static_cast<std::uint32_t>(std::min<std::uint64_t>(limits.memory, 0xffffffffu)));
  {
    JS::RealmOptions options;
    options.creationOptions().setSharedMemoryAndAtomicsEnabled(false).setNewCompartmentAndZone();
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (global == nullptr) {
      JS_ClearPendingException(cx);
      out.error = "could not create the script context: the global object could not be created";
      return out;
    }
    JSAutoRealm realm(cx, global);
    eng.state = &state;
    bool ok = JS::InitRealmStandardClasses(cx);
    if (ok) {
      JS::RootedObject console(cx, JS_NewPlainObject(cx));
      ok = console != nullptr && JS_DefineFunction(cx, console, "log", console_log, 0, JSPROP_ENUMERATE) &&
           JS_DefineProperty(cx, global, "console", console, JSPROP_ENUMERATE);
    }
    if (!ok) {
      JS::RootedValue exc(cx);
      std::string why = JS_GetPendingException(cx, &exc) ? exception_text(cx, exc) : "the engine refused";
      JS_ClearPendingException(cx);
      out.error = "could not create the script context: " + why;
    } else {
      state.deadline = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.time);
      std::optional<DeadlineTimer> timer;
      if (limits.time.count() != 0) timer.emplace(cx, state.deadline);
      JS::CompileOptions opts(cx);
      opts.setFileAndLine("script", 1).setForceStrictMode();
      JS::SourceText<mozilla::Utf8Unit> source;
      JS::RootedValue rval(cx);
      if (!source.init(cx, script.data(), script.size(), JS::SourceOwnership::Borrowed) ||
          !JS::Evaluate(cx, opts, source, &rval)) {
        JS::RootedValue exc(cx);
        if (JS_GetPendingException(cx, &exc)) {
          out.error = exception_text(cx, exc);
        } else {
          uncatchable = true;  // the engine ends a run this way on the deadline and on out of memory
          out.error = "the script failed";
        }
        JS_ClearPendingException(cx);
        eng.queue.clear();
      } else {
        eng.queue.stopped = false;
        eng.queue.runJobs(cx);
        if (eng.queue.stopped) {
          uncatchable = true;
          out.error = "the script failed";
        } else if (!state.rejections.empty())
          out.error = "the script left a promise rejection unhandled: " + state.rejections.front().second;
      }
      timer.reset();
    }
    eng.state = nullptr;
    for (auto& entry : state.rejections) delete entry.first;
    state.rejections.clear();
    JS_ClearPendingException(cx);
  }
  if (out.error) {
    if (state.timed_out) {
      out.error = fmt::format("script exceeded its {}ms time limit",
                              std::chrono::duration_cast<std::chrono::milliseconds>(limits.time).count());
    } else if (limits.memory != 0 && (uncatchable || *out.error == "InternalError: out of memory" || *out.error == "out of memory" ||
                                      (*out.error == "the script threw a value that is not an error" &&
                                       JS_GetGCParameter(cx, JSGC_BYTES) >= limits.memory - limits.memory / 8))) {
      out.error = fmt::format("script exceeded its {} byte memory limit", limits.memory);
    }
  }
  JS_GC(cx);
  out.lines = std::move(state.lines);
  return out;
}

}  // namespace api_script::sandbox
