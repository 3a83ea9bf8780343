/*
 * Decides whether updates are configured and connects the application's update offers to the
 * desktop installer. The JSON from build_plugins goes to source, which needs a base address and a
 * usable public key, and the resulting Source goes to app_installer. With either of them absent,
 * source returns nothing and the caller has no installer to build.
 */
#include "api_desktop/updater.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_app/constants.hpp"

namespace api_desktop::updater {

// A missing or wrongly typed setting quietly gives no key. A key that is present but can't be read
// also writes one line to diagnostics, so the reason updates are off can be seen.
std::optional<api_app::update::Key> key(const nlohmann::json& plugins, std::FILE* diagnostics) {
  if (!plugins.is_object()) return std::nullopt;
  auto section = plugins.find("updater");
  if (section == plugins.end() || !section->is_object()) return std::nullopt;
  auto pubkey = section->find("pubkey");
  if (pubkey == section->end() || !pubkey->is_string()) return std::nullopt;
  auto made = api_app::update::Key::create(pubkey->get_ref<const std::string&>());
  if (!made) {
    // One write, so the line is never split by another thread's output.
    const std::string line = fmt::format("quenlade: updates are off: {}\n", made.error());
    std::fwrite(line.data(), 1, line.size(), diagnostics);
    std::fflush(diagnostics);
    return std::nullopt;
  }
  return *made;
}

}  // namespace api_desktop::updater

namespace api_desktop::updater {

namespace {

// Puts the App's offers in place through the desktop installer.
class AppInstaller final : public api_app::update::Installer {
 public:
  AppInstaller(api_app::update::Source source, std::filesystem::path installation,
               std::function<void()> restart)
      : source_(std::move(source)),
        desktop_(source_.key, std::move(installation), std::string(api_app::constants::kAppVersion),
                 std::move(restart)) {}

  // This is a coroutine that uses source_ and desktop_ through this, so the installer must outlive
  // the returned Future. The offer and progress are taken by value and live in the coroutine
  // itself.
  api_runtime::Future<std::optional<std::string>> install(api_app::update::Offer offer,
                                                          api_app::update::Progress progress) const override {
    const auto channel = offer.manifest.find("channel");
    // A manifest with no channel, or with any value other than the string "beta", counts as
    // stable.
    const bool beta = channel != offer.manifest.end() && channel->is_string() && *channel == "beta";
    auto addresses = source_.manifest(beta ? api_app::update::Channel::beta : api_app::update::Channel::stable);
    if (!addresses) co_return std::string("The new version couldn't be put in place.");
    // The installer takes text, so the parsed manifest is written out as JSON again.
    Offer desktop_offer{std::move(addresses->first), offer.version.text(), offer.manifest.dump()};
    auto installing = desktop_.install(std::move(desktop_offer), std::move(progress));
    co_return co_await std::move(installing);
  }

 private:
  // Must stay declared before desktop_: members are built in declaration order, and desktop_ is
  // given source_.key.
  api_app::update::Source source_;
  DesktopInstaller desktop_;
};

}  // namespace

std::optional<api_app::update::Source> source(const nlohmann::json& plugins, std::FILE* diagnostics) {
  if (!plugins.is_object()) return std::nullopt;
  auto section = plugins.find("updater");
  if (section == plugins.end() || !section->is_object()) return std::nullopt;
  auto base = section->find("base");
  // The base is checked before the key, so a configuration without an address stays silent even if
  // its key is bad.
  if (base == section->end() || !base->is_string() || base->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  auto made = key(plugins, diagnostics);
  if (!made) return std::nullopt;
  return api_app::update::Source{base->get<std::string>(), std::move(*made)};
}

// Both macros must be defined at build time. With only one, the object is empty and source finds
// no updater section.
nlohmann::json build_plugins() {
#if defined(QUENLADE_UPDATE_BASE) && defined(QUENLADE_UPDATE_PUBKEY)
  // The nested pairs become JSON objects: an updater section holding base and pubkey, the names
  // that source and key look up.
  return {{"updater", {{"base", QUENLADE_UPDATE_BASE}, {"pubkey", QUENLADE_UPDATE_PUBKEY}}}};
#else
  return nlohmann::json::object();
#endif
}

std::shared_ptr<const api_app::update::Installer> app_installer(api_app::update::Source source,
                                                                std::filesystem::path installation,
                                                                std::function<void()> restart) {
  return std::make_shared<const AppInstaller>(std::move(source), std::move(installation),
                                              std::move(restart));
}

}  // namespace api_desktop::updater
