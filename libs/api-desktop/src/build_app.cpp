/*
 * Builds the shared host application with the desktop's own platform parts: a keychain for secrets
 * and a shell opener for links and files.
 */
#include "api_desktop/build_app.hpp"

#include "api_desktop/keychain.hpp"
#include "api_desktop/opener.hpp"

namespace api_desktop {

api_app::App build_app(const std::filesystem::path& data_dir,
                       const std::filesystem::path& policy_file, api_runtime::Runtime& runtime) {
  return api_host::build_app(
      data_dir, policy_file, runtime,
      Platform{std::make_shared<keychain::Keychain>(), std::make_shared<ShellOpen>()});
}

}  // namespace api_desktop
