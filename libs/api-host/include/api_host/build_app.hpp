#pragma once
// The one place an App over a data directory is built, for the desktop shell and for the front
// end's development host: the store in the data directory, the platform's secret store and
// opener (replaced by the passphrase-protected secret file when "secrets.bin" exists in the data
// directory at that moment), then the managed policy. A store that does not open, or a policy that cannot be
// applied, gives an App in its start-up failure over a closed store and an in-memory secret
// store, so the page can still show why.

#include <filesystem>
#include <memory>

#include "api_app/app.hpp"

namespace api_app {
class UrlOpener;
}
namespace api_app::secrets {
class SecretStore;
}

namespace api_runtime {
class Runtime;
}

namespace api_host {

// What an opened store is given: the shell's keychain and desktop opener, or a host's own.
struct Platform {
  std::shared_ptr<api_app::secrets::SecretStore> secrets;
  std::shared_ptr<const api_app::UrlOpener> opener;
};

// Blocks on `runtime` while the store opens (it backs up and migrates inside).
api_app::App build_app(const std::filesystem::path& data_dir,
                       const std::filesystem::path& policy_file, api_runtime::Runtime& runtime,
                       Platform platform);

}  // namespace api_host
