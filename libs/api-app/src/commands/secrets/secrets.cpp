#include "commands.hpp"

namespace api_app::commands::bodies {

nlohmann::json secrets_status(const App&) {
  // The passphrase-protected secret file is not part of this build: secrets are always in the
  // keychain.
  return nlohmann::json{{"store", "keychain"}};
}

}  // namespace api_app::commands::bodies
