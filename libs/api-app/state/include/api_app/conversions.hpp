#pragma once
// The fixed turns of lower-level failures into what reaches the user, so that one failure reads
// the same wherever it arises. Each text is written once, here, and the commands that give it
// call the helper. Texts that the engine or the protocols give are theirs (the proxy's CONNECT
// and NTLM failures in api_engine's tunnel and ntlm, the MQTT alias failure in api_protocols'
// mqtt connection), since those layers cannot reach this one.

#include <string_view>

#include "api_app/error.hpp"

namespace api_app::conversions {

// Saving an environment whose secret variable `name` has no value, and no stored one to keep.
error::CommandError secret_without_value(std::string_view name);
// A common error while obtaining an OAuth client or running an interactive grant: its whole
// display text, kind engine. (Settings and secret storage failures go through
// `error::storage_failure`.)
error::CommandError engine_failure(const api_core::error::Error& e);

}  // namespace api_app::conversions
