#pragma once
// The update key of the build's configuration, and the installer that puts an offered update in
// place and starts it.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api_app/update/key.hpp"
#include "api_app/update/manifest.hpp"
#include "api_app/update/updates.hpp"
#include "api_core/time.hpp"
#include "api_runtime/executor.hpp"

namespace api_desktop::updater {

// The key in the member "pubkey" of the section "updater" of `plugins`. A missing section or key
// gives none silently; a key that does not decode gives none and one line on `diagnostics`.
std::optional<api_app::update::Key> key(const nlohmann::json& plugins,
                                        std::FILE* diagnostics = stderr);

// The update server of the configuration: the member "base" beside "pubkey" in the section
// "updater". None without both; a key that does not decode is reported as `key` reports it.
std::optional<api_app::update::Source> source(const nlohmann::json& plugins,
                                              std::FILE* diagnostics = stderr);

// This build's own sections: "updater" with "base" and "pubkey" when the build was configured
// with an update server (QUENLADE_UPDATE_BASE and QUENLADE_UPDATE_PUBKEY), else none.
nlohmann::json build_plugins();

// This build's entry among a manifest's platforms.
inline constexpr std::string_view platform_key = "linux-x86_64";

// An update the check offered: where its manifest was, its version and the manifest's JSON text.
struct Offer {
  std::string manifest_url;
  std::string version;
  std::string manifest;
};

// Bytes received so far and the size the server announced.
using Progress = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

// How long the installer's fetches may take. A server that stalls (accepts and sends nothing,
// or stops in the middle of the archive) ends the fetch with a failure within these limits.
struct FetchLimits {
  // Each step of connecting: the name lookup, each address's connect, the TLS handshake.
  api_core::time::Duration connect{10, 0};
  // The longest wait for the next bytes of an answer.
  api_core::time::Duration read{30, 0};
  // From the request written to the whole answer, the archive included.
  api_core::time::Duration overall{1800, 0};
};

class DesktopInstaller {
 public:
  // `installation` is the folder of the running application; `restart` starts the new one once
  // it is in place (the real one execs it and does not return).
  DesktopInstaller(api_app::update::Key key, std::filesystem::path installation,
                   std::string running_version, std::function<void()> restart,
                   std::FILE* diagnostics = stderr, FetchLimits limits = {});

  // Asks the server again for the manifest and its ".sig", checks both against the offer,
  // downloads the archive into a private file, checks its signature and only then unpacks it
  // beside the installation and swaps it in. Gives the user's sentence on failure, none once the
  // restart has been asked for; a failure leaves the installation as it was.
  api_runtime::Future<std::optional<std::string>> install(Offer offer, Progress progress) const;

 private:
  api_app::update::Key key_;
  std::filesystem::path installation_;
  std::string running_version_;
  std::function<void()> restart_;
  std::FILE* diagnostics_;
  FetchLimits limits_;
};

// The App's installer over the desktop one: an offer of the update check is installed from the
// manifest address of its own channel at `source`. `restart` is the desktop installer's; the
// shell's execs the new version (see `exec_installed`).
std::shared_ptr<const api_app::update::Installer> app_installer(api_app::update::Source source,
                                                                std::filesystem::path installation,
                                                                std::function<void()> restart);

// Replaces the process with `installation`/quenlade; returns only when that fails.
void exec_installed(const std::filesystem::path& installation);

}  // namespace api_desktop::updater
