#pragma once
// The organisation's managed policy: a property list (XML or binary) at a fixed system path,
// whose top-level dictionary becomes the key map of `api_app::policy::Policy::from_keys`.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "api_app/policy.hpp"

namespace api_host::policy {

// Only the administrator writes under /etc; no user setting or variable moves it.
inline constexpr std::string_view path = "/etc/com.quenlade.desktop/policy.plist";

struct ReadError {
  std::string path;
  std::string message;
};

// Reads the policy at `file`: a missing file is the unmanaged policy; any other failure to read,
// parse or apply names the path and the reason.
std::expected<api_app::policy::Policy, ReadError> read(const std::filesystem::path& file);
inline std::expected<api_app::policy::Policy, ReadError> read() { return read(path); }

// Parses the bytes of a property list and builds the policy from its top-level dictionary:
// strings stay text, booleans stay booleans, every other value becomes null.
std::expected<api_app::policy::Policy, std::string> from_plist(std::string_view bytes);

}  // namespace api_host::policy
