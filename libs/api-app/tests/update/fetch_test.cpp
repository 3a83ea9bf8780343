// Fetching update documents from a Python update server on loopback: the HEAD's announced size
// stops a fetch before its GET, a refused HEAD does not, and the GET's status and size decide.

#include "api_app/update/fetch.hpp"

#include <fstream>

#include <gtest/gtest.h>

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

}  // namespace QUENLADE_FILE_ID
