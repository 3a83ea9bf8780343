// What the secret-manager clients read from an answer: the body as JSON, then each client's
// secret, token and failure readers, the field choice, and the Google service-account key file.
// The first byte is the answer's status class, the second the length of a field name taken from
// the rest; none may crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api_app/secrets/providers.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_secret_manager_answers)(const std::uint8_t* data, std::size_t size) {
  namespace providers = api_app::secrets::providers;
  using api_core::vars::value::SecretManager;
  if (size < 2) return 0;
  static constexpr std::uint16_t kStatuses[] = {200, 204, 302, 400, 401, 403, 404, 429, 500, 502};
  const std::uint16_t status = kStatuses[data[0] % std::size(kStatuses)];
  const std::size_t field_size = std::min<std::size_t>(data[1], size - 2);
  const std::string field(reinterpret_cast<const char*>(data + 2), field_size);
  const std::string_view body(reinterpret_cast<const char*>(data + 2 + field_size), size - 2 - field_size);

  (void)providers::google::read_key(body);
  api_core::vars::value::SecretReference reference{SecretManager::vault, "c", "secret/app",
                                                   field.empty() ? std::nullopt : std::optional(field),
                                                   std::nullopt};
  (void)providers::pick(std::string(body), reference);
  (void)providers::vault::split_path(body);
  for (const SecretManager manager : {SecretManager::vault, SecretManager::aws_secrets_manager,
                                      SecretManager::azure_key_vault, SecretManager::google_secret_manager}) {
    auto answer = providers::read_answer(status, body, manager);
    if (!answer) continue;
    switch (manager) {
      case SecretManager::vault:
        if (auto s = providers::vault::secret_of(*answer, "secret")) (void)providers::pick(*s, reference);
        (void)providers::vault::failure(*answer, "secret/app");
        break;
      case SecretManager::aws_secrets_manager:
        if (auto s = providers::aws::secret_of(*answer, "app")) (void)providers::pick(*s, reference);
        (void)providers::aws::failure(*answer, "app");
        break;
      case SecretManager::azure_key_vault:
        (void)providers::azure::token_of(*answer);
        (void)providers::azure::failure(*answer, "app");
        break;
      case SecretManager::google_secret_manager:
        (void)providers::google::token_of(*answer);
        if (auto s = providers::google::secret_of(*answer, "app")) (void)providers::pick(*s, reference);
        (void)providers::google::failure(*answer, "app");
        break;
    }
    (void)providers::ProviderError::unreadable(manager, answer->json).message();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
