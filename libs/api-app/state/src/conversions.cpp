#include "api_app/conversions.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/error.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"

namespace api_app::conversions {

using error::CommandError;
using error::CommandErrorKind;

CommandError descriptor_not_base64() {
  return CommandError(CommandErrorKind::invalid, "The descriptor set is not valid base64.");
}

CommandError descriptor_not_read(std::string_view loader_text) {
  return CommandError(CommandErrorKind::invalid,
                      fmt::format("The descriptor set could not be read: {}.", loader_text));
}

CommandError not_a_grpc_request() {
  return CommandError(CommandErrorKind::invalid, "The request is not a gRPC request.");
}

CommandError secret_without_value(std::string_view name) {
  return CommandError(CommandErrorKind::invalid,
                      fmt::format("Enter a value for the secret {}.", name));
}

CommandError credentials_not_encoded(std::string_view encoder_text) {
  return CommandError(CommandErrorKind::engine,
                      fmt::format("The credentials could not be encoded: {}.", encoder_text));
}

CommandError backup_not_written(std::string_view encoder_text) {
  return CommandError(CommandErrorKind::engine,
                      fmt::format("The backup could not be written: {}.", encoder_text));
}

std::expected<std::uint32_t, CommandError> next_key_version(std::uint32_t current) {
  if (current == std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(CommandError(
        CommandErrorKind::engine, "The workspace's key has reached a version this app cannot make."));
  }
  return current + 1;
}

store::error::StoreError pre_update_backup_failure(const std::filesystem::path& backup,
                                                   std::string_view failure_text) {
  return store::error::StoreError::automatic_backup(backup, failure_text);
}

CommandError engine_failure(const api_core::error::Error& e) {
  return CommandError(CommandErrorKind::engine, e.message());
}

std::string unknown_topic_alias(std::uint16_t alias) {
  return fmt::format("topic alias {} was never set", alias);
}

api_core::error::Error truncated_connect_response() {
  return api_core::error::Proxy{"the proxy sent a truncated CONNECT response"};
}

api_core::error::Error ntlm_challenge_not_base64(std::string_view decoder_text) {
  return api_core::error::Proxy{fmt::format("the NTLM challenge was not base64: {}", decoder_text)};
}

std::optional<std::string> session_password(const api_core::url::Url& address) {
  if (address.password().empty()) return std::nullopt;
  return address.password();
}

std::optional<std::chrono::steady_clock::time_point> deadline_after(
    std::optional<std::chrono::nanoseconds> timeout, std::chrono::steady_clock::time_point now) {
  if (!timeout) return std::nullopt;
  return now + *timeout;
}

std::optional<std::string> spaced_suffix(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return " " + *value;
}

std::optional<std::string> compact_json(const std::optional<nlohmann::json>& value) {
  if (!value) return std::nullopt;
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_chunked(const std::optional<std::string_view>& transfer_encoding) {
  if (!transfer_encoding) return false;
  return api_core::text::ascii_lower(*transfer_encoding).find("chunked") != std::string::npos;
}

bool connection_upgrades(const std::optional<std::string_view>& connection) {
  if (!connection) return false;
  std::string_view rest = *connection;
  for (;;) {
    const std::size_t comma = rest.find(',');
    std::string_view token = rest.substr(0, comma);
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
    if (api_core::text::ascii_lower(token) == "upgrade") return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

std::optional<std::vector<std::uint8_t>> header_bytes(const std::optional<std::string_view>& value) {
  if (!value) return std::nullopt;
  return std::vector<std::uint8_t>(value->begin(), value->end());
}

std::string target_path(std::string_view target, std::string_view fallback) {
  std::size_t from = 0;
  if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos) {
    from = scheme + 3;
  }
  const std::size_t slash = target.find('/', from);
  if (slash == std::string_view::npos) return std::string(fallback);
  return std::string(target.substr(slash));
}

}  // namespace api_app::conversions
