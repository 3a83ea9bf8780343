// A raw TLS session to `openssl s_server` whose certificate a CA made for this run signed: the
// session opens when the options trust that CA (and, where the server asks for one, offer the
// client certificate the CA signed), and fails as a TLS failure when they do not.

#include <gtest/gtest.h>

#include "api_app/connectors/raw.hpp"
#include "session_peers.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
using api_app::sessions::Cause;
using api_app::sessions::ConnectResult;
using api_app::sessions::Opening;
using api_core::protocol::Payload;
using api_core::protocol::ProtocolRequest;
using session_peers::next_line;

class TlsSession : public ::testing::Test {
 protected:
  ConnectResult open(std::uint16_t port, api_engine::transport::ConnectionOptions options) {
    Opening opening{ProtocolRequest::Tcp{}, fmt::format("tls://127.0.0.1:{}", port), {}, std::move(options), nullptr};
    auto connector = std::make_shared<api_app::connectors::TcpSession>();
    auto connecting = connector->connect(std::move(opening));
    auto joined = runtime_.block_on(std::move(connecting));
    if (!joined) return std::unexpected(api_app::sessions::OpenFailure::Failed{"did not finish", Cause::other});
    return std::move(*joined);
  }

  loopback::TempDir dir_;
  loopback::Certificates certs_{dir_};
  api_runtime::Runtime runtime_{2};
};

TEST_F(TlsSession, OpensWhenTheTestCaIsTrustedAndFailsAsTlsWhenNot) {
  struct Case {
    std::string name;
    std::vector<std::string> server;
    bool trust;
    bool identity;
    bool opens;
  };
  const Case cases[] = {
      {"trusted", {}, true, false, true},
      {"untrusted", {}, false, false, false},
      {"client certificate asked and given", {"-Verify", "1"}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> extra{"-cert", certs_.path("server.pem"), "-key", certs_.path("server.key"),
                                   "-CAfile", certs_.path("ca.pem")};
    extra.insert(extra.end(), c.server.begin(), c.server.end());
    loopback::SServer server(dir_, extra);
    ASSERT_TRUE(server.running());
    api_engine::transport::ConnectionOptions options;
    if (c.trust) options.tls.ca = certs_.pem_certificates("ca.pem");
    if (c.identity) options.tls.client = certs_.client();
    auto opened = open(server.port(), options);
    if (!c.opens) {
      ASSERT_FALSE(opened);
      const auto* failed = std::get_if<api_app::sessions::OpenFailure::Failed>(&opened.error());
      ASSERT_NE(failed, nullptr) << opened.error().message();
      EXPECT_EQ(failed->cause, Cause::tls) << failed->message;
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().message();
    auto sending = opened->outlet->send(Payload::text("GET / HTTP/1.0\r\n\r\n"));
    auto sent = runtime_.block_on(std::move(sending));
    ASSERT_TRUE(sent && *sent);
    const auto page = next_line(runtime_, opened->inbound);
    EXPECT_TRUE(page.starts_with("data: HTTP/1.0 200 ok")) << page;
    // With a client certificate the status page names its subject.
    EXPECT_EQ(page.find("Client certificate") != std::string::npos, c.identity) << page;
  }
}

}  // namespace
