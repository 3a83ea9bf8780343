// update_install: the offer checked before anything is written, the private pre-update archive,
// one installation at a time, progress as update events, and the installer's failure.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "api_app/update/event.hpp"
#include "api_app/update/updates.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/sync.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using command_test::wire;
using json = nlohmann::json;
namespace update = api_app::update;

// Reports two steps of progress, then waits until it is let go, and answers `failure`.
class HeldInstaller final : public update::Installer {
 public:
  api_runtime::Future<std::optional<std::string>> install(update::Offer offer,
                                                          update::Progress progress) const override {
    versions.push_back(offer.version.text());
    const bool first = started.fetch_add(1) == 0;
    progress(512, 1024);
    progress(1024, 1024);
    // Only the first is held: a second let through by mistake ends, and the test sees it.
    if (hold && first) {
      auto waiting = release.acquire();
      auto permit = co_await std::move(waiting);
    }
    co_return failure;
  }
  mutable std::vector<std::string> versions;
  std::optional<std::string> failure;
  bool hold = false;
  api_runtime::Semaphore release{0};
  // Installations begun, read from the test's own thread.
  mutable std::atomic<int> started{0};
};

std::vector<std::string> automatic_backups(StoreApp& s) {
  std::vector<std::string> names;
  for (const auto& item : s.ok("backups_list")) names.push_back(item["name"]);
  return names;
}

void offer(StoreApp& s, const char* version) {
  update::Offer o;
  o.version = *update::Version::parse(version);
  s.app->updates->offer(o);
}

TEST(UpdateInstall, AWithdrawnVersionWritesNoBackupAndAnOfferedOneIsBackedUpPrivately) {
  StoreApp s;
  auto installer = std::make_shared<HeldInstaller>();
  s.app->updates = std::make_shared<update::Updates>(std::nullopt, installer);
  const std::string gone = wire("not_found", "Quenlade 1.3.0 is no longer offered. Check for updates again.");
  EXPECT_EQ(s.fails("update_install", {{"version", "1.3.0"}}), gone);
  offer(s, "1.3.0");
  EXPECT_EQ(s.fails("update_install", {{"version", "v1.3.0"}}),
            wire("not_found", "Quenlade v1.3.0 is no longer offered. Check for updates again."));
  EXPECT_EQ(automatic_backups(s), std::vector<std::string>{});

  auto events = s.app->subscribe_updates();
  EXPECT_EQ(s.ok("update_install", {{"version", "1.3.0"}}), nullptr);
  EXPECT_EQ(installer->versions, std::vector<std::string>{"1.3.0"});
  auto first = s.wait(events.receive());
  auto second = s.wait(events.receive());
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, (update::UpdateEvent{512, 1024}));
  EXPECT_EQ(*second, (update::UpdateEvent{1024, 1024}));

  const auto names = automatic_backups(s);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("quenlade-backup-auto-pre-update-")) << names[0];
  struct stat info {};
  ASSERT_EQ(::stat((s.dir / "backups" / names[0]).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // The archive restores like any other.
  EXPECT_EQ(s.ok("backups_restore", {{"name", names[0]}, {"replace", true}}), json::array());
  // The offer is read, not used up.
  EXPECT_TRUE(s.app->updates->offered().has_value());
}

TEST(UpdateInstall, TwoAtOnceBothBackUpAndOneInstalls) {
  StoreApp s;
  auto installer = std::make_shared<HeldInstaller>();
  installer->hold = true;
  s.app->updates = std::make_shared<update::Updates>(std::nullopt, installer);
  offer(s, "1.3.0");
  // The first holds the permit inside the installer until it is let go; the second comes while
  // it does, backs up all the same and is refused.
  std::optional<command_test::Outcome> first;
  std::thread installing([&] {
    first = command_test::call_at_once(*s.app, {{"update_install", {{"version", "1.3.0"}}}}).front();
  });
  while (installer->started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(s.fails("update_install", {{"version", "1.3.0"}}), wire("conflict", "The update is already installing."));
  installer->release.add_permits(1);
  installing.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->has_value()) << first->error().message();
  EXPECT_EQ(installer->started.load(), 1);
  EXPECT_EQ(automatic_backups(s).size(), 2u);
}

TEST(UpdateInstall, TheInstallersFailureIsTheUsersSentence) {
  StoreApp s;
  offer(s, "1.3.0");
  EXPECT_EQ(s.fails("update_install", {{"version", "1.3.0"}}),
            wire("engine", "Couldn't install the update. This build can't install updates. Try again later."));
  // The permit is given back: the next attempt is refused for the same reason, not as busy.
  EXPECT_EQ(s.fails("update_install", {{"version", "1.3.0"}}),
            wire("engine", "Couldn't install the update. This build can't install updates. Try again later."));
}

}  // namespace QUENLADE_FILE_ID
