#include "api_engine/pipeline.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "api_engine/pipeline/redact.hpp"

namespace api_engine::pipeline {

std::expected<void, api_core::error::Error> Stage::before(Context&) const { return {}; }

boost::asio::awaitable<std::expected<std::optional<std::string>, api_core::error::Error>>
ProtocolSend::address(const api_core::protocol::ProtocolRequest&,
                      transport::ConnectionOptions) const {
  co_return std::nullopt;
}
std::expected<void, api_core::error::Error> Stage::after(Context&) const { return {}; }

void Context::add_secret(std::string value) {
  if (value.empty()) return;
  if (std::find(secrets.begin(), secrets.end(), value) != secrets.end()) return;
  secrets.push_back(std::move(value));
}

void ConsoleCapture::push(std::string line) {
  if (lines_.size() >= max_lines_) return;
  if (line.size() > max_line_bytes_) {
    std::size_t cut = static_cast<std::size_t>(max_line_bytes_);
    // Back off continuation bytes so the cut never splits a character.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
    // The marker shows the reader that the line went on.
    line.append("... truncated");
  }
  lines_.push_back(std::move(line));
}

void add_scope_secrets(Context& context) {
  // A key that several variables share is asked for once.
  std::set<std::string, std::less<>> asked;
  for (std::string& key : context.scopes.secret_keys()) {
    if (!asked.insert(key).second) continue;
    auto read = context.secret_source.read_secret(key);
    // A key without a value, or a source that fails, leaves nothing to redact: passed over.
    if (read && *read) context.add_secret(std::move(**read));
  }
}

}  // namespace api_engine::pipeline
