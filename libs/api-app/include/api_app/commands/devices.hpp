#pragma once
// The answers of the device enrolment commands that other code writes too.

#include "api_app/crypto/shared.hpp"
#include "api_app/pending.hpp"

namespace api_app::commands {

// The device's enrolment as device_status and device_enrol answer it: {"workspace", "code",
// "enrolled", "recovery", "workspaces": [{"workspace", "version", "retiring"}]}.
CommandOutcome encode_device_keys_result(const crypto::DeviceStatus& status);

}  // namespace api_app::commands
