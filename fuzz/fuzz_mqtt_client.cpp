// Feeds arbitrary bytes, as a broker could send them and in reads of sizes the input chooses, to
// the MQTT client's packet loop (read the next packet, let the client handle it, take what it
// queued) the way a session's connection task runs it, and checks what must hold whatever the
// bytes:
// - the loop ends, with the broker's close once every byte was read, or with an error earlier;
// - the client answers exactly what it was sent, in order and with the same identifiers: PUBACK
//   for a QoS 1 message, PUBREC for a QoS 2 one, PUBCOMP for PUBREL, PINGRESP for PINGREQ;
// - a QoS 2 message repeated before its release reaches the inbox once, and every other message
//   once.
//
// Input: one byte of switches (bit 0: MQTT 5.0), one for the read size (1 to 256), then the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_protocols/mqtt/connection.hpp"
#include "api_runtime/runtime.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

namespace mqtt = api_protocols::mqtt;
namespace packet = api_protocols::mqtt::packet;

// Hands out the input in reads of at most `step` bytes, then the end; keeps what is written.
class ScriptedBroker final : public api_engine::transport::ByteStream {
 public:
  ScriptedBroker(std::span<const std::uint8_t> bytes, std::size_t step, std::vector<std::uint8_t>& written)
      : bytes_(bytes), step_(step), written_(written) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> into) override {
    const std::size_t n = std::min({step_, into.size(), bytes_.size()});
    std::copy_n(bytes_.begin(), n, into.begin());
    bytes_ = bytes_.subspan(n);
    co_return n;
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> b) override {
    written_.insert(written_.end(), b.begin(), b.end());
    co_return b.size();
  }
  Result<void> flush() override { co_return std::expected<void, api_engine::transport::IoError>{}; }
  bool quiet() override { return bytes_.empty(); }
  void close() noexcept override {}
  bool drained() const { return bytes_.empty(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t step_;
  std::vector<std::uint8_t>& written_;
};

struct Outcome {
  std::vector<packet::Packet> answers;  // what the client should have written, in order
  std::size_t queued = 0;               // messages the inbox should have taken
  std::size_t taken = 0;
  std::optional<mqtt::Error> end;
  bool drained = false;
};

constexpr std::size_t kLimit = 1 << 16;

api_runtime::Future<void> run(std::span<const std::uint8_t> bytes, std::size_t step, bool v5,
                              std::vector<std::uint8_t>& written, Outcome& out) {
  auto owned = std::make_unique<ScriptedBroker>(bytes, step, written);
  ScriptedBroker& broker = *owned;
  mqtt::Connection client(std::move(owned), v5);
  client.packet_limit = kLimit;
  client.set_keep_alive(std::chrono::seconds(0));
  std::set<std::uint16_t> unreleased;
  for (;;) {
    auto got = co_await client.next(std::nullopt);
    if (!got) {
      out.end = std::move(got.error());
      break;
    }
    if (!*got) std::abort();  // without a deadline there is always a packet or an error
    const packet::Packet p = **got;
    auto handled = co_await client.handle(**got);
    if (!handled) {
      out.end = std::move(handled.error());
      break;
    }
    if (const auto* publish = std::get_if<packet::Publish>(&p)) {
      if (publish->qos == 1) {
        out.answers.emplace_back(packet::PubAck{packet::Ack{*publish->id, 0, {}}});
        ++out.queued;
      } else if (publish->qos == 2) {
        out.answers.emplace_back(packet::PubRec{packet::Ack{*publish->id, 0, {}}});
        if (unreleased.insert(*publish->id).second) ++out.queued;
      } else {
        ++out.queued;
      }
    } else if (const auto* rel = std::get_if<packet::PubRel>(&p)) {
      unreleased.erase(rel->ack.id);
      out.answers.emplace_back(packet::PubComp{packet::Ack{rel->ack.id, 0, {}}});
    } else if (std::holds_alternative<packet::PingReq>(p)) {
      out.answers.emplace_back(packet::PingResp{});
    }
    // A packet the loop does not deal with is given back and nothing is queued for it.
    if (handled->has_value() != !(std::holds_alternative<packet::Publish>(p) ||
                                  std::holds_alternative<packet::PubRel>(p) ||
                                  std::holds_alternative<packet::PingReq>(p) ||
                                  std::holds_alternative<packet::PingResp>(p))) {
      std::abort();
    }
    while (client.take()) ++out.taken;
  }
  out.drained = broker.drained();
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_mqtt_client)(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool v5 = (data[0] & 1) != 0;
  const std::size_t step = std::size_t{data[1]} + 1;
  static api_runtime::Runtime runtime(1);
  std::vector<std::uint8_t> written;
  Outcome out;
  auto loop = run(std::span<const std::uint8_t>(data + 2, size - 2), step, v5, written, out);
  if (!runtime.block_on(std::move(loop))) std::abort();
  if (!out.end) std::abort();
  // The broker's close is seen only after its last byte was read.
  if (out.end->kind == mqtt::Error::Kind::closed && !out.end->code && !out.drained) std::abort();
  if (out.taken != out.queued) std::abort();
  std::string_view rest(reinterpret_cast<const char*>(written.data()), written.size());
  for (const auto& expected : out.answers) {
    auto decoded = packet::decode(rest, v5, kLimit);
    auto* answer = std::get_if<packet::Decoded>(&decoded);
    if (answer == nullptr || !(answer->packet == expected)) std::abort();
    rest.remove_prefix(answer->length);
  }
  if (!rest.empty()) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
