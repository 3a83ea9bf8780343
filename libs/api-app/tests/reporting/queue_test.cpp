#include "api_app/reporting/queue.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using api_app::reporting::Crash;
using api_app::reporting::CrashSource;
using api_app::reporting::Report;
using api_app::reporting::queue::Queue;
using api_core::time::OffsetDateTime;
using api_core::uuid::Uuid;

constexpr std::int64_t kSecond = 1000000000LL;
constexpr std::int64_t kNow = 1714558830LL * kSecond;

class ReportQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("report-queue-" + Uuid::new_v4().to_string());
    folder_ = root_ / "data" / "reports";
  }
  void TearDown() override { fs::remove_all(root_); }

  static Report report_at(std::int64_t nanos, std::string kind = "panic") {
    Report r;
    r.id = Uuid::new_v4();
    r.created_at = OffsetDateTime::from_unix_nanos(nanos);
    r.app_version = "0.1.0";
    r.event = Crash{CrashSource::rust, std::move(kind), "", {"main"}};
    return r;
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) out.insert(entry.path().filename());
    return out;
  }

  fs::path root_, folder_;
};

TEST_F(ReportQueue, WritesOneOwnerOnlyFilePerReportNamedByTimeAndId) {
  const Queue queue(folder_);
  const Report report = report_at(kNow + 5);
  ASSERT_TRUE(queue.push(report).has_value());
  const std::string name = "000001714558830000000005-" + report.id.to_string() + ".json";
  ASSERT_EQ(names(), std::set<std::string>{name});
  std::ifstream in(folder_ / name, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, api_app::reporting::to_json(report).value());

  struct stat file_stat {
  }, folder_stat{}, parent_stat{};
  ASSERT_EQ(::stat((folder_ / name).c_str(), &file_stat), 0);
  ASSERT_EQ(::stat(folder_.c_str(), &folder_stat), 0);
  ASSERT_EQ(::stat(folder_.parent_path().c_str(), &parent_stat), 0);
  EXPECT_EQ(file_stat.st_mode & 0777, 0600U);
  EXPECT_EQ(folder_stat.st_mode & 0777, 0700U);
  EXPECT_EQ(parent_stat.st_mode & 0777, 0700U);
  EXPECT_EQ(queue.list(OffsetDateTime::from_unix_nanos(kNow)), std::vector<Report>{report});
}

TEST_F(ReportQueue, KeepsTheNewestTwentyAndLeavesOtherFilesAlone) {
  const Queue queue(folder_);
  std::vector<Report> pushed;
  for (int i = 0; i < 21; ++i) {
    pushed.push_back(report_at(kNow + i * kSecond));
    ASSERT_TRUE(queue.push(pushed.back()).has_value());
    if (i == 0) {
      write("notes.txt", "x");
      write(".hidden.json", api_app::reporting::to_json(pushed.front()).value());
      ASSERT_TRUE(queue.set_offer(pushed.front().id).has_value());
    }
  }
  const std::vector<Report> listed = queue.list(OffsetDateTime::from_unix_nanos(kNow));
  EXPECT_EQ(listed, std::vector<Report>(pushed.begin() + 1, pushed.end()));

  queue.clear();
  EXPECT_EQ(names(), (std::set<std::string>{".hidden.json", "notes.txt", "offer"}));
  EXPECT_EQ(queue.take_offer(), pushed.front().id);
}

TEST_F(ReportQueue, ListDeletesWhatMayNotBeKept) {
  const Queue queue(folder_);
  const std::int64_t cutoff = kNow - 2592000LL * kSecond;
  const Report at_cutoff = report_at(cutoff);
  const Report too_old = report_at(cutoff - kSecond);
  const Report refused = report_at(kNow, "has space");
  ASSERT_TRUE(queue.push(at_cutoff).has_value());
  ASSERT_TRUE(queue.push(too_old).has_value());
  ASSERT_TRUE(queue.push(refused).has_value());
  write("000000000000000000000001-broken.json", "{\"id\":");
  // A readable report padded past the cap with trailing white space.
  std::string large = api_app::reporting::to_json(report_at(kNow)).value();
  large.resize(16385, ' ');
  write("000000000000000000000002-large.json", large);

  EXPECT_EQ(queue.list(OffsetDateTime::from_unix_nanos(kNow)), std::vector<Report>{at_cutoff});
  EXPECT_EQ(names(), std::set<std::string>{api_app::reporting::queue::file_name(at_cutoff)});
}

TEST_F(ReportQueue, RemovesOnlyTheReportOfTheId) {
  const Queue queue(folder_);
  const Report kept = report_at(kNow);
  ASSERT_TRUE(queue.push(kept).has_value());
  EXPECT_FALSE(queue.remove(Uuid::new_v4()));
  EXPECT_EQ(names().size(), 1U);
  EXPECT_TRUE(queue.remove(kept.id));
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(queue.remove(kept.id));
}

TEST_F(ReportQueue, OfferIsTakenOnce) {
  const Queue queue(folder_);
  EXPECT_EQ(queue.take_offer(), std::nullopt);
  const Uuid id = Uuid::new_v4();
  ASSERT_TRUE(queue.set_offer(id).has_value());
  EXPECT_EQ(queue.take_offer(), id);
  EXPECT_EQ(queue.take_offer(), std::nullopt);

  write("offer", id.to_string() + "\n");
  EXPECT_EQ(queue.take_offer(), id);
  write("offer", "not an id");
  EXPECT_EQ(queue.take_offer(), std::nullopt);
  EXPECT_FALSE(fs::exists(folder_ / "offer"));
}

TEST_F(ReportQueue, PushFailsWhenAFileStandsWhereTheFolderShouldBe) {
  fs::create_directories(folder_.parent_path());
  std::ofstream(folder_) << "in the way";
  const Queue queue(folder_);
  EXPECT_FALSE(queue.push(report_at(kNow)).has_value());
  EXPECT_FALSE(queue.set_offer(Uuid::new_v4()).has_value());
  EXPECT_TRUE(fs::is_regular_file(folder_));
  EXPECT_EQ(fs::file_size(folder_), 10U);
}

}  // namespace
