#pragma once
// What the session connector tests share: a runtime, a Python peer started on a free port, and
// the inbound stream read back as short lines ("text: hi", "note: ...", "closed: ...", "end").

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/sessions/connector.hpp"
#include "api_core/protocol/transcript.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"
#include "loopback_servers.hpp"

namespace session_peers {

namespace loopback = api_engine::loopback;

inline bool have_python_websockets() {
  return std::filesystem::exists("/usr/bin/python3") &&
         std::filesystem::exists("/usr/lib/python3/dist-packages/websockets");
}

// `/usr/bin/python3 script port extra...` until it listens; null when it does not come up.
inline std::unique_ptr<loopback::Child> start_python(const loopback::TempDir& dir, std::string_view name,
                                                     std::string_view script, std::uint16_t& port,
                                                     std::vector<std::string> extra = {}) {
  loopback::write_file(dir / fmt::format("{}.py", name), script);
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = loopback::free_port();
    std::vector<std::string> argv{"/usr/bin/python3", (dir / fmt::format("{}.py", name)).string(),
                                  std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto child = std::make_unique<loopback::Child>(argv, dir / fmt::format("{}.log", name));
    if (loopback::wait_until_listening(*child, port)) return child;
  }
  return nullptr;
}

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
