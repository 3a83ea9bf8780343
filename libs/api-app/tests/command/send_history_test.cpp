// The send and history commands over a real store: history pages newest first with their limits
// and paging, the list item and the entry, clearing one workspace's history, and the onboarding
// state, and saved files.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../src/commands/send/views.hpp"
#include "../store/store_fixture.hpp"
#include "api_app/commands/body.hpp"
#include "api_app/commands/files.hpp"
#include "api_app/commands/send.hpp"
#include "api_app/shell.hpp"
#include "api_app/store/history.hpp"
#include "api_core/http/response.hpp"
#include "api_core/json/document.hpp"
#include "api_engine/pipeline.hpp"
#include "command_fixture.hpp"
#include "loopback_listener.hpp"
#include "loopback_servers.hpp"

namespace QUENLADE_FILE_ID {

using api_app::store::Store;
using api_app::store::Uuid;
using api_core::time::OffsetDateTime;
namespace history = api_app::store::history;

// The number is padded with zeros to twelve decimal digits, so id_of(501) ends in 000000000501 and
// ids compare in the order of their numbers. The parse result is dereferenced unchecked, which
// holds only while n is not negative and fits the twelve digits.
Uuid id_of(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

// Members are initialised in the order they are declared: the folder gives the path, the path
// opens the store and the store goes into the app. They are destroyed in the reverse order, so the
// folder outlives the app and the store that has its database inside it. Reordering them breaks
// both.
struct HistoryApp {
  store_test::TempDir dir;
  std::filesystem::path path = dir.path / "quenlade.db";
  Store store = store_test::wait(Store::open(path)).value();
  api_app::App app = api_app::App::with_opener(
      store, std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>());

  // Writes an entry straight through the store, without a send, so a test chooses its id and its
  // time. The time is in nanoseconds since the Unix epoch: 1'500'000'000 is one and a half
  // seconds. A failed ASSERT leaves only this helper, so the calling test runs on with the failure
  // recorded.
  void add(int n, std::int64_t at) {
    history::NewEntry e;
    e.id = id_of(n);
    e.at = OffsetDateTime::from_unix_nanos(at);
    e.exchange.request.url = fmt::format("https://x/{}", n);
    // A fixed duration that the tests of a single entry read back, or overwrite with SQL.
    e.duration_ms = 7;
    auto done = store_test::wait(store.insert_history(std::move(e)));
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  // Asks the command rather than the store, so limits, paging and the JSON form are what a caller
  // gets. A failed command is recorded as a test failure and answered as null, which keeps the
  // test running instead of dereferencing an error.
  nlohmann::json list(nlohmann::json args) {
    auto out = command_test::call(app, "history_list", std::move(args));
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? *out : nlohmann::json();
  }

  // Turns a page into the numbers given to id_of, in page order, so that expectations stay short.
  // The part before the last group of an id is 24 characters long, and std::stoi reads the
  // zero-padded rest as decimal: 000000000501 becomes 501.
  std::vector<int> ids(nlohmann::json args) {
    std::vector<int> out;
    for (const auto& item : list(std::move(args)))
      out.push_back(std::stoi(item["id"].get<std::string>().substr(24)));
    return out;
  }
};

TEST(HistoryCommands, PagesAreLimitedTo100ByDefaultAnd500AtMost) {
  HistoryApp h;
  // One entry more than the largest page, so that a limit of 1000 shows the cap: with only 500
  // stored, a full list and a capped one would look the same. The time equals the number, which
  // makes 501 the newest.
  for (int i = 1; i <= 501; ++i) h.add(i, i);
  EXPECT_EQ(h.list(nlohmann::json::object()).size(), 100u);
  EXPECT_EQ(h.list({{"limit", 1000}}).size(), 500u);
  // A limit of zero is taken as given and answers an empty page. It does not fall back to the
  // default of 100.
  EXPECT_EQ(h.list({{"limit", 0}}), nlohmann::json::array());
  EXPECT_EQ(h.ids({{"limit", 2}}), (std::vector<int>{501, 500}));
}

TEST(HistoryCommands, PagingGoesOnAfterBeforeWithTiesByTheGreaterId) {
  HistoryApp h;
  h.add(1, 10);
  // Entries 2 and 3 share the time 20, so only the id can order them. The greater id comes first,
  // which gives 3, 2, 1.
  h.add(2, 20);
  h.add(3, 20);
  EXPECT_EQ(h.ids(nlohmann::json::object()), (std::vector<int>{3, 2, 1}));
  // The cursor is the id of an entry, not a time. Paging before 3 must still give 2, which has the
  // very same time; a cursor that compared times alone would skip it.
  EXPECT_EQ(h.ids({{"before", id_of(3).to_string()}}), (std::vector<int>{2, 1}));
  EXPECT_EQ(h.ids({{"before", id_of(2).to_string()}, {"limit", 1}}), (std::vector<int>{1}));
  // An id that no entry has gives an empty page, not an error and not the first page.
  EXPECT_EQ(h.ids({{"before", id_of(99).to_string()}}), std::vector<int>{});
}

TEST(HistoryCommands, AListItemHoldsTheSummaryWithTheDurationsMagnitude) {
  HistoryApp h;
  h.add(1, 1'500'000'000);
  // The statement has no WHERE because the table holds a single row. It plants a negative
  // duration, and the list item below must show its magnitude, 5.
  store_test::exec(h.path, "UPDATE history SET duration_ms = -5, environment_name = 'Dev'");
  // The whole item is compared, so a member added to or dropped from the summary fails here. The
  // time shows its fraction without trailing zeros, and an entry without a response has a null
  // status.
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
      {"protocol", nullptr},
  };
  EXPECT_EQ(h.list(nlohmann::json::object()), nlohmann::json::array({expected}));
}

TEST(HistoryCommands, GetAnswersTheEntryWithoutSummaryOnlyMembers) {
  HistoryApp h;
  h.add(1, 2'000'000'000);
  auto got = command_test::call(h.app, "history_get", {{"id", id_of(1).to_string()}});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The full entry nests the url in its request, where the list item has it at the top. The
  // response and the authored request are present as null, while members of the summary alone are
  // left out altogether.
  EXPECT_EQ(got->at("id"), id_of(1).to_string());
  EXPECT_EQ(got->at("at"), "1970-01-01T00:00:02Z");
  EXPECT_EQ(got->at("request").at("url"), "https://x/1");
  EXPECT_EQ(got->at("authored"), nullptr);
  EXPECT_EQ(got->at("response"), nullptr);
  EXPECT_EQ(got->at("duration_ms"), 7);
  // The transcript is checked with the summary's members because this entry is not a session: the
  // member is absent then, not null. The session test below has it present.
  for (const char* absent : {"method", "url", "status", "session", "transcript"})
    EXPECT_FALSE(got->contains(absent)) << absent;

  // Id 2 was never inserted. Asking for one entry by an unknown id is an error of its own kind,
  // unlike paging from an unknown id, which answers an empty page.
  auto missing = command_test::call(h.app, "history_get", {{"id", id_of(2).to_string()}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), api_app::error::CommandErrorKind::not_found);
  EXPECT_EQ(missing.error().message(), "The history entry does not exist.");
}

// A session's entry answers its whole transcript, every kept message with its direction, kind,
// payload and protocol facts, in the order they happened, after the members every entry has.
TEST(HistoryCommands, GetAnswersASessionsTranscriptWithEveryKeptMessage) {
  namespace protocol = api_core::protocol;
  HistoryApp h;
  history::NewEntry e;
  e.id = id_of(5);
  e.at = OffsetDateTime::from_unix_nanos(3'000'000'000);
  e.exchange.request.url = "mqtt://127.0.0.1:1883";
  auto started = OffsetDateTime::from_unix_nanos(3'000'000'000);
  protocol::Transcript transcript =
      protocol::Transcript::create(protocol::WireProtocol::mqtt, "mqtt://127.0.0.1:1883", started);
  // Three messages one nanosecond apart, the middle one received and the others sent, so that a
  // changed order or a lost direction shows in the answer.
  for (int i = 0; i < 3; ++i) {
    auto m = protocol::Message::create(OffsetDateTime::from_unix_nanos(3'000'000'000 + i),
                                       i == 1 ? protocol::Direction::received
                                              : protocol::Direction::sent,
                                       "publish", protocol::Payload::text(fmt::format("m{}", i)));
    m.meta = {{"topic", "t/a"}, {"qos", "1"}};
    transcript.entries.emplace_back(std::move(m));
  }
  // A note and a binary message follow the text messages, so the entry holds more than one kind of
  // transcript item and more than one payload encoding.
  transcript.entries.emplace_back(protocol::Note{started, "subscribed"});
  transcript.entries.emplace_back(protocol::Message::create(
      started, protocol::Direction::received, "publish",
      protocol::Payload::binary({0x00, 0xff})));
  transcript.ended = "Closed by the user.";
  e.exchange.transcript = std::move(transcript);
  ASSERT_TRUE(store_test::wait(h.store.insert_history(std::move(e))).has_value());

  // The answer is taken as text here because the order of its members matters. Parsed into
  // nlohmann::json the members would be sorted by name, and the order in which they were written
  // would be lost.
  auto text = command_test::answer(h.app, "history_get", {{"id", id_of(5).to_string()}});
  EXPECT_EQ(command_test::members_in_text(text, ""),
            (std::vector<std::string>{"id", "at", "environment_name", "request", "authored",
                                      "response", "duration_ms", "error", "transcript"}));
  ASSERT_TRUE(text.has_value());
  auto got = nlohmann::json::parse(text->text());
  const auto& kept = got.at("transcript");
  EXPECT_EQ(kept.at("protocol"), "mqtt");
  EXPECT_EQ(kept.at("target"), "mqtt://127.0.0.1:1883");
  EXPECT_EQ(kept.at("ended"), "Closed by the user.");
  const auto& entries = kept.at("entries");
  // Three messages, one note and one binary message make five. The ASSERT has to come before the
  // indexing, since reading past the end of a constant JSON array is undefined.
  ASSERT_EQ(entries.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].at("entry"), "message");
    EXPECT_EQ(entries[i].at("direction"), i == 1 ? "received" : "sent");
    EXPECT_EQ(entries[i].at("payload").at("data"), fmt::format("m{}", i));
    EXPECT_EQ(entries[i].at("meta").at("qos"), "1");
  }
  EXPECT_EQ(entries[3].at("entry"), "note");
  EXPECT_EQ(entries[3].at("text"), "subscribed");
  EXPECT_EQ(entries[4].at("payload").at("encoding"), "binary");
  // Binary payloads are answered as lower-case hexadecimal, two digits a byte: 0x00 and 0xff
  // become 00ff.
  EXPECT_EQ(entries[4].at("payload").at("data"), "00ff");
}

TEST(HistoryCommands, ClearEmptiesOnlyTheCurrentWorkspace) {
  HistoryApp h;
  h.add(1, 1);
  // Entry 1 was written in the workspace the store starts in, which is the nil id entered again
  // further down. Entry 2 goes into workspace 777, the one that is current when the history is
  // cleared.
  h.store.enter(id_of(777));
  h.add(2, 2);
  auto cleared = command_test::call(h.app, "history_clear", nullptr);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
  EXPECT_EQ(*cleared, nullptr);
  EXPECT_EQ(h.ids(nlohmann::json::object()), std::vector<int>{});
  // Back in the first workspace entry 1 must still be there. Without this step the test could not
  // tell clearing one workspace from clearing them all.
  h.store.enter(Uuid::nil());
  EXPECT_EQ(h.ids(nlohmann::json::object()), (std::vector<int>{1}));
  // This query counts over all workspaces. One row left means that the cleared entry also went
  // from the search index and that the other workspace's row stayed.
  EXPECT_EQ(store_test::rows(h.path, "SELECT count(*) FROM search_entries WHERE kind = 'history'"),
            std::vector<std::string>{"1"});
}

TEST(OnboardingCommands, APatchChangesOnlyTheMembersItGives) {
  HistoryApp h;
  // The answers are compared as dumped text, which is stable because nlohmann::json writes its
  // members sorted by name. A failed command gives an empty string, which matches none of the
  // expectations.
  auto call = [&](std::string_view name, nlohmann::json args) {
    auto out = command_test::call(h.app, name, std::move(args));
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? out->dump() : std::string();
  };
  const std::string none = R"({"answered":false,"started":false,"toured":false})";
  EXPECT_EQ(call("onboarding_get", nullptr), none);
  // An empty patch is accepted and answers the state unchanged.
  EXPECT_EQ(call("onboarding_set", nlohmann::json::object()), none);
  EXPECT_EQ(call("onboarding_set", {{"started", true}, {"answered", true}}),
            R"({"answered":true,"started":true,"toured":false})");
  // A null member counts as not given: started was set to true just before and stays true while
  // toured changes.
  EXPECT_EQ(call("onboarding_set", {{"toured", true}, {"started", nullptr}}),
            R"({"answered":true,"started":true,"toured":true})");
  // False is a value like any other, so it is stored, unlike null above. The last read shows that
  // the state was kept and not merely echoed by the command that set it.
  EXPECT_EQ(call("onboarding_set", {{"answered", false}}),
            R"({"answered":false,"started":true,"toured":true})");
  EXPECT_EQ(call("onboarding_get", nullptr), R"({"answered":false,"started":true,"toured":true})");
}

// Answers the paths it is given in turn, none once they run out; keeps the suggested names.
class FakeDialog : public api_app::SaveDialog {
 public:
  // The order of the answers is the order of the saves a test makes. An empty optional stands for
  // a dialog the user cancelled.
  explicit FakeDialog(std::vector<std::optional<std::filesystem::path>> answers)
      : answers_(std::move(answers)) {}
  // The name is taken by value because this is a coroutine: the parameter lives in its frame for
  // as long as the body needs it. The method is const, which is why the members it changes are
  // mutable.
  api_runtime::Future<std::optional<std::filesystem::path>> choose(
      std::string suggested_name) const override {
    std::optional<std::filesystem::path> answer;
    {
      // The lock covers both the recorded name and the step to the next answer, so that the two
      // stay paired. Its block ends before co_return, so the lock is not held while the coroutine
      // finishes.
      const std::lock_guard hold(lock_);
      suggested.push_back(std::move(suggested_name));
      // The index moves only while answers remain. After the last one the answer stays empty,
      // which reads as a cancelled dialog.
      if (next_ < answers_.size()) answer = answers_[next_++];
    }
    co_return answer;
  }
  // Public and read without the lock, so a test looks at it only after the command that asked the
  // dialog has answered.
  mutable std::vector<std::string> suggested;

 private:
  mutable std::mutex lock_;
  std::vector<std::optional<std::filesystem::path>> answers_;
  mutable std::size_t next_ = 0;
};

// Stands in for the desktop's opener: it notes each target, reports success and opens nothing, so
// a test can check what would have been shown.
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

// Reads in binary mode, so bytes come back unchanged. A file that cannot be opened gives an empty
// string, so comparing with expected content also shows that the file is there, unless that
// content is empty.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SavedFiles, SuggestedNamesKeepOnlyANormalLastComponent) {
  namespace files = api_app::commands::files;
  // Folders in front of the name are dropped, so a/b/c.txt suggests c.txt, and a trailing slash is
  // ignored. Where no normal component is left, as in an empty text, a lone slash or a path of
  // parent steps, the name becomes untitled.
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
  // Three answers for three saves: a path for the binary file, a path for the text file, and a
  // cancel. The two calls made before the dialog is installed use none of them.
  auto dialog = std::make_shared<FakeDialog>(
      std::vector<std::optional<std::filesystem::path>>{first, second, std::nullopt});
  auto save = [&](nlohmann::json args) { return command_test::call(app, "file_save", std::move(args)); };

  // The content is checked before anything asks for the desktop's dialog.
  auto not_base64 = save({{"file_name", "x"}, {"content", "AAE"}, {"base64", true}});
  // AAE is rejected although its characters are all in the alphabet: strict base64 needs the
  // padding that makes the length a multiple of four. This error comes first even though the app
  // has no dialog yet.
  ASSERT_FALSE(not_base64.has_value());
  EXPECT_EQ(not_base64.error().message(), "The file's content is not base64.");
  EXPECT_EQ(not_base64.error().kind(), api_app::error::CommandErrorKind::invalid);
  auto no_dialog = save({{"file_name", "x"}, {"content", "AAE="}, {"base64", true}});
  // With its padding the same content passes the check, and the save then stops at the next
  // condition, the dialog that is not installed yet.
  ASSERT_FALSE(no_dialog.has_value());
  EXPECT_EQ(no_dialog.error().message(), "Saving a file needs the desktop app.");

  app.dialog = dialog;
  auto saved = save({{"file_name", "out/two.bin"}, {"content", "AAE="}, {"base64", true}});
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(*saved, first.string());
  // AAE= decodes to the two bytes 0 and 1. The expected string needs its length spelled out,
  // because the literal starts with a zero byte and would otherwise be read as empty.
  EXPECT_EQ(file_text(first), std::string("\0\1", 2));
  ASSERT_TRUE(save({{"file_name", ""}, {"content", "h\u00e9"}, {"base64", false}}).has_value());
  // Without the base64 flag the text is written as its UTF-8 bytes, so the accented letter takes
  // two.
  EXPECT_EQ(file_text(second), "h\xc3\xa9");
  // The folder in front of two.bin is dropped and the empty name became untitled before the dialog
  // saw either. This is checked before the cancelled save, which adds a third name.
  EXPECT_EQ(dialog->suggested, (std::vector<std::string>{"two.bin", "untitled"}));
  auto cancelled = save({{"file_name", "z"}, {"content", ""}, {"base64", false}});
  // A cancelled dialog is a success that answers null, so a caller has to tell it from a saved
  // path by the value and not by an error.
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, nullptr);

  auto revealed = command_test::call(app, "file_reveal", {{"path", first.string()}});
  ASSERT_TRUE(revealed.has_value()) << revealed.error().message();
  // The folder that holds the file is what gets opened, not the file itself.
  EXPECT_EQ(opener->opened, std::vector<std::string>{dir.path.string()});
  // This path lies in the same folder as the saved files but was never saved by the app. Being
  // next to a saved file is not enough to be revealed.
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
  // The second write replaces the first file's content whole, which shows that an existing target
  // is no obstacle in itself.
  ASSERT_TRUE(files::write_file(target, "new").has_value());
  EXPECT_EQ(file_text(target), "new");
  // A folder stands where the file would go: the rename fails, the folder and its content stay.
  const auto folder = dir.path / "taken";
  std::filesystem::create_directories(folder / "inside");
  auto failed = files::write_file(folder, "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("The file could not be saved: ")) << failed.error();
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
  // The folder should hold just keep.txt and taken. A temporary file left behind by the failed
  // write would make it three.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 2u);
  // The parent folder does not exist, and write_file reports that with the system's reason instead
  // of creating the folder.
  auto missing_folder = files::write_file(dir.path / "no" / "such.txt", "x");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error(), "The file could not be saved: No such file or directory.");
}


// Answers one connection with a fixed response, then closes.
class OneShotServer {
 public:
  // `tunnel`: it plays an HTTP proxy, granting one CONNECT and answering the request inside.
  explicit OneShotServer(std::string reply, bool tunnel = false) : reply_(std::move(reply)) {
    // The thread starts in the constructor's body, when all members exist already, including
    // request_, which is declared after it. It serves a single connection and ends.
    thread_ = std::thread([this, tunnel] {
      const int c = listener_.accept();
      // A negative descriptor means that the listener was stopped before anyone connected. This is
      // the way out for servers that are made only to learn a port.
      if (c < 0) return;
      std::string got;
      api_engine::loopback::read_head(c, got);
      if (tunnel) {
        static constexpr std::string_view kGranted = "HTTP/1.1 200 Connection established\r\n\r\n";
        (void)!::write(c, kGranted.data(), kGranted.size());
        // Only the CONNECT head is removed. Bytes that arrived behind its blank line belong to the
        // request inside the tunnel, so they stay in the buffer for the second read_head.
        const std::size_t end = got.find("\r\n\r\n");
        got.erase(0, end == std::string::npos ? got.size() : end + 4);
        api_engine::loopback::read_head(c, got);
      }
      // Written by the server's thread without a lock. That works because request() joins the
      // thread before it reads the string.
      request_ = got;
      (void)!::write(c, reply_.data(), reply_.size());
      ::close(c);
    });
  }
  ~OneShotServer() {
    // Stopping comes before joining: a thread still waiting in accept would otherwise never end
    // and the join would hang. Once the object is gone nothing listens on its port, which several
    // tests rely on to get a refused connection.
    listener_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", listener_.port(), path);
  }
  // The head of the one request it took; waits for the answer to have gone out.
  std::string request() {
    // Call this only after a request has been sent, since the join lasts until the thread has
    // served a connection or the listener is stopped. A later call or the destructor finds the
    // thread joined already and skips this.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  std::string reply_;
  api_engine::loopback::Listener listener_;
  std::thread thread_;
  std::string request_;
};

// The least a send needs: a GET named n, under the fixed send id 77. Sends that overlap must
// replace the id, because a second one under a running id is refused. Sends one after another can
// share it.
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
  // A copy, because the members that differ from run to run are overwritten before the whole
  // answer is compared.
  nlohmann::json result = *sent;
  ASSERT_TRUE(result["response"].is_object()) << result.dump();
  const std::string history_id = result["history_id"];
  EXPECT_EQ(Uuid::parse(history_id).has_value(), true);
  // Volatile members masked.
  result["history_id"] = "masked";
  result["response"]["duration_ms"] = 0;
  // The timeline is checked for being there before the timing that holds it is masked.
  ASSERT_TRUE(result["response"]["timing"]["timeline"].is_object()) << result.dump();
  result["response"]["timing"] = "masked";
  // The whole answer is compared, so new or dropped members show. The request's headers are copied
  // from the answer itself, so this comparison says nothing about them. The response's headers
  // must come back in the order and spelling the server sent.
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
        {"timing", "masked"},
        {"hops", nlohmann::json::array()},
        {"tls", nullptr},
        {"attempts", 1},
        {"wire", nullptr}}},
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
  // The id the send answered names the row in the history, so a caller can go from a result to its
  // entry without searching.
  EXPECT_EQ(listed[0]["id"], history_id);
  EXPECT_EQ(listed[0]["url"], url);
  EXPECT_EQ(listed[0]["status"], 200);
  EXPECT_EQ(listed[0]["error"], nullptr);
  auto got = command_test::call(h.app, "history_get", {{"id", history_id}});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->at("response").at("status"), 200);
}

TEST(SendCommand, TheRequestsScriptsRunAndTheirTestsAndConsoleAreAnswered) {
  OneShotServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n"
      "\r\nhello");
  HistoryApp h;
  nlohmann::json args = send_args(server.url("/hello"));
  // Adding a header before the send is an effect that can be seen in the answered request, which
  // the loop at the end looks for.
  args["pre_request_script"] = "pm.request.headers.add({key: 'X-From-Script', value: 'yes'});";
  args["post_response_script"] =
      "console.log(pm.info.requestName, pm.response.text());\n"
      "pm.test('status is 200', () => pm.expect(pm.response.code).to.equal(200));\n"
      "pm.test('body is other', () => pm.expect(pm.response.text()).to.equal('other'));";
  auto sent = command_test::call(h.app, "send", args);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  const nlohmann::json& result = *sent;
  ASSERT_EQ(result["outcome"], "response") << result.dump();
  const nlohmann::json& tests = result["tests"];
  // Both tests are answered in the order they ran, and the second is written to fail. A failing
  // test is data in the result: the command succeeds and the outcome stays response.
  ASSERT_EQ(tests.size(), 2u) << result.dump();
  EXPECT_EQ(tests[0]["name"], "status is 200");
  EXPECT_EQ(tests[0]["passed"], true) << tests.dump();
  EXPECT_EQ(tests[1]["name"], "body is other");
  EXPECT_EQ(tests[1]["passed"], false) << tests.dump();
  ASSERT_EQ(result["console"].size(), 1u) << result.dump();
  // The console joins the arguments of one call with a space: n is the request's name from
  // send_args and hello is the server's body.
  EXPECT_NE(result["console"][0].dump().find("n hello"), std::string::npos) << result.dump();
  bool header_sent = false;
  for (const auto& header : result["request"]["headers"])
    header_sent = header_sent || (header["name"] == "X-From-Script" && header["value"] == "yes");
  EXPECT_TRUE(header_sent) << result["request"].dump();
}

TEST(SendCommand, FailuresOfTheNetworkAreResultsAndStillRecorded) {
  HistoryApp h;
  std::uint16_t closed_port = 0;
  {
    // The server exists just long enough to be given a port. Leaving the block stops it, so
    // connecting to that port is refused.
    OneShotServer gone("");
    closed_port = gone.port();
  }
  const std::string url = fmt::format("http://127.0.0.1:{}/", closed_port);
  auto sent = command_test::call(h.app, "send", send_args(url));
  // A refused connection is no error of the command. The command succeeds, and its result tells
  // the failure through the outcome and the error text.
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->at("outcome"), "transport");
  EXPECT_EQ(sent->at("response"), nullptr);
  EXPECT_TRUE(sent->at("error").get<std::string>().starts_with("The request failed: "))
      << sent->dump();
  const nlohmann::json listed = h.list(nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u);
  // The history has the same error text that the caller was given.
  EXPECT_EQ(listed[0]["error"], sent->at("error"));
}

// A send is listed by the protocol it went over and the method it went out with: GraphQL, gRPC and
// SOAP post and the WebSocket and event-stream handshakes get, whatever method the request holds;
// plain HTTP and the protocols that send no HTTP request keep the request's. Each is sent to a
// port nothing listens on, and recorded all the same.
TEST(SendCommand, TheHistoryNamesEachProtocolAndTheMethodItWentOutWith) {
  HistoryApp h;
  std::uint16_t closed_port = 0;
  {
    OneShotServer gone("");
    closed_port = gone.port();
  }
  // The method here is the one the history should name, which is not always the one the request
  // holds.
  struct Case {
    const char* scheme;
    nlohmann::json protocol;  // null: plain HTTP
    const char* method;
  };
  // The requests all hold DELETE, which none of the protocols with a fixed method uses. So POST
  // and GET in the list can only come from the protocol, and DELETE only from the request.
  const Case cases[] = {
      {"http", nullptr, "DELETE"},
      {"http", {{"protocol", "graphql"}, {"query", "{a}"}}, "POST"},
      {"http", {{"protocol", "grpc"}, {"service", "S"}, {"method", "M"}}, "POST"},
      {"http",
       {{"protocol", "soap"},
        {"wsdl", fmt::format("http://127.0.0.1:{}/?wsdl", closed_port)},
        {"operation", "o"}},
       "POST"},
      {"ws", {{"protocol", "web-socket"}}, "GET"},
      {"http", {{"protocol", "sse"}}, "GET"},
      {"mqtt", {{"protocol", "mqtt"}}, "DELETE"},
      {"tcp", {{"protocol", "tcp"}}, "DELETE"},
      {"udp", {{"protocol", "udp"}, {"reply_timeout_ms", 50}}, "DELETE"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The case's index is the last part of the url, so the list can be matched to the cases by
    // more than its order.
    nlohmann::json args = send_args(fmt::format("{}://127.0.0.1:{}/{}", cases[i].scheme, closed_port, i));
    args["request"]["method"] = "DELETE";
    // Plain HTTP sends no protocol member at all instead of a null one.
    if (!cases[i].protocol.is_null()) args["protocol"] = cases[i].protocol;
    auto sent = command_test::call(h.app, "send", args);
    ASSERT_TRUE(sent.has_value()) << i << ": " << sent.error().message();
  }
  const nlohmann::json listed = h.list(nlohmann::json::object());
  // The listing must have one item for each case. The index arithmetic below depends on it.
  ASSERT_EQ(listed.size(), std::size(cases));
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Newest first.
    const nlohmann::json& item = listed[std::size(cases) - 1 - i];
    SCOPED_TRACE(item.dump());
    ASSERT_TRUE(item.at("url").get<std::string>().ends_with(fmt::format("/{}", i)));
    const nlohmann::json& protocol = cases[i].protocol;
    EXPECT_EQ(item.at("protocol"), protocol.is_null() ? nlohmann::json(nullptr) : protocol.at("protocol"));
    EXPECT_EQ(item.at("method"), cases[i].method);
    // Gathers the rows as the query below should give them, with the columns joined by a bar and
    // an absent protocol written as NULL.
    stored.push_back(fmt::format("{}|{}", cases[i].method,
                                 protocol.is_null() ? "NULL" : protocol.at("protocol").get<std::string>()));
  }
  // The method and the protocol are columns of the table, not something worked out when listing.
  // Sorting by time and then id gives the order of the sends, which is the order of the cases.
  EXPECT_EQ(store_test::rows(h.path, "SELECT method, protocol FROM history ORDER BY at, id"), stored);
  // The entry's request is kept as the request was written, for reopening it.
  auto entry = command_test::call(h.app, "history_get", {{"id", listed[std::size(cases) - 2]["id"]}});
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  // With nine items, newest first, the index 7 is case 1, the GraphQL send. The list names it
  // POST, and the entry still has the DELETE the request was written with.
  EXPECT_EQ(entry->at("request").at("method"), "DELETE");
}

// What the history names a GraphQL send by is what went on the wire.
TEST(SendCommand, AGraphQlSendIsListedWithThePostItWentOutAs) {
  OneShotServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n"
      "Connection: close\r\n\r\n{\"data\":{\"a\":1}}");
  HistoryApp h;
  nlohmann::json args = send_args(server.url("/graphql"));
  args["protocol"] = {{"protocol", "graphql"}, {"query", "{a}"}};
  auto sent = command_test::call(h.app, "send", args);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  // The request itself says GET. Reading the head from the server shows what really went out,
  // independently of what the app recorded about it.
  EXPECT_TRUE(server.request().starts_with("POST /graphql ")) << server.request();
  const nlohmann::json listed = h.list(nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["method"], "POST");
  EXPECT_EQ(listed[0]["protocol"], "graphql");
  EXPECT_EQ(listed[0]["status"], 200);
}

TEST(SendCommand, ACollectionWithoutARequestIsRefusedAndNothingIsRecorded) {
  HistoryApp h;
  nlohmann::json args = send_args("http://127.0.0.1:1/");
  // Only one of the two ids is given. This is refused as an error of the command, unlike a network
  // failure, so there is no result and no history entry.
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
  // The environment takes three steps: create it, give it its variables and make it active. The
  // send names no environment, so it is the active one that fills the placeholder.
  auto updated = command_test::call(
      h.app, "environment_update",
      {{"id", env}, {"name", "Dev"}, {"variables", nlohmann::json::array({variable})}});
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  auto activated = command_test::call(h.app, "environment_set_active", {{"id", env}});
  ASSERT_TRUE(activated.has_value()) << activated.error().message();

  // The path is an argument to the formatting and not part of its pattern, so the double braces
  // arrive unchanged for the app to fill in.
  auto sent = command_test::call(h.app, "send", send_args(server.url("/{{path}}")));
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->at("outcome"), "response") << sent->dump();
  // The answer shows the url as it was sent, with the placeholder replaced. The history also names
  // the environment that was active.
  EXPECT_EQ(sent->at("request").at("url"), server.url("/from-dev"));
  const nlohmann::json listed = h.list(nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["environment_name"], "Dev");
  EXPECT_EQ(listed[0]["status"], 204);
}

// The environment and the globals a send reads are kept from one send to the next: whatever writes
// them, a command or a statement of its own on the store's connections (as sync and restores
// write), the next send goes out with what was written; a write rolled back changes nothing.
TEST(SendCommand, EachSendSeesTheEnvironmentAndTheGlobalsAsLastWritten) {
  HistoryApp h;
  const auto variable = [](std::string name, std::string value) {
    return nlohmann::json{{"name", std::move(name)}, {"enabled", true}, {"secret", false},
                          {"value", std::move(value)}};
  };
  // Replaces the variables of an environment through the command. The globals are updated the same
  // way, by their own id.
  const auto update = [&](const std::string& id, const std::string& name, nlohmann::json variables) {
    auto updated = command_test::call(h.app, "environment_update",
                                      {{"id", id}, {"name", name}, {"variables", std::move(variables)}});
    ASSERT_TRUE(updated.has_value()) << updated.error().message();
  };
  const auto write = [&](const std::string& sql) {
    // Runs SQL on the store's own pool and passes by the environment commands, so nothing tells
    // the app directly that a value changed. The text is captured by value because the closure
    // runs as a task of its own.
    auto writing = h.store.pool().run([sql](api_sql::Connection& c) { return c.execute_batch(sql); });
    auto done = store_test::runtime().block_on(std::move(writing));
    // Two results are checked: whether the task ran, and whether the SQL in it succeeded.
    ASSERT_TRUE(done && *done) << sql;
  };
  // The path the next send went out with.
  const auto sent_path = [&]() -> std::string {
    // Each call makes its own server, since one serves a single connection. The path holds one
    // variable from the environment and one from the globals, so a stale value on either side can
    // be told apart.
    OneShotServer server("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    auto sent = command_test::call(h.app, "send", send_args(server.url("/{{path}}-{{g}}")));
    // ASSERT cannot be used in a lambda that returns a value, so a failed command comes back as
    // text that no expected path equals.
    if (!sent) return "failed: " + sent.error().message();
    // The url of an empty path is the scheme, host and port, so cutting off its length leaves just
    // the path.
    return sent->at("request").at("url").get<std::string>().substr(server.url("").size());
  };
  auto created = command_test::call(h.app, "environment_create", {{"name", "Dev"}});
  ASSERT_TRUE(created.has_value()) << created.error().message();
  const std::string dev = created->at("id");
  update(dev, "Dev", nlohmann::json::array({variable("path", "alpha")}));
  ASSERT_TRUE(command_test::call(h.app, "environment_set_active", {{"id", dev}}).has_value());
  auto made = command_test::call(h.app, "environment_globals", nlohmann::json::object());
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const std::string globals = made->at("id");
  update(globals, "Globals", nlohmann::json::array({variable("g", "one")}));
  EXPECT_EQ(sent_path(), "/alpha-one");
  // The same send again with nothing written in between: values kept from the first send must give
  // the same path.
  EXPECT_EQ(sent_path(), "/alpha-one");

  update(dev, "Dev", nlohmann::json::array({variable("path", "bravo")}));
  EXPECT_EQ(sent_path(), "/bravo-one");
  update(globals, "Globals", nlohmann::json::array({variable("g", "two")}));
  EXPECT_EQ(sent_path(), "/bravo-two");

  // Changes the value inside the stored document, as a writer other than the commands would. The
  // next send must not go out with bravo, which it may still have from the send before.
  write("UPDATE environments SET document = replace(document, 'bravo', 'charlie') WHERE id = '" + dev + "'");
  EXPECT_EQ(sent_path(), "/charlie-two");
  // The quotes are part of the search, so only a whole string with that value is replaced and not
  // a longer one that contains the word.
  write("UPDATE environments SET document = replace(document, '\"two\"', '\"three\"') WHERE id = '" +
        globals + "'");
  EXPECT_EQ(sent_path(), "/charlie-three");
  // The update would turn charlie into delta, but it is rolled back within the same batch. The
  // next send must still say charlie.
  write("BEGIN; UPDATE environments SET document = replace(document, 'charlie', 'delta'); ROLLBACK");
  EXPECT_EQ(sent_path(), "/charlie-three");
}

TEST(SendCommand, AnUndefinedVariableIsANotSentResult) {
  HistoryApp h;
  auto sent = command_test::call(h.app, "send", send_args("http://127.0.0.1:1/{{missing}}"));
  // As with a network failure, the command itself succeeds. The outcome not_sent tells that it
  // ended before any connection was tried, and there is no timeline for that reason, yet the entry
  // is recorded.
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->at("outcome"), "not_sent");
  EXPECT_TRUE(sent->at("error").get<std::string>().starts_with("Nothing was sent: "))
      << sent->dump();
  EXPECT_EQ(sent->at("timeline"), nullptr);
  EXPECT_EQ(h.list(nlohmann::json::object()).size(), 1u);
}

// Serves the connections to a loopback port with `serve` on a thread of its own, one after
// another (or the first alone), until it is destroyed, which ends the one being served.
class ThreadServer {
 public:
  ThreadServer(std::function<void(int)> serve, bool first_only) : listener_(4) {
    thread_ = std::thread([this, serve = std::move(serve), first_only] {
      // The loop serves one connection at a time and ends when accept fails after the listener is
      // stopped, or after one round when only the first is wanted.
      do {
        const int c = listener_.accept();
        if (c < 0) return;
        {
          // The descriptor is published under the lock so that the destructor can shut it down
          // from another thread.
          const std::lock_guard hold(lock_);
          client_ = c;
          ++connections_;
        }
        // Served without the lock. Holding it here would block connections() and the destructor
        // for as long as the client stays, and the destructor is what ends that.
        serve(c);
        // Closing and forgetting the descriptor are one step under the lock. Otherwise the
        // destructor could shut down a number that had been closed and given to another file
        // meanwhile.
        const std::lock_guard hold(lock_);
        ::close(c);
        client_ = -1;
      } while (!first_only);
    });
  }
  ~ThreadServer() {
    // The order matters: stopping the listener makes accept fail, the shutdown ends a read that is
    // waiting on the current client, and only then can the join return.
    listener_.stop();
    {
      const std::lock_guard hold(lock_);
      if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
  }
  // The thread holds a pointer to this object, so a copy would leave it working on the wrong one.
  ThreadServer(const ThreadServer&) = delete;
  ThreadServer& operator=(const ThreadServer&) = delete;

  std::string url() const { return fmt::format("http://127.0.0.1:{}/", listener_.port()); }
  // Counts a connection as soon as it is accepted, before it is served. Tests can therefore wait
  // for it as the sign that a send has reached the server.
  int connections() const {
    const std::lock_guard hold(lock_);
    return connections_;
  }

 private:
  api_engine::loopback::Listener listener_;
  mutable std::mutex lock_;
  int client_ = -1;
  int connections_ = 0;
  std::thread thread_;
};

// Takes one connection and reads it without ever answering.
struct SilentServer : ThreadServer {
  SilentServer()
      : ThreadServer(
            [](int c) {
              char buf[4096];
              // Reads and discards until the client closes or the connection is shut down. Since
              // no answer ever comes, a send to this server does not end by getting a response.
              while (::read(c, buf, sizeof buf) > 0) {
              }
            },
            true) {}
};

// Polls `done` for at most ten seconds.
template <class F>
bool eventually(F done) {
  // The steady clock is used so that a change of the system's time cannot shorten or lengthen the
  // wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tried before the clock, so it is evaluated at least once. Running out of time
  // gives false, which the caller's ASSERT turns into a failure instead of a hang.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The pending command lives in the task's frame for as long as the task runs.
api_runtime::Future<api_app::CommandOutcome> own(api_app::PendingCommand pending) {
  // The command is a by-value parameter of the coroutine, so it stays in the frame across the
  // await. Awaiting a command that belongs to the caller would leave it dangling once start
  // returns.
  co_return co_await std::move(pending).run();
}

api_runtime::Task<api_app::CommandOutcome> start(const api_app::App& app, std::string_view name,
                                                 nlohmann::json args) {
  // Starts a command without waiting for it, so the test can act while it runs. A command that is
  // refused at this point is a mistake in the test.
  auto pending = api_app::command(app, name, std::move(args), api_app::Caller::front_end);
  EXPECT_TRUE(pending.has_value());
  // The task runs on the fixture's runtime. The caller has to keep it and wait for it to learn the
  // outcome.
  return command_test::runtime().spawn(own(std::move(*pending)));
}

TEST(SendRegistry, AnIdIsHeldOnceAndLeavesWithItsRegistration) {
  auto map = std::make_shared<api_app::commands::send::InFlight>();
  // Cancelling an id that is not held answers false and has no lasting effect: entering the same
  // id right after works, and it is not cancelled.
  EXPECT_FALSE(map->cancel(id_of(1)));
  {
    auto first = map->enter(id_of(1));
    ASSERT_TRUE(first.has_value());
    // The second registration is refused and leaves the first as it was: the first is still not
    // cancelled afterwards.
    auto again = map->enter(id_of(1));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), api_app::error::CommandErrorKind::invalid);
    EXPECT_EQ(again.error().message(), "A send with this id is already running.");
    EXPECT_FALSE(first->cancelled());
    // Cancelling only sets a mark that the registration's holder can see. It does not take the id
    // out of the map, so the id cannot be reused while the send is still winding down.
    EXPECT_TRUE(map->cancel(id_of(1)));
    EXPECT_TRUE(first->cancelled());
    // The entry stays until the send lets go of it.
    EXPECT_TRUE(map->running(id_of(1)));
    // Moving hands the duty to release over to the new object. The moved-from one must not release
    // the id, neither now nor when both are destroyed at the end of the block.
    auto moved = std::move(*first);
    EXPECT_TRUE(map->running(id_of(1)));
  }
  EXPECT_FALSE(map->running(id_of(1)));
  EXPECT_FALSE(map->cancel(id_of(1)));
  // The result is dropped at once and releases the id again. What counts is that an id can be
  // entered after its earlier holder has left.
  EXPECT_TRUE(map->enter(id_of(1)).has_value());
}

TEST(SendCommand, ACancelDuringTheExchangeEndsItCancelledAndKeepsItInTheHistory) {
  SilentServer server;
  HistoryApp h;
  auto task = start(h.app, "send", send_args(server.url()));
  // The accepted connection proves that the exchange has begun. Cancelling earlier would test the
  // other path, where nothing is sent.
  ASSERT_TRUE(eventually([&] { return server.connections() == 1; }));

  // A second send under the same id is refused; the running one goes on.
  auto twice = command_test::call(h.app, "send", send_args(server.url()));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(), "A send with this id is already running.");
  // An id that is not running answers false. It must not touch send 77, which goes on until it is
  // cancelled by its own id.
  EXPECT_EQ(command_test::call(h.app, "cancel", {{"send_id", id_of(78).to_string()}}), false);
  // A workspace switch waits for the send.
  EXPECT_TRUE(h.store.workspace_busy());
  EXPECT_EQ(command_test::call(h.app, "cancel", {{"send_id", id_of(77).to_string()}}), true);

  // There are two layers to check: whether the task ended normally, and whether the command
  // succeeded. A cancelled send passes both and tells of the cancel in its outcome.
  auto ended = task.wait_blocking();
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->has_value()) << ended->error().message();
  const nlohmann::json& result = (*ended)->value();
  EXPECT_EQ(result["outcome"], "cancelled");
  EXPECT_EQ(result["error"], "Cancelled.");
  EXPECT_EQ(result["response"], nullptr);
  EXPECT_EQ(result["timeline"], nullptr);
  // Once the task has ended, the id is free and the workspace can be switched again.
  EXPECT_FALSE(h.app.in_flight->running(id_of(77)));
  EXPECT_FALSE(h.store.workspace_busy());

  const nlohmann::json listed = h.list(nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["error"], "Cancelled.");
  // The history keeps enough to rebuild the cancelled result later, and its outcome is the same.
  auto rebuilt = command_test::call(h.app, "history_result", {{"id", result["history_id"]}});
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
  EXPECT_EQ(rebuilt->at("outcome"), "cancelled");
}

TEST(SendCommand, ACancelStopsARunningScriptAndTheSendEndsCancelled) {
  SilentServer server;
  HistoryApp h;
  // A limit far beyond the test's patience: only the cancel can end this script in time.
  auto pipeline = std::make_shared<api_engine::pipeline::Pipeline>(*h.app.pipeline);
  // Sixty seconds. The app's pipeline is copied first and the copy put in its place, so the limit
  // is raised for this app alone.
  pipeline->script_limits.time_limit = {60, 0};
  h.app.pipeline = pipeline;
  nlohmann::json args = send_args(server.url());
  // The script's own request shows that it runs; then it never returns.
  args["pre_request_script"] =
      fmt::format("pm.sendRequest('{}', () => {{}}); for (;;) {{}}", server.url());
  auto task = start(h.app, "send", args);
  // The connection comes from the script's own request, so the script is known to be running when
  // the cancel is sent. The doubled braces in the format pattern become single ones in the script.
  ASSERT_TRUE(eventually([&] { return server.connections() == 1; }));
  EXPECT_EQ(command_test::call(h.app, "cancel", {{"send_id", id_of(77).to_string()}}), true);

  // Only the cancel ends the script before its minute: the outcome below tells which ended it.
  auto ended = task.wait_blocking();
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->has_value()) << ended->error().message();
  EXPECT_EQ(((*ended)->value())["outcome"], "cancelled");
  EXPECT_EQ(((*ended)->value())["error"], "Cancelled.");
  EXPECT_FALSE(h.app.in_flight->running(id_of(77)));
}

TEST(SendCommand, ACancelBeforeTheExchangeSendsNothing) {
  SilentServer server;
  HistoryApp h;
  // An optional, because the task is started inside the block that holds the lock but has to be
  // waited for after it.
  std::optional<api_runtime::Task<api_app::CommandOutcome>> task;
  {
    // The send's preparation waits for the cookie jar, after its id is registered.
    const std::lock_guard jar(h.app.cookies->mutex);
    task = start(h.app, "send", send_args(server.url()));
    // Waits until the id is registered, since a cancel before that would find nothing and answer
    // false. The jar's lock keeps the send from getting any further meanwhile.
    ASSERT_TRUE(eventually([&] { return h.app.in_flight->running(id_of(77)); }));
    EXPECT_EQ(command_test::call(h.app, "cancel", {{"send_id", id_of(77).to_string()}}), true);
  }
  // The wait stands outside the block on purpose: with the jar still locked the send could not go
  // on, and waiting for it here would never return.
  auto ended = task->wait_blocking();
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->has_value()) << ended->error().message();
  EXPECT_EQ(((*ended)->value())["outcome"], "cancelled");
  // No connection was ever accepted, which is stronger than the cancelled outcome alone. The entry
  // is recorded even so.
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(h.list(nlohmann::json::object()).size(), 1u);
}

// The largest of the database's files, so that a file-size limit just above it stops the next
// big write.
std::uintmax_t largest_database_file(const std::filesystem::path& db) {
  std::uintmax_t largest = 0;
  // SQLite keeps a write-ahead log and a shared-memory file beside the database, under these
  // suffixes. The empty one is the database itself.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    auto size = std::filesystem::file_size(db.string() + suffix, ec);
    // Asking for the size with an error code does not throw, so a file that does not exist at the
    // moment is passed over.
    if (!ec) largest = std::max(largest, size);
  }
  return largest;
}

// A send answers only once its history entry is written. A store that stays busy past its busy
// timeout, a data file that cannot grow and a refused row each fail the command with the store's
// own text, and no entry is left behind; nothing names an entry that is not there.
TEST(SendCommand, AHistoryThatCannotBeWrittenFailsTheSendWithTheStoresText) {
  const std::string big(1'200'000, 'b');  // kept in memory, and 1 MiB of it in the entry
  // Each case has its own way to make the write fail and the text SQLite gives as the reason,
  // which must reach the caller.
  struct Case {
    const char* what;
    std::string body;
    // Spoils the store; the answer undoes it.
    std::function<std::function<void()>(HistoryApp&)> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"a refused row", "ok",
       [](HistoryApp& h) -> std::function<void()> {
         // The trigger makes SQLite refuse each insert into the history with a chosen message,
         // while the rest of the store keeps working. The undo captures the path by value, so it
         // does not depend on the parameter.
         store_test::exec(h.path,
                          "CREATE TRIGGER refuse BEFORE INSERT ON history BEGIN "
                          "SELECT RAISE(ABORT, 'the disk is full'); END");
         return [path = h.path] { store_test::exec(path, "DROP TRIGGER refuse"); };
       },
       "the disk is full"},
      {"a data file that cannot grow", big,
       [](HistoryApp& h) -> std::function<void()> {
         // Empties the write-ahead log first, so that the largest file is measured without old log
         // content. The limit then leaves too little room for the coming entry.
         store_test::exec(h.path, "PRAGMA wal_checkpoint(TRUNCATE)");
         rlimit before{};
         ::getrlimit(RLIMIT_FSIZE, &before);
         rlimit small = before;
         // Leaves 256 KiB above the largest file, while the entry holds about 1 MiB of the body.
         // Only the soft limit is lowered, because a lowered hard limit could not be raised again
         // without privileges.
         small.rlim_cur = static_cast<rlim_t>(largest_database_file(h.path) + 256 * 1024);
         // Past the limit a write fails with EFBIG instead of ending the process.
         auto* previous = ::signal(SIGXFSZ, SIG_IGN);
         ::setrlimit(RLIMIT_FSIZE, &small);
         // The limit is lifted before the old signal handling returns. In the other order a write
         // in between could end the process.
         return [before, previous] {
           ::setrlimit(RLIMIT_FSIZE, &before);
           ::signal(SIGXFSZ, previous);
         };
       },
       "disk I/O error"},
      {"a store held busy past the busy timeout", "ok",
       [](HistoryApp& h) -> std::function<void()> {
         // Held by a shared pointer because std::function needs a closure that can be copied, and
         // the connection must live until the undo. BEGIN IMMEDIATE takes the write lock at once,
         // without writing anything.
         auto holder = std::make_shared<api_sql::Connection>(store_test::connection(h.path));
         EXPECT_TRUE(holder->execute_batch("BEGIN IMMEDIATE").has_value());
         return [holder] { EXPECT_TRUE(holder->execute_batch("ROLLBACK").has_value()); };
       },
       "database is locked"},
  };
  for (const Case& c : cases) {
    OneShotServer server(fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", c.body.size(), c.body));
    HistoryApp h;
    // The store is spoiled only after the app is up, so that opening it is not what fails.
    std::function<void()> undo = c.spoil(h);
    auto sent = command_test::call(h.app, "send", send_args(server.url("/")));
    // Undone right after the send and before any assertion. The file-size limit belongs to the
    // whole process, and a failed ASSERT would return with it still in force.
    undo();
    ASSERT_FALSE(sent.has_value()) << c.what << ": " << sent->dump().substr(0, 300);
    EXPECT_EQ(sent.error().kind(), api_app::error::CommandErrorKind::storage) << c.what;
    // A search that may only match at position 0 is a test for a prefix. The general text comes
    // first, and SQLite's own reason follows somewhere after it.
    EXPECT_EQ(sent.error().message().rfind("The local database failed: ", 0), 0u) << sent.error().message();
    EXPECT_NE(sent.error().message().find(c.reason), std::string::npos) << sent.error().message();
    // Read after the undo, when the store works again, so an empty list means that no entry was
    // written and not that reading failed.
    EXPECT_EQ(h.list(nlohmann::json::object()), nlohmann::json::array()) << c.what;
  }
}

// A store busy for less than its busy timeout delays the entry: the send, which first tries to
// write it without waiting, waits and answers with an entry that is there, written once.
TEST(SendCommand, AHistoryWriteWaitsForABusyStore) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  HistoryApp h;
  auto holder = store_test::connection(h.path);
  ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE").has_value());
  // A row of its own in the held transaction, read back at the end: the waiting send must neither
  // undo nor lose what the other connection wrote.
  ASSERT_TRUE(holder.execute_batch("INSERT INTO settings (key, value) VALUES ('held', '1')").has_value());
  // The lock is let go from another thread because the send below blocks this one. For the first
  // 1.5 seconds every attempt to write the entry finds the store locked.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(holder.execute_batch("COMMIT").has_value());
  });
  auto sent = command_test::call(h.app, "send", send_args(server.url("/")));
  // Joined before the assertions: an ASSERT that returned with the thread still joinable would end
  // the whole test program.
  release.join();
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->at("outcome"), "response");
  auto entry = command_test::call(h.app, "history_get", {{"id", sent->at("history_id")}});
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  const nlohmann::json listed = h.list(nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0].at("id"), sent->at("history_id"));
  // One row in the search index as well, so the first, failed attempt left nothing behind that the
  // second one doubled.
  EXPECT_EQ(store_test::rows(h.path, "SELECT count(*) FROM search_entries WHERE kind = 'history'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(store_test::rows(h.path, "SELECT value FROM settings WHERE key = 'held'"),
            std::vector<std::string>{"1"});
}

TEST(SendCommand, ATransportFailureCarriesItsTimeline) {
  HistoryApp h;
  std::uint16_t closed_port = 0;
  {
    OneShotServer gone("");
    closed_port = gone.port();
  }
  auto sent = command_test::call(h.app, "send",
                                 send_args(fmt::format("http://127.0.0.1:{}/", closed_port)));
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->at("outcome"), "transport");
  // The connection was tried, so there is something to time. The sends that end as not_sent or
  // cancelled answer null here.
  ASSERT_TRUE(sent->at("timeline").is_object()) << sent->dump();
  EXPECT_TRUE(sent->at("timeline").at("phases").is_array());
}

TEST(SendCommand, ASpooledBodyIsKeptShownByItsHeadAndRecordedWithItsTrueSize) {
  const std::size_t size = 9 * 1024 * 1024;
  std::string body(size, 'x');
  // A line feed at 99, 199 and so on makes every full line exactly 100 bytes, so the page
  // boundaries below can be worked out by hand.
  for (std::size_t i = 99; i < size; i += 100) body[i] = '\n';
  OneShotServer server(fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", size, body));
  HistoryApp h;
  auto sent = command_test::call(h.app, "send", send_args(server.url("/big")));
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  const nlohmann::json& shown = sent->at("response").at("body");
  EXPECT_EQ(shown["size"], size);
  EXPECT_EQ(shown["truncated"], true);
  EXPECT_EQ(shown["stored"], true);
  // The answer holds the first 256 KiB of the 9 MiB. The size next to it is the true one, and the
  // stored flag tells that the rest can be read by the send's history id.
  EXPECT_EQ(shown["text"].get<std::string>().size(), 262'144u);
  const std::string id = sent->at("history_id");

  auto page = command_test::call(h.app, "body_read",
                                 {{"id", id}, {"offset", 150}, {"length", 10}, {"align", "after"}});
  ASSERT_TRUE(page.has_value()) << page.error().message();
  // Offset 150 lies inside the line from 100 to 200, so the page moves on to the next line start,
  // 200. Ten bytes from there is 210, and the page runs on to the end of that line, 300.
  EXPECT_EQ(page->at("start"), 200);
  EXPECT_EQ(page->at("end"), 300);
  EXPECT_EQ(page->at("size"), size);
  auto found = command_test::call(h.app, "body_search", {{"id", id}, {"query", "X\nX"}});
  ASSERT_TRUE(found.has_value()) << found.error().message();
  // The query matches once at each line feed, with a capital X to show that case is ignored. The
  // count covers the whole body, while the list of offsets stops at 1000.
  EXPECT_EQ(found->at("count"), std::count(body.begin(), body.end(), '\n'));
  EXPECT_EQ(found->at("offsets").size(), 1000u);

  auto entry = command_test::call(h.app, "history_get", {{"id", id}});
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  auto rebuilt = command_test::call(h.app, "history_result", {{"id", id}});
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
  // The rebuilt result gives the true size too, although the entry holds only part of such a body.
  EXPECT_EQ(rebuilt->at("response").at("body").at("size"), size);
  EXPECT_EQ(rebuilt->at("response").at("body").at("stored"), true);
  EXPECT_EQ(rebuilt->at("response").at("body").at("truncated"), true);
}

TEST(HistoryCommands, ResultsAreRebuiltWithTheirOutcomeFromTheErrorText) {
  HistoryApp h;
  // The entries get an error text and no outcome, so the outcome must be told from how the text
  // begins. A failed script counts as not sent.
  const std::pair<const char*, const char*> cases[] = {
      {"Cancelled.", "cancelled"},
      {"Nothing was sent: variable x is not defined.", "not_sent"},
      {"A script failed: boom.", "not_sent"},
      {"The request failed: connection refused.", "transport"},
  };
  int n = 0;
  for (const auto& [error, outcome] : cases) {
    history::NewEntry e;
    e.id = id_of(++n);
    e.at = OffsetDateTime::from_unix_nanos(n);
    e.exchange.request.url = "https://x/";
    e.error = error;
    ASSERT_TRUE(store_test::wait(h.store.insert_history(std::move(e))).has_value());
    auto rebuilt = command_test::call(h.app, "history_result", {{"id", id_of(n).to_string()}});
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
    EXPECT_EQ(rebuilt->at("outcome"), outcome) << error;
    EXPECT_EQ(rebuilt->at("error"), error);
    EXPECT_EQ(rebuilt->at("response"), nullptr);
    EXPECT_EQ(rebuilt->at("tests"), nlohmann::json::array());
  }
  // This entry has neither a response nor an error. There is nothing to rebuild, and the command
  // answers null instead of an error.
  h.add(50, 50);
  auto none = command_test::call(h.app, "history_result", {{"id", id_of(50).to_string()}});
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_EQ(*none, nullptr);
  auto missing = command_test::call(h.app, "history_result", {{"id", id_of(51).to_string()}});
  // An id that does not exist is an error, which keeps it apart from the entry above that exists
  // but has no result.
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "The history entry does not exist.");
}

// The outcome a send states is kept in the entry's document and answered as it was stated, even
// where the error text reads otherwise; a word this version does not know reads as an older
// entry's, told from the text.
TEST(HistoryCommands, ResultsAnswerTheOutcomeTheEntryStates) {
  HistoryApp h;
  struct Case {
    std::optional<history::Outcome> stored;
    const char* error;
    const char* rewritten;  // the stored word replaced with this, when given
    const char* answered;
  };
  // In each of the first three cases the text points to another outcome than the stored one, so
  // the answer shows which of them was used. In the last the stored word is overwritten with lost,
  // which is no known outcome, and the text decides: The request failed gives transport.
  const Case cases[] = {
      {history::Outcome::transport, "Nothing was sent: made up.", nullptr, "transport"},
      {history::Outcome::not_sent, "The request failed: made up.", nullptr, "not_sent"},
      {history::Outcome::cancelled, "A script failed: boom.", nullptr, "cancelled"},
      {history::Outcome::not_sent, "The request failed: made up.", "lost", "transport"},
  };
  int n = 100;
  for (const Case& c : cases) {
    history::NewEntry e;
    e.id = id_of(++n);
    e.at = OffsetDateTime::from_unix_nanos(n);
    e.exchange.request.url = "https://x/";
    e.error = c.error;
    e.outcome = c.stored;
    ASSERT_TRUE(store_test::wait(h.store.insert_history(std::move(e))).has_value());
    const std::string id = id_of(n).to_string();
    // Reads the word straight from the stored document, so the check does not depend on the code
    // that reads outcomes back.
    EXPECT_EQ(store_test::rows(h.path, "SELECT json_extract(document, '$.outcome') FROM history "
                                       "WHERE id = '" + id + "'")
                  .front(),
              history::outcome_name(*c.stored));
    // The word is replaced by SQL because the typed field of a new entry cannot hold an unknown
    // one.
    if (c.rewritten != nullptr) {
      store_test::exec(h.path, fmt::format("UPDATE history SET document = json_set(document, "
                                           "'$.outcome', '{}') WHERE id = '{}'",
                                           c.rewritten, id));
    }
    auto rebuilt = command_test::call(h.app, "history_result", {{"id", id}});
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
    EXPECT_EQ(rebuilt->at("outcome"), c.answered) << c.error;
    EXPECT_EQ(rebuilt->at("error"), c.error);
    // The entry reads as it did before the outcome was kept.
    auto got = command_test::call(h.app, "history_get", {{"id", id}});
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->at("request").at("url"), "https://x/");
  }
}

// What a send answers and what the history rebuilds of it come from one writer: the members the
// history keeps are the same.
TEST(SendCommand, TheRebuiltResultAnswersWhatTheSendAnswered) {
  HistoryApp h;
  std::uint16_t closed_port = 0;
  {
    OneShotServer gone("");
    closed_port = gone.port();
  }
  // One url fails while connecting and the other before anything is sent, so both kinds of result
  // without a response are compared.
  const std::string urls[] = {fmt::format("http://127.0.0.1:{}/", closed_port),
                              "http://127.0.0.1:1/{{missing}}"};
  for (const std::string& url : urls) {
    auto sent = command_test::call(h.app, "send", send_args(url));
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    auto rebuilt = command_test::call(h.app, "history_result", {{"id", sent->at("history_id")}});
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
    nlohmann::json expected = *sent;
    expected["timeline"] = nullptr;  // not kept in the history
    // The rest must match member by member, including the history id and the request as it was
    // shown.
    EXPECT_EQ(*rebuilt, expected) << url;
  }
}

namespace send = api_app::commands::send;
namespace body = api_app::commands::body;
namespace http = api_core::http;

// Opening for output empties an existing file, so the same path can be written again with shorter
// content and nothing of the old is left.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(SendViews, ASpooledBodyShowsItsHeadAndBrokenBytesAddBase64) {
  store_test::TempDir dir;
  const auto path = dir.path / "spool";
  // Longer than the 262,144 bytes that are shown, so the body must come out cut and marked as
  // stored.
  write_bytes(path, std::string(300'000, 'a'));
  http::message::Response response;
  response.status = 200;
  response.body = http::body::Spool{path, 300'000, {}};
  const auto shown = send::shown_body(response.body);
  EXPECT_EQ(shown.size(), 262'144u);
  const nlohmann::json view = send::to_json(send::response_view(response, shown, 3, 1));
  EXPECT_EQ(view["body"]["size"], 300'000);
  EXPECT_EQ(view["body"]["truncated"], true);
  EXPECT_EQ(view["body"]["stored"], true);
  // The shown bytes are valid UTF-8, so the text alone stands for them. A base64 member would only
  // double the answer.
  EXPECT_FALSE(view["body"].contains("base64"));
  EXPECT_EQ(view["tls"], nullptr);
  EXPECT_EQ(view["wire"], nullptr);
  EXPECT_EQ(view["timing"]["timeline"], nullptr);

  response.body = http::body::Bytes{{'o', 'k', 0xFF}};
  const nlohmann::json broken =
      send::to_json(send::response_view(response, send::shown_body(response.body), 0, 1));
  // The byte 0xFF is never valid in UTF-8. The text shows the replacement character in its place,
  // and base64 carries the exact bytes 6F 6B FF as b2v/.
  EXPECT_EQ(broken["body"]["base64"], "b2v/");
  EXPECT_EQ(broken["body"]["text"], "ok\xEF\xBF\xBD");
  // A character cut by the end of the shown bytes is no reason for base64.
  const std::vector<std::uint8_t> cut = {'o', 'k', 0xC3};
  EXPECT_FALSE(send::response_view(response, cut, 0, 1).body.base64.has_value());
}

// The answer text is written straight from the views; it must be the very text the value tree
// of the same answer dumps (members sorted by name at every level), for an answer with every
// optional part present and for one with none.
TEST(SendViews, TheAnswerTextIsTheTextOfItsValueTree) {
  http::message::Response response;
  response.status = 201;
  response.status_text = "Created \"x\"";
  response.headers.append(http::headers::HeaderName::try_from("X-Tab").value(),
                          http::headers::HeaderValue::try_from("a\tb").value());
  // A mix of what a writer can get wrong: a line feed and a control byte to escape, a byte that is
  // not UTF-8, a quote, a backslash and a character cut at the end.
  response.body = http::body::Bytes{{'o', 'k', '\n', 0x01, 0xFF, '"', '\\', 0xC3}};
  response.timing.total = api_core::time::Duration{0, 1'500'000};
  http::message::RedirectHop hop;
  hop.status = 302;
  hop.url = "http://a.test/";
  hop.method = "GET";
  hop.duration_ms = 4;
  response.redirect_chain.push_back(hop);
  http::message::TlsInfo tls;
  tls.protocol = "TLSv1.3";
  tls.verified = true;
  response.tls = tls;
  response.wire = http::message::WireCapture{"GET / HTTP/1.1\r\n", std::nullopt};
  const auto shown = send::shown_body(response.body);

  send::Answer full;
  full.request = send::RequestView{"POST", "http://a.test/\u00e9", {{"A", "b\x7f"}}, "{\"k\":1}"};
  full.response = send::response_view(response, shown, 7, 2);
  // Makes sure the full answer really has the optional base64 member, or the comparison below
  // would pass without covering it.
  ASSERT_TRUE(full.response->body.base64.has_value());
  full.outcome = api_app::store::history::Outcome::response;
  full.tests = {send::TestView{"status", true, std::nullopt},
                send::TestView{"body", false, "expected \"a\", got \"b\""}};
  full.console = {"one", "two\nlines"};
  full.error = "An error.";
  full.history_id = api_core::uuid::Uuid::new_v4();
  {
    // A timeline as a send records it: nested phases, facts of every form, times with and
    // without a fraction, a failed phase and one text that is not UTF-8.
    namespace tl = api_core::http::timeline;
    tl::Timeline timeline;
    timeline.total_ms = tl::Millis(12.5);
    auto prepare = tl::TimelinePhase::timed(tl::PhaseKind::prepare, tl::Millis(0.0), tl::Millis(0.125));
    auto connect = tl::TimelinePhase::timed(tl::PhaseKind::connect, tl::Millis(1.0), tl::Millis(3.0));
    connect.fact(tl::FactKey::address, tl::FactValue::text("127.0.0.1:80"))
        .fact(tl::FactKey::addresses, tl::FactValue::count(2))
        .fact(tl::FactKey::header_bytes, tl::FactValue::bytes(512))
        .fact(tl::FactKey::resumed, tl::FactValue::flag(false))
        .fact(tl::FactKey::level, tl::FactValue::level(tl::ScriptLevel::collection))
        .fact(tl::FactKey::name, tl::FactValue::text("caf\xC3\xA9 \xFF \"q\""))
        .fact(tl::FactKey::url, tl::FactValue::ms(1e-7));
    connect.reused = true;
    // A very large number here and the tiny 1e-7 above make the writer use exponents, where two
    // ways of printing numbers are most likely to differ.
    auto wait = tl::TimelinePhase::timed(tl::PhaseKind::server_wait, tl::Millis(4.0), tl::Millis(1e21));
    wait.failed = true;
    auto attempt = tl::TimelinePhase::timed(tl::PhaseKind::attempt, tl::Millis(0.5), tl::Millis(11.75));
    attempt.children = {connect, wait};
    timeline.phases = {prepare, attempt,
                       tl::TimelinePhase::timed(tl::PhaseKind::history_write, tl::Millis(12.0),
                                                tl::Millis(0.333333333333))};
    full.timeline = timeline;
    full.response->timing.timeline = timeline;
  }
  full.protocol = nlohmann::json{{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}};

  // The other extreme: the optional parts are absent and the lists empty. It shares the history id
  // because that is the one member made at random.
  send::Answer none;
  none.request = send::RequestView{"GET", "http://a.test/", {}, ""};
  none.history_id = full.history_id;

  for (const send::Answer* answer : {&full, &none}) {
    nlohmann::json tests = nlohmann::json::array();
    for (const auto& t : answer->tests) tests.push_back(send::to_json(t));
    // Builds the same answer as a value tree, part by part, with null for each absent part. The
    // dump of this tree is the reference for the directly written text.
    nlohmann::json tree{
        {"request", send::to_json(answer->request)},
        {"response", answer->response ? send::to_json(*answer->response) : nullptr},
        {"outcome", std::string(api_app::store::history::outcome_name(answer->outcome))},
        {"tests", tests},
        {"console", answer->console},
        {"error", send::text_or_null(answer->error)},
        {"history_id", answer->history_id.to_string()},
        {"timeline", answer->timeline ? *api_core::json::to_value(*answer->timeline)
                                      : nlohmann::json(nullptr)}};
    // Protocol is the one member that is left out when absent, where the others are written as
    // null.
    if (answer->protocol) tree["protocol"] = *answer->protocol;
    EXPECT_EQ(send::write_answer_text(*answer), tree.dump());
  }

  // An answer that carries the shown bytes in place of its body's text and base64 is the same
  // text: for bytes that ask for base64, bytes cut inside a character, UTF-8 text, and binary
  // bytes long enough to span many of the decoder's blocks.
  std::vector<std::uint8_t> binary(10'000);
  std::uint32_t state = 7;
  // A small generator with a fixed start, so the bytes look random but are the same on each run
  // and a failure can be repeated. Bits 23 to 30 of the state are used, since the low bits of such
  // a generator repeat quickly.
  for (auto& b : binary) b = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 23);
  const std::string utf8 = "caf\xC3\xA9 \"x\"\n\t\xF0\x9F\x98\x80";
  const std::vector<std::vector<std::uint8_t>> bodies = {
      shown, {'o', 'k', 0xC3}, {utf8.begin(), utf8.end()}, binary, {}};
  for (const auto& bytes : bodies) {
    // One answer has the text and base64 worked out in its view. The other is given only the byte
    // count there and carries the bytes themselves, leaving the decoding to the writer.
    send::Answer made = full;
    made.response = send::response_view(response, bytes, 7, 2);
    send::Answer carried = full;
    carried.response = send::response_view_without_body_text(response, bytes.size(), 7, 2);
    carried.shown_body = bytes;
    EXPECT_EQ(send::write_answer_text(carried), send::write_answer_text(made)) << bytes.size();
  }
}

TEST(SendViews, ARequestWithoutAResponseHidesItsSecrets) {
  http::message::Request request;
  request.url = "https://x/?key=s3cret";
  request.headers.append(*http::headers::HeaderName::try_from("X-Key"),
                         http::headers::HeaderValue::literal_bytes("Bearer s3cret"));
  // A header value may hold bytes that are not text. It has no secret in it, and the view still
  // has to show it with the replacement character.
  request.headers.append(*http::headers::HeaderName::try_from("X-Raw"),
                         http::headers::HeaderValue::literal_bytes("a\xFF"));
  request.body = http::body::Bytes{{'s', '3', 'c', 'r', 'e', 't', '!'}};
  const auto scrubbed = send::scrub_request(request, {"s3cret"});
  const nlohmann::json view = send::to_json(send::request_view(scrubbed));
  // The secret is replaced where it stands, and what surrounds it stays. The same goes for the
  // header, which keeps its Bearer, and the body, which keeps its exclamation mark.
  EXPECT_EQ(view["url"], "https://x/?key=[secret]");
  EXPECT_EQ(view["headers"][0]["value"], "Bearer [secret]");
  EXPECT_EQ(view["headers"][1]["value"], "a\xEF\xBF\xBD");
  EXPECT_EQ(view["body"], "[secret]!");
  // With no secrets to look for, the request comes back equal to the one given, including the
  // bytes that are not UTF-8.
  EXPECT_EQ(send::scrub_request(request, {}), request);

  api_core::run::AssertionResult failed;
  failed.name = "status";
  failed.passed = false;
  failed.message = "status";
  failed.expected = "200";
  failed.actual = "404";
  // The view puts the message, the expected and the actual value into one line of text.
  EXPECT_EQ(send::test_view(failed).message, "status: expected 200, got 404");
}

TEST(KeptBodies, TheNinthKeptBodyEvictsTheFirstAndItsFile) {
  store_test::TempDir dir;
  std::vector<std::filesystem::path> paths;
  {
    body::Bodies bodies;
    // Eight bodies are kept at most. The ninth pushes out the oldest, which is why the
    // expectations below start at 2.
    for (int i = 1; i <= 9; ++i) {
      paths.push_back(dir.path / fmt::format("b{}", i));
      write_bytes(paths.back(), "x");
      bodies.keep(id_of(i), body::Kept{paths.back(), {}, 1});
    }
    auto first = bodies.get(id_of(1));
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind(), api_app::error::CommandErrorKind::not_found);
    EXPECT_EQ(first.error().message(),
              "This body is no longer kept. Send the request again to read it.");
    // Being pushed out also deletes the file, so a kept file belongs to the collection and its
    // path must not be used for anything else.
    EXPECT_FALSE(std::filesystem::exists(paths[0]));
    for (int i = 2; i <= 9; ++i) EXPECT_TRUE(bodies.get(id_of(i)).has_value()) << i;
  }
  // Released with the App: every kept file goes.
  for (const auto& p : paths) EXPECT_FALSE(std::filesystem::exists(p)) << p;
}

struct PageCase {
  const char* content;
  std::uint64_t offset;
  std::uint64_t length;
  body::Align align;
  // Byte offsets into the file. The start is included and the end is not, so equal values mean an
  // empty page.
  std::uint64_t start;
  std::uint64_t end;
};

TEST(KeptBodies, PagesAlignToLinesAndCharacters) {
  using enum body::Align;
  // Eighteen bytes, with line feeds at 5, 11 and 17, so lines start at 0, 6 and 12.
  const std::string lines = "line1\nline2\nline3\n";
  const std::string wide = std::string(600, 'x');
  std::string accents;
  // Ten characters of two bytes each, without a line feed. Only even offsets lie between
  // characters.
  for (int i = 0; i < 10; ++i) accents += "\xC3\xA9";
  const std::string* contents[] = {&lines, &wide, &accents};
  // The number picks the content. A tail of 8 bytes would start at 10, inside the second line, and
  // moves on to 12, but a tail of 4 starts at 14 in the last line and stays there. Without a line
  // feed to go back to, offset 500 steps back the full 256 bytes to 244.
  const std::pair<int, PageCase> cases[] = {
      // Length 0 counts as 1: the page ends after the first line feed at or after byte 1.
      {0, {"", 0, 0, after, 0, 6}},
      {0, {"", 3, 6, after, 6, 18}},   // mid-line: the next line
      {0, {"", 6, 100, after, 6, 18}},  // right after a line feed: there
      {0, {"", 100, 5, after, 18, 18}},  // past the end: empty at the end
      {0, {"", 0, 100, tail, 0, 18}},
      {0, {"", 0, 4, tail, 14, 18}},
      {0, {"", 0, 8, tail, 12, 18}},
      {0, {"", 8, 1, containing, 6, 12}},
      {1, {"", 500, 10, containing, 244, 254}},  // no line feed within 256 bytes
      {2, {"", 0, 5, tail, 16, 20}},             // never inside a character
      {2, {"", 3, 4, after, 4, 8}},
  };
  store_test::TempDir dir;
  for (const auto& [which, c] : cases) {
    const auto path = dir.path / "page";
    write_bytes(path, *contents[which]);
    auto page = body::read_page(path, c.offset, c.length, c.align);
    ASSERT_TRUE(page.has_value()) << page.error().message();
    EXPECT_EQ(page->start, c.start) << which << " " << c.offset << " " << c.length;
    EXPECT_EQ(page->end, c.end) << which << " " << c.offset << " " << c.length;
    EXPECT_EQ(page->size, contents[which]->size());
    // The text must be exactly the bytes between the two offsets, so a caller can ask for the next
    // page from the end of this one.
    EXPECT_EQ(page->text, contents[which]->substr(c.start, c.end - c.start));
  }
  const auto empty = dir.path / "empty";
  write_bytes(empty, "");
  for (body::Align align : {after, containing, tail}) {
    // An offset beyond an empty file is no error under any of the alignments: the page is empty
    // and all its numbers are zero.
    auto page = body::read_page(empty, 10, 10, align);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->start + page->end + page->size, 0u);
  }
  auto gone = body::read_page(dir.path / "gone", 0, 1, after);
  ASSERT_FALSE(gone.has_value());
  // A file that has gone from the disk answers the same kind of error as an id that is not kept.
  EXPECT_EQ(gone.error().kind(), api_app::error::CommandErrorKind::not_found);
}

TEST(KeptBodies, SearchIgnoresAsciiCaseCountsWithoutOverlapAndListsAThousand) {
  store_test::TempDir dir;
  const auto path = dir.path / "body";
  auto search = [&](std::string_view content, std::string_view query) {
    // The same file is rewritten for each search, so the calls do not affect one another.
    write_bytes(path, content);
    auto found = body::search_file(path, query);
    EXPECT_TRUE(found.has_value());
    return found ? *found : body::Found{};
  };
  EXPECT_EQ(search("abc Abc aBC", "ABC").offsets, (std::vector<std::uint64_t>{0, 4, 8}));
  // After a match the search goes on behind it, so aa is found in aaaa at 0 and 2 and not at 1.
  EXPECT_EQ(search("aaaa", "aa").count, 2u);
  EXPECT_EQ(search("\xC3\xA9 \xC3\x89", "\xC3\xA9").count, 1u);  // only ASCII folds
  // Across the boundary of two reads.
  std::string spanning(body::kSearchRead - 3, 'x');
  spanning += "needle";
  spanning += std::string(10, 'x');
  const auto across = search(spanning, "needle");
  EXPECT_EQ(across.count, 1u);
  EXPECT_EQ(across.offsets, std::vector<std::uint64_t>{body::kSearchRead - 3});
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "ab";
  const auto lots = search(many, "ab");
  EXPECT_EQ(lots.count, 5000u);
  ASSERT_EQ(lots.offsets.size(), 1000u);
  // Matches lie at every even offset, so the thousandth is at 2 times 999, which is 1998. The
  // count still tells all 5000.
  EXPECT_EQ(lots.offsets.back(), 1998u);
}

TEST(KeptBodies, BodyCommandsCheckTheIdFirstAndSaveThroughATemporaryFile) {
  store_test::TempDir dir;
  api_app::App app = command_test::closed_app();
  const auto kept = dir.path / "kept";
  write_bytes(kept, "kept body");
  app.bodies->keep(id_of(1), body::Kept{kept, {}, 9});
  const std::string gone = id_of(2).to_string();

  // Both arguments are wrong here: the id is not kept and the query is empty. The error about the
  // id shows which is checked first.
  auto unknown = command_test::call(app, "body_search", {{"id", gone}, {"query", ""}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "This body is no longer kept. Send the request again to read it.");
  auto empty = command_test::call(app, "body_search", {{"id", id_of(1).to_string()}, {"query", ""}});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "Give something to search for.");
  auto page = command_test::call(
      app, "body_read", {{"id", id_of(1).to_string()}, {"offset", 0}, {"length", 100}, {"align", "tail"}});
  ASSERT_TRUE(page.has_value()) << page.error().message();
  // A tail longer than the body gives the whole body, from 0 to its size.
  EXPECT_EQ(*page, (nlohmann::json{{"text", "kept body"}, {"start", 0}, {"end", 9}, {"size", 9}}));

  auto not_kept = command_test::call(app, "body_save", {{"id", gone}, {"file_name", "x"}});
  ASSERT_FALSE(not_kept.has_value());
  // The app has no dialog yet, but the error is about the id. So the user is never asked for a
  // place to save a body that is gone.
  EXPECT_EQ(not_kept.error().kind(), api_app::error::CommandErrorKind::not_found);
  auto no_dialog = command_test::call(app, "body_save", {{"id", id_of(1).to_string()}, {"file_name", "x"}});
  ASSERT_FALSE(no_dialog.has_value());
  EXPECT_EQ(no_dialog.error().message(), "Saving a file needs the desktop app.");

  const auto target = dir.path / "saved.txt";
  // The target already has content, so the save has to replace a file and not just create one.
  write_bytes(target, "old content");
  const auto folder = dir.path / "folder";
  std::filesystem::create_directories(folder / "inside");
  // The second answer is a folder that is not empty, which cannot be replaced by a file.
  app.dialog = std::make_shared<FakeDialog>(
      std::vector<std::optional<std::filesystem::path>>{target, folder});
  auto saved = command_test::call(app, "body_save", {{"id", id_of(1).to_string()}, {"file_name", "a/b.txt"}});
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(*saved, target.string());
  EXPECT_EQ(file_text(target), "kept body");
  // A destination that cannot be replaced stays as it was, and no temporary file is left.
  auto refused = command_test::call(app, "body_save", {{"id", id_of(1).to_string()}, {"file_name", "c"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("The file could not be saved: "));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++entries;
  // The kept body, the saved file and the folder make three. Another entry would be a temporary
  // file left by the refused save.
  EXPECT_EQ(entries, 3u);
  auto revealed = command_test::call(app, "file_reveal", {{"path", target.string()}});
  // Saving a body counts as saving a file: its path can be revealed, just like one written by
  // file_save.
  EXPECT_TRUE(revealed.has_value());
}

TEST(SendViews, TheTimingViewWritesDurationsMarksAndTheTimelineTree) {
  namespace tl = api_core::http::timeline;
  using api_core::time::Duration;
  http::message::Timing timing;
  // A duration is given as seconds and nanoseconds, so 12'500'000 nanoseconds must be shown as
  // 12.5 milliseconds.
  timing.total = Duration{0, 12'500'000};
  timing.first_byte = Duration{0, 2'000'000};
  // The later mark is put in first. The view must keep this order and not sort the marks by time.
  timing.marks.push_back({"first_byte", tl::Millis(1.0), tl::Millis(2.0)});
  timing.marks.push_back({"connect", tl::Millis(0.5), tl::Millis(0.25)});
  tl::Timeline timeline;
  timeline.total_ms = tl::Millis(12.5);
  auto leaf = tl::TimelinePhase::timed(tl::PhaseKind::dns, tl::Millis(1), tl::Millis(0.5));
  leaf.fact(tl::FactKey::body_bytes, tl::FactValue::bytes(1234));
  auto middle = tl::TimelinePhase::timed(tl::PhaseKind::attempt, tl::Millis(1), tl::Millis(2));
  // Children are added from the inside out, because each phase goes into its parent as it is at
  // that moment. A change to the leaf after this line would not show in the tree.
  middle.children.push_back(leaf);
  auto top = tl::TimelinePhase::timed(tl::PhaseKind::hop, tl::Millis(0), tl::Millis(12.5));
  top.fact(tl::FactKey::level, tl::FactValue::level(tl::ScriptLevel::folder));
  top.children.push_back(middle);
  timeline.phases.push_back(top);
  timing.timeline = timeline;

  // Durations that were not measured are written as null instead of being left out or shown as
  // zero.
  const nlohmann::json expected = nlohmann::json::parse(R"({
    "dns_ms": null, "connect_ms": null, "tls_ms": null, "request_sent_ms": null,
    "first_byte_ms": 2.0, "transfer_ms": null, "total_ms": 12.5,
    "marks": [{"name": "first_byte", "at_ms": 1.0, "ms": 2.0},
              {"name": "connect", "at_ms": 0.5, "ms": 0.25}],
    "timeline": {"total_ms": 12.5, "phases": [
      {"kind": "hop", "start_ms": 0.0, "duration_ms": 12.5, "failed": false, "reused": false,
       "facts": [{"key": "level", "value": {"type": "level", "value": "folder"}}],
       "children": [
         {"kind": "attempt", "start_ms": 1.0, "duration_ms": 2.0, "failed": false,
          "reused": false, "facts": [], "children": [
            {"kind": "dns", "start_ms": 1.0, "duration_ms": 0.5, "failed": false,
             "reused": false,
             "facts": [{"key": "body_bytes", "value": {"type": "bytes", "value": 1234}}],
             "children": []}]}]}]}})");
  EXPECT_EQ(send::timing_view(timing), expected);
  timing.timeline.reset();
  EXPECT_EQ(send::timing_view(timing)["timeline"], nullptr);
}

TEST(SendCommand, ConcurrentSendsKeepEachOthersCookies) {
  OneShotServer first(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  OneShotServer second(
      "HTTP/1.1 200 OK\r\nSet-Cookie: b=2\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  HistoryApp h;
  nlohmann::json to_first = send_args(first.url("/"));
  nlohmann::json to_second = send_args(second.url("/"));
  // The two sends overlap, so they need different ids or the second would be refused as already
  // running.
  to_second["send_id"] = id_of(78).to_string();
  auto a = start(h.app, "send", to_first);
  auto b = start(h.app, "send", to_second);
  // Both must have ended before the cookies are listed, since each stores its own cookie as part
  // of its send.
  for (auto* task : {&a, &b}) {
    auto ended = task->wait_blocking();
    ASSERT_TRUE(ended.has_value());
    ASSERT_TRUE(ended->has_value()) << ended->error().message();
  }
  auto listed = command_test::call(h.app, "cookies_list", nullptr);
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  std::vector<std::string> names;
  for (const auto& c : *listed) names.push_back(c["name"]);
  // Sorted because either send may finish first. What matters is that the later one did not
  // overwrite the jar with a copy taken before the other's cookie came.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

  // Clearing the stored cookies empties the jar the next send starts from.
  ASSERT_TRUE(command_test::call(h.app, "cookies_clear", nullptr).has_value());
  {
    // The jar is shared with the sends and guarded by this mutex, so the test takes it as well.
    const std::lock_guard jar(h.app.cookies->mutex);
    EXPECT_TRUE(h.app.cookies->jar.cookies().empty());
  }
}

TEST(SendCommand, AStoredRequestIsLocatedInItsCollectionAndUnknownOnesAreNotFound) {
  OneShotServer server("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  HistoryApp h;
  auto made = command_test::call(h.app, "collection_create", {{"name", "Orders"}});
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const std::string collection = made->at("collection").at("id");
  // Each change to a collection names the revision it is based on. The folder uses the one the
  // creation answered, and the request uses the one the folder's creation answered.
  auto folder = command_test::call(
      h.app, "node_create",
      {{"collection_id", collection}, {"revision", made->at("revision")}, {"kind", "folder"},
       {"name", "F"}});
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  auto node = command_test::call(
      h.app, "node_create",
      {{"collection_id", collection}, {"revision", folder->at("revision")}, {"kind", "request"},
       {"name", "Inner"}, {"parent_id", folder->at("node_id")}});
  ASSERT_TRUE(node.has_value()) << node.error().message();

  nlohmann::json args = send_args(server.url("/stored"));
  args["collection_id"] = collection;
  // The stored request lies inside a folder, so finding it takes more than a look at the
  // collection's top level.
  args["request_id"] = node->at("node_id");
  auto sent = command_test::call(h.app, "send", args);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->at("outcome"), "response") << sent->dump();
  EXPECT_EQ(sent->at("response").at("status"), 204);

  // The server has served its one connection already. That does not matter, because both sends
  // that follow are refused before they connect.
  args["request_id"] = id_of(404).to_string();
  auto missing = command_test::call(h.app, "send", args);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), api_app::error::CommandErrorKind::not_found);
  EXPECT_EQ(missing.error().message(), "The request does not exist.");
  // Now both ids are unknown, and the error names the collection: it is looked up before the
  // request.
  args["collection_id"] = id_of(405).to_string();
  auto no_collection = command_test::call(h.app, "send", args);
  ASSERT_FALSE(no_collection.has_value());
  EXPECT_EQ(no_collection.error().message(), "The collection does not exist.");
  // Only the send that went out is in the history. The two refused ones left no entry.
  EXPECT_EQ(h.list(nlohmann::json::object()).size(), 1u);
}

TEST(HistoryCommands, AFormatOneDocumentIsReadInTheCurrentResponseForm) {
  HistoryApp h;
  history::NewEntry e;
  e.id = id_of(1);
  e.at = OffsetDateTime::from_unix_nanos(1);
  e.exchange.request.url = "https://x/old";
  http::message::Response response;
  response.status = 200;
  response.status_text = "OK";
  response.body = http::body::Bytes{{'o', 'k'}};
  http::message::RedirectHop hop;
  hop.status = 301;
  hop.location = "/old";
  hop.url = "https://x/";
  hop.method = "GET";
  response.redirect_chain.push_back(hop);
  // The entry is written in the current form first and then cut down by SQL, so everything else in
  // the document is what the store really writes.
  e.exchange.response = response;
  e.duration_ms = 4;
  ASSERT_TRUE(store_test::wait(h.store.insert_history(std::move(e))).has_value());
  // What an older version wrote: timings without marks, hops without url and method.
  store_test::exec(h.path,
                   "UPDATE history SET document = json_remove(document, '$.response.timing.marks', "
                   "'$.response.redirect_chain[0].url', '$.response.redirect_chain[0].method')");

  auto got = command_test::call(h.app, "history_get", {{"id", id_of(1).to_string()}});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // A list that is not in the document reads as empty, and the hop's absent url and method read as
  // empty strings, so callers need no special case for such entries.
  EXPECT_EQ(got->at("response").at("timing").at("marks"), nlohmann::json::array()) << got->dump();
  EXPECT_EQ(got->at("response").at("redirect_chain").at(0).at("url"), "");
  EXPECT_EQ(got->at("response").at("redirect_chain").at(0).at("method"), "");
  EXPECT_EQ(got->at("response").at("redirect_chain").at(0).at("location"), "/old");

  auto rebuilt = command_test::call(h.app, "history_result", {{"id", id_of(1).to_string()}});
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
  EXPECT_EQ(rebuilt->at("outcome"), "response");
  EXPECT_EQ(rebuilt->at("response").at("body").at("text"), "ok");
  // Taken from the entry's own duration.
  EXPECT_EQ(rebuilt->at("response").at("duration_ms"), 4);
  EXPECT_EQ(rebuilt->at("response").at("hops").at(0).at("status"), 301);
  EXPECT_EQ(rebuilt->at("response").at("hops").at(0).at("url"), "");
  EXPECT_EQ(rebuilt->at("response").at("timing").at("marks"), nlohmann::json::array());
}

// A secret value the user pasted into the request: a send that gets no response shows it, and
// keeps it in the history, as "[secret]".
TEST(SendCommand, ARequestShownWithoutAResponseHidesTheSecretValues) {
  HistoryApp h;
  auto created = command_test::call(h.app, "environment_create", {{"name", "Dev"}});
  ASSERT_TRUE(created.has_value()) << created.error().message();
  const std::string env = created->at("id");
  const nlohmann::json variable = {{"name", "token"}, {"enabled", true}, {"secret", true},
                                   {"value", "s3cret-value"}};
  ASSERT_TRUE(command_test::call(h.app, "environment_update",
                                 {{"id", env}, {"name", "Dev"},
                                  {"variables", nlohmann::json::array({variable})}})
                  .has_value());
  ASSERT_TRUE(command_test::call(h.app, "environment_set_active", {{"id", env}}).has_value());
  std::uint16_t closed_port = 0;
  {
    OneShotServer gone("");
    closed_port = gone.port();
  }
  // The value is typed into the url and the header as plain text, not through the variable. Hiding
  // it therefore has to search the request for the value itself.
  nlohmann::json args =
      send_args(fmt::format("http://127.0.0.1:{}/?key=s3cret-value", closed_port));
  // Headers go in as pairs of name and value and come out as objects with named members.
  args["request"]["headers"] = nlohmann::json::array(
      {nlohmann::json::array({"X-Key", "Bearer s3cret-value"}), nlohmann::json::array({"Accept", "*/*"})});
  auto sent = command_test::call(h.app, "send", args);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  ASSERT_TRUE(sent->at("response").is_null()) << sent->dump();
  EXPECT_EQ(sent->at("outcome"), "transport") << sent->dump();
  // The whole answer is searched, since the value could also slip out through the error text or
  // the timeline.
  EXPECT_EQ(sent->dump().find("s3cret-value"), std::string::npos) << sent->dump();
  EXPECT_EQ(sent->at("request").at("url"),
            fmt::format("http://127.0.0.1:{}/?key=[secret]", closed_port));
  const nlohmann::json headers = {{{"name", "X-Key"}, {"value", "Bearer [secret]"}},
                                  {{"name", "Accept"}, {"value", "*/*"}}};
  // The header next to it, which holds no secret, must come through unchanged.
  EXPECT_EQ(sent->at("request").at("headers"), headers);

  auto got = command_test::call(h.app, "history_get", {{"id", sent->at("history_id")}});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The stored entry is hidden too, not just the answer on its way out. The value is absent from
  // everything the entry holds.
  EXPECT_EQ(got->dump().find("s3cret-value"), std::string::npos) << got->dump();
  auto rebuilt = command_test::call(h.app, "history_result", {{"id", sent->at("history_id")}});
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
  EXPECT_EQ(rebuilt->at("request").at("headers"), headers);
}

// Secret values that hold one another, and one typed percent-encoded: the shown and stored
// request loses each whole, never keeping the tail of a longer value behind a shorter one.
TEST(SendCommand, ARequestShownWithoutAResponseHidesSecretsThatHoldOneAnother) {
  HistoryApp h;
  auto created = command_test::call(h.app, "environment_create", {{"name", "Dev"}});
  ASSERT_TRUE(created.has_value()) << created.error().message();
  const std::string env = created->at("id");
  auto secret = [](std::string_view name, std::string_view value) {
    return nlohmann::json{{"name", name}, {"enabled", true}, {"secret", true}, {"value", value}};
  };
  // The short value's name sorts first.
  const nlohmann::json variables = nlohmann::json::array(
      {secret("a", "tok"), secret("b", "tok-suffix-XYZ"), secret("c", "p@ss w")});
  // If tok were replaced first, tok-suffix-XYZ would turn into [secret]-suffix-XYZ and show the
  // rest of the longer value. Taking the longer one first avoids that, whatever the order of the
  // names.
  ASSERT_TRUE(command_test::call(h.app, "environment_update",
                                 {{"id", env}, {"name", "Dev"}, {"variables", variables}})
                  .has_value());
  ASSERT_TRUE(command_test::call(h.app, "environment_set_active", {{"id", env}}).has_value());
  std::uint16_t closed_port = 0;
  {
    OneShotServer gone("");
    closed_port = gone.port();
  }
  // The second parameter is p@ss w written percent-encoded, so a search for the plain value alone
  // would not find it.
  nlohmann::json args = send_args(
      fmt::format("http://127.0.0.1:{}/?key=tok-suffix-XYZ&pw=p%40ss%20w&t=tok", closed_port));
  args["request"]["headers"] =
      nlohmann::json::array({nlohmann::json::array({"X-Key", "Bearer tok-suffix-XYZ"})});
  auto sent = command_test::call(h.app, "send", args);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->at("outcome"), "transport") << sent->dump();
  const std::string url =
      fmt::format("http://127.0.0.1:{}/?key=[secret]&pw=[secret]&t=[secret]", closed_port);
  const nlohmann::json headers = {{{"name", "X-Key"}, {"value", "Bearer [secret]"}}};
  EXPECT_EQ(sent->at("request").at("url"), url);
  EXPECT_EQ(sent->at("request").at("headers"), headers);
  // Looks for the tail that would remain if the shorter value had been replaced first.
  EXPECT_EQ(sent->dump().find("suffix"), std::string::npos) << sent->dump();

  auto got = command_test::call(h.app, "history_get", {{"id", sent->at("history_id")}});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->dump().find("suffix"), std::string::npos) << got->dump();
  EXPECT_EQ(got->dump().find("p%40ss"), std::string::npos) << got->dump();
  auto rebuilt = command_test::call(h.app, "history_result", {{"id", sent->at("history_id")}});
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
  EXPECT_EQ(rebuilt->at("request").at("url"), url);
  EXPECT_EQ(rebuilt->at("request").at("headers"), headers);
}

// The App closed and opened again on the same data folder: the jar comes back from the store
// and a domain cookie still reaches a subdomain. The loopback server stands in as the proxy the
// request tunnels through, so the names need no resolver.
TEST(SendCommand, ADomainCookieReachesASubdomainAfterARestart) {
  store_test::TempDir dir;
  const auto path = dir.path / "quenlade.db";
  // Opens a store and an app of its own on each call and closes both on return, so two calls are
  // two runs of the app on one data folder. The folder is declared outside so that it outlasts
  // them.
  auto send_through = [&](OneShotServer& proxy, std::string url) {
    Store store = store_test::wait(Store::open(path)).value();
    api_app::App app = api_app::App::with_opener(
        store, std::make_shared<api_app::secrets::MemorySecretStore>(),
        std::make_shared<api_app::BrowserOpen>());
    nlohmann::json args = send_args(std::move(url));
    args["settings"] = {{"type", "custom"},
                        {"proxy", fmt::format("http://127.0.0.1:{}", proxy.port())}};
    auto sent = command_test::call(app, "send", args);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    EXPECT_EQ(sent->at("outcome"), "response") << sent->dump();
  };
  // The Domain attribute lets the cookie go to subdomains, and Max-Age gives it a lifetime beyond
  // the session that received it.
  OneShotServer setter(
      "HTTP/1.1 200 OK\r\nSet-Cookie: d=1; Domain=quenlade.test; Path=/; Max-Age=3600\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n",
      true);
  send_through(setter, "http://quenlade.test/login");
  OneShotServer reader("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", true);
  send_through(reader, "http://api.quenlade.test/me");
  std::string request = reader.request();
  // Header names are not sensitive to case, so the head is lowered before the search and the test
  // does not depend on how the names are written.
  std::transform(request.begin(), request.end(), request.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The host shows that this is the request inside the tunnel, and not the CONNECT that asked for
  // it.
  EXPECT_NE(request.find("\r\nhost: api.quenlade.test\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\ncookie: d=1\r\n"), std::string::npos) << request;
}

TEST(SendCommand, AClientCertificateAddedWithTheCommandIsPresented) {
  api_engine::loopback::TempDir dir;
  const api_engine::loopback::Certificates certs(dir);
  // The handshake needs a client certificate the CA signed.
  const api_engine::loopback::SServer server(
      dir, {"-Verify", "1", "-cert", certs.path("server.pem"), "-key", certs.path("server.key"),
            "-CAfile", certs.path("ca.pem")});
  ASSERT_TRUE(server.running()) << api_engine::loopback::read_file(dir / "s_server.log");
  HistoryApp h;
  nlohmann::json args = send_args(fmt::format("https://127.0.0.1:{}/", server.port()));
  // Checking the server's certificate is turned off, so the first send can fail only for want of a
  // client certificate.
  args["settings"] = {{"type", "custom"}, {"tls_verify", false}};

  auto refused = command_test::call(h.app, "send", args);
  ASSERT_TRUE(refused.has_value()) << refused.error().message();
  // The same send without a certificate is tried first. It shows that the server really demands
  // one, which gives the later success its meaning.
  EXPECT_EQ(refused->at("outcome"), "transport") << refused->dump();

  auto added = command_test::call(
      h.app, "certificate_add",
      {{"kind", "client"}, {"name", "Client"}, {"host", fmt::format("127.0.0.1:{}", server.port())},
       {"certificate", certs.pem("client.pem")}, {"key", certs.pem("client.key")}});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  args["send_id"] = id_of(79).to_string();
  auto sent = command_test::call(h.app, "send", args);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  ASSERT_EQ(sent->at("outcome"), "response") << sent->dump();
  EXPECT_EQ(sent->at("response").at("status"), 200);
  EXPECT_EQ(sent->at("response").at("tls").at("client_certificate_sent"), true);
  // The server's page describes the certificate it was shown.
  const std::string page = sent->at("response").at("body").at("text");
  EXPECT_NE(page.find("CN=client"), std::string::npos) << page;
  {
    // The loaded certificates are shared with the sends, so they are read under their mutex. The
    // block ends before the next command, which may need the same lock.
    const std::lock_guard hold(h.app.certificates->mutex);
    EXPECT_EQ(h.app.certificates->entries.size(), 1u);
  }

  // Deleted, it is no longer offered to the next send, though the sends between kept it loaded.
  auto deleted = command_test::call(h.app, "certificate_delete", {{"id", added->at("id")}});
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
  args["send_id"] = id_of(80).to_string();
  auto after = command_test::call(h.app, "send", args);
  ASSERT_TRUE(after.has_value()) << after.error().message();
  // Held to the end of the test with no command after it. The lock is declared after the app, so
  // it is released before the app is destroyed.
  const std::lock_guard hold(h.app.certificates->mutex);
  EXPECT_TRUE(h.app.certificates->entries.empty());
}

// Answers every request on a connection with a short keep-alive response.
void answer_keep_alive(int c) {
  static constexpr std::string_view kReply =
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nKeep-Alive: timeout=60\r\n\r\nok";
  std::string got;
  char buf[4096];
  for (;;) {
    // The buffer is looked at before reading more, because one read may bring the end of one
    // request and the start of the next. A request ends at its blank line, which suits requests
    // without a body.
    const std::size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      got.erase(0, end + 4);
      if (::write(c, kReply.data(), kReply.size()) < 0) return;
      continue;
    }
    const ssize_t n = ::read(c, buf, sizeof buf);
    // Returning leaves the closing of the descriptor to the server that called.
    if (n <= 0) return;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// The phases of a timeline tree with this kind, depth first.
void phases_of(const nlohmann::json& phases, std::string_view kind,
               std::vector<nlohmann::json>& out) {
  for (const auto& phase : phases) {
    // A phase is added before its children, and the search goes on below a match, so nested phases
    // of the same kind are found as well.
    if (phase["kind"] == kind) out.push_back(phase);
    phases_of(phase["children"], kind, out);
  }
}

TEST(SendCommand, ASecondSendToTheSameOriginRidesOnTheKeptConnection) {
  ThreadServer server(answer_keep_alive, false);
  HistoryApp h;
  std::vector<nlohmann::json> connects[2];
  for (int n = 0; n < 2; ++n) {
    nlohmann::json args = send_args(server.url());
    // The loop index tells the two sends apart; each keeps its own connect phases for the
    // comparison below.
    args["send_id"] = id_of(80 + n).to_string();
    auto sent = command_test::call(h.app, "send", args);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    ASSERT_EQ(sent->at("outcome"), "response") << sent->dump();
    phases_of(sent->at("response").at("timing").at("timeline").at("phases"), "connect",
              connects[n]);
  }
  // One accepted connection for two sends: the second went over the first one's connection.
  EXPECT_EQ(server.connections(), 1);
  ASSERT_EQ(connects[0].size(), 1u);
  EXPECT_EQ(connects[0][0]["reused"], false);
  ASSERT_EQ(connects[1].size(), 1u);
  EXPECT_EQ(connects[1][0]["reused"], true) << connects[1][0].dump();
  // The reused connection is still listed as a connect phase, but it took no time.
  EXPECT_EQ(connects[1][0]["duration_ms"], 0.0);
  bool served = false;
  // The fact counts the requests the connection had carried before this one, which is one.
  for (const auto& fact : connects[1][0]["facts"])
    served = served || (fact["key"] == "requests_served" && fact["value"]["value"] == 1);
  EXPECT_TRUE(served) << connects[1][0].dump();

  // Another destination between two sends to the first closes the kept connection.
  OneShotServer other("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  nlohmann::json elsewhere = send_args(other.url("/"));
  ASSERT_TRUE(command_test::call(h.app, "send", elsewhere).has_value());
  ASSERT_TRUE(command_test::call(h.app, "send", send_args(server.url())).has_value());
  // The second connection to the first server shows that the kept one was closed by the send
  // elsewhere. Had it still been open, the count would have stayed at 1.
  EXPECT_EQ(server.connections(), 2);
}

// A send that changes nothing in the jar leaves the stored rows alone; a cookie received after a
// cookie command removed its row is stored again.
TEST(SendCommand, TheJarIsStoredAgainOnlyWhenItChanged) {
  HistoryApp h;
  // Reads the table over a connection of its own, so the test sees what was committed. The rowid
  // is included so that a row stored anew under another number counts as a change.
  auto stored = [&] {
    auto c = store_test::connection(h.path);
    return store_test::rows(c, "SELECT rowid, name FROM cookies ORDER BY rowid");
  };
  // The lifetime makes this a cookie that is worth storing. The second reply sets none, so it
  // leaves the jar as it was.
  const std::string sets =
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Max-Age=3600\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n";
  const std::string plain = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
  {
    OneShotServer server(sets);
    ASSERT_TRUE(command_test::call(h.app, "send", send_args(server.url("/"))).has_value());
  }
  const std::vector<std::string> first = stored();
  ASSERT_EQ(first.size(), 1u);
  {
    OneShotServer server(plain);
    ASSERT_TRUE(command_test::call(h.app, "send", send_args(server.url("/"))).has_value());
  }
  EXPECT_EQ(stored(), first);

  // A cookie is named by its name, domain and path together.
  ASSERT_TRUE(command_test::call(h.app, "cookies_delete",
                                 {{"name", "a"}, {"domain", "127.0.0.1"}, {"path", "/"}})
                  .has_value());
  EXPECT_TRUE(stored().empty());
  {
    // The same cookie with the same value arrives again. Its row must come back, so the app cannot
    // take the jar as unchanged just because an equal cookie was stored before.
    OneShotServer server(sets);
    ASSERT_TRUE(command_test::call(h.app, "send", send_args(server.url("/"))).has_value());
  }
  EXPECT_EQ(stored().size(), 1u);
}

}  // namespace
