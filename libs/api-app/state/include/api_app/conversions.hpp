#pragma once
// The fixed turns of lower-level failures into what reaches the user, so that one failure reads
// the same wherever it arises, and the few message-less reshapings that go with them. Each is
// total: it always gives a value or an error. Successes pass untouched; only failures are turned,
// and the lower-level value is dropped once its text is taken.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/error.hpp"
#include "api_app/store/error.hpp"

namespace api_core::url {
class Url;
}

namespace api_app::conversions {

// --- with a message --------------------------------------------------------------------------

// A descriptor set sent as text that is not valid base64.
error::CommandError descriptor_not_base64();
// A descriptor set that does not load; `loader_text` is the loader's error text.
error::CommandError descriptor_not_read(std::string_view loader_text);
// A grpcurl snippet of a request without a gRPC part.
error::CommandError not_a_grpc_request();
// Saving an environment whose secret variable `name` has no value.
error::CommandError secret_without_value(std::string_view name);
// A secret connection's credentials that cannot be encoded as JSON.
error::CommandError credentials_not_encoded(std::string_view encoder_text);
// A restored settings value that cannot be turned into a JSON value.
error::CommandError backup_not_written(std::string_view encoder_text);
// The next version of a workspace's shared-secret key, computed without wrapping.
std::expected<std::uint32_t, error::CommandError> next_key_version(std::uint32_t current);
// The backup before an update failed: the store's pre-update backup failure (kind storage).
store::error::StoreError pre_update_backup_failure(const std::filesystem::path& backup,
                                                   std::string_view failure_text);
// A common error while obtaining an OAuth client or running an interactive grant: its whole
// display text, kind engine. (Settings and secret storage failures go through
// `error::storage_failure`.)
error::CommandError engine_failure(const api_core::error::Error& e);
// The MQTT client's protocol error for a PUBLISH naming an alias no earlier PUBLISH set.
std::string unknown_topic_alias(std::uint16_t alias);
// A proxy's CONNECT answer that ends before its head is complete.
api_core::error::Error truncated_connect_response();
// A proxy's NTLM challenge that is not valid base64; `decoder_text` is the decoder's text.
api_core::error::Error ntlm_challenge_not_base64(std::string_view decoder_text);

// --- without a message -----------------------------------------------------------------------

// The password of the address's user information as owned text; none without one.
std::optional<std::string> session_password(const api_core::url::Url& address);
// Now plus the duration on the monotonic clock; none stays none.
std::optional<std::chrono::steady_clock::time_point> deadline_after(
    std::optional<std::chrono::nanoseconds> timeout,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// " {}" with one space before the value; none stays none.
std::optional<std::string> spaced_suffix(const std::optional<std::string>& value);
// The value's compact JSON text; none stays none.
std::optional<std::string> compact_json(const std::optional<nlohmann::json>& value);
// Whether a "transfer-encoding" value, lower-cased in ASCII, contains "chunked"; none is false.
bool is_chunked(const std::optional<std::string_view>& transfer_encoding);
// Whether a "connection" value has, split at commas and trimmed, a token equal to "upgrade" in
// any ASCII case; none is false.
bool connection_upgrades(const std::optional<std::string_view>& connection);
// An optional header value as owned bytes.
std::optional<std::vector<std::uint8_t>> header_bytes(const std::optional<std::string_view>& value);
// The path of a request target: from the first "/" after the scheme and authority to the end;
// `fallback` when the target has none.
std::string target_path(std::string_view target, std::string_view fallback);

}  // namespace api_app::conversions
