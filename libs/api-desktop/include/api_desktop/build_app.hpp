#pragma once
// The desktop App: built as every door builds it (api_host/build_app.hpp), with the keychain and
// the desktop opener.

#include <filesystem>

#include "api_app/app.hpp"
#include "api_host/build_app.hpp"

namespace api_runtime {
class Runtime;
}

namespace api_desktop {

using api_host::build_app;
using api_host::Platform;

// The desktop's: the keychain and the desktop opener.
api_app::App build_app(const std::filesystem::path& data_dir,
                       const std::filesystem::path& policy_file, api_runtime::Runtime& runtime);

}  // namespace api_desktop
