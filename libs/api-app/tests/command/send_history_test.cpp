// The send and history commands over a real store: history pages newest first with their limits
// and paging, the list item and the entry, clearing one workspace's history, and the onboarding
// state, and saved files.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../store/store_fixture.hpp"
#include "api_app/commands/files.hpp"
#include "api_app/shell.hpp"
#include "api_app/store/history.hpp"
#include "command_fixture.hpp"

namespace QUENLADE_FILE_ID {

using api_app::store::Store;
using api_app::store::Uuid;
using api_core::time::OffsetDateTime;
namespace history = api_app::store::history;

Uuid id_of(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

struct HistoryApp {
  store_test::TempDir dir;
  std::filesystem::path path = dir.path / "quenlade.db";
  Store store = store_test::wait(Store::open(path)).value();
  api_app::App app = api_app::App::with_opener(
      store, std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>());

  void add(int n, std::int64_t at) {
    history::NewEntry e;
    e.id = id_of(n);
    e.at = OffsetDateTime::from_unix_nanos(at);
    e.exchange.request.url = fmt::format("https://x/{}", n);
    e.duration_ms = 7;
    auto done = store_test::wait(store.insert_history(std::move(e)));
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  nlohmann::json list(nlohmann::json args) {
    auto out = command_test::call(app, "history_list", std::move(args));
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? *out : nlohmann::json();
  }

  std::vector<int> ids(nlohmann::json args) {
    std::vector<int> out;
    for (const auto& item : list(std::move(args)))
      out.push_back(std::stoi(item["id"].get<std::string>().substr(24)));
    return out;
  }
};

TEST(HistoryCommands, PagesAreLimitedTo100ByDefaultAnd500AtMost) {
  HistoryApp h;
  for (int i = 1; i <= 501; ++i) h.add(i, i);
  EXPECT_EQ(h.list(nlohmann::json::object()).size(), 100u);
  EXPECT_EQ(h.list({{"limit", 1000}}).size(), 500u);
  EXPECT_EQ(h.list({{"limit", 0}}), nlohmann::json::array());
  EXPECT_EQ(h.ids({{"limit", 2}}), (std::vector<int>{501, 500}));
}

TEST(HistoryCommands, PagingGoesOnAfterBeforeWithTiesByTheGreaterId) {
  HistoryApp h;
  h.add(1, 10);
  h.add(2, 20);
  h.add(3, 20);
  EXPECT_EQ(h.ids(nlohmann::json::object()), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(h.ids({{"before", id_of(3).to_string()}}), (std::vector<int>{2, 1}));
  EXPECT_EQ(h.ids({{"before", id_of(2).to_string()}, {"limit", 1}}), (std::vector<int>{1}));
  EXPECT_EQ(h.ids({{"before", id_of(99).to_string()}}), std::vector<int>{});
}

TEST(HistoryCommands, AListItemHoldsTheSummaryWithTheDurationsMagnitude) {
  HistoryApp h;
  h.add(1, 1'500'000'000);
  store_test::exec(h.path, "UPDATE history SET duration_ms = -5, environment_name = 'Dev'");
  const nlohmann::json expected = {
      {"id", id_of(1).to_string()},
      {"at", "1970-01-01T00:00:01.5Z"},
      {"environment_name", "Dev"},
      {"method", "GET"},
      {"url", "https://x/1"},
      {"status", nullptr},
      {"duration_ms", 5},
      {"error", nullptr},
      {"session", false},
  };
  EXPECT_EQ(h.list(nlohmann::json::object()), nlohmann::json::array({expected}));
}

TEST(HistoryCommands, GetAnswersTheEntryWithoutSummaryOnlyMembers) {
  HistoryApp h;
  h.add(1, 2'000'000'000);
  auto got = command_test::call(h.app, "history_get", {{"id", id_of(1).to_string()}});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->at("id"), id_of(1).to_string());
  EXPECT_EQ(got->at("at"), "1970-01-01T00:00:02Z");
  EXPECT_EQ(got->at("request").at("url"), "https://x/1");
  EXPECT_EQ(got->at("authored"), nullptr);
  EXPECT_EQ(got->at("response"), nullptr);
  EXPECT_EQ(got->at("duration_ms"), 7);
  for (const char* absent : {"method", "url", "status", "session", "transcript"})
    EXPECT_FALSE(got->contains(absent)) << absent;

  auto missing = command_test::call(h.app, "history_get", {{"id", id_of(2).to_string()}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), api_app::error::CommandErrorKind::not_found);
  EXPECT_EQ(missing.error().message(), "The history entry does not exist.");
}

TEST(HistoryCommands, ClearEmptiesOnlyTheCurrentWorkspace) {
  HistoryApp h;
  h.add(1, 1);
  h.store.enter(id_of(777));
  h.add(2, 2);
  auto cleared = command_test::call(h.app, "history_clear", nullptr);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
  EXPECT_EQ(*cleared, nullptr);
  EXPECT_EQ(h.ids(nlohmann::json::object()), std::vector<int>{});
  h.store.enter(Uuid::nil());
  EXPECT_EQ(h.ids(nlohmann::json::object()), (std::vector<int>{1}));
  EXPECT_EQ(store_test::rows(h.path, "SELECT count(*) FROM search_entries WHERE kind = 'history'"),
            std::vector<std::string>{"1"});
}

TEST(OnboardingCommands, APatchChangesOnlyTheMembersItGives) {
  HistoryApp h;
  auto call = [&](std::string_view name, nlohmann::json args) {
    auto out = command_test::call(h.app, name, std::move(args));
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? out->dump() : std::string();
  };
  const std::string none = R"({"answered":false,"started":false,"toured":false})";
  EXPECT_EQ(call("onboarding_get", nullptr), none);
  EXPECT_EQ(call("onboarding_set", nlohmann::json::object()), none);
  EXPECT_EQ(call("onboarding_set", {{"started", true}, {"answered", true}}),
            R"({"answered":true,"started":true,"toured":false})");
  EXPECT_EQ(call("onboarding_set", {{"toured", true}, {"started", nullptr}}),
            R"({"answered":true,"started":true,"toured":true})");
  EXPECT_EQ(call("onboarding_set", {{"answered", false}}),
            R"({"answered":false,"started":true,"toured":true})");
  EXPECT_EQ(call("onboarding_get", nullptr), R"({"answered":false,"started":true,"toured":true})");
}

// Answers the paths it is given in turn, none once they run out; keeps the suggested names.
class FakeDialog : public api_app::SaveDialog {
 public:
  explicit FakeDialog(std::vector<std::optional<std::filesystem::path>> answers)
      : answers_(std::move(answers)) {}
  api_runtime::Future<std::optional<std::filesystem::path>> choose(
      std::string suggested_name) const override {
    std::optional<std::filesystem::path> answer;
    {
      const std::lock_guard hold(lock_);
      suggested.push_back(std::move(suggested_name));
      if (next_ < answers_.size()) answer = answers_[next_++];
    }
    co_return answer;
  }
  mutable std::vector<std::string> suggested;

 private:
  mutable std::mutex lock_;
  std::vector<std::optional<std::filesystem::path>> answers_;
  mutable std::size_t next_ = 0;
};

class RecordingOpener : public api_app::UrlOpener {
 public:
  bool open(std::string target) const override {
    const std::lock_guard hold(lock_);
    opened.push_back(std::move(target));
    return true;
  }
  mutable std::vector<std::string> opened;

 private:
  mutable std::mutex lock_;
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SavedFiles, SuggestedNamesKeepOnlyANormalLastComponent) {
  namespace files = api_app::commands::files;
  const std::pair<const char*, const char*> cases[] = {
      {"report.html", "report.html"}, {"", "untitled"},       {"/", "untitled"},
      {"a/b/c.txt", "c.txt"},         {"../..", "untitled"},  {"dir/", "dir"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(files::file_name(text), name) << text;
}

TEST(SavedFiles, FileSaveWritesStrictBase64OrTextAndRevealsOnlySavedPaths) {
  store_test::TempDir dir;
  api_app::App app = command_test::closed_app();
  auto opener = std::make_shared<RecordingOpener>();
  app.opener = opener;
  const auto first = dir.path / "two.bin";
  const auto second = dir.path / "text.txt";
  auto dialog = std::make_shared<FakeDialog>(
      std::vector<std::optional<std::filesystem::path>>{first, second, std::nullopt});
  auto save = [&](nlohmann::json args) { return command_test::call(app, "file_save", std::move(args)); };

  // The content is checked before anything asks for the desktop's dialog.
  auto not_base64 = save({{"file_name", "x"}, {"content", "AAE"}, {"base64", true}});
  ASSERT_FALSE(not_base64.has_value());
  EXPECT_EQ(not_base64.error().message(), "The file's content is not base64.");
  EXPECT_EQ(not_base64.error().kind(), api_app::error::CommandErrorKind::invalid);
  auto no_dialog = save({{"file_name", "x"}, {"content", "AAE="}, {"base64", true}});
  ASSERT_FALSE(no_dialog.has_value());
  EXPECT_EQ(no_dialog.error().message(), "Saving a file needs the desktop app.");

  app.dialog = dialog;
  auto saved = save({{"file_name", "out/two.bin"}, {"content", "AAE="}, {"base64", true}});
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(*saved, first.string());
  EXPECT_EQ(file_text(first), std::string("\0\1", 2));
  ASSERT_TRUE(save({{"file_name", ""}, {"content", "h\u00e9"}, {"base64", false}}).has_value());
  EXPECT_EQ(file_text(second), "h\xc3\xa9");
  EXPECT_EQ(dialog->suggested, (std::vector<std::string>{"two.bin", "untitled"}));
  auto cancelled = save({{"file_name", "z"}, {"content", ""}, {"base64", false}});
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, nullptr);

  auto revealed = command_test::call(app, "file_reveal", {{"path", first.string()}});
  ASSERT_TRUE(revealed.has_value()) << revealed.error().message();
  EXPECT_EQ(opener->opened, std::vector<std::string>{dir.path.string()});
  auto unknown = command_test::call(app, "file_reveal", {{"path", (dir.path / "z").string()}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), api_app::error::CommandErrorKind::not_found);
  EXPECT_EQ(unknown.error().message(),
            "Quenlade didn't save this file, so it can't show where it is.");
}

TEST(SavedFiles, AFailedOverwriteKeepsTheOldFileAndLeavesNoTemporary) {
  namespace files = api_app::commands::files;
  store_test::TempDir dir;
  const auto target = dir.path / "keep.txt";
  ASSERT_TRUE(files::write_file(target, "old").has_value());
  ASSERT_TRUE(files::write_file(target, "new").has_value());
  EXPECT_EQ(file_text(target), "new");
  // A folder stands where the file would go: the rename fails, the folder and its content stay.
  const auto folder = dir.path / "taken";
  std::filesystem::create_directories(folder / "inside");
  auto failed = files::write_file(folder, "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("The file could not be saved: ")) << failed.error();
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 2u);
  auto missing_folder = files::write_file(dir.path / "no" / "such.txt", "x");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error(), "The file could not be saved: No such file or directory.");
}


// Answers one connection with a fixed response, then closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      request_ = got;
      (void)!::write(c, reply_.data(), reply_.size());
      ::close(c);
    });
  }
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }

 private:
  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
};

nlohmann::json send_args(std::string url) {
  return {{"request", {{"name", "n"}, {"url", std::move(url)}, {"method", "GET"}}},
          {"send_id", id_of(77).to_string()}};
}

TEST(SendCommand, AnswersTheResponseViewAndRecordsTheSendInTheHistory) {
  OneShotServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n"
      "\r\nhello");
  HistoryApp h;
  const std::string url = server.url("/hello");
  auto sent = command_test::call(h.app, "send", send_args(url));
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  nlohmann::json result = *sent;
  ASSERT_TRUE(result["response"].is_object()) << result.dump();
  const std::string history_id = result["history_id"];
  EXPECT_EQ(Uuid::parse(history_id).has_value(), true);
  // Volatile members masked.
  result["history_id"] = "masked";
  result["response"]["duration_ms"] = 0;
  const nlohmann::json expected = {
      {"request", {{"method", "GET"}, {"url", url}, {"headers", result["request"]["headers"]},
                   {"body", ""}}},
      {"response",
       {{"status", 200},
        {"status_text", "OK"},
        {"http_version", "HTTP/1.1"},
        {"headers",
         {{{"name", "Content-Type"}, {"value", "text/plain"}},
          {{"name", "Content-Length"}, {"value", "5"}},
          {{"name", "Connection"}, {"value", "close"}}}},
        {"body", {{"text", "hello"}, {"size", 5}, {"truncated", false}, {"stored", false}}},
        {"duration_ms", 0},
        {"hops", nlohmann::json::array()},
        {"tls", nullptr},
        {"attempts", result["response"]["attempts"]}}},
      {"outcome", "response"},
      {"tests", nlohmann::json::array()},
      {"console", nlohmann::json::array()},
      {"error", nullptr},
      {"history_id", "masked"},
      {"timeline", nullptr},
  };
  EXPECT_EQ(result, expected);

  const nlohmann::json listed = h.list(nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], history_id);
  EXPECT_EQ(listed[0]["url"], url);
  EXPECT_EQ(listed[0]["status"], 200);
  EXPECT_EQ(listed[0]["error"], nullptr);
  auto got = command_test::call(h.app, "history_get", {{"id", history_id}});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->at("response").at("status"), 200);
}

TEST(SendCommand, FailuresOfTheNetworkAreResultsAndStillRecorded) {
  HistoryApp h;
  std::uint16_t closed_port = 0;
  {
    OneShotServer gone("");
    closed_port = gone.port();
  }
  const std::string url = fmt::format("http://127.0.0.1:{}/", closed_port);
  auto sent = command_test::call(h.app, "send", send_args(url));
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->at("outcome"), "transport");
  EXPECT_EQ(sent->at("response"), nullptr);
  EXPECT_TRUE(sent->at("error").get<std::string>().starts_with("The request failed: "))
      << sent->dump();
  const nlohmann::json listed = h.list(nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["error"], sent->at("error"));
}

TEST(SendCommand, ACollectionWithoutARequestIsRefusedAndNothingIsRecorded) {
  HistoryApp h;
  nlohmann::json args = send_args("http://127.0.0.1:1/");
  args["collection_id"] = id_of(5).to_string();
  auto sent = command_test::call(h.app, "send", args);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message(), "Give both a collection and a request, or neither.");
  EXPECT_EQ(h.list(nlohmann::json::object()), nlohmann::json::array());
}

TEST(SendCommand, TheActiveEnvironmentsVariablesFillTheRequest) {
  OneShotServer server("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  HistoryApp h;
  auto created = command_test::call(h.app, "environment_create", {{"name", "Dev"}});
  ASSERT_TRUE(created.has_value()) << created.error().message();
  const std::string env = created->at("id");
  const nlohmann::json variable = {{"name", "path"}, {"enabled", true}, {"secret", false},
                                   {"value", "from-dev"}};
  auto updated = command_test::call(
      h.app, "environment_update",
      {{"id", env}, {"name", "Dev"}, {"variables", nlohmann::json::array({variable})}});
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  auto activated = command_test::call(h.app, "environment_set_active", {{"id", env}});
  ASSERT_TRUE(activated.has_value()) << activated.error().message();

  auto sent = command_test::call(h.app, "send", send_args(server.url("/{{path}}")));
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->at("outcome"), "response") << sent->dump();
  EXPECT_EQ(sent->at("request").at("url"), server.url("/from-dev"));
  const nlohmann::json listed = h.list(nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["environment_name"], "Dev");
  EXPECT_EQ(listed[0]["status"], 204);
}

TEST(SendCommand, AnUndefinedVariableIsANotSentResult) {
  HistoryApp h;
  auto sent = command_test::call(h.app, "send", send_args("http://127.0.0.1:1/{{missing}}"));
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->at("outcome"), "not_sent");
  EXPECT_TRUE(sent->at("error").get<std::string>().starts_with("Nothing was sent: "))
      << sent->dump();
  EXPECT_EQ(sent->at("timeline"), nullptr);
  EXPECT_EQ(h.list(nlohmann::json::object()).size(), 1u);
}

}  // namespace
