#pragma once
// What the session connector tests share: a runtime, a Python peer started on a free port, and
// the inbound stream read back as short lines ("text: hi", "note: ...", "closed: ...", "end").

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/sessions/connector.hpp"
#include "api_core/protocol/transcript.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"
#include "loopback_servers.hpp"
#include "python_servers.hpp"

namespace session_peers {

namespace loopback = api_engine::loopback;

using loopback::have_python_websockets;
using loopback::start_python;

inline std::string line(const api_app::sessions::Inbound& item) {
  using api_app::sessions::Inbound;
  if (const auto* m = std::get_if<Inbound::Message>(&item)) {
    const auto& message = m->message;
    std::string shown = message.kind + ":";
    if (auto text = message.payload.printable()) {
      shown += " " + *text;
    } else {
      const auto& bytes = std::get<api_core::protocol::BinaryPayload>(message.payload).bytes;
      shown += " " + api_core::protocol::hex_bytes::encode(bytes);
    }
    for (const auto& [k, v] : message.meta) shown += fmt::format(" [{}={}]", k, v);
    return shown;
  }
  if (const auto* n = std::get_if<Inbound::Note>(&item)) return "note: " + n->text;
  return "closed: " + std::get<Inbound::Closed>(item).reason;
}

// The next item as a line, "end" when the stream ended, "nothing" after `wait` of real time.
inline std::string next_line(api_runtime::Runtime& runtime, const api_app::sessions::InboundStream& inbound,
                             std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  auto got = runtime.block_on(api_runtime::timeout(wait, inbound.receive()));
  if (!got) return "did not finish";
  if (!*got) return "nothing";
  if (!**got) return "end";
  return line(***got);
}

}  // namespace session_peers
