#include "api_app/sessions/registry.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "api_core/protocol/request.hpp"
#include "api_runtime/memory.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/select.hpp"

namespace api_app::sessions {

std::vector<std::string> Live::secret_values() {
  std::lock_guard lock(secrets_mutex);
  return secrets;
}

void Live::add_secrets(const std::vector<std::string>& values) {
  std::lock_guard lock(secrets_mutex);
  for (const auto& value : values)
    if (std::find(secrets.begin(), secrets.end(), value) == secrets.end()) secrets.push_back(value);
}

Shared::Shared(store::Store store, std::shared_ptr<const Clock> clock)
    : events_(kEventSlots), store_(std::move(store)), clock_(std::move(clock)) {}

std::size_t Shared::emit(SessionEvent event) const { return events_.send(std::move(event)); }

api_runtime::BroadcastReceiver<SessionEvent> Shared::subscribe() const {
  return events_.subscribe();
}

namespace {

// A session's buffers, transcript and connection were freed across the runtime's threads, whose
// arenas keep them, and its history write (and a close's trim) left the database connections'
// page caches full of the transcript's pages: once the last user of the session is gone, both go
// back, on the blocking pool so that nobody waits for the walk. The registry is held weakly: the
// session is the registry's, and a registry that goes with its sessions still open has nothing
// to hand back.
class MemoryHandBack {
 public:
  explicit MemoryHandBack(std::weak_ptr<const Shared> shared) : shared_(std::move(shared)) {}
  MemoryHandBack(const MemoryHandBack&) = delete;
  MemoryHandBack& operator=(const MemoryHandBack&) = delete;
  ~MemoryHandBack() {
    std::shared_ptr<const Shared> shared = shared_.lock();
    if (!shared) return;
    api_runtime::BlockingPool::shared().submit([shared = std::move(shared)] {
      shared->store().pool().release_idle_memory();
      api_runtime::give_back_free_memory();
    });
  }

 private:
  std::weak_ptr<const Shared> shared_;
};

}  // namespace

void Shared::insert(const Uuid& id, LivePtr live) const {
  if (!live->memory) live->memory = std::make_shared<const MemoryHandBack>(weak_from_this());
  std::string target;
  {
    std::lock_guard lock(live->transcript_mutex);
    target = live->transcript.target;
  }
  {
    std::lock_guard lock(live_mutex_);
    live_[id] = std::move(live);
  }
  emit({id, Opened{std::move(target)}, std::nullopt});
}

LivePtr Shared::find(const Uuid& id) const {
  std::lock_guard lock(live_mutex_);
  auto it = live_.find(id);
  return it == live_.end() ? nullptr : it->second;
}

LivePtr Shared::take(const Uuid& id) const {
  std::lock_guard lock(live_mutex_);
  auto& map = live_;
  auto it = map.find(id);
  if (it == map.end()) return nullptr;
  LivePtr live = std::move(it->second);
  map.erase(it);
  return live;
}

std::vector<Uuid> Shared::ids() const {
  std::lock_guard lock(live_mutex_);
  std::vector<Uuid> out;
  out.reserve(live_.size());
  for (const auto& [id, live] : live_) out.push_back(id);
  return out;
}

namespace {

namespace protocol = api_core::protocol;

// The payload and meta of a message with the secret values cut out, as the transcript keeps it.
protocol::Message redacted_message(protocol::Message message,
                                   const std::vector<std::string>& secrets) {
  if (secrets.empty()) return message;
  auto holder = protocol::Transcript::create(protocol::WireProtocol::tcp, "", message.at);
  holder.entries.emplace_back(std::move(message));
  holder.redact(secrets);
  return std::get<protocol::Message>(std::move(holder.entries.front()));
}

std::size_t payload_size(const protocol::Payload& payload) {
  if (const auto* text = std::get_if<protocol::TextPayload>(&payload)) return text->text.size();
  return std::get<protocol::BinaryPayload>(payload).bytes.size();
}

std::string payload_hex(const protocol::Payload& payload) {
  if (const auto* text = std::get_if<protocol::TextPayload>(&payload)) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text->text.data());
    return protocol::hex_bytes::encode({data, text->text.size()});
  }
  return protocol::hex_bytes::encode(std::get<protocol::BinaryPayload>(payload).bytes);
}

Message event_message(const protocol::Message& message) {
  Message out;
  out.at = message.at;
  out.direction = message.direction == protocol::Direction::sent ? Direction::sent
                                                                   : Direction::received;
  out.kind = message.kind;
  out.text = message.payload.printable();
  if (!out.text) out.hex = payload_hex(message.payload);
  out.size = payload_size(message.payload);
  out.meta = message.meta;
  return out;
}

std::uint64_t whole_ms_between(const api_core::time::OffsetDateTime& from,
                               const api_core::time::OffsetDateTime& to) {
  const std::int64_t a = from.unix_nanos();
  const std::int64_t b = to.unix_nanos();
  if (b <= a) return 0;
  // Both are clamped to the 64-bit range, so the difference fits unsigned.
  return (static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a)) / 1'000'000;
}

}  // namespace

void Shared::record(const Uuid& id, Live& live, Entry entry) const {
  const std::vector<std::string> secrets = live.secret_values();
  std::lock_guard lock(live.transcript_mutex);
  if (live.transcript.ended) return;
  if (auto* note = std::get_if<std::string>(&entry)) {
    std::string text = protocol::scrub(*note, secrets);
    live.transcript.entries.emplace_back(protocol::Note{now(), text});
    emit({id, Note{std::move(text)}, std::nullopt, live.messages});
    return;
  }
  protocol::Message message =
      redacted_message(std::get<protocol::Message>(std::move(entry)), secrets);
  SessionEvent event{id, MessageSeen{event_message(message)}, std::nullopt, ++live.messages};
  live.transcript.entries.emplace_back(std::move(message));
  emit(std::move(event));
}

api_runtime::Future<std::expected<void, store::StoreError>> finish(std::shared_ptr<Shared> shared,
                                                                   Uuid id, LivePtr live,
                                                                   std::string reason) {
  const std::vector<std::string> secrets = live->secret_values();
  std::string scrubbed = protocol::scrub(reason, secrets);
  protocol::Transcript transcript;
  std::uint64_t messages = 0;
  {
    std::lock_guard lock(live->transcript_mutex);
    messages = live->messages;
    live->transcript.ended = scrubbed;
    live->transcript.redact(secrets);
    // Ended, the transcript takes no more entries (`record` checks), so it can move out whole.
    transcript = std::move(live->transcript);
    live->transcript.ended = scrubbed;
  }
  store::history::NewEntry entry;
  entry.id = Uuid::new_v4();
  entry.at = live->started_at;
  entry.environment_name = live->facts.environment_name;
  entry.duration_ms = whole_ms_between(live->started_at, shared->now());
  entry.exchange.request = live->facts.request;
  entry.exchange.authored = live->facts.authored;
  // The row names the protocol the session spoke; its method stays the request's.
  if (const auto& spoken = live->facts.authored.protocol)
    entry.protocol = std::string(api_core::protocol::protocol_word(*spoken));
  if (!secrets.empty()) {
    entry.exchange.request.url = protocol::scrub(entry.exchange.request.url, secrets);
    entry.exchange.authored->request.url =
        protocol::scrub(entry.exchange.authored->request.url, secrets);
  }
  entry.exchange.transcript = std::move(transcript);
  auto writing = shared->store().insert_history(std::move(entry));
  auto written = co_await std::move(writing);
  shared->emit({id, SessionClosed{std::move(scrubbed)}, std::nullopt, messages});
  co_return written;
}

api_runtime::Future<void> pump(std::shared_ptr<Shared> shared, Uuid id, InboundStream inbound) {
  std::string reason = "The connection closed.";
  LivePtr opened = shared->find(id);
  if (!opened) co_return;
  api_runtime::WatchReceiver<bool> lives = opened->lives.subscribe();
  // Held to the pump's end: the connection's stream goes with it, and its memory with the rest.
  const std::shared_ptr<const void> memory = opened->memory;
  opened.reset();
  for (;;) {
    // What the connection has sent already is taken at once; only an empty stream is waited on,
    // beside the end of the session.
    std::optional<Inbound> item;
    auto ready = inbound.try_receive();
    if (ready) {
      item = std::move(*ready);
    } else if (ready.error() == api_runtime::TryReceiveError::empty) {
      auto next = api_runtime::select(inbound, lives);
      auto got = co_await std::move(next);
      // The Live went: closed by a command, which finished it.
      if (got.index() == 1) co_return;
      item = std::move(std::get<0>(got));
    }
    LivePtr live = shared->find(id);
    // Closed by a command meanwhile: whoever took it out finishes it.
    if (!live) co_return;
    if (!item) break;
    if (auto* message = std::get_if<Inbound::Message>(&*item)) {
      shared->record(id, *live, std::move(message->message));
    } else if (auto* note = std::get_if<Inbound::Note>(&*item)) {
      shared->record(id, *live, std::move(note->text));
    } else {
      reason = std::move(std::get<Inbound::Closed>(*item).reason);
      break;
    }
  }
  LivePtr taken = shared->take(id);
  if (!taken) co_return;
  auto finishing = finish(shared, id, std::move(taken), std::move(reason));
  (void)co_await std::move(finishing);
}

Sessions::Sessions(store::Store store, std::shared_ptr<const Clock> clock)
    : shared_(std::make_shared<Shared>(std::move(store), std::move(clock))) {}

Sessions& Sessions::with_connector(std::string protocol,
                                   std::shared_ptr<const Connector> connector) {
  connectors_[std::move(protocol)] = std::move(connector);
  return *this;
}

std::shared_ptr<const Connector> Sessions::connector(std::string_view protocol) const {
  auto it = connectors_.find(protocol);
  return it == connectors_.end() ? nullptr : it->second;
}

}  // namespace api_app::sessions
