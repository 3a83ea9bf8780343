#pragma once
// The two services the desktop shell gives the application, the application's own URL opener,
// and `open_blocking`, which runs the opener off the asynchronous workers.

#include <filesystem>
#include <optional>
#include <string>

#include "api_runtime/executor.hpp"

namespace api_app {

class App;

// Opens URLs and files in other applications. Called from blocking work only.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // True when the target was handed to the system successfully.
  virtual bool open(std::string target) const = 0;
};

// The native save panel.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // The path the user chose, or none when they cancelled.
  virtual api_runtime::Future<std::optional<std::filesystem::path>> choose(
      std::string suggested_name) const = 0;
};

// The opener used where the shell gives none: runs /usr/bin/xdg-open with the target as its only
// argument (no shell, no search path) and answers true exactly when it started and exited with
// status 0. A target starting with "-" is refused, so it can never read as an option.
class BrowserOpen final : public UrlOpener {
 public:
  bool open(std::string target) const override;
};

// Whether `target` may go to an opener: an http or https URL, or the absolute path of an existing
// file or folder; never a text starting with "-".
bool openable_target(std::string_view target);

// Runs the App's opener for `target` on the pool for blocking work and answers what it answered;
// false for a target that `openable_target` refuses and when the job ended without an answer.
api_runtime::Future<bool> open_blocking(std::string target, const App& app);

}  // namespace api_app
