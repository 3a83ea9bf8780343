#pragma once
// The event bridge: one task per App stream writes each event as one compact JSON text and hands
// it, under the stream's event name, to every web view. Nothing is redacted or shortened here;
// the code that makes an event removes its secrets.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_runtime/broadcast.hpp"
#include "api_runtime/executor.hpp"
#include "api_runtime/task.hpp"

namespace api_app {
class App;
}
namespace api_app::update {
struct UpdateEvent;
}
namespace api_app::sync {
struct SyncEvent;
}
namespace api_app::sessions {
struct SessionEvent;
}
namespace api_app::commands::runs {
struct RunEvent;
}
namespace api_app::commands::flows {
struct FlowEvent;
}
namespace api_app::commands::mocks {
struct MockEvent;
}
namespace api_app::commands::perf {
struct PerfEvent;
}
namespace api_runtime {
class Runtime;
}

namespace api_host::events {

// Where events go: every web view of the shell. Must not wait for the page.
class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void emit(std::string_view name, std::string payload) const = 0;
};

// Letters, digits, "-", "/", ":" and "_"; never empty.
bool valid_event_name(std::string_view name);

// The App's seven event streams, in the order their forwarders start, with the name each one's
// events carry to the page.
enum class Stream : std::uint8_t { session, run, flow, mock, perf, update, sync };
struct StreamName {
  Stream stream;
  std::string_view event;
};
inline constexpr std::array<StreamName, 7> streams = {{
    {Stream::session, "session-event"},
    {Stream::run, "run-event"},
    {Stream::flow, "flow-event"},
    {Stream::mock, "mock-event"},
    {Stream::perf, "perf-event"},
    {Stream::update, "update-event"},
    {Stream::sync, "sync-event"},
}};
std::string_view event_name(Stream stream);

// Payload writers: the event as compact JSON in one pass, or none when it cannot be written (an
// instant outside the years 0 to 9999 or with an offset that has seconds).
//
// A session event ends with one member beyond those the page's contract names: "seq", the
// session's running count of message events (a message's own number, any other event the count
// before it). Every stream between the App and the page may drop events under a burst (the
// App's stream, the development host's hub, a slow event stream), so the page counts a jump in
// it as messages it never received, while the session is still open. Run and mock events end
// with a "seq" of the same kind: a run's running count of its events, a mock's of its hits (the
// hit's number).
std::optional<std::string> write_sync_event(const api_app::sync::SyncEvent& event);
std::optional<std::string> write_update_event(const api_app::update::UpdateEvent& event);
std::optional<std::string> write_session_event(const api_app::sessions::SessionEvent& event);
std::optional<std::string> write_perf_event(const api_app::commands::perf::PerfEvent& event);
std::optional<std::string> write_run_event(const api_app::commands::runs::RunEvent& event);
std::optional<std::string> write_flow_event(const api_app::commands::flows::FlowEvent& event);
std::optional<std::string> write_mock_event(const api_app::commands::mocks::MockEvent& event);

// Starts one forwarder per stream of `app` on `runtime`, in the order of `streams`, each taking
// its receiver just before it starts. The forwarders hold the emitter and their receivers, never
// the App; each ends when its stream closes. The tasks are handed back for whoever wants to wait
// for them; dropping them leaves the forwarders running.
std::vector<api_runtime::Task<void>> forward_app_events(const api_app::App& app,
                                                        std::shared_ptr<const Emitter> emitter,
                                                        api_runtime::Runtime& runtime);

// Starts sync following the workspace in use, once at start-up after the forwarders exist, so the
// page hears the first status. The task holds a copy of the App until it has decided.
api_runtime::Task<void> follow_at_start(const api_app::App& app, api_runtime::Runtime& runtime);

// The event that tells the page a forwarder fell behind its App stream, which overwrote events
// before the forwarder read them. Its payload names the stream as the page's event type does
// (the name without "-event") with how many it lost: {"missed":{"mock":12}}.
inline constexpr std::string_view kGapEvent = "gap-event";
std::string gap_payload(std::string_view name, std::uint64_t missed);

// Forwards every event of `receiver` until its stream closes. A lag skips the lost events and
// says how many under `kGapEvent`; an event whose name or payload cannot be delivered is dropped.
template <class T, class Writer>
api_runtime::Future<void> forward_events(std::shared_ptr<const Emitter> emitter,
                                         api_runtime::BroadcastReceiver<T> receiver,
                                         std::string name, Writer write) {
  for (;;) {
    auto next = receiver.receive();
    typename api_runtime::BroadcastReceiver<T>::Item item = co_await std::move(next);
    if (!item) {
      if (const auto* lag = std::get_if<api_runtime::Lagged>(&item.error())) {
        emitter->emit(kGapEvent, gap_payload(name, lag->missed));
        continue;
      }
      co_return;
    }
    if (!valid_event_name(name)) continue;
    std::optional<std::string> payload = write(*item);
    if (!payload) continue;
    emitter->emit(name, std::move(*payload));
  }
}

}  // namespace api_host::events
