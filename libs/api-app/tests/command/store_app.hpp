#pragma once
// An App over a real store in a temporary folder, with a secret store in memory that can be told
// to fail, for the tests of command bodies (JSON in, JSON out).

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

#include "api_app/app.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_app/sync/engine.hpp"
#include "command_fixture.hpp"

namespace command_test {

// A MemorySecretStore whose writes and removals can be made to fail from the n-th call on.
class FlakySecretStore final : public api_app::secrets::SecretStore {
 public:
  api_core::vars::store::SecretRead read_secret(std::string_view key) const override {
    return inner_.read_secret(key);
  }
  std::expected<void, api_core::error::Error> set(std::string_view name,
                                                  std::string_view value) override {
    if (fail_sets_after >= 0 && sets_++ >= fail_sets_after) return std::unexpected(failure());
    {
      const std::lock_guard hold(names_lock_);
      names_.insert(std::string(name));
    }
    return inner_.set(name, value);
  }
  std::expected<bool, api_core::error::Error> remove(std::string_view name) override {
    if (fail_removes_after >= 0 && removes_++ >= fail_removes_after) {
      return std::unexpected(failure());
    }
    {
      const std::lock_guard hold(names_lock_);
      names_.erase(std::string(name));
    }
    return inner_.remove(name);
  }
  // The keys that hold a value now.
  std::set<std::string> names() const {
    const std::lock_guard hold(names_lock_);
    return names_;
  }
  std::optional<std::string> value(std::string_view key) const {
    auto read = inner_.read_secret(key);
    if (!read || !*read) return std::nullopt;
    return **read;
  }

  // Negative: never fail.
  int fail_sets_after = -1;
  int fail_removes_after = -1;

 private:
  static api_core::error::Error failure() {
    return api_core::error::Storage{"the keychain is locked"};
  }
  api_app::secrets::MemorySecretStore inner_;
  mutable std::mutex names_lock_;
  std::set<std::string> names_;
  int sets_ = 0;
  int removes_ = 0;
};

struct StoreApp {
  std::filesystem::path dir;
  std::shared_ptr<FlakySecretStore> secrets = std::make_shared<FlakySecretStore>();
  std::optional<api_app::App> app;

  StoreApp() {
    static std::atomic<int> n = 0;
    dir = std::filesystem::temp_directory_path() /
          ("api_app_command_test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto opened = runtime().block_on(api_app::store::Store::open(dir / "quenlade.db"));
    if (!opened || !*opened) {
      ADD_FAILURE() << "the store did not open";
      return;
    }
    app.emplace(api_app::App::with_opener(**opened, secrets,
                                          std::make_shared<api_app::BrowserOpen>()));
  }
  ~StoreApp() {
    // Every sync task a switch started, or replaced, holds a copy of the App: each ends here.
    if (app) (void)runtime().block_on(api_app::sync::stop(*app));
    app.reset();
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::error_code error;
      std::filesystem::remove_all(dir, error);
      if (!error) return;
    }
  }
  StoreApp(const StoreApp&) = delete;
  StoreApp& operator=(const StoreApp&) = delete;

  // The command's answer; a failure is reported and answers null.
  nlohmann::json ok(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto r = call(*app, name, std::move(args));
    if (!r) {
      ADD_FAILURE() << name << " failed: " << r.error().wire();
      return nullptr;
    }
    return std::move(*r);
  }
  // The command's failure as its wire text; an answer is reported.
  std::string fails(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto r = call(*app, name, std::move(args));
    if (r) {
      ADD_FAILURE() << name << " answered " << r->dump();
      return {};
    }
    return r.error().wire();
  }
  template <class T>
  T wait(api_runtime::Future<T> op) {
    auto r = runtime().block_on(std::move(op));
    if (!r) ADD_FAILURE() << "the task ended without a value: " << r.error().message;
    return std::move(*r);
  }
};

// The wire text of a failure: {"kind":...,"message":...}.
inline std::string wire(std::string_view kind, std::string_view message) {
  nlohmann::ordered_json o;
  o["kind"] = kind;
  o["message"] = message;
  return o.dump();
}

}  // namespace command_test
