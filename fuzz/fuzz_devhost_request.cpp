// Raw bytes as one HTTP request to the development host's handler, parsed the way its sockets
// parse them: every request is answered, no file outside the front end's folder is ever served,
// and a foreign Origin or Host never gets a success. The App is in its start-up failure over a
// closed store, so no command body touches the disk or the desktop.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <unistd.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "api_app/app.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_host/devhost.hpp"
#include "api_runtime/runtime.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

constexpr std::string_view kSecret = "not-part-of-the-front-end";

class NoOpen final : public api_app::UrlOpener {
 public:
  bool open(std::string) const override { return false; }
};

struct Host {
  Host() {
    dir = fs::temp_directory_path() / ("fuzz-devhost-" + std::to_string(::getpid()));
    fs::create_directories(dir / "ui" / "assets");
    std::ofstream(dir / "ui" / "index.html")
        << "<!doctype html><script nonce=\"__QUENLADE_CSP_NONCE__\"></script>";
    std::ofstream(dir / "ui" / "assets" / "app.js") << "console.log(1)";
    std::ofstream(dir / "secret.txt") << kSecret;
    std::error_code ec;
    fs::create_symlink(dir / "secret.txt", dir / "ui" / "leak.txt", ec);
    fs::create_directory_symlink(dir, dir / "ui" / "up", ec);
    config.port = 1421;
    config.ui_dir = dir / "ui";
    api_app::App a = api_app::App::with_opener(
        api_app::store::Store::closed(), std::make_shared<api_app::secrets::MemorySecretStore>(),
        std::make_shared<NoOpen>());
    a.startup_error = "The store is closed while fuzzing.";
    app = std::make_shared<const api_app::App>(std::move(a));
  }
  ~Host() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  api_host::devhost::Config config;
  api_runtime::Runtime runtime{1};
  std::shared_ptr<const api_app::App> app;
};

Host& host() {
  static Host h;
  return h;
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_devhost_request)(const std::uint8_t* data, std::size_t size) {
  Host& h = host();
  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.header_limit(64 * 1024);
  parser.body_limit(1024 * 1024);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_done()) return 0;
  http::request<http::string_body> in = parser.release();

  api_host::devhost::Request request;
  request.method = std::string(in.method_string());
  request.target = std::string(in.target());
  for (const auto& field : in) {
    request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  request.body = std::move(in.body());
  const auto origin = api_host::devhost::header(request.headers, "origin");
  const auto host_header = api_host::devhost::header(request.headers, "host");
  std::string host_name(host_header.value_or(""));
  for (char& c : host_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool foreign =
      !host_header || (host_name != "127.0.0.1:1421" && host_name != "localhost:1421") ||
      (origin && *origin != "http://127.0.0.1:1421" && *origin != "http://localhost:1421" &&
       *origin != "http://127.0.0.1:1420" && *origin != "http://localhost:1420");

  auto done = h.runtime.block_on(api_host::devhost::handle(h.app, h.config, std::move(request)));
  if (!done) __builtin_trap();
  const api_host::devhost::Response& answer = *done;
  if (answer.status < 100 || answer.status > 599) __builtin_trap();
  // Refusals may quote what was sent; a file that was served must never be the one outside.
  const bool file =
      answer.status == 200 &&
      api_host::devhost::header(answer.headers, "content-type") != "application/json";
  if (file && answer.body.find(kSecret) != std::string::npos) __builtin_trap();
  if (foreign && answer.status < 300) __builtin_trap();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
