#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "api_app/policy.hpp"
#include "api_app/reporting/queue.hpp"
#include "command_fixture.hpp"

namespace QUENLADE_FILE_ID {

using api_app::App;
using api_app::reporting::Report;
using api_app::reporting::queue::Queue;
using api_core::uuid::Uuid;
using command_test::call;
using command_test::closed_app;

Report queued_crash(std::int64_t nanos) {
  Report r;
  r.id = Uuid::new_v4();
  r.created_at = api_core::time::OffsetDateTime::from_unix_nanos(nanos);
  r.app_version = "0.1.0";
  r.event = api_app::reporting::Crash{api_app::reporting::CrashSource::ui, "TypeError", "", {}};
  return r;
}

// An App over a store in a folder of its own, so its report queue is that folder's "reports".
class ReportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("quenlade-report-commands-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    auto opened =
        command_test::runtime().block_on(api_app::store::Store::open(folder_ / "quenlade.db"));
    ASSERT_TRUE(opened && *opened);
    const App base = closed_app();
    app_.emplace(App::with_opener(std::move(**opened), base.secrets, base.opener));
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  Queue queue() const { return Queue(folder_ / "reports"); }
  void choose(const nlohmann::json& choice) {
    ASSERT_TRUE(command_test::runtime().block_on(
        api_app::storage::set_setting(app_->storage, "reporting", choice)));
  }

  std::filesystem::path folder_;
  std::optional<App> app_;
};

TEST_F(ReportCommands, ReportDeleteRemovesOnlyThatReport) {
  const auto now = api_core::time::OffsetDateTime::now_utc().unix_nanos();
  const Report gone = queued_crash(now), kept = queued_crash(now + 1);
  ASSERT_TRUE(queue().push(gone) && queue().push(kept));

  EXPECT_EQ(call(*app_, "report_delete", {{"id", gone.id.to_string()}}).value(), nullptr);
  EXPECT_EQ(call(*app_, "report_delete", {{"id", Uuid::new_v4().to_string()}}).value(), nullptr);
  EXPECT_EQ(queue().list(), std::vector<Report>{kept});
  // Without a data folder there is no queue, and nothing to delete.
  EXPECT_EQ(call(closed_app(), "report_delete", {{"id", gone.id.to_string()}}).value(), nullptr);
}

TEST_F(ReportCommands, ReportOfferAnswersTheOfferedCrashOnce) {
  const auto none = call(*app_, "report_offer");
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_EQ(*none, nullptr);
  const Report crash = queued_crash(api_core::time::OffsetDateTime::now_utc().unix_nanos());
  ASSERT_TRUE(queue().push(crash) && queue().set_offer(crash.id));

  const auto offered = call(*app_, "report_offer").value();
  EXPECT_EQ(offered, nlohmann::json::parse(api_app::reporting::to_json(crash).value()));
  EXPECT_EQ(call(*app_, "report_offer").value(), nullptr);
  EXPECT_EQ(queue().list(), std::vector<Report>{crash});
}

TEST_F(ReportCommands, ReportOfferConsumesAnOfferItDoesNotShow) {
  const Report crash = queued_crash(api_core::time::OffsetDateTime::now_utc().unix_nanos());
  ASSERT_TRUE(queue().push(crash));
  auto managed_off = std::make_shared<api_app::policy::Policy>();
  managed_off->crash_reports = false;
  const auto unmanaged = std::make_shared<api_app::policy::Policy>();

  struct Case {
    std::string_view name;
    nlohmann::json choice;
    std::shared_ptr<const api_app::policy::Policy> policy;
    Uuid offered;
  };
  const Case cases[] = {
      // They leave with the next delivery pass.
      {"crash reports on", {{"crashes", true}, {"usage", false}}, unmanaged, crash.id},
      {"crash reports managed off", {{"crashes", false}}, managed_off, crash.id},
      {"report no longer queued", {{"crashes", false}}, unmanaged, Uuid::new_v4()},
  };
  for (const Case& c : cases) {
    choose(c.choice);
    app_->policy = c.policy;
    ASSERT_TRUE(queue().set_offer(c.offered));
    EXPECT_EQ(call(*app_, "report_offer").value(), nullptr) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "reports" / "offer")) << c.name;
  }
}

}  // namespace QUENLADE_FILE_ID
