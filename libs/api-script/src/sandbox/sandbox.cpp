#include "api_script/sandbox.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <fmt/format.h>
#include <mutex>
#include <thread>
#include <utility>

#include <malloc.h>

#include <js/MemoryCallbacks.h>
#include <js/MemoryMetrics.h>
#include <js/experimental/JSStencil.h>
#include <unordered_map>

#include "../engine.hpp"

namespace api_script::sandbox {
namespace {

using engine::exception_text;

constexpr std::size_t kMaxJobs = 10000;
// A script that ran for less than this cannot have written enough memory to reach a limit worth
// having (what it allocated and never wrote takes no pages yet), so it is not measured at its end.
// Its time is counted from its own start: what the host sets up before it (the global, the
// preludes, `pm`) writes the same small amount in every run.
constexpr std::chrono::microseconds kMeasureAfter{500};
constexpr std::size_t kNativeStackQuota = 1024 * 1024;
// The zones of ended runs are collected together once this many runs have ended, or once what
// they left (their heap, and what they held when last measured) passes this many bytes.
constexpr unsigned kRunsPerCollection = 32;
constexpr std::uint64_t kGarbageBudget = 8 * 1024 * 1024;
// Calls or loop iterations of one function before it leaves the interpreter.
constexpr std::uint32_t kJitWarmUp = 2000;

using StopFlags = std::vector<std::shared_ptr<const std::atomic<bool>>>;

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

// Wakes the engine when the armed run reaches its deadline or one of its stop flags is raised; the
// engine then calls on_interrupt, which decides. One per engine, made with it: starting a thread
// per run cost more than most runs.
class Watchdog {
 public:
  // How often a run with stop flags is looked at; a raised flag takes effect within this.
  static constexpr std::chrono::milliseconds kFlagPoll{5};
  // How often a run with a memory limit is asked to measure itself: memory the engine holds
  // outside its heap (array elements above all) does not always make it collect.
  static constexpr std::chrono::milliseconds kMeasurePoll{10};

  Watchdog(JSContext* cx, std::atomic<bool>& measure_due)
      : cx_(cx), measure_due_(measure_due), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // `deadline` none: no time limit. The flags must outlive the run (until disarm).
  //
  // The watcher is woken only when it would otherwise look too late: most runs are far shorter
  // than its polls, and waking it for each cost a thread switch per run. A watcher that wakes
  // for an earlier run sees the new one and waits for it.
  void arm(std::optional<std::chrono::steady_clock::time_point> deadline, const StopFlags* flags, bool measure) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      deadline_ = deadline;
      flags_ = flags != nullptr && !flags->empty() ? flags : nullptr;
      measure_ = measure;
      next_measure_ = now + kMeasurePoll;
      armed_ = deadline_.has_value() || flags_ != nullptr || measure_;
      ++generation_;
      wake = armed_ && first_look(now) < sleeping_until_;
    }
    if (wake) cv_.notify_all();
  }
  // After this returns the watchdog no longer reads the run's flags. A request it made just
  // before is harmless: on_interrupt judges by the run then attached.
  void disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
    flags_ = nullptr;
    ++generation_;
  }

 private:
  // When the armed run must next be looked at.
  std::chrono::steady_clock::time_point first_look(std::chrono::steady_clock::time_point now) const {
    auto wake = deadline_.value_or(std::chrono::steady_clock::time_point::max());
    if (flags_ != nullptr) wake = std::min(wake, now + kFlagPoll);
    if (measure_) wake = std::min(wake, next_measure_);
    return wake;
  }

  void watch() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
      if (!armed_) {
        sleeping_until_ = std::chrono::steady_clock::time_point::max();
        cv_.wait(lock);
        continue;
      }
      const auto generation = generation_;
      const auto wake = first_look(std::chrono::steady_clock::now());
      sleeping_until_ = wake;
      cv_.wait_until(lock, wake);
      if (ending_ || !armed_ || generation != generation_) continue;
      const auto now = std::chrono::steady_clock::now();
      const bool late = deadline_ && now >= *deadline_;
      bool raised = false;
      if (flags_ != nullptr)
        for (const auto& flag : *flags_) raised = raised || flag->load();
      if (late || raised) {
        JS_RequestInterruptCallback(cx_);
        armed_ = false;  // once is enough: the run ends at the next check
      } else if (measure_ && now >= next_measure_) {
        measure_due_.store(true);
        JS_RequestInterruptCallback(cx_);
        next_measure_ = now + kMeasurePoll;
      }
    }
  }

  JSContext* cx_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ending_ = false;
  bool armed_ = false;
  std::uint64_t generation_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  const StopFlags* flags_ = nullptr;
  bool measure_ = false;
  std::chrono::steady_clock::time_point next_measure_{};
  // When the watcher's current wait ends by itself (max: it waits to be woken).
  std::chrono::steady_clock::time_point sleeping_until_ = std::chrono::steady_clock::time_point::max();
  std::atomic<bool>& measure_due_;
  std::thread thread_;
};

struct RunState {
  const Limits* limits = nullptr;
  const StopFlags* stops = nullptr;
  std::vector<std::pair<JS::PersistentRootedObject*, std::string>> rejections;
  bool timed_out = false;
  bool stopped = false;
  // The run's own memory (its heap cells and what they hold outside the heap) reached the limit.
  bool out_of_memory = false;
  // The engine reported an allocation it could not make; it counts only when the run then failed.
  bool oom_reported = false;
  // A collection finished since the run's memory was last measured.
  bool measure = false;
  // The run's memory when it was last measured.
  std::uint64_t measured = 0;
  // Heap bytes that earlier runs left for the next collection when this one began.
  std::uint64_t garbage = 0;
  // Asked for by the watchdog; taken no sooner than this, so measuring a large heap does not
  // become most of the run's work.
  std::chrono::steady_clock::time_point next_polled_measure{};
  std::chrono::steady_clock::time_point deadline{};
};

// The engine allocates with the C library's allocator here; its own size query answers 0 when it
// is built without its allocator, as Debian's is.
std::size_t block_size(const void* block) { return malloc_usable_size(const_cast<void*>(block)); }

// What a run holds: every cell of its zone and the memory outside the heap that the cells own
// (string characters, array elements, buffer contents), which the heap limit alone does not see.
// Walks the zone, so it is taken after a collection the engine made, when asked for by the
// watchdog, and once at the end of a run that lasted long enough to matter.
std::uint64_t run_memory(JSContext* cx) {
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  if (global == nullptr) return 0;
  JS::TabSizes sizes;
  if (!JS::AddSizeOfTab(cx, global, &block_size, nullptr, &sizes)) return 0;
  return sizes.objects_ + sizes.strings_ + sizes.private_ + sizes.other_;
}

// Measures when a collection has happened since the last look; true when the run is over its limit.
bool over_memory(JSContext* cx, RunState& state) {
  if (!state.measure || state.limits->memory == 0) return state.out_of_memory;
  state.measure = false;
  state.measured = run_memory(cx);
  if (state.measured >= state.limits->memory) state.out_of_memory = true;
  return state.out_of_memory;
}

// Collects the run's zone and measures it. The walk sees only cells outside the young
// generation, and a young array can hold any amount of elements while the script allocates no
// other cell: collecting moves it out (and drops the garbage, so only live memory counts).
bool collect_and_measure(JSContext* cx, RunState& state) {
  if (state.limits->memory == 0) return state.out_of_memory;
  if (JSObject* global = JS::CurrentGlobalOrNull(cx)) {
    JS::PrepareZoneForGC(cx, JS::GetObjectZone(global));
    JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);
  }
  state.measure = true;
  return over_memory(cx, state);
}

// The engine collects when a zone's memory outside the heap grows past a threshold of this many
// MB (its own default is far above a script's limit); a collection is when a run is measured. So
// the threshold follows the limit, and outside memory is looked at well before it passes it.
std::uint32_t malloc_threshold_mb(std::uint64_t memory, std::uint32_t engine_default) {
  if (memory == 0) return engine_default;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(memory / 4 / (1024 * 1024), 1, engine_default));
}

// The constructors that make buffer contents, which live outside the heap.
constexpr std::array<const char*, 12> kBufferMakers = {
    "ArrayBuffer", "Int8Array",    "Uint8Array",   "Uint8ClampedArray", "Int16Array",    "Uint16Array",
    "Int32Array",  "Uint32Array",  "Float32Array", "Float64Array",      "BigInt64Array", "BigUint64Array"};

struct ThreadEngine {
  JSContext* cx = nullptr;
  CappedJobQueue queue;
  RunState* state = nullptr;
  std::optional<Watchdog> watchdog;
  // The host's own scripts, parsed once per engine and instantiated into each run's realm. Keyed
  // by the address of their text, which is a constant.
  std::unordered_map<const char*, RefPtr<JS::Stencil>> preludes;
  // The names of the buffer-making constructors (kBufferMakers), pinned for the engine's life.
  std::array<jsid, kBufferMakers.size()> buffer_makers{};
  std::uint32_t default_malloc_threshold = 0;
  // The heap's bytes when the last collection ended, the runs since, and what those runs held
  // when they were last measured (their memory outside the heap shows in no counter).
  std::uint64_t heap_after_collection = 0;
  unsigned runs_since_collection = 0;
  std::uint64_t measured_since_collection = 0;
  // Raised by the watchdog when the running script is due to be measured.
  std::atomic<bool> measure_due{false};

  // Heap bytes held by the globals of runs that ended since the last collection.
  std::uint64_t garbage() const {
    const std::uint64_t bytes = JS_GetGCParameter(cx, JSGC_BYTES);
    return bytes > heap_after_collection ? bytes - heap_after_collection : 0;
  }

  // Bounds the next run's heap and sets when its outside memory makes the engine collect. The
  // bound is the limit over the heap as a collection would leave it: what earlier runs left is
  // not the new run's.
  void set_memory_limit(std::uint64_t memory, std::uint64_t garbage) const {
    JS_SetGCParameter(cx, JSGC_MAX_BYTES,
                      memory == 0 ? 0xffffffffu
                                  : static_cast<std::uint32_t>(std::min<std::uint64_t>(memory + garbage, 0xffffffffu)));
    JS_SetGCParameter(cx, JSGC_MALLOC_THRESHOLD_BASE, malloc_threshold_mb(memory, default_malloc_threshold));
  }

  // After a run, once its global is gone. Each run has a zone of its own that nothing reaches
  // once the run ends, so nothing of it can reach the next run whether it is collected or not:
  // collecting is only about giving its memory back. A full collection cost about a third of a
  // short run (most of it waking the engine's helper threads), so the dead zones are left to
  // gather and collected together, and at once only after a run that may hold a lot.
  // `took`: how long the run's own code ran. `failed`: the run ended at a limit, or the engine
  // ended it without an exception; such a run is collected at once, so the next one starts clean.
  void after_run(const RunState& state, std::chrono::steady_clock::duration took, bool failed) {
    const bool ended_by_limit =
        failed || state.timed_out || state.stopped || state.out_of_memory || state.oom_reported;
    // A run without a limit is never measured: it is known to be small only when it was short
    // (see kMeasureAfter).
    const bool may_be_large = state.limits->memory == 0 && took >= kMeasureAfter;
    measured_since_collection += state.measured;
    if (!ended_by_limit && !may_be_large && ++runs_since_collection < kRunsPerCollection &&
        garbage() + measured_since_collection < kGarbageBudget)
      return;
    JS_GC(cx);
    heap_after_collection = JS_GetGCParameter(cx, JSGC_BYTES);
    runs_since_collection = 0;
    measured_since_collection = 0;
  }

  ThreadEngine() {
    static std::once_flag init;
    std::call_once(init, [] {
      if (!JS_Init()) std::abort();
      std::atexit(&ThreadEngine::shut_down);
    });
    cx = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (cx == nullptr) return;
    {
      std::lock_guard lock(lifetimes().mutex);
      ++lifetimes().live;
    }
    JS_SetNativeStackQuota(cx, kNativeStackQuota);
    JS::ContextOptionsRef(cx).setWasm(false);
    // Most scripts here are short and run once: compiling them to machine code costs far more
    // than it saves, and every piece of generated code means page-protection changes the whole
    // process pays for. So code stays in the interpreter until it is really hot (a loop of a
    // heavy script), and only then moves up the tiers. Regular expressions stay interpreted.
    JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_INTERPRETER_WARMUP_TRIGGER, kJitWarmUp);
    JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_WARMUP_TRIGGER, 2 * kJitWarmUp);
    JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_ION_NORMAL_WARMUP_TRIGGER, 4 * kJitWarmUp);
    JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_NATIVE_REGEXP_ENABLE, 0);
    if (!JS::InitSelfHostedCode(cx)) {
      JS_DestroyContext(cx);
      cx = nullptr;
      return;
    }
    JS::SetJobQueue(cx, &queue);
    JS_AddInterruptCallback(cx, &ThreadEngine::on_interrupt);
    JS_SetContextPrivate(cx, this);
    JS::SetPromiseRejectionTrackerCallback(cx, &ThreadEngine::on_rejection, this);
    JS_SetGCCallback(cx, &ThreadEngine::on_gc, this);
    JS::SetOutOfMemoryCallback(cx, &ThreadEngine::on_out_of_memory, this);
    default_malloc_threshold = JS_GetGCParameter(cx, JSGC_MALLOC_THRESHOLD_BASE);
    heap_after_collection = JS_GetGCParameter(cx, JSGC_BYTES);
    for (std::size_t i = 0; i < kBufferMakers.size(); ++i) {
      JSString* name = JS_AtomizeAndPinString(cx, kBufferMakers[i]);
      if (name == nullptr) std::abort();  // only when the engine cannot allocate a few bytes at start
      buffer_makers[i] = JS::PropertyKey::fromPinnedString(name);
    }
    watchdog.emplace(cx, measure_due);
  }
  ~ThreadEngine() {
    if (cx == nullptr) return;
    watchdog.reset();
    preludes.clear();
    std::lock_guard lock(lifetimes().mutex);
    queue.clear();
    JS_DestroyContext(cx);
    // A thread that ends after the process began its exit (a pool still running then) is the
    // last to hold a context: the engine is shut down after it, never under it.
    if (--lifetimes().live == 0 && lifetimes().shut) JS_ShutDown();
  }

  // The engines alive on every thread, and whether the process has begun its exit. The engine is
  // shut down only when no thread still holds a context.
  struct Lifetimes {
    std::mutex mutex;
    std::size_t live = 0;
    bool shut = false;
  };
  static Lifetimes& lifetimes() {
    static Lifetimes* all = new Lifetimes;  // never destroyed: threads may end after the statics
    return *all;
  }
  ThreadEngine(const ThreadEngine&) = delete;
  ThreadEngine& operator=(const ThreadEngine&) = delete;

  static void shut_down();

  static bool on_interrupt(JSContext* cx) {
    auto* self = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
    // A request left over from a finished run must not stop the next one.
    RunState* state = self->state;
    if (state == nullptr) return true;
    if (self->measure_due.exchange(false) && state->limits->memory != 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= state->next_polled_measure) {
        const bool over = collect_and_measure(cx, *state);
        const auto took = std::chrono::steady_clock::now() - now;
        state->next_polled_measure = std::chrono::steady_clock::now() + 9 * took;
        if (over) return false;
      }
    }
    if (over_memory(cx, *state)) return false;
    if (state->stops != nullptr) {
      for (const auto& flag : *state->stops) {
        if (flag->load()) {
          state->stopped = true;
          return false;
        }
      }
    }
    if (state->limits->time.count() == 0 || std::chrono::steady_clock::now() < state->deadline) return true;
    state->timed_out = true;
    return false;
  }

  // A collection cannot measure the run itself (the heap may not be walked inside one): it asks
  // for the interrupt, which measures at the next point where the run can be ended.
  static void on_gc(JSContext* cx, JSGCStatus status, JS::GCReason, void* data) {
    auto* self = static_cast<ThreadEngine*>(data);
    if (status != JSGC_END || self->state == nullptr || self->state->limits->memory == 0) return;
    self->state->measure = true;
    JS_RequestInterruptCallback(cx);
  }

  static void on_out_of_memory(JSContext*, void* data) {
    auto* self = static_cast<ThreadEngine*>(data);
    if (self->state != nullptr) self->state->oom_reported = true;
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

// Kept for the thread's life and torn down when the thread ends; the main thread's engine goes
// with shut_down, before the engine's own statics.
struct EngineOwner {
  ~EngineOwner() {
    delete current_engine;
    current_engine = nullptr;
  }
};
thread_local EngineOwner engine_owner;

ThreadEngine& engine() {
  if (current_engine == nullptr) {
    (void)&engine_owner;  // make sure the thread's owner exists and will run
    current_engine = new ThreadEngine;
  }
  return *current_engine;
}

void ThreadEngine::shut_down() {
  delete current_engine;
  current_engine = nullptr;
  std::lock_guard lock(lifetimes().mutex);
  lifetimes().shut = true;
  if (lifetimes().live == 0) JS_ShutDown();
}

// Two of the global's slots kept for the embedder: the run's buffer cap (a function, or undefined
// without a memory limit) and the kBufferMakers already capped (one bit each).
constexpr std::uint32_t kCapSlot = 0;
constexpr std::uint32_t kCappedSlot = 1;
static_assert(kCappedSlot < JSCLASS_GLOBAL_APPLICATION_SLOTS);
constexpr std::int32_t kAllCapped = (1 << kBufferMakers.size()) - 1;

// Caps every buffer-making constructor that is on the global and not capped yet. The cap is
// script, and its own lookups may resolve more standard classes (and come back here): each name
// is marked before its cap runs, and the list is walked again until a walk caps nothing.
bool cap_buffer_makers(JSContext* cx, JS::HandleObject global) {
  JS::RootedValue cap(cx, JS::GetReservedSlot(global, kCapSlot));
  if (!cap.isObject()) return true;
  const auto& names = engine().buffer_makers;
  for (bool again = true; again;) {
    again = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::int32_t capped = JS::GetReservedSlot(global, kCappedSlot).toInt32();
      if (capped == kAllCapped) return true;
      if ((capped & (1 << i)) != 0) continue;
      JS::RootedId id(cx, names[i]);
      bool present = false;
      if (!JS_AlreadyHasOwnPropertyById(cx, global, id, &present)) return false;
      if (!present) continue;
      JS::SetReservedSlot(global, kCappedSlot, JS::Int32Value(capped | (1 << i)));
      JS::RootedValueArray<4> argv(cx);
      argv[0].setString(id.toString());
      if (!JS_GetPropertyById(cx, global, id, argv[1])) return false;
      // A typed array makes its buffer with the engine's own ArrayBuffer, which may put that
      // constructor on the global without asking the resolve hook: making it here, with the
      // first buffer maker a script touches, lets the next walk cap it too.
      JS::RootedObject array_buffer(cx);
      if (!JS_GetClassObject(cx, JSProto_ArrayBuffer, &array_buffer)) return false;
      argv[2].setObject(*array_buffer);
      // The engine's own Proxy, whatever the script has made of the global's.
      JS::RootedObject proxy(cx);
      if (!JS_GetClassObject(cx, JSProto_Proxy, &proxy)) return false;
      argv[3].setObject(*proxy);
      JS::RootedValue rval(cx);
      if (!JS::Call(cx, JS::UndefinedHandleValue, cap, argv, &rval)) return false;
      again = true;
    }
  }
  return true;
}

// The standard classes as the engine resolves them, and the buffer cap laid over a buffer maker
// the moment it first appears: most scripts never touch one, and wrapping all of them in every
// run was a good part of a short run's cost.
bool resolve_global(JSContext* cx, JS::HandleObject global, JS::HandleId id, bool* resolved) {
  if (!JS_ResolveStandardClass(cx, global, id, resolved)) return false;
  return !*resolved || cap_buffer_makers(cx, global);
}

const JSClassOps kGlobalOps = {nullptr,          nullptr, nullptr, JS_NewEnumerateStandardClasses, &resolve_global,
                               JS_MayResolveStandardClass, nullptr, nullptr, nullptr, JS_GlobalObjectTraceHook};
const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &kGlobalOps, nullptr, nullptr, nullptr};

// Unicode white space at the ends of a UTF-8 text: the ASCII spaces, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, and the byte order mark the engine
// also skips.
std::size_t space_length_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (left >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (left >= 3 && c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (left >= 3 && c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (left >= 3 && c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (left >= 3 && c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  if (left >= 3 && c == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 3;
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  for (std::size_t n; !s.empty() && (n = space_length_at(s, 0)) != 0;) s.remove_prefix(n);
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (space_length_at(s, start) != s.size() - start) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Limits that the engine's built-ins do not keep by themselves, set up in each run's global.
//
// Buffer contents live outside the heap, and the run is measured only between its steps, so a
// script could otherwise take a gigabyte in one call. Each buffer-making constructor refuses, with
// the engine's own out-of-memory error, a single allocation above the limit. The prelude gives the
// function that caps one constructor; the global's resolve hook calls it when the constructor
// first appears, with the engine's own ArrayBuffer (whose isView it keeps from then on) and
// Proxy: by then the script may have replaced what the global holds.
//
// The engine's JSON parser never looks at the interrupt, so one call outlived the deadline by
// seconds. JSON.parse goes to the host's parser, which does, and to the engine's only for a text
// that one does not take (so the engine still names every fault) or with a reviver. Each
// character of a text costs at least a byte, so a text longer than the limit is refused unread.
constexpr std::string_view kLimits = R"JS((function (limit, checkedParse) {
  'use strict';
  const define = Object.defineProperty;
  const parse = JSON.parse;
  const checked = {parse(text, reviver) {
    const source = typeof text === 'string' || typeof text === 'symbol' ? text : String(text);
    if (typeof source !== 'string') return parse(source, reviver);
    if (source.length > limit) throw new InternalError('out of memory');
    // With a reviver, the engine's parser: the reviver's own calls give the interrupt its chance.
    const value = typeof reviver === 'function' ? undefined : checkedParse(source);
    return value === undefined ? parse(source, reviver) : value;
  }}.parse;
  define(JSON, 'parse', {value: checked, writable: true, configurable: true, enumerable: false});
  if (limit === 1 / 0) return undefined;  // not Infinity, which would make the Number class in every run
  let isView;
  return (name, target, arrayBuffer, Proxy) => {
    if (isView === undefined) isView = arrayBuffer.isView;
    if (typeof target !== 'function') return;
    const per = name === 'ArrayBuffer' ? 1 : target.BYTES_PER_ELEMENT;
    const bytes = (first) => {
      if (typeof first === 'number' || typeof first === 'bigint' || typeof first === 'string') return Number(first) * per;
      if (first !== null && typeof first === 'object' && !(first instanceof ArrayBuffer) && !isView(first)) {
        try { return Number(first.length) * per; } catch (e) { return 0; }
      }
      if (isView(first)) return first.length * per;
      return 0;
    };
    const capped = new Proxy(target, {
      construct(t, args, newTarget) {
        if (bytes(args[0]) > limit) throw new InternalError('out of memory');
        return Reflect.construct(t, args, newTarget === capped ? t : newTarget);
      },
    });
    define(globalThis, name, {value: capped, writable: true, configurable: true, enumerable: false});
  };
}))JS";

bool install_limits(JSContext* cx, std::uint64_t memory) {
  JS::RootedValue install(cx);
  if (!engine::evaluate_prelude(cx, kLimits, "limits", &install)) return false;
  JSFunction* parse = JS_NewFunction(cx, &engine::checked_json_parse, 1, 0, "parse");
  if (parse == nullptr) return false;
  JS::RootedValueArray<2> argv(cx);
  argv[0].setNumber(memory == 0 ? std::numeric_limits<double>::infinity() : static_cast<double>(memory));
  argv[1].setObject(*JS_GetFunctionObject(parse));
  JS::RootedValue cap(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, install, argv, &cap)) return false;
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  JS::SetReservedSlot(global, kCappedSlot, JS::Int32Value(0));
  JS::SetReservedSlot(global, kCapSlot, cap);
  return cap_buffer_makers(cx, global);  // any the prelude itself brought in
}

std::string pending_text(JSContext* cx, const char* fallback) {
  JS::RootedValue exc(cx);
  std::string why = JS_GetPendingException(cx, &exc) ? exception_text(cx, exc) : fallback;
  JS_ClearPendingException(cx);
  return why;
}

}  // namespace

Outcome run(std::string_view script, context::ScriptContext& context) {
  script = trim_unicode(script);
  Outcome out;
  if (script.empty()) return out;

  ThreadEngine& eng = engine();
  if (eng.cx == nullptr) {
    out.error = "could not start the script runtime: the engine context could not be created";
    return out;
  }
  JSContext* cx = eng.cx;
  // The context is the run's while it runs; the caller's variable holds a default one meanwhile.
  context::ScriptContext hosted = std::exchange(context, context::ScriptContext{});
  const Limits limits = hosted.limits;
  // Until the script starts, nothing of its own has run.
  auto script_started = std::chrono::steady_clock::time_point::max();
  const auto script_time = [&] {
    const auto now = std::chrono::steady_clock::now();
    return now > script_started ? now - script_started : std::chrono::steady_clock::duration::zero();
  };
  bool uncatchable = false;
  RunState state;
  state.limits = &limits;
  state.garbage = eng.garbage();
  eng.set_memory_limit(limits.memory, state.garbage);
  engine::Host host{&hosted, false};
  // What the script hands to the host counts against its limit as its own memory does.
  hosted.handed = 0;
  const std::uint64_t held_before = limits.memory != 0 ? hosted.held_bytes() : 0;
  {
    JS::RealmOptions options;
    options.creationOptions().setSharedMemoryAndAtomicsEnabled(false).setNewCompartmentAndZone();
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (global == nullptr) {
      out.error = "could not create the script context: " + pending_text(cx, "the global object could not be created");
      context = std::move(hosted);
      return out;
    }
    JSAutoRealm realm(cx, global);
    eng.state = &state;
    engine::attached_host() = &host;
    state.deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.time);
 state.stops = &hosted.stop;
    eng.watchdog->arm(limits.time.count() != 0 ? std::optional(state.deadline) : std::nullopt, &hosted.stop,
                      limits.memory != 0);
    (void)engine::take_stopped();
    // The standard classes are left to the global's resolve hook: most scripts touch a handful,
    // and making all of them eagerly was a good part of a run's cost.
    if (!install_limits(cx, limits.memory)) {
      out.error = "could not create the script context: " + pending_text(cx, "the engine refused");
      uncatchable = !out.error;
    } else if (auto failed = bindings::install(cx, global)) {
      out.error = std::move(*failed);
    } else {
      JS::CompileOptions opts(cx);
      opts.setFileAndLine("script", 1).setForceStrictMode();
      JS::SourceText<mozilla::Utf8Unit> source;
      JS::RootedValue rval(cx);
      script_started = std::chrono::steady_clock::now();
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
        } else if (!state.rejections.empty()) {
          out.error = "the script left a promise rejection unhandled: " + state.rejections.front().second;
        } else if (limits.memory != 0 && script_time() >= kMeasureAfter) {
          // A script can end right after a big allocation, before the watchdog asked for a
          // measure.
          if (collect_and_measure(cx, state)) out.error = "the script failed";
        }
      }
    }
    eng.watchdog->disarm();
    engine::attached_host() = nullptr;
    eng.state = nullptr;
    eng.queue.clear();
    for (auto& entry : state.rejections) delete entry.first;
    state.rejections.clear();
    JS_ClearPendingException(cx);
  }
  if (!out.error && limits.memory != 0) {
    // Console lines and test results are looked at once, at the end: what the run left with
    // the host, beyond what it was given, must fit in the limit too.
    const std::uint64_t held = hosted.held_bytes();
    if (held > held_before && held - held_before > limits.memory) {
      uncatchable = true;
      out.error = "the script failed";
    }
  }
  bool over_memory_limit = false;
  if (out.error) {
    const std::uint64_t heap = JS_GetGCParameter(cx, JSGC_BYTES);
    const std::uint64_t run_heap = heap > state.garbage ? heap - state.garbage : 0;
    if (state.stopped) {
      out.error = "the script was stopped";
    } else if (state.timed_out) {
      out.error = fmt::format("script exceeded its {}ms time limit",
                              std::chrono::duration_cast<std::chrono::milliseconds>(limits.time).count());
    } else if (limits.memory != 0 && (uncatchable || state.out_of_memory || state.oom_reported ||
                                      *out.error == "InternalError: out of memory" || *out.error == "out of memory" ||
                                      (*out.error == "the script threw a value that is not an error" &&
                                       run_heap >= limits.memory - limits.memory / 8))) {
      out.error = fmt::format("script exceeded its {} byte memory limit", limits.memory);
      over_memory_limit = true;
    }
  }
  eng.after_run(state, script_time(), uncatchable || over_memory_limit);
  out.lines = hosted.console.lines;
  out.results = hosted.results;
  context = std::move(hosted);
  return out;
}

Outcome run(std::string_view script, const Limits& limits) {
  context::ScriptContext context;
  context.limits = limits;
  context.console.max_lines = limits.console_lines;
  context.console.max_line_bytes = limits.console_line_bytes;
  return run(script, context);
}

}  // namespace api_script::sandbox

namespace api_script::engine {

bool evaluate_prelude(JSContext* cx, std::string_view text, const char* file, JS::MutableHandleValue rval) {
  auto& preludes = sandbox::engine().preludes;
  auto found = preludes.find(text.data());
  if (found == preludes.end()) {
    // Parsed whole, inner functions included: a function left lazy in the stencil would be
    // parsed again from its text in every realm that calls it.
    JS::CompileOptions opts(cx);
    opts.setFileAndLine(file, 1).setForceStrictMode().setForceFullParse();
    JS::SourceText<mozilla::Utf8Unit> source;
    if (!source.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed)) return false;
    RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx, opts, source);
    if (!stencil) return false;
    found = preludes.emplace(text.data(), std::move(stencil)).first;
  }
  JS::CompileOptions opts(cx);
  opts.setFileAndLine(file, 1).setForceStrictMode().setForceFullParse();
  JS::InstantiateOptions instantiate(opts);
  JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate, found->second.get()));
  return script != nullptr && JS_ExecuteScript(cx, script, rval);
}

std::optional<std::string> run_fresh(const context::Limits& limits, FreshBody body, void* data, bool& timed_out,
                                     const char* start_failure, const char* context_failure) {
  using namespace api_script::sandbox;
  timed_out = false;
  ThreadEngine& eng = sandbox::engine();
  if (eng.cx == nullptr) return fmt::format("{}: the engine context could not be created", start_failure);
  JSContext* cx = eng.cx;
  const auto started = std::chrono::steady_clock::now();
  RunState state;
  state.limits = &limits;
  state.garbage = eng.garbage();
  eng.set_memory_limit(limits.memory, state.garbage);
  std::optional<std::string> error;
  {
    JS::RealmOptions options;
    options.creationOptions().setSharedMemoryAndAtomicsEnabled(false).setNewCompartmentAndZone();
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (global == nullptr) return fmt::format("{}: {}", context_failure, pending_text(cx, "the global object could not be created"));
    JSAutoRealm realm(cx, global);
    state.deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.time);
    // Rejections are not tracked here: the state's tracker is detached by leaving it unset.
    eng.state = &state;
    eng.watchdog->arm(limits.time.count() != 0 ? std::optional(state.deadline) : std::nullopt, nullptr,
                      limits.memory != 0);
    (void)take_stopped();
    if (!install_limits(cx, limits.memory)) {
      error = fmt::format("{}: {}", context_failure, pending_text(cx, "the engine refused"));
    } else {
      error = body(cx, global, data);
    }
    eng.watchdog->disarm();
    eng.state = nullptr;
    eng.queue.clear();
    for (auto& entry : state.rejections) delete entry.first;
    state.rejections.clear();
    JS_ClearPendingException(cx);
  }
  timed_out = state.timed_out;
  eng.after_run(state, std::chrono::steady_clock::now() - started, error.has_value());
  return error;
}

}  // namespace api_script::engine
