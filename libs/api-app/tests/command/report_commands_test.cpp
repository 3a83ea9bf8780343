/*
 * Follows crash and usage reports from a queue of files in a folder to an intake server on the
 * loopback, which records each post and answers with the statuses a test scripts. What leaves the
 * queue depends on the user's stored choice, the organisation's policy and the intake's answer,
 * and the tests vary these three. `ReportCommands` gives each test a fresh store and App, and
 * `ReportDelivery` adds the intake as the App's sink. Tests fill and read the queue through
 * `Queue` objects of their own on the App's folder, so the files are the state that both sides
 * share.
 */
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include <signal.h>

#include <thread>
#include <sys/wait.h>

#include "api_app/commands/account.hpp"
#include "api_app/commands/reporting.hpp"
#include "api_app/policy.hpp"
#include "api_app/reporting/build.hpp"
#include "api_app/reporting/queue.hpp"
#include "api_app/reporting/sink.hpp"
#include "api_app/reporting/usage.hpp"
#include "command_fixture.hpp"
#include "report_intake.hpp"

namespace QUENLADE_FILE_ID {

using api_app::App;
using api_app::reporting::Report;
using api_app::reporting::queue::Queue;
using api_core::uuid::Uuid;
using command_test::call;
using command_test::closed_app;

// The caller gives the time, so a test decides which report is the oldest. The id is new on each
// call, and the message and frames stay empty.
Report queued_crash(std::int64_t nanos) {
  Report r;
  r.id = Uuid::new_v4();
  r.created_at = api_core::time::OffsetDateTime::from_unix_nanos(nanos);
  r.app_version = "0.1.0";
  r.event = api_app::reporting::Crash{api_app::reporting::CrashSource::ui, "TypeError", "", {}};
  return r;
}

Report queued_usage(std::int64_t nanos) {
  // Takes the id, time and version from a crash report and replaces only the event.
  Report r = queued_crash(nanos);
  r.event = api_app::reporting::Usage{{{"settings", 2}}, {{"send", 5}}};
  return r;
}

std::int64_t now_nanos() { return api_core::time::OffsetDateTime::now_utc().unix_nanos(); }

// The ids of the reports of each batch the intake received, in order.
std::vector<std::vector<std::string>> received_batches(const api_engine::loopback::ReportIntake& intake,
                                                       std::string* installation = nullptr) {
  // Reads everything the intake has received since it started, not just what is new. Tests that
  // call this repeatedly therefore expect growing counts.
  std::vector<std::vector<std::string>> out;
  for (const auto& post : nlohmann::json::parse(intake.received())) {
    EXPECT_EQ(post.at("content_type"), "application/json");
    EXPECT_EQ(post.at("path"), "/reports");
    // Overwritten by each post, so the caller ends up with the id of the last batch.
    if (installation) *installation = post.at("body").at("installation").get<std::string>();
    // The reference holds only until the next `emplace_back`, which may move the vectors, so it is
    // used within this round alone.
    auto& ids = out.emplace_back();
    for (const auto& report : post.at("body").at("reports")) ids.push_back(report.at("id"));
  }
  return out;
}

// An App over a store in a folder of its own, so its report queue is that folder's "reports".
class ReportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder. Tests
    // within one process use the same name in turn, so the folder is emptied before each.
    folder_ = std::filesystem::temp_directory_path() /
              ("quenlade-report-commands-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    auto opened =
        command_test::runtime().block_on(api_app::store::Store::open(folder_ / "quenlade.db"));
    ASSERT_TRUE(opened && *opened);
    // Supplies the secrets and the opener; only the store is replaced by the one just opened in
    // the folder.
    const App base = closed_app();
    app_.emplace(App::with_opener(std::move(**opened), base.secrets, base.opener));
  }
  void TearDown() override {
    // The App goes first, so that it lets go of its store before the folder with the database is
    // deleted.
    app_.reset();
    std::error_code ec;
    // The overload with an error code doesn't throw, so a file that can't be removed does not fail
    // the test.
    std::filesystem::remove_all(folder_, ec);
  }
  // A new object on each call, which works because the queue's contents are in the folder: what
  // one object pushes, the next one lists, and so does the App.
  Queue queue() const { return Queue(folder_ / "reports"); }
  // Writes the whole "reporting" setting straight into storage. Unlike `reporting_set` it merges
  // nothing, asks no policy and starts no delivery, so a test can set the scene without side
  // effects.
  void choose(const nlohmann::json& choice) {
    ASSERT_TRUE(command_test::runtime().block_on(
        api_app::storage::set_setting(app_->storage, "reporting", choice)));
  }

  std::filesystem::path folder_;
  std::optional<App> app_;
};

TEST_F(ReportCommands, ReportDeleteRemovesOnlyThatReport) {
  const auto now = api_core::time::OffsetDateTime::now_utc().unix_nanos();
  // One nanosecond apart, so the two reports differ in time as well as in id.
  const Report gone = queued_crash(now), kept = queued_crash(now + 1);
  ASSERT_TRUE(queue().push(gone) && queue().push(kept));

  EXPECT_EQ(call(*app_, "report_delete", {{"id", gone.id.to_string()}}).value(), nullptr);
  // An id that is not queued gets the same null answer as a real deletion, so deleting twice is no
  // error.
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
  // Queueing and offering are two steps: the report goes into the queue, then a separate mark
  // names it as the one to offer.
  ASSERT_TRUE(queue().push(crash) && queue().set_offer(crash.id));

  const auto offered = call(*app_, "report_offer").value();
  EXPECT_EQ(offered, nlohmann::json::parse(api_app::reporting::to_json(crash).value()));
  // The first call used up the mark but not the report: the second call gets null, while the queue
  // still holds the crash.
  EXPECT_EQ(call(*app_, "report_offer").value(), nullptr);
  EXPECT_EQ(queue().list(), std::vector<Report>{crash});
}

TEST_F(ReportCommands, ReportOfferConsumesAnOfferItDoesNotShow) {
  const Report crash = queued_crash(api_core::time::OffsetDateTime::now_utc().unix_nanos());
  ASSERT_TRUE(queue().push(crash));
  // A policy with `crash_reports` set to false stands for an organisation that switched them off.
  // The default one below decides nothing.
  auto managed_off = std::make_shared<api_app::policy::Policy>();
  managed_off->crash_reports = false;
  const auto unmanaged = std::make_shared<api_app::policy::Policy>();

  struct Case {
    std::string_view name;
    nlohmann::json choice;
    std::shared_ptr<const api_app::policy::Policy> policy;
    Uuid offered;
  };
  // Each row leaves a single reason not to show the offer. In the last one the choice and the
  // policy would both allow it, but the mark names a report that isn't in the queue.
  const Case cases[] = {
      // They leave with the next delivery pass.
      {"crash reports on", {{"crashes", true}, {"usage", false}}, unmanaged, crash.id},
      {"crash reports managed off", {{"crashes", false}}, managed_off, crash.id},
      {"report no longer queued", {{"crashes", false}}, unmanaged, Uuid::new_v4()},
  };
  for (const Case& c : cases) {
    choose(c.choice);
    app_->policy = c.policy;
    // Set again in each round, since the call before has consumed it.
    ASSERT_TRUE(queue().set_offer(c.offered));
    EXPECT_EQ(call(*app_, "report_offer").value(), nullptr) << c.name;
    // Null alone would not tell a consumed offer from one that is merely held back, so the mark's
    // file is checked too.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "reports" / "offer")) << c.name;
  }
}

// An App as above whose report sink is the stand-in intake.
class ReportDelivery : public ReportCommands {
 protected:
  void SetUp() override {
    // The base has to run first, because it creates the App whose `reporting` is replaced below.
    ReportCommands::SetUp();
    ASSERT_TRUE(intake_.running()) << api_engine::loopback::read_file(dir_ / "report_intake.log");
    // A new `Reporting` brings the sink and also a usage session that has counted nothing.
    app_->reporting = std::make_shared<api_app::reporting::usage::Reporting>(
        api_app::reporting::sink::sink_for(intake_.url()));
  }
  // Pushes `n` crash reports, oldest first, and gives their ids.
  std::vector<std::string> push_crashes(int n) {
    std::vector<std::string> ids;
    const auto start = now_nanos();
    // Times rise by one nanosecond with each report, so push order and age agree and the returned
    // ids run from oldest to newest.
    for (int i = 0; i < n; ++i) {
      const Report r = queued_crash(start + i);
      // An EXPECT because a function that returns a value can't use ASSERT.
      EXPECT_TRUE(queue().push(r));
      ids.push_back(r.id.to_string());
    }
    return ids;
  }
  std::vector<std::string> queued_ids() const {
    std::vector<std::string> ids;
    for (const Report& r : queue().list()) ids.push_back(r.id.to_string());
    return ids;
  }
  // Runs one delivery pass and waits for its end. The pass follows the stored choice, so a test
  // calls `choose` before it.
  void pass() {
    auto done = command_test::runtime().block_on(api_app::commands::reporting::send_queued(*app_));
    ASSERT_TRUE(done && *done);
  }

  api_engine::loopback::TempDir dir_;
  // Declared after `dir_`, from which it is built, so the server is also destroyed before its
  // folder is removed.
  api_engine::loopback::ReportIntake intake_{dir_};
};

TEST_F(ReportDelivery, APassSendsTheAllowedKindsInBatchesAndKeepsWhatTheIntakePutsOff) {
  // The queue keeps twenty, so a larger queue is sent in turns of what it holds.
  const auto ids = push_crashes(20);
  // The crashes reach 19 ns past their start; the extra 100 ns on a later reading keep the usage
  // report the newest. As number 21 it pushes out the oldest crash, which leaves 19 crashes and
  // this one.
  const Report usage = queued_usage(now_nanos() + 100);
  ASSERT_TRUE(queue().push(usage));
  const std::vector<std::string> crashes(ids.begin() + 1, ids.end());  // the oldest was pruned

  // Crash reports on, usage off: usage reports stay untouched.
  choose({{"crashes", true}, {"usage", false}});
  // The 503 counts for one request. The second pass below succeeds without a new script.
  intake_.answer_with({503});
  pass();
  // The 19 crashes fit in one batch, so the pass made a single post.
  EXPECT_EQ(received_batches(intake_).size(), 1u);
  EXPECT_EQ(queued_ids().size(), 20u) << "a busy intake keeps every report";

  pass();
  std::string installation;
  const auto batches = received_batches(intake_, &installation);
  ASSERT_EQ(batches.size(), 2u);
  // The second pass sends the crashes that the first had to keep, oldest first. Index 1 is right
  // because the intake's record still includes the refused attempt.
  EXPECT_EQ(batches[1], crashes);
  EXPECT_EQ(queued_ids(), std::vector<std::string>{usage.id.to_string()});
  // The id is made on the first pass and kept.
  EXPECT_EQ(call(*app_, "reporting_get").value().at("installation"), installation);

  // A refused batch is dropped for good.
  choose({{"crashes", false}, {"usage", true}});
  intake_.answer_with({400});
  pass();
  // The third post is the usage report. It is answered with 400 and leaves the queue all the same,
  // unlike the batch that got 503.
  EXPECT_EQ(received_batches(intake_).size(), 3u);
  EXPECT_TRUE(queued_ids().empty());
}

TEST(ReportBatches, CutAtTwentyReportsAndAtTheByteLimit) {
  const Uuid installation = Uuid::new_v4();
  std::vector<Report> small;
  for (int i = 0; i < 45; ++i) small.push_back(queued_crash(i));
  std::vector<std::size_t> sizes;
  for (const auto& b : api_app::reporting::sink::batches(installation, small)) {
    EXPECT_EQ(b.installation, installation);
    sizes.push_back(b.reports.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));

  // Reports of about 15000 bytes: four fit under 65536, the fifth opens the next batch.
  std::vector<Report> large;
  // The sixty frames alone come to 60 × 243 = 14,580 bytes with their quotes and commas. Four such
  // reports make 58,320 and stay under 65,536; five make 72,900. Six reports therefore split into
  // 4 and 2, well below the limit of twenty.
  for (int i = 0; i < 6; ++i) {
    Report r = queued_crash(i);
    std::get<api_app::reporting::Crash>(r.event).frames.assign(60, std::string(240, 'f'));
    // Makes sure that each report is valid by itself, so only the limit of the batch can cause the
    // cut.
    ASSERT_TRUE(r.check()) << r.check().error().message();
    large.push_back(std::move(r));
  }
  sizes.clear();
  for (const auto& b : api_app::reporting::sink::batches(installation, large)) {
    // Measures the complete upload, with the installation id and the JSON around the reports,
    // because the limit applies to the whole body.
    EXPECT_LE(api_app::reporting::to_json(b).value().size(), 65536u);
    sizes.push_back(b.reports.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 2}));
  // No reports means no batch at all, so there is nothing to post. An upload built by hand without
  // reports still writes `reports` as an empty array.
  EXPECT_TRUE(api_app::reporting::sink::batches(installation, {}).empty());
  EXPECT_EQ(api_app::reporting::to_json(api_app::reporting::ReportUpload{installation, {}}).value(),
            R"({"installation":")" + installation.to_string() + R"(","reports":[]})");
}

TEST(ReportSinks, TheIntakeAnswerDecidesTheOutcome) {
  api_engine::loopback::TempDir dir;
  api_engine::loopback::ReportIntake intake(dir);
  ASSERT_TRUE(intake.running());
  using Kind = api_app::reporting::sink::Outcome::Kind;
  // The status class alone doesn't decide: 400 and 413 are refused for good, while 429 counts as
  // `Later`, just like 503. A 500 is `Later` too, but its text names the status.
  struct Case {
    unsigned status;
    Kind kind;
    std::string message;
  } cases[] = {
      {200, Kind::Delivered, ""},
      {204, Kind::Delivered, ""},
      {400, Kind::Refused, "The report intake refused the report with status 400."},
      {413, Kind::Refused, "The report intake refused the report with status 413."},
      {429, Kind::Later, "The report intake is busy. Quenlade tries again later."},
      {503, Kind::Later, "The report intake is busy. Quenlade tries again later."},
      {500, Kind::Later, "The report intake answered with status 500. Quenlade tries again later."},
  };
  const auto sink = api_app::reporting::sink::sink_for(intake.url());
  for (const Case& c : cases) {
    intake.answer_with({c.status});
    // A small valid batch with new ids in each round, so the outcome can differ only by the
    // scripted status.
    api_app::reporting::ReportUpload batch{Uuid::new_v4(), {queued_crash(now_nanos())}};
    const auto outcome = command_test::runtime().block_on(sink->send(batch));
    ASSERT_TRUE(outcome) << c.status;
    EXPECT_EQ(*outcome, (api_app::reporting::sink::Outcome{c.kind, c.message})) << c.status;
  }

  std::string gone;
  {
    // Started only to learn an address and ended with this scope, so that nothing listens there
    // when the sink below tries it.
    api_engine::loopback::ReportIntake ended(dir);
    gone = ended.url();
  }
  const auto unreachable = command_test::runtime().block_on(
      api_app::reporting::sink::sink_for(gone)->send({Uuid::new_v4(), {}}));
  EXPECT_EQ(unreachable.value(),
            (api_app::reporting::sink::Outcome{Kind::Later, "Couldn't reach the report intake."}));
  // No address, text that is no URL and a path without a host are treated alike: the sink exists
  // and answers that there is no intake. The kind is `Later`, not `Refused`, so a missing address
  // doesn't count as a verdict on the report.
  struct Choice {
    std::optional<std::string_view> url;
    api_app::reporting::sink::Outcome outcome;
  } choices[] = {
      {std::nullopt, {Kind::Later, std::string(api_app::reporting::sink::kNoIntake)}},
      {"not a url", {Kind::Later, std::string(api_app::reporting::sink::kNoIntake)}},
      {"/reports", {Kind::Later, std::string(api_app::reporting::sink::kNoIntake)}},
  };
  for (const Choice& c : choices) {
    const auto outcome = command_test::runtime().block_on(
        api_app::reporting::sink::sink_for(c.url)->send({Uuid::new_v4(), {}}));
    EXPECT_EQ(outcome.value(), c.outcome) << c.url.value_or("unset");
  }
}

TEST_F(ReportCommands, AnAccountOnTheHostedServiceSendsToItsIntakeAndNoOtherServerGetsReports) {
  namespace account = api_app::commands::account;
  // Kept in a variable because the test compares pointers: it asks whether `intake` hands back
  // this very sink. Nothing is sent to its address.
  const auto own = api_app::reporting::sink::sink_for("https://intake.example.test/reports");
  app_->reporting = std::make_shared<api_app::reporting::usage::Reporting>(own);
  const auto signed_in = [](std::string server) {
    return account::SignedIn{std::move(server), Uuid::new_v4(), Uuid::new_v4(), "ada@example.com", "Ada"};
  };
  // What decides is the server the account is signed in to, not the one chosen in the record: a
  // record that names the hosted service but is signed in elsewhere, or not at all, keeps the
  // App's sink. The address is normalised first, so capitals and the default port 443 make no
  // difference. The host has to match as a whole, since a longer name that begins the same is not
  // accepted, and plain http isn't either.
  struct Case {
    const char* what;
    std::optional<nlohmann::json> stored;  // the "account" setting; none: absent
    std::optional<account::Account> record;
    std::optional<std::string> hosted;  // the URL of the hosted intake; none: the App's sink
  } cases[] = {
      {"signed out", std::nullopt, std::nullopt, std::nullopt},
      {"the hosted service", std::nullopt,
       account::Account{"https://cloud.quenlade.app", signed_in("https://cloud.quenlade.app"), false},
       "https://cloud.quenlade.app/api/v1/reports"},
      {"the hosted service, written otherwise", std::nullopt,
       account::Account{std::nullopt, signed_in("HTTPS://Cloud.Quenlade.App:443"), false},
       "https://cloud.quenlade.app/api/v1/reports"},
      {"an organisation's own server", std::nullopt,
       account::Account{"https://cloud.quenlade.app", signed_in("https://org.example.test/"), false},
       std::nullopt},
      {"a server under the hosted name", std::nullopt,
       account::Account{std::nullopt, signed_in("https://cloud.quenlade.app.example.test"), false},
       std::nullopt},
      {"the hosted server chosen but not signed in", std::nullopt,
       account::Account{"https://cloud.quenlade.app", std::nullopt, false}, std::nullopt},
      {"a server address that does not normalise", std::nullopt,
       account::Account{std::nullopt, signed_in("http://cloud.quenlade.app"), false}, std::nullopt},
      {"an unreadable account setting", nlohmann::json(5), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.record) {
      ASSERT_TRUE(command_test::runtime().block_on(account::save(*app_, *c.record)).value());
    } else {
      // Also clears the account that an earlier row saved. A row with nothing stored writes JSON
      // null, which stands for an absent setting.
      ASSERT_TRUE(command_test::runtime().block_on(
          api_app::storage::set_setting(app_->storage, "account", c.stored.value_or(nullptr))));
    }
    const auto sink = command_test::runtime().block_on(api_app::commands::reporting::intake(*app_)).value();
    // Gives null if the sink is of another type, and the ASSERT below catches that before `url()`
    // is called.
    const auto* http = dynamic_cast<const api_app::reporting::sink::HttpSink*>(sink.get());
    if (c.hosted) {
      ASSERT_NE(http, nullptr);
      EXPECT_NE(sink, own);
      EXPECT_EQ(http->url(), *c.hosted);
    } else {
      // Compares the pointers, not the addresses: the App's own sink must come back, not a new one
      // like it.
      EXPECT_EQ(sink, own);
    }
  }
}

TEST_F(ReportDelivery, ReportSendIgnoresTheChoiceButNotTheOrganisation) {
  // Both kinds are off, so a delivery pass would send nothing. Sending one report by hand still
  // goes through.
  choose({{"crashes", false}, {"usage", false}});
  const auto ids = push_crashes(3);
  auto send = [&](const std::string& id) { return call(*app_, "report_send", {{"id", id}}); };

  EXPECT_EQ(send(ids[0]).value(), nullptr);
  // A single post with a single id: the two other reports are not taken along.
  EXPECT_EQ(received_batches(intake_), (std::vector<std::vector<std::string>>{{ids[0]}}));

  struct Case {
    unsigned status;
    std::string message;
    bool stays;
  } cases[] = {
      {400, "The report intake refused the report with status 400.", false},
      {503, "The report intake is busy. Quenlade tries again later.", true},
  };
  for (const Case& c : cases) {
    intake_.answer_with({c.status});
    const auto failed = send(ids[1]);
    ASSERT_FALSE(failed) << c.status;
    EXPECT_EQ(failed.error().kind(), api_app::error::CommandErrorKind::engine);
    EXPECT_EQ(failed.error().message(), c.message);
    EXPECT_EQ(queue().get(Uuid::parse(ids[1]).value()).has_value(), c.stays) << c.status;
    if (!c.stays) break;
  }
  // The refused report has left the queue, so sending it again finds nothing and gets an error of
  // its own kind.
  const auto gone = send(ids[1]);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), api_app::error::CommandErrorKind::not_found);
  EXPECT_EQ(gone.error().message(), "That report is no longer queued.");

  auto managed = std::make_shared<api_app::policy::Policy>();
  managed->crash_reports = false;
  app_->policy = managed;
  // Uses a report that hasn't been sent yet, so the policy is the only thing that can stop it. The
  // denial leaves it in the queue, as the last check shows.
  const auto denied = send(ids[2]);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), api_app::error::CommandErrorKind::denied);
  EXPECT_EQ(denied.error().message(),
            "Couldn't send the report. Your organisation turned off these reports on this computer.");
  EXPECT_TRUE(queue().get(Uuid::parse(ids[2]).value()));
}

TEST_F(ReportDelivery, ReportingSetMergesTheChoiceAndSendsWhatItNowAllows) {
  const auto ids = push_crashes(2);
  // An empty patch writes the stored choice back and sends nothing.
  auto view = call(*app_, "reporting_set", nlohmann::json::object());
  ASSERT_TRUE(view) << view.error().message();
  // Nothing was chosen in this test before, so the two values are the defaults: both kinds are off
  // until the user turns them on.
  EXPECT_EQ(view->at("crashes"), false);
  EXPECT_EQ(view->at("usage"), false);
  EXPECT_EQ(view->at("reports").size(), 2u);
  // The installation id already exists, although nothing has been sent.
  EXPECT_TRUE(Uuid::parse(view->at("installation").get<std::string>()));
  EXPECT_TRUE(received_batches(intake_).empty());

  view = call(*app_, "reporting_set", {{"crashes", true}});
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->at("crashes"), true);
  EXPECT_EQ(view->at("usage"), false);
  // The answer comes after the delivery: both crashes have reached the intake in one batch, and
  // the view no longer lists them.
  EXPECT_EQ(received_batches(intake_), (std::vector<std::vector<std::string>>{ids}));
  EXPECT_EQ(view->at("reports"), nlohmann::json::array());

  // Usage on: the session's report follows the queue and already counts this very call.
  view = call(*app_, "reporting_set", {{"usage", true}});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->at("crashes"), true) << "the member not given stays as stored";
  EXPECT_EQ(call(*app_, "usage_screen", {{"screen", "settings"}}).value(), nullptr);
  view = call(*app_, "reporting_get");
  ASSERT_TRUE(view);
  // The queue is empty by now, so the one entry is the report of the running session.
  ASSERT_EQ(view->at("reports").size(), 1u);
  const auto& session = view->at("reports")[0];
  EXPECT_EQ(session.at("event").at("kind"), "usage");
  EXPECT_EQ(session.at("event").at("screens"), (nlohmann::json{{"settings", 1}}));
  // Counts the call that is being answered, which is the first `reporting_get` in this test.
  EXPECT_EQ(session.at("event").at("commands").at("reporting_get"), 1);
  EXPECT_EQ(session.at("os"), "linux");

  // What the organisation decides cannot be changed, whatever the value.
  auto managed = std::make_shared<api_app::policy::Policy>();
  managed->crash_reports = false;
  app_->policy = managed;
  // With the policy in force the effective value is already false, so even the patch that asks for
  // false is denied.
  for (const nlohmann::json& patch : {nlohmann::json{{"crashes", false}}, nlohmann::json{{"crashes", true}}}) {
    const auto denied = call(*app_, "reporting_set", patch);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind(), api_app::error::CommandErrorKind::denied);
    EXPECT_EQ(denied.error().message(),
              "Couldn't change the setting. Your organisation manages crash and usage reports on "
              "this computer.");
  }
  view = call(*app_, "reporting_get");
  // The stored choice is still true from the earlier call, so this false can only come from the
  // policy.
  EXPECT_EQ(view->at("crashes"), false) << "the organisation's value is the effective one";
}

TEST_F(ReportDelivery, ReportsClearKeepsTheOfferAndRestartsTheSession) {
  choose({{"crashes", false}, {"usage", true}});
  // `choose` writes only the setting, and the running `Reporting` object doesn't learn of it.
  // Counting has to be switched on here, which `reporting_set` takes care of in the test above.
  app_->reporting->count_usage(true);
  const auto ids = push_crashes(2);
  ASSERT_TRUE(queue().set_offer(Uuid::parse(ids[0]).value()));
  // Gives the session something to lose, so the empty counts further down mean something.
  call(*app_, "usage_screen", {{"screen", "flow"}});
  const auto before = app_->reporting->session().value().id;

  const auto view = call(*app_, "reports_clear");
  ASSERT_TRUE(view) << view.error().message();
  // The counts start again from nothing: the session has counted nothing yet.
  EXPECT_EQ(view->at("reports"), nlohmann::json::array());
  EXPECT_TRUE(queue().list().empty());
  // A new session: another id, no screens, and only this call among the commands. `reports_clear`
  // itself is not carried over into the new counts.
  const auto after = call(*app_, "reporting_get").value();
  ASSERT_EQ(after.at("reports").size(), 1u);
  EXPECT_NE(after.at("reports")[0].at("id"), before.to_string());
  EXPECT_EQ(after.at("reports")[0].at("event").at("screens"), nlohmann::json::object());
  EXPECT_EQ(after.at("reports")[0].at("event").at("commands"), (nlohmann::json{{"reporting_get", 1}}));
  // The mark outlives the report it names. The next `report_offer` finds no such report, answers
  // null and removes the mark.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "reports" / "offer"));
  EXPECT_EQ(call(*app_, "report_offer").value(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "reports" / "offer"));
}

TEST_F(ReportDelivery, AFrontEndCrashIsOfferedWhenCrashReportsAreOffAndSentWhenOn) {
  // Carries more than may be kept: the message "x", the addresses and the line numbers must not
  // appear in the report. Of the two stacks only the function and the component remain, as "load"
  // and "<Settings>".
  const nlohmann::json crash = {{"name", "TypeError"},
                                {"stack", "TypeError: x\n    at load (http://127.0.0.1/a.js:1:1)"},
                                {"component_stack", "    at Settings (a.js:2:2)"}};
  choose({{"crashes", false}});
  EXPECT_EQ(call(*app_, "report_crash", crash).value(), nullptr);
  const auto offered = call(*app_, "report_offer").value();
  ASSERT_TRUE(offered.is_object());
  EXPECT_EQ(offered.at("event"),
            (nlohmann::json{{"kind", "crash"}, {"source", "ui"}, {"errorKind", "TypeError"},
                            {"message", ""}, {"frames", {"load", "<Settings>"}}}));
  EXPECT_EQ(call(*app_, "report_offer").value(), nullptr);
  EXPECT_TRUE(received_batches(intake_).empty());

  choose({{"crashes", true}});
  // Reporting the same crash again makes a second report; the two are not merged. The call also
  // starts the delivery, which takes the earlier one along.
  EXPECT_EQ(call(*app_, "report_crash", crash).value(), nullptr);
  const auto batches = received_batches(intake_);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].size(), 2u) << "the earlier one leaves with it";
  EXPECT_TRUE(queue().list().empty());
  // A crash that was sent is not offered as well: asking the user is for the case where crash
  // reports are off.
  EXPECT_EQ(call(*app_, "report_offer").value(), nullptr);
}

// The child stops on a fatal error (or an exception nothing catches) after installing the hook,
// as the shell does at start-up; the next start finds the report and offers it once.
TEST_F(ReportCommands, AFatalErrorInAChildIsOfferedOnceByTheNextStart) {
  // `stop` is a plain function pointer, which the lambdas fit because they capture nothing. The
  // first message has its path replaced by "<path>". The exception's text is not taken over at
  // all, so its expected message is empty, and the checks below use that to tell the two cases
  // apart.
  struct Case {
    std::string_view name;
    void (*stop)();
    std::string_view message;
  } cases[] = {
      {"fatal entry", [] { api_app::reporting::build::fatal("the store lost its folder ~/data"); },
       "the store lost its folder <path>"},
      // Escaping a thread's function, where nothing catches it.
      {"uncaught exception",
       [] { std::thread([] { throw std::runtime_error("at /home/ada"); }).join(); }, ""},
  };
  for (const Case& c : cases) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The hook is installed in the child alone, so the test process keeps its own handlers. Should
    // `stop` return, `_exit` leaves without running the test framework's clean-up in the copy, and
    // its status 0 fails the checks on how the child ended.
    if (child == 0) {
      api_app::reporting::build::install_panic_hook(Queue(folder_ / "reports"));
      c.stop();
      ::_exit(0);
    }
    int status = 0;
    // Waiting collects the child and also sets the order: the report must be on disk before the
    // App is asked for it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.message.empty()) {
      // The previous handler ends it its own way (the sanitizer turns an abort into an exit).
      EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    } else {
      // `WTERMSIG` is meaningful only for a child that a signal ended, so this is settled first.
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
      EXPECT_EQ(WTERMSIG(status), SIGABRT) << c.name;
    }

    // The App here was opened before the crash and shares only the folder with the child, so the
    // report can only have come through the files.
    const auto offered = call(*app_, "report_offer");
    ASSERT_TRUE(offered && offered->is_object()) << c.name;
    const auto& event = offered->at("event");
    EXPECT_EQ(event.at("source"), "rust") << c.name;
    EXPECT_EQ(event.at("errorKind"), "panic") << c.name;
    EXPECT_EQ(event.at("message"), c.message) << c.name;
    // The uncaught exception gives no place in the source, while the fatal entry gives exactly
    // one.
    if (c.message.empty()) {
      EXPECT_EQ(event.at("frames"), nlohmann::json::array()) << c.name;
    } else {
      ASSERT_EQ(event.at("frames").size(), 1u) << c.name;
      // The place in the source, as the compiler named the file.
      EXPECT_NE(event.at("frames")[0].get<std::string>().find("report_commands_test.cpp:"),
                std::string::npos)
          << event.at("frames")[0];
    }
    EXPECT_EQ(call(*app_, "report_offer").value(), nullptr) << c.name;
    // An offer that was answered leaves its report queued, so the queue is emptied before the next
    // case.
    queue().clear();
  }
}

}  // namespace QUENLADE_FILE_ID
