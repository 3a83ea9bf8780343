// Snippets of fuzzed stored requests in every language: the text after two bytes is read as a
// collection document; the first byte picks the language (grpcurl among them) and the second
// whether values are inlined and which request is written. The command must answer or refuse,
// never crash or leak. The App runs over a store of its own in a temporary folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_core/json/document.hpp"
#include "api_core/model/tree.hpp"
#include "api_runtime/runtime.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLanguages[] = {
    "curl", "httpie", "wget", "powershell", "python", "fetch", "axios", "go",
    "java", "csharp", "rust", "ruby", "php", "swift", "grpcurl"};

class NoOpen final : public api_app::UrlOpener {
 public:
  bool open(std::string) const override { return false; }
};

struct Host {
  Host() {
    dir = fs::temp_directory_path() / ("fuzz-snippet-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto opened = runtime.block_on(api_app::store::Store::open(dir / "quenlade.db"));
    if (!opened || !*opened) std::abort();
    app = std::make_shared<const api_app::App>(api_app::App::with_opener(
        **opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
        std::make_shared<NoOpen>()));
  }
  ~Host() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  api_runtime::Runtime runtime{1};
  std::shared_ptr<const api_app::App> app;
};

Host& host() {
  static Host h;
  return h;
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_snippet)(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  auto collection = api_core::model::tree::Collection::from_document_text(text);
  if (!collection) return 0;
  const auto requests = collection->requests_in_order();
  if (requests.empty()) return 0;
  const auto& node = *requests[(data[1] >> 1) % requests.size()];

  nlohmann::json args{{"collection_id", collection->id.to_string()},
                      {"request_id", node.id.to_string()},
                      {"language", kLanguages[data[0] % std::size(kLanguages)]},
                      {"inline", (data[1] & 1) != 0}};
  auto request = api_core::json::to_value(node.request);
  auto auth = api_core::json::to_value(node.auth);
  if (!request || !auth) return 0;
  args["request"] = std::move(*request);
  args["auth"] = std::move(*auth);
  if (node.protocol) {
    auto protocol = api_core::json::to_value(*node.protocol);
    if (!protocol) return 0;
    args["protocol"] = std::move(*protocol);
  }
  Host& h = host();
  const api_app::App app = h.app->with_collection(std::move(*collection));
  auto pending = api_app::command(app, "snippet", std::move(args), api_app::Caller::front_end);
  if (!pending) return 0;
  auto outcome = h.runtime.block_on(std::move(*pending).run());
  if (!outcome) std::abort();
  if (*outcome) {
    (void)(*outcome)->text();
  } else {
    (void)outcome->error().wire();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
