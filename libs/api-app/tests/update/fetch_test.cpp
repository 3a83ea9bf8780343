// Fetching update documents from a Python update server on loopback: the HEAD's announced size
// stops a fetch before its GET, a refused HEAD does not, and the GET's status and size decide.

#include "api_app/update/fetch.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "api_engine/transport/options.hpp"
#include "api_runtime/runtime.hpp"
#include "python_servers.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;

api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

void put(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(UpdateFetch, TheAnnouncedAndTheReceivedSizeAndTheStatusDecide) {
  loopback::TempDir dir;
  const auto site = dir / "site";
  std::filesystem::create_directories(site);
  constexpr std::uint64_t kLimit = 1'048'576;
  put(site / "refused-head.json", R"({"version":"1.3.0"})");
  put(site / "refused-head.json.head", "405");
  put(site / "announced.json", "{}");
  put(site / "announced.json.head", "length 1048577");
  put(site / "exact.json", std::string(kLimit, 'x'));
  put(site / "over.json", std::string(kLimit + 1, 'x'));
  put(site / "over.json.head", "405");
  loopback::UpdateServer server(dir, site);
  ASSERT_TRUE(server.running());

  const std::string larger = "The update server's answer is larger than expected.";
  struct Case {
    std::string path;
    std::string body;     // when it is fetched
    std::string failure;  // else
  };
  const Case cases[] = {
      {"/refused-head.json", R"({"version":"1.3.0"})", ""},
      {"/announced.json", "", larger},
      {"/exact.json", std::string(kLimit, 'x'), ""},
      {"/over.json", "", larger},
      {"/missing.json", "", "The update server answered with status 404."},
  };
  for (const Case& c : cases) {
    auto fetched = runtime().block_on(api_app::update::fetch(server.base() + c.path, kLimit));
    ASSERT_TRUE(fetched.has_value());
    if (c.failure.empty()) {
      ASSERT_TRUE(fetched->has_value()) << c.path << ": " << fetched->error();
      EXPECT_EQ(**fetched, c.body) << c.path;
    } else {
      ASSERT_FALSE(fetched->has_value()) << c.path;
      EXPECT_EQ(fetched->error(), c.failure) << c.path;
    }
  }
  const std::string log = server.log();
  EXPECT_NE(log.find("GET /refused-head.json"), std::string::npos) << log;
  EXPECT_NE(log.find("HEAD /announced.json"), std::string::npos) << log;
  // The announced size stopped that fetch before its GET.
  EXPECT_EQ(log.find("GET /announced.json"), std::string::npos) << log;
}

TEST(UpdateFetch, AServerThatIsNotThereCannotBeReached) {
  const std::uint16_t port = loopback::free_port();
  auto fetched = runtime().block_on(
      api_app::update::fetch("http://127.0.0.1:" + std::to_string(port) + "/stable.json", 1024));
  ASSERT_TRUE(fetched.has_value());
  ASSERT_FALSE(fetched->has_value());
  EXPECT_EQ(fetched->error(), "The update server can't be reached.");
}

// A hostile update server: answers HEAD without a length, then streams a GET's body without a
// length for as long as the client reads (up to 2 GiB), counting what it managed to write.
class EndlessServer {
 public:
  EndlessServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      return;
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Waits for the GET's connection to end; the bytes of body written to it.
  std::uint64_t streamed() {
    if (thread_.joinable()) thread_.join();
    return streamed_.load();
  }

 private:
  void serve() {
    for (int served = 0; served < 2; ++served) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      if (head.starts_with("GET ")) {
        const std::string chunk(65'536, 'x');
        std::uint64_t sent = 0;
        while (sent < (std::uint64_t{2} << 30)) {
          const ssize_t n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::uint64_t>(n);
        }
        streamed_.store(sent);
        ::close(c);
        return;
      }
      ::close(c);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<std::uint64_t> streamed_{0};
};

std::vector<std::filesystem::path> spooled() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(api_engine::transport::default_spool_dir(), ec))
    out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Without a length on HEAD nothing stops the GET beforehand: the read itself stops one byte past
// what an answer within the limit can take, and nothing of the stream lands on disk.
TEST(UpdateFetch, AnEndlessAnswerWithoutALengthIsCutAtTheLimit) {
  EndlessServer server;
  constexpr std::uint64_t kLimit = 1'048'576;
  const auto before = spooled();
  auto fetched = runtime().block_on(api_app::update::fetch(server.url("/stable.json"), kLimit));
  ASSERT_TRUE(fetched.has_value());
  ASSERT_FALSE(fetched->has_value());
  EXPECT_EQ(fetched->error(), "The update server's answer is larger than expected.");
  // What the server got out before the client stopped reading: the bound, one more read, and
  // what the two sockets' buffers held; nowhere near the 2 GiB it had to give.
  EXPECT_LT(server.streamed(), 64 * kLimit);
  EXPECT_EQ(spooled(), before);
}

}  // namespace QUENLADE_FILE_ID
