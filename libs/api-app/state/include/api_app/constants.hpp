#pragma once
// What this build says about itself wherever it describes the installation to someone else:
// reports, support diagnostics and the update check.

#include <string_view>

namespace api_app::constants {

inline constexpr std::string_view kAppVersion = "0.1.0";
inline constexpr std::string_view kOs = "linux";

#if defined(__x86_64__)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArch = "aarch64";
#else
#error "no processor name for this build's reports"
#endif

}  // namespace api_app::constants
