#include "api_host/build_app.hpp"

#include <sys/stat.h>

#include <fmt/core.h>

#include "api_app/secret_file.hpp"
#include "api_app/reporting/usage.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_host/policy.hpp"
#include "api_runtime/runtime.hpp"

namespace api_host {
namespace {

api_app::App failed_app(std::string text) {
  api_app::App app = api_app::App::with_opener(
      api_app::store::Store::closed(), std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>());
  app.startup_error = std::move(text);
  return app;
}

// A "secrets.bin" that exists now replaces the platform's store for the whole run, locked until
// its passphrase is given; one created, moved or deleted later changes nothing until the next
// start. Nothing falls back to the platform's store while the file is locked.
void use_secret_file_if_present(api_app::App& app, const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / "secrets.bin";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  auto file = std::make_shared<api_app::secrets::SecretFile>(path);
  app.secrets = file;
  app.secret_file = std::move(file);
}

}  // namespace

api_app::App build_app(const std::filesystem::path& data_dir,
                       const std::filesystem::path& policy_file, api_runtime::Runtime& runtime,
                       Platform platform) {
  auto opened = runtime.block_on(api_app::store::Store::open(data_dir / "quenlade.db"));
  std::optional<api_app::App> app;
  if (!opened) {
    app = failed_app(fmt::format("the store's opening did not finish: {}", opened.error().message));
  } else if (!*opened) {
    app = failed_app(opened->error().message());
  } else {
    app = api_app::App::with_opener(std::move(**opened), std::move(platform.secrets),
                                    std::move(platform.opener));
    use_secret_file_if_present(*app, data_dir);
    // An App in its start-up failure keeps the default: no intake, counting off.
    app->reporting = std::make_shared<api_app::reporting::usage::Reporting>(
        api_app::reporting::sink::intake_sink());
  }

  auto policy = policy::read(policy_file);
  if (!policy) {
    // The App over the opened store is dropped here, and the store closes with it.
    return failed_app(fmt::format(
        "Quenlade can't apply your organisation's policy in {}: {}. Ask your IT administrator to "
        "correct it.",
        policy.error().path, policy.error().message));
  }
  app->policy = std::make_shared<const api_app::policy::Policy>(std::move(*policy));
  return std::move(*app);
}

}  // namespace api_host
