// What is offered to a remote: the credentials callback's rules as a table, then the real thing
// against git http-backend behind Basic authentication (plain and TLS) and against sshd with
// git-shell and an SSH agent.

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENLADE_GIT_LEAK_CHECKS 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define QUENLADE_GIT_LEAK_CHECKS 1
#endif
#ifdef QUENLADE_GIT_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

#include "../src/repo_detail.hpp"
#include "api_git/repo.hpp"
#include "fixtures.hpp"
#include "loopback_servers.hpp"
#include "python_servers.hpp"

namespace QUENLADE_FILE_ID {

using namespace git_fixtures;
namespace repo = api_git::repo;
namespace detail = api_git::repo::detail;
namespace files = api_git::files;
using repo::ErrorKind;
using repo::Repo;
namespace loopback = api_engine::loopback;

TEST(GitRemotes, CheckHostAndSentence) {
  struct Check {
    std::string address;
    std::optional<std::string> refusal;
  };
  const Check checks[] = {
      {"git@example.test:team/repo.git", std::nullopt},
      {"https://user@example.test/repo.git", std::nullopt},
      {"https://user:secret@example.test/repo.git",
       "The address has a password in it. Enter the token in its own field, so it is kept in the "
       "keychain."},
      {"   ", "Enter the remote's address."},
  };
  for (const auto& c : checks) {
    const auto checked = repo::check_remote(c.address);
    if (c.refusal) {
      ASSERT_FALSE(checked) << c.address;
      EXPECT_EQ(checked.error(), (repo::Error{ErrorKind::Invalid, *c.refusal}));
    } else {
      EXPECT_TRUE(checked) << c.address;
    }
  }
  struct Host {
    std::string address, host;
  };
  const Host hosts[] = {
      {"https://Example.TEST/repo.git", "example.test"},
      {"https://example.test/repo.git", "example.test"},
      {"https://[::1]:8443/r.git", "[::1]"},
      {"Git@Example.Test:team/repo.git", "example.test"},
      {"C:\\work\\repo", ""},
      {"file:///srv/repo.git", ""},
      {"./a/b:c", ""},
  };
  for (const auto& h : hosts) EXPECT_EQ(repo::host_of(h.address), h.host) << h.address;
  struct Sentence {
    std::string in, out;
  };
  const Sentence sentences[] = {
      {"it broke... ", "it broke."}, {"no stop", "no stop."}, {"...", "."}, {"  done.", "done."}};
  for (const auto& s : sentences) EXPECT_EQ(repo::sentence(s.in), s.out) << s.in;
}

TEST(GitRemotes, CredentialsGoOnlyWhereTheyMay) {
  detail::ensure_init();
  const std::optional<std::string> token = "t0ken";
  const std::optional<std::string> none;
  struct Ask {
    std::string url;
    unsigned allowed;
    bool given;  // a credential is answered
  };
  struct Case {
    std::string name;
    std::string remote;
    const std::optional<std::string>* token;
    std::vector<Ask> asks;
  };
  const Case cases[] = {
      {"https gets the token once",
       "https://example.test/r.git",
       &token,
       {{"https://example.test/r.git", GIT_CREDENTIAL_USERPASS_PLAINTEXT, true},
        {"https://example.test/r.git", GIT_CREDENTIAL_USERPASS_PLAINTEXT, false}}},
      {"plain http to another machine gets nothing",
       "http://example.test/r.git",
       &token,
       {{"http://example.test/r.git", GIT_CREDENTIAL_USERPASS_PLAINTEXT, false}}},
      {"plain http to this machine gets the token",
       "http://127.0.0.1:9/r.git",
       &token,
       {{"http://127.0.0.1:9/r.git", GIT_CREDENTIAL_USERPASS_PLAINTEXT, true}}},
      {"another host gets nothing",
       "https://example.test/r.git",
       &token,
       {{"https://elsewhere.test/r.git", GIT_CREDENTIAL_USERPASS_PLAINTEXT, false}}},
      {"no token, nothing to offer",
       "https://example.test/r.git",
       &none,
       {{"https://example.test/r.git", GIT_CREDENTIAL_USERPASS_PLAINTEXT, false}}},
      {"ssh: user name, then the agent once",
       "git@example.test:r.git",
       &none,
       {{"ssh://git@example.test/r.git", GIT_CREDENTIAL_USERNAME | GIT_CREDENTIAL_SSH_KEY, true},
        {"ssh://git@example.test/r.git", GIT_CREDENTIAL_SSH_KEY, true},
        {"ssh://git@example.test/r.git", GIT_CREDENTIAL_SSH_KEY, false}}},
  };
  for (const auto& c : cases) {
    detail::Credentials state{repo::host_of(c.remote), c.token, 0};
    for (std::size_t i = 0; i < c.asks.size(); ++i) {
      git_credential* out = nullptr;
      const int rc = detail::acquire_credentials(&out, c.asks[i].url.c_str(), nullptr,
                                                 c.asks[i].allowed, &state);
      EXPECT_EQ(rc == 0, c.asks[i].given) << c.name << ", ask " << i;
      if (!c.asks[i].given) {
        EXPECT_EQ(rc, GIT_EAUTH) << c.name;
      }
      if (out) git_credential_free(out);
    }
  }
}

// A bare repository with one commit, served by git http-backend behind Basic authentication.
class HttpRemote : public GitTest {
 protected:
  void start(std::vector<std::string> extra = {}) {
    bare("served.git", true);
    std::vector<std::string> args = {dir.path().string(), "quenlade", "s3cret"};
    args.insert(args.end(), extra.begin(), extra.end());
    server = launch(args);
  }
  // The peer on a port it picks, printed on its first line.
  std::unique_ptr<loopback::Child> launch(const std::vector<std::string>& args) {
    const auto log = dir / fmt::format("http-{}.log", launched++);
    std::vector<std::string> argv = {"/usr/bin/python3", peer_script()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<loopback::Child>(argv, log);
    for (int i = 0; i < 200; ++i) {
      const std::string first = slurp(log);
      if (const auto nl = first.find('\n'); nl != std::string::npos) {
        const std::string line = first.substr(0, nl);
        if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) break;
        last_port = static_cast<std::uint16_t>(std::stoi(line));
        return child;
      }
      usleep(50'000);
    }
    ADD_FAILURE() << "the git http peer did not start: " << slurp(log);
    return child;
  }
  static std::string peer_script() {
    return std::string(QUENLADE_GIT_TEST_PEERS) + "/git_http.py";
  }
  std::string url(std::string_view scheme = "http", std::string_view host = "127.0.0.1") const {
    return fmt::format("{}://{}:{}/served.git", scheme, host, port);
  }
  std::unique_ptr<loopback::Child> server;
  std::uint16_t last_port = 0;
  std::uint16_t port = 0;
  int launched = 0;
};

TEST_F(HttpRemote, TheTokenOpensAndNothingElseDoes) {
  start();
  port = last_port;
  const std::string denied = fmt::format(
      "Couldn't clone {}: the remote refused the credentials. Check the token, or that the SSH "
      "agent holds your key.",
      url());
  for (const auto& wrong : {std::optional<std::string>(), std::optional<std::string>("wrong")}) {
    auto refused = cloned_into(url(), work(), wrong);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (repo::Error{ErrorKind::Denied, denied}));
  }
  auto cloned = cloned_into(url(), work(), "s3cret");
  ASSERT_TRUE(cloned) << cloned.error().message;
  EXPECT_EQ(slurp(dir / "work/README.md"), "hello\n");
  // Commit and push through the same door; the token is in no configuration and no object.
  files::Contents contents;
  contents.collection = collection();
  ASSERT_EQ(cloned->commit(contents, "Add Shop"), true);
  const auto pushed = cloned->push(std::string("s3cret"));
  ASSERT_TRUE(pushed) << pushed.error().message;
  ASSERT_TRUE(cloned->fetch(std::string("s3cret")));
  EXPECT_EQ(cloned->status(contents)->ahead, 0u);
  EXPECT_EQ(slurp(dir / "work/.git/config").find("s3cret"), std::string::npos);
  EXPECT_EQ(run(fmt::format("git -C '{}' cat-file --batch-all-objects --batch | grep -c s3cret",
                            (dir / "work").string()))
                .output,
            "0\n");

  // A pre-receive hook that refuses: the remote's own words, then what to do.
  const auto hook = dir / "served.git/hooks/pre-receive";
  spit(hook, "#!/bin/sh\necho 'no pushes today' >&2\nexit 1\n");
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  contents.collection->description = "more";
  ASSERT_EQ(cloned->commit(contents, "More"), true);
  const auto refused = cloned->push(std::string("s3cret"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (repo::Error{ErrorKind::Conflict,
                         fmt::format("{} refused the push: pre-receive hook declined. Pull, then "
                                     "push again.",
                                     url())}));
}

TEST_F(HttpRemote, ARedirectToAnotherHostGetsNoToken) {
  start();
  const auto real = last_port;
  // 127.0.0.1 sends everyone on to "localhost": another host as far as credentials go.
  auto redirector = launch({dir.path().string(), "quenlade", "s3cret", "--redirect",
                            fmt::format("http://localhost:{}", real)});
  port = last_port;
  auto refused = cloned_into(url(), work(), "s3cret");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Denied) << refused.error().message;
}

TEST_F(HttpRemote, TlsIsCheckedAgainstTrustedRoots) {
  loopback::TempDir certs_dir;
  loopback::Certificates certs(certs_dir);
  start({"--tls", certs.path("untrusted.pem"), certs.path("untrusted.key")});
  port = last_port;
  auto untrusted = cloned_into(url("https"), work(), "s3cret");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(),
            (repo::Error{ErrorKind::Failed,
                         fmt::format("Couldn't clone {}: the remote's certificate isn't trusted on "
                                     "this device.",
                                     url("https"))}));

  // The test CA's certificate, once libgit2 is told to trust that CA alone.
  auto trusted = launch({dir.path().string(), "quenlade", "s3cret", "--tls",
                         certs.path("server.pem"), certs.path("server.key")});
  port = last_port;
  detail::ensure_init();
  ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, certs.path("ca.pem").c_str(), nullptr), 0);
  auto cloned = cloned_into(url("https", "localhost"), work(), "s3cret");
  git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, "/etc/ssl/certs/ca-certificates.crt", nullptr);
  ASSERT_TRUE(cloned) << cloned.error().message;
  EXPECT_EQ(slurp(dir / "work/README.md"), "hello\n");
}

// sshd on a loopback port, with a host key of its own, one authorized key and git-shell as the
// only command, run as an unprivileged user: the user running the tests, or, when that is root,
// nobody, under a login of its own (sshd needs a login with a shell, and as root it would need
// its privilege separation folder in /run). That login is in a passwd file of the scratch folder,
// which the NSS wrapper library shows sshd alone in place of the machine's: no mount namespace,
// which a chroot refuses, and nothing of the machine's own accounts touched. The client's key is
// in an ssh-agent on a socket in the scratch folder, and libgit2 looks for .ssh/known_hosts in a
// home folder there.
class SshRemote : public GitTest {
 protected:
  static constexpr int kNobody = 65534;

  // Debian's libnss-wrapper, in the multiarch folder of this machine's architecture.
  static std::optional<std::filesystem::path> nss_wrapper() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", ec)) {
      const auto library = entry.path() / "libnss_wrapper.so";
      if (std::filesystem::exists(library, ec)) return library;
    }
    return std::nullopt;
  }

  void SetUp() override {
#ifdef QUENLADE_GIT_LEAK_CHECKS
    // libgit2 1.5.1's SSH transport leaks on every connection (its known_hosts list, a path, the
    // list of the server's methods). Its stacks name only libgit2 and libssh2 (built without frame
    // pointers), which no suppression could tell from a leak of ours, so what these tests allocate
    // goes unchecked; the other tests still check the library's every use of libgit2.
    __lsan_disable();
#endif
    if (!std::filesystem::exists("/usr/sbin/sshd") ||
        !std::filesystem::exists("/usr/bin/git-shell"))
      GTEST_SKIP() << "sshd or git-shell is not installed";
    const bool root = ::geteuid() == 0;
    const auto wrapper = root ? nss_wrapper() : std::nullopt;
    if (root && !wrapper)
      GTEST_SKIP() << "running as root, sshd needs a login of its own, and libnss-wrapper, which "
                      "gives it one, is not installed (no /usr/lib/*/libnss_wrapper.so)";
    const auto server = dir / "sshd";
    std::filesystem::create_directories(server);
    std::filesystem::create_directories(dir / "client");
    keygen(server / "host_key");
    keygen(dir / "client/id");
    keygen(dir / "client/stranger");
    spit(server / "authorized_keys", slurp(dir / "client/id.pub"));
    served = bare("sshd/served.git", true);

    if (root) {
      login = "quenlade";
      spit(server / "passwd", fmt::format("{}:x:{}:{}:Git remote of a test:{}:/bin/sh\n", login,
                                          kNobody, kNobody, server.string()));
      spit(server / "group", fmt::format("{}:x:{}:\n", login, kNobody));
      std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
      const auto owned = run(fmt::format("chown -R {}:{} '{}'", kNobody, kNobody, server.string()));
      ASSERT_EQ(owned.status, 0) << owned.output;
    } else {
      const passwd* me = ::getpwuid(::geteuid());
      ASSERT_NE(me, nullptr);
      login = me->pw_name;
    }
    for (int tries = 0; tries < 5 && !sshd; ++tries) {
      port = loopback::free_port();
      spit(server / "sshd_config",
           fmt::format(R"(ListenAddress 127.0.0.1:{port}
HostKey {server}/host_key
PidFile none
AuthorizedKeysFile {server}/authorized_keys
AllowUsers {login}
StrictModes no
UsePAM no
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
DisableForwarding yes
PermitTTY no
PermitUserRC no
ForceCommand /usr/bin/git-shell -c "$SSH_ORIGINAL_COMMAND"
LogLevel VERBOSE
)",
                       fmt::arg("port", port), fmt::arg("server", server.string()),
                       fmt::arg("login", login)));
      std::vector<std::string> argv = {"/usr/sbin/sshd", "-D", "-e", "-f",
                                       (server / "sshd_config").string()};
      if (root) {
        const std::string id = std::to_string(kNobody);
        argv = {"/usr/bin/env",
                fmt::format("LD_PRELOAD={}", wrapper->string()),
                fmt::format("NSS_WRAPPER_PASSWD={}", (server / "passwd").string()),
                fmt::format("NSS_WRAPPER_GROUP={}", (server / "group").string()),
                "/usr/bin/setpriv",
                "--reuid=" + id,
                "--regid=" + id,
                "--clear-groups",
                "/usr/sbin/sshd",
                "-D",
                "-e",
                "-f",
                (server / "sshd_config").string()};
      }
      auto child = std::make_unique<loopback::Child>(argv, dir / "sshd.log");
      if (loopback::wait_until_listening(*child, port)) sshd = std::move(child);
    }
    ASSERT_TRUE(sshd) << "sshd did not start: " << slurp(dir / "sshd.log");

    const auto socket = dir / "client/agent.sock";
    agent = std::make_unique<loopback::Child>(
        std::vector<std::string>{"/usr/bin/ssh-agent", "-D", "-a", socket.string()},
        dir / "agent.log");
    for (int i = 0; i < 1000 && !std::filesystem::exists(socket); ++i) usleep(10'000);
    ASSERT_TRUE(std::filesystem::exists(socket)) << "no agent: " << slurp(dir / "agent.log");
    const auto added = run(fmt::format("SSH_AUTH_SOCK='{}' ssh-add -q '{}'", socket.string(),
                                       (dir / "client/id").string()));
    ASSERT_EQ(added.status, 0) << added.output;

    if (const char* old = std::getenv("SSH_AUTH_SOCK")) old_agent = old;
    ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
    // libgit2 reads known_hosts from the home folder $HOME names at the time of the connection.
    if (const char* old = std::getenv("HOME")) old_home = old;
    std::filesystem::create_directories(dir / "home/.ssh");
    ::setenv("HOME", (dir / "home").c_str(), 1);
    know(host_key());
  }

  void TearDown() override {
    if (old_agent)
      ::setenv("SSH_AUTH_SOCK", old_agent->c_str(), 1);
    else
      ::unsetenv("SSH_AUTH_SOCK");
    if (old_home)
      ::setenv("HOME", old_home->c_str(), 1);
    else
      ::unsetenv("HOME");
    agent.reset();
    sshd.reset();
#ifdef QUENLADE_GIT_LEAK_CHECKS
    __lsan_enable();
#endif
  }

  void keygen(const std::filesystem::path& key) {
    const auto made =
        run(fmt::format("ssh-keygen -q -t ed25519 -N '' -C quenlade-test -f '{}'", key.string()));
    ASSERT_EQ(made.status, 0) << made.output;
  }
  // The host key's public half as known_hosts lists it: type and key.
  std::string host_key() const {
    return public_key(dir / "sshd/host_key.pub");
  }
  static std::string public_key(const std::filesystem::path& file) {
    const auto text = slurp(file);
    return text.substr(0, text.rfind(' '));
  }
  // known_hosts with one line: `key` for this server's address.
  void know(const std::string& key, std::optional<std::uint16_t> at = std::nullopt) {
    spit(dir / "home/.ssh/known_hosts", fmt::format("[127.0.0.1]:{} {}\n", at.value_or(port), key));
  }
  std::string url() const {
    return fmt::format("ssh://{}@127.0.0.1:{}{}", login, port, served.string());
  }
  std::string sshd_log() const {
    return slurp(dir / "sshd.log");
  }

  std::filesystem::path served;
  std::string login;
  std::uint16_t port = 0;
  std::unique_ptr<loopback::Child> sshd;
  std::unique_ptr<loopback::Child> agent;
  std::optional<std::string> old_agent;
  std::optional<std::string> old_home;
};

TEST_F(SshRemote, PushAndPullWithTheAgentsKey) {
  ASSERT_NO_FATAL_FAILURE(clone(url()));
  EXPECT_EQ(slurp(work() / "README.md"), "hello\n");
  ASSERT_EQ(ours->commit(shop(), "Add Shop"), true);
  const auto pushed = ours->push(std::nullopt);
  ASSERT_TRUE(pushed) << pushed.error().message;
  EXPECT_EQ(git(served, "rev-parse main"), git(work(), "rev-parse HEAD"));

  // Another person's clone over the same door adds a request; ours pulls it in.
  auto theirs = cloned_into(url(), dir / "theirs");
  ASSERT_TRUE(theirs) << theirs.error().message;
  auto more = shop();
  more.collection->requests.push_back(request(21, "Added there"));
  ASSERT_EQ(theirs->commit(more, "Theirs"), true);
  ASSERT_TRUE(theirs->push(std::nullopt));
  const auto fetched = ours->fetch(std::nullopt);
  ASSERT_TRUE(fetched) << fetched.error().message;
  auto outcome = ours->merge({});
  ASSERT_TRUE(outcome) << outcome.error().message;
  const auto* applied = std::get_if<repo::Applied>(&*outcome);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->contents->collection->requests.size(), 2u);
  EXPECT_EQ(git(work(), "rev-parse HEAD"), git(served, "rev-parse main"));
  // The key that opened the door is the agent's.
  auto fingerprint =
      run(fmt::format("ssh-keygen -l -f '{}' | cut -d' ' -f2", (dir / "client/id.pub").string()))
          .output;
  fingerprint.pop_back();
  EXPECT_NE(sshd_log().find(fmt::format("Accepted publickey for {} ", login)), std::string::npos)
      << sshd_log();
  EXPECT_NE(sshd_log().find(fmt::format("ED25519 {}", fingerprint)), std::string::npos)
      << sshd_log();
}

TEST_F(SshRemote, AnEmptyAgentIsRefusedAndTheTokenIsNoPassword) {
  const auto emptied =
      run(fmt::format("SSH_AUTH_SOCK='{}' ssh-add -q -D", (dir / "client/agent.sock").string()));
  ASSERT_EQ(emptied.status, 0) << emptied.output;
  // The server would take a password too; the token is not offered as one.
  auto refused = cloned_into(url(), work(), "t0ken");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (repo::Error{ErrorKind::Denied,
                         fmt::format("Couldn't clone {}: the remote refused the credentials. Check "
                                     "the token, or that the SSH agent holds your key.",
                                     url())}));
  EXPECT_EQ(sshd_log().find("password"), std::string::npos) << sshd_log();
}

TEST_F(SshRemote, AnUnknownHostKeyIsRefusedBeforeAnyKeyIsOffered) {
  const std::string stranger = public_key(dir / "client/stranger.pub");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool trusted;
  };
  const Case cases[] = {
      {"no known_hosts at all", [&] { std::filesystem::remove(dir / "home/.ssh/known_hosts"); },
       false},
      {"the host's key listed for another port", [&] { know(host_key(), 1); }, false},
      {"another key listed for the host", [&] { know(stranger); }, false},
      {"the host's own key", [&] { know(host_key()); }, true},
  };
  const std::string untrusted =
      "the remote's host key isn't in your known_hosts. Check the key's fingerprint with the "
      "server's owner, add it to ~/.ssh/known_hosts (ssh-keyscan prints it), then try again.";
  for (const auto& c : cases) {
    c.arrange();
    const auto offset = sshd_log().size();
    auto cloned = cloned_into(url(), work());
    EXPECT_EQ(cloned.has_value(), c.trusted) << c.name;
    if (c.trusted) continue;
    ASSERT_FALSE(cloned);
    EXPECT_EQ(cloned.error(), (repo::Error{ErrorKind::Failed,
                                           fmt::format("Couldn't clone {}: {}", url(), untrusted)}))
        << c.name;
    EXPECT_EQ(sshd_log().find("publickey", offset), std::string::npos) << c.name;
  }

  // A clone made while the key was known: once the key changes, pull and push stop as well.
  ASSERT_NO_FATAL_FAILURE(clone(url()));
  ASSERT_EQ(ours->commit(shop(), "Add Shop"), true);
  know(stranger);
  EXPECT_EQ(
      ours->fetch(std::nullopt).error(),
      (repo::Error{ErrorKind::Failed, fmt::format("Couldn't pull from {}: {}", url(), untrusted)}));
  EXPECT_EQ(
      ours->push(std::nullopt).error(),
      (repo::Error{ErrorKind::Failed, fmt::format("Couldn't push to {}: {}", url(), untrusted)}));
}

}  // namespace QUENLADE_FILE_ID
