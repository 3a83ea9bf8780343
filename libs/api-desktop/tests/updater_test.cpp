/*
 * Tests the updater from reading its configured key and server up to whole installs over HTTP. The
 * first tests pass JSON sections and a temporary diagnostics stream. The installer fixture makes
 * two key pairs, an archive and a local Python server; a test publishes a signed manifest there,
 * then runs an install from an offer and checks the message, the restart flag, the log, the
 * progress and the installed version. The last test puts scripted peers that stall in the place of
 * that server.
 */
#include "api_desktop/updater.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"
#include "scripted_server.hpp"
#include "api_runtime/runtime.hpp"

namespace QUENLADE_FILE_ID {

// What `key` wrote to its diagnostics stream.
struct Captured {
  std::optional<api_app::update::Key> key;
  std::string written;
};

Captured key_of(const nlohmann::json& plugins) {
  // tmpfile gives a stream without a visible name that disappears when it is closed, so nothing
  // has to be cleaned up.
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::tmpfile(), &std::fclose);
  Captured out{api_desktop::updater::key(plugins, file.get()), {}};
  // The C library requires a reposition between writing to a stream and reading from it; this one
  // also goes back to the first byte.
  std::rewind(file.get());
  char buffer[512];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) out.written.append(buffer, n);
  return out;
}

TEST(UpdaterKey, MissingSectionOrKeyIsSilent) {
  // A value of the wrong type counts as missing, not as invalid: a number in place of the section
  // or of the key is passed over without a line, just like null or an empty object.
  for (const nlohmann::json& plugins :
       {nlohmann::json(nullptr), nlohmann::json::object(), nlohmann::json{{"updater", 3}},
        nlohmann::json{{"updater", {{"requireSignedVersion", true}}}},
        nlohmann::json{{"updater", {{"pubkey", 5}}}}}) {
    auto got = key_of(plugins);
    EXPECT_FALSE(got.key) << plugins.dump();
    EXPECT_EQ(got.written, "") << plugins.dump();
  }
}

// A key that is present as text but unusable is reported, while an absent one is silent, so a
// mistake in the configuration can be told from updates that were never configured.
TEST(UpdaterKey, InvalidKeyWritesOneLineAndGivesNone) {
  auto got = key_of({{"updater", {{"pubkey", "bm90IGEga2V5"}}}});
  EXPECT_FALSE(got.key);
  EXPECT_EQ(got.written, "quenlade: updates are off: The update key is not a minisign public key.\n");
}

TEST(UpdaterKey, ValidKeyIsTaken) {
  // Built in the form of a minisign public key file: a comment line, then the Base64 of 42 bytes,
  // which are "Ed", 8 bytes of key id and 32 bytes of key. The 40 letters fill the last two. The
  // setting holds the whole file in Base64 once more, so the inner line is encoded twice.
  const std::string file = "untrusted comment: minisign public key 0102030405060708\n" +
                           api_core::base64::encode(std::string("Ed") + std::string(40, 'k')) +
                           "\n";
  auto got = key_of({{"updater", {{"pubkey", api_core::base64::encode(file)}}}});
  EXPECT_TRUE(got.key);
  EXPECT_EQ(got.written, "");
}

TEST(UpdaterSource, TheBaseBesideAValidKeyNamesTheUpdateServer) {
  const std::string file = "untrusted comment: minisign public key 0102030405060708\n" +
                           api_core::base64::encode(std::string("Ed") + std::string(40, 'k')) +
                           "\n";
  const std::string key = api_core::base64::encode(file);
  struct Case {
    std::string_view name;
    nlohmann::json plugins;
    bool configured;
  } cases[] = {
      {"both", {{"updater", {{"base", "https://updates.example.test/q/"}, {"pubkey", key}}}}, true},
      {"no base", {{"updater", {{"pubkey", key}}}}, false},
      {"empty base", {{"updater", {{"base", ""}, {"pubkey", key}}}}, false},
      {"base not text", {{"updater", {{"base", 1}, {"pubkey", key}}}}, false},
      {"no key", {{"updater", {{"base", "https://updates.example.test"}}}}, false},
      {"key that does not decode", {{"updater", {{"base", "https://u.example.test"}, {"pubkey", "eA=="}}}}, false},
      {"nothing", nlohmann::json::object(), false},
  };
  for (const Case& c : cases) {
    // Takes the diagnostics that a bad key causes, which this test does not look at.
    std::unique_ptr<FILE, decltype(&std::fclose)> quiet(std::tmpfile(), &std::fclose);
    const auto got = api_desktop::updater::source(c.plugins, quiet.get());
    // An ASSERT, because the lines below read the value whenever the row expects one.
    ASSERT_EQ(got.has_value(), c.configured) << c.name;
    if (!got) continue;
    // The base in this row ends with a slash, and the address still has just one before the
    // channel's file name.
    EXPECT_EQ(got->manifest(api_app::update::Channel::beta).value().first,
              "https://updates.example.test/q/beta.json");
  }
  // A build configured with no update server has no section.
#ifndef QUENLADE_UPDATE_BASE
  EXPECT_EQ(api_desktop::updater::build_plugins(), nlohmann::json::object());
#endif
}

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, std::string_view text) {
  // The temporary stream closes at the end of the statement, so programs started afterwards see
  // the whole text.
  std::ofstream(path, std::ios::binary) << text;
}

// Answers the raw status from system, which is 0 only when the command ended with status 0. Output
// is discarded, so a failing step shows only as a failed expectation.
int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Serves `site` on a loopback port; "/short/<name>" answers the file with a length 100 bytes
// longer than what it sends, then closes.
constexpr std::string_view server_script = R"py(
import http.server, os, sys
site = sys.argv[2]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=site, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        if self.path.startswith('/short/'):
            data = open(os.path.join(site, self.path[7:]), 'rb').read()
            self.send_response(200)
            self.send_header('Content-Length', str(len(data) + 100))
            self.end_headers()
            self.wfile.write(data)
            return
        super().do_GET()
http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
)py";

// Keys made by minisign, archives by Python's tarfile, everything served by a small Python
// server; the installation is a folder holding "version".
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"/usr/bin/minisign", "/usr/bin/python3"}) {
      if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
    }
    dir_ = fs::temp_directory_path() / ("installer-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "site");
    fs::create_directories(dir_ / "apps" / "quenlade");
    write_text(installation() / "version", "old");
    // The installer under test is given the public half of "ours"; "foreign" makes signatures that
    // are well formed but belong to another key.
    for (const char* name : {"ours", "foreign"}) {
      // -W leaves the secret key without a password, so neither this step nor a later signing
      // waits for input at a terminal.
      ASSERT_EQ(shell("minisign -G -W -f -p '" + (dir_ / name).string() + ".pub' -s '" +
                      (dir_ / name).string() + ".key'"),
                0);
    }
    write_text(dir_ / "server.py", server_script);
    // The size in the header has to equal the length of b'new', 3 bytes, because tarfile copies as
    // many bytes as the header states.
    write_text(dir_ / "tar.py",
               "import io, tarfile, sys\n"
               "t = tarfile.open(sys.argv[1], 'w:gz')\n"
               "i = tarfile.TarInfo('version'); i.size = 3\n"
               "t.addfile(i, io.BytesIO(b'new'))\nt.close()\n");
    ASSERT_EQ(shell("python3 '" + (dir_ / "tar.py").string() + "' '" +
                    (dir_ / "site" / "app.tar.gz").string() + "'"),
              0);
    // Comes last, so a skip or failure in an earlier step leaves server_ at -1 and TearDown has no
    // child to stop.
    start_server();
  }
  void TearDown() override {
    // The check is needed because kill with pid -1 would signal every process this user may
    // signal. Waiting for the child afterwards means that the server is gone before its folder is
    // removed.
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  void start_server() {
    // The address has port 0, so bind lets the kernel pick a free port and getsockname writes it
    // back into addr. The probe is closed so that the server can take that port, and addr is used
    // again below to connect to it.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    // The port in addr is in network byte order and has to be converted before it can be put into
    // a URL or an argument.
    port_ = ntohs(addr.sin_port);
    ::close(probe);
    // These strings are built before the fork, so the child allocates nothing and only calls
    // prctl, execl and _exit.
    const std::string script = (dir_ / "server.py").string();
    const std::string port = std::to_string(port_);
    const std::string site = (dir_ / "site").string();
    server_ = ::fork();
    // The child asks for SIGTERM when its parent dies, so a test that crashes leaves no server
    // running; the request stays in force across exec. If exec fails, _exit ends the child without
    // running the exit handlers it inherited from the test program.
    if (server_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execl("/usr/bin/python3", "python3", script.c_str(), port.c_str(), site.c_str(), nullptr);
      ::_exit(127);
    }
    // Tries for about five seconds, 100 times with 50 ms between. A new socket is made for each
    // try, since one whose connect failed cannot be relied on for another.
    for (int i = 0; i < 100; ++i) {
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(s);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A fatal failure during SetUp, so the test body does not run without a server.
    FAIL() << "the update server did not start";
  }

  fs::path installation() const { return dir_ / "apps" / "quenlade"; }
  // Plain http is accepted for this address because it is loopback; the tests below show other
  // http addresses being refused.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The Base64 of the minisign signature of `file` by `key` ("ours" or "foreign").
  std::string sign(const fs::path& file, const std::string& key, bool legacy = false) {
    // Signing the same file again overwrites this output, but the caller holds the text, so
    // signatures by different keys can be used side by side. With -l minisign signs the content
    // itself and not its hash, which the installer is expected to refuse.
    const fs::path out = file.string() + ".minisig";
    EXPECT_EQ(shell(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" +
                    (dir_ / key).string() + ".key' -m '" + file.string() + "' -x '" +
                    out.string() + "'"),
              0);
    return api_core::base64::encode(file_text(out));
  }

  api_app::update::Key key() const {
    return *api_app::update::Key::create(api_core::base64::encode(file_text(dir_ / "ours.pub")));
  }

  // Publishes "<name>.json" with its ".sig" and answers the manifest's text.
  std::string publish(const std::string& name, const nlohmann::json& manifest,
                      const std::string& signer = "ours") {
    const fs::path path = dir_ / "site" / (name + ".json");
    // One string is written, signed and returned, so an offer made from it carries exactly the
    // bytes that the server will send.
    const std::string text = manifest.dump(2);
    write_text(path, text);
    write_text(dir_ / "site" / (name + ".json.sig"), sign(path, signer));
    return text;
  }

  nlohmann::json manifest(const std::string& version, const std::string& url,
                          const std::string& signature) const {
    return {{"version", version},
            {"notes", "Faster."},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"rollout", 100},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  }

  struct Outcome {
    // None after a successful install, otherwise the sentence that tells why it was refused.
    std::optional<std::string> message;
    bool restarted = false;
    std::string log;
    // The bytes received so far and the total, which is none when the total is not known.
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
  };

  Outcome install(api_desktop::updater::Offer offer,
                  api_desktop::updater::FetchLimits limits = {}) {
    // The outcome and the log come before the installer and the runtime, because the callbacks and
    // the installer refer to them and locals are destroyed in reverse order.
    Outcome out;
    std::unique_ptr<FILE, decltype(&std::fclose)> log(std::tmpfile(), &std::fclose);
    // 0.1.0 is given as the running version, so an offer has to be above it; an offer of 0.1.0
    // itself is refused in the table below.
    api_desktop::updater::DesktopInstaller installer(key(), installation(), "0.1.0",
                                                     [&out] { out.restarted = true; }, log.get(),
                                                     limits);
    api_runtime::Runtime runtime(2);
    auto done = runtime.block_on(installer.install(
        std::move(offer), [&out](std::uint64_t n, std::optional<std::uint64_t> total) {
          out.progress.emplace_back(n, total);
        }));
    // Only tells that the call ran to its end. A refused update also passes here and shows up as
    // the message inside.
    EXPECT_TRUE(done);
    if (done) out.message = *done;
    std::rewind(log.get());
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, log.get())) > 0) out.log.append(buffer, n);
    return out;
  }

  fs::path dir_;
  pid_t server_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(Installer, AVerifiedDownloadReplacesTheInstallationAndRestarts) {
  const fs::path archive = dir_ / "site" / "app.tar.gz";
  const std::string text =
      publish("stable", manifest("0.2.0", base() + "/app.tar.gz", sign(archive, "ours")));
  const Outcome out = install({base() + "/stable.json", "0.2.0", text});
  EXPECT_EQ(out.message, std::nullopt) << out.log;
  EXPECT_TRUE(out.restarted);
  EXPECT_EQ(file_text(installation() / "version"), "new");
  ASSERT_FALSE(out.progress.empty());
  const std::uint64_t size = fs::file_size(archive);
  // The last report has to show the full size as received and as total; the total is known because
  // the server states the length.
  EXPECT_EQ(out.progress.back(), std::make_pair(size, std::optional<std::uint64_t>(size)));
  // Nothing of the download or the staging is left beside the installation.
  std::size_t beside = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "apps")) ++beside;
  EXPECT_EQ(beside, 1U);
}

// Every refusal keeps the old version and does not restart.
TEST_F(Installer, EveryRefusalKeepsTheOldVersion) {
  const fs::path archive = dir_ / "site" / "app.tar.gz";
  const std::string good = sign(archive, "ours");
  // The copy gets one more byte, while its manifest keeps the signature of the unchanged archive.
  fs::copy_file(archive, dir_ / "site" / "tampered.tar.gz");
  { std::ofstream(dir_ / "site" / "tampered.tar.gz", std::ios::app) << "x"; }
  struct Case {
    std::string label;
    std::string manifest_name;
    nlohmann::json manifest;
    std::string signer;
    std::string offered_version;
    std::optional<nlohmann::json> offered_manifest;  // the published one when none
    std::string message;
    // Whether the log starts with the failure line. Fetch, signature and placement failures write
    // one; an offer that no longer matches the server's answer does not.
    bool logged;
  };
  const std::string url = base() + "/app.tar.gz";
  // Version, address and signature stay the same and only the notes differ, so this offer passes
  // the version checks and fails on the manifest's text.
  nlohmann::json other_notes = manifest("0.2.0", url, good);
  other_notes["notes"] = "Slower.";
  // The rows fall into four groups by message: signatures, fetches, versions and changed text,
  // with one refused download address at the end. "0.2.0+b1" and "0.2.0+b2" have equal precedence
  // in semantic versioning, yet the offer is refused, so the build part has to match too.
  const std::vector<Case> cases = {
      {"foreign download key", "a", manifest("0.2.0", url, sign(archive, "foreign")), "ours",
       "0.2.0", std::nullopt, "The download isn't signed by Quenlade.", true},
      {"legacy download signature", "b", manifest("0.2.0", url, sign(archive, "ours", true)),
       "ours", "0.2.0", std::nullopt, "The download isn't signed by Quenlade.", true},
      {"tampered archive", "c", manifest("0.2.0", base() + "/tampered.tar.gz", good), "ours",
       "0.2.0", std::nullopt, "The download isn't signed by Quenlade.", true},
      {"manifest signed by another key", "d", manifest("0.2.0", url, good), "foreign", "0.2.0",
       std::nullopt, "The download isn't signed by Quenlade.", true},
      {"download missing", "e", manifest("0.2.0", base() + "/missing.tar.gz", good), "ours",
       "0.2.0", std::nullopt, "Couldn't reach the update server.", true},
      {"short download", "f", manifest("0.2.0", base() + "/short/app.tar.gz", good), "ours",
       "0.2.0", std::nullopt, "Couldn't reach the update server.", true},
      {"server offers a newer version", "g", manifest("0.3.0", url, good), "ours", "0.2.0",
       manifest("0.2.0", url, good), "The update server no longer offers a newer version.", false},
      {"not newer than the running version", "h", manifest("0.1.0", url, good), "ours", "0.1.0",
       std::nullopt, "The update server no longer offers a newer version.", false},
      {"build metadata differs", "i", manifest("0.2.0+b2", url, good), "ours", "0.2.0+b1",
       std::nullopt, "The update server no longer offers a newer version.", false},
      {"manifest changed since the check", "j", manifest("0.2.0", url, good), "ours", "0.2.0",
       other_notes,
       "The update server's answer changed after the check.", false},
      {"download over plain http elsewhere", "k",
       manifest("0.2.0", "http://198.51.100.7/app.tar.gz", good), "ours", "0.2.0", std::nullopt,
       "The new version couldn't be put in place.", true},
  };
  for (const Case& c : cases) {
    const std::string text = publish(c.manifest_name, c.manifest, c.signer);
    // For the server that moved on to 0.3.0, both version and text differ from the offer. The
    // expected message is the one about versions, so that check has to come before the comparison
    // of the texts.
    const std::string offered = c.offered_manifest ? c.offered_manifest->dump() : text;
    const Outcome out =
        install({base() + "/" + c.manifest_name + ".json", c.offered_version, offered});
    EXPECT_EQ(out.message, c.message) << c.label << ": " << out.log;
    EXPECT_FALSE(out.restarted) << c.label;
    // The rows share one installation. Each has to leave "old" in place, which also gives the next
    // row its starting point.
    EXPECT_EQ(file_text(installation() / "version"), "old") << c.label;
    EXPECT_EQ(out.log.starts_with("quenlade: the update failed: "), c.logged) << c.label << out.log;
    std::size_t beside = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "apps")) ++beside;
    EXPECT_EQ(beside, 1U) << c.label;
  }
}

TEST_F(Installer, AManifestAddressThatIsNeitherHttpsNorLoopbackIsRefusedWithoutFetching) {
  const Outcome out = install({"http://198.51.100.7/stable.json", "0.2.0", "{}"});
  EXPECT_EQ(out.message, "The new version couldn't be put in place.");
  // No progress was reported, so the refusal came before any byte of an archive was counted.
  EXPECT_TRUE(out.progress.empty());
  EXPECT_EQ(file_text(installation() / "version"), "old");
}

// A server that accepts and then falls silent, or stops in the middle of the archive, or trickles
// it too slowly, ends the install within the fetch limits with the unreachable sentence.
TEST_F(Installer, AStalledServerEndsTheInstallWithinTheLimits) {
  using Peer = api_engine::loopback::Peer;
  // The second value is the longest silence allowed, 1 s, and the third the time for a whole
  // fetch, 3 s; the expected details below name both. Small values keep the test short.
  const api_desktop::updater::FetchLimits limits{{2, 0}, {1, 0}, {3, 0}};
  // Announces 100000 bytes and sends 10, so the client is left waiting for the other 99990.
  const auto head = [](Peer& peer) {
    peer.read_request();
    peer.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789");
  };
  struct Case {
    std::string label;
    bool stalls_the_manifest;  // else the archive
    std::function<void(Peer&)> script;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"silent after accepting", true, [](Peer& peer) { peer.read_request(); },
       "nothing arrived for 1s"},
      {"silent in the middle of the archive", false, head, "nothing arrived for 1s"},
      {"an archive that trickles", false,
       [&head](Peer& peer) {
         head(peer);
         // A byte every 200 ms never trips the read limit; only the overall one ends it.
         for (int i = 0; i < 50; ++i) {
           // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would
           // end the whole test program. The error ends the loop early; left alone it would run
           // for 10 s, well past the limit of 3 s.
           if (::send(peer.fd(), "x", 1, MSG_NOSIGNAL) != 1) return;
           std::this_thread::sleep_for(std::chrono::milliseconds(200));
         }
       },
       "did not arrive within 3s"},
  };
  for (const Case& c : cases) {
    // After its script the peer waits for the client to hang up. Closing first would look like a
    // download cut short, not like silence. The row is captured by reference and outlives the
    // server, which is destroyed at the end of each pass.
    api_engine::loopback::ScriptedServer stalling([&c](Peer& peer, int) {
      c.script(peer);
      peer.wait_eof();
    });
    const fs::path archive = dir_ / "site" / "app.tar.gz";
    // The signature matches the real archive and the manifest is signed by the right key, so only
    // the stalled transfer can end the install.
    const std::string text = publish(
        "stalled", manifest("0.2.0", stalling.url("/app.tar.gz"), sign(archive, "ours")));
    // When the manifest is to stall, its address leads to the scripted peer. Otherwise the Python
    // server delivers the manifest, and only the archive address inside it leads to the peer.
    const std::string manifest_url =
        c.stalls_the_manifest ? stalling.url("/stable.json") : base() + "/stalled.json";
    const Outcome out = install({manifest_url, "0.2.0", text}, limits);
    EXPECT_EQ(out.message, "Couldn't reach the update server.") << c.label << ": " << out.log;
    // Both limits give the same message to the user, so the log is what tells which of them ended
    // the fetch.
    EXPECT_NE(out.log.find(c.detail), std::string::npos) << c.label << ": " << out.log;
    EXPECT_FALSE(out.restarted) << c.label;
    EXPECT_EQ(file_text(installation() / "version"), "old") << c.label;
    // The peer's script ends only after the client has closed its side, so this also checks that
    // the installer let go of the connection.
    EXPECT_TRUE(stalling.wait_finished(1)) << c.label;
  }
}

}  // namespace
