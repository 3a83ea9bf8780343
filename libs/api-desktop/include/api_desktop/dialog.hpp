#pragma once
// The save panel: GTK's native file chooser, shown on the main thread while the asking task
// waits.

#include "api_app/shell.hpp"

namespace api_desktop::dialog {

class SystemDialog final : public api_app::SaveDialog {
 public:
  // The chosen path, or none when the user cancelled. Needs GTK's loop running on the main
  // thread; the panel has the suggested name filled in and the system's default folder.
  api_runtime::Future<std::optional<std::filesystem::path>> choose(
      std::string suggested_name) const override;
};

}  // namespace api_desktop::dialog
