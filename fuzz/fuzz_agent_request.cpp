// Raw bytes as one HTTP request to the browser agent, parsed the way its sockets parse them and
// answered by the guard and the routes without a socket: every request is answered, one the
// guard refuses carries no CORS headers, and a foreign Host or Origin never gets a success. One
// browser is paired (its token is in the seeds); the App is in its start-up failure over a
// closed store, so no command touches the disk or the network.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "api_agent/guard.hpp"
#include "api_agent/routes.hpp"
#include "api_app/app.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_runtime/runtime.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

namespace http = boost::beast::http;
namespace guard = api_agent::guard;
namespace routes = api_agent::routes;

constexpr std::string_view kOrigin = "http://127.0.0.1:5000";
constexpr std::string_view kToken = "0000000000000000000000000000000000000000000000000000000000000001";
constexpr std::uint16_t kPort = 47615;

class NoOpen final : public api_app::UrlOpener {
 public:
  bool open(std::string) const override { return false; }
};

struct Agent {
  Agent() {
    api_app::App a = api_app::App::with_opener(
        api_app::store::Store::closed(), std::make_shared<api_app::secrets::MemorySecretStore>(),
        std::make_shared<NoOpen>());
    a.startup_error = "The store is closed while fuzzing.";
    app = std::make_shared<const api_app::App>(std::move(a));
    api_agent::pairing::Kept kept{api_agent::pairing::random_id(), std::string(kOrigin), "fuzz",
                                  {}, api_agent::pairing::hash_token(kToken)};
    pairing = std::make_shared<api_agent::pairing::Pairing>(
        std::nullopt, [] { return api_core::time::OffsetDateTime{}; },
        std::vector<api_agent::pairing::Kept>{kept});
  }
  api_runtime::Runtime runtime{1};
  std::shared_ptr<const api_app::App> app;
  std::shared_ptr<api_agent::pairing::Pairing> pairing;
};

Agent& agent() {
  static Agent a;
  return a;
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_agent_request)(const std::uint8_t* data, std::size_t size) {
  Agent& a = agent();
  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.header_limit(64 * 1024);
  parser.body_limit(1024 * 1024);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_done()) return 0;
  http::request<http::string_body> in = parser.release();
  guard::Head head;
  head.method = std::string(in.method_string());
  head.target = std::string(in.target());
  for (const auto& field : in) {
    head.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  const bool passes = guard::local(head.headers, kPort) &&
                      guard::allowed(head.headers, std::vector{std::string(kOrigin)}).has_value();

  auto served = std::make_shared<routes::Served>(a.pairing, a.app, std::vector{std::string(kOrigin)}, kPort);
  auto done = a.runtime.block_on(routes::answer(served, std::move(head), std::move(in.body())));
  if (!done) __builtin_trap();
  const guard::Reply& reply = *done;
  if (reply.status < 100 || reply.status > 599) __builtin_trap();
  const bool cors = guard::first(reply.headers, "access-control-allow-origin").has_value();
  if (!passes && (reply.status < 400 || cors)) __builtin_trap();
  if (cors && guard::first(reply.headers, "access-control-allow-origin") != kOrigin) __builtin_trap();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
