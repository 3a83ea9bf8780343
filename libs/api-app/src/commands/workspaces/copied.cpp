// Copies of environments with secret values of their own, for the copies that sync and the
// workspace export make.

#include <fmt/format.h>

#include "api_app/app.hpp"
#include "api_app/commands/workspaces.hpp"
#include "api_app/secrets.hpp"
#include "api_app/store/outbox.hpp"
#include "api_runtime/runtime.hpp"

namespace api_app::commands::workspaces {

// Gives the environment a new id and each secret variable a fresh handle, with the secret store's
// work done on a blocking task. Values found under the source's handles are written again under
// the new ones. On failure the environment member holds the error, while created still lists what
// was written before it, so the caller can delete that.
api_runtime::Future<Copied> copied(const App& app,
                                   api_core::model::environment::Environment environment, Uuid id) {
  auto copying = api_runtime::spawn_blocking(
      [secrets = app.secrets, environment = std::move(environment), id]() mutable -> Copied {
        namespace value = api_core::vars::value;
        Copied out{{}, {}};
        // Saved before the id is overwritten, because the ownership check below needs the old one.
        const Uuid source = environment.id;
        environment.id = id;
        for (auto& variable : environment.variables) {
          auto* secret = std::get_if<value::Secret>(
              &static_cast<value::VariableValue::variant&>(variable.value));
          if (secret == nullptr) continue;
          std::string handle = fmt::format("env/{}/{}", id.to_string(), Uuid::new_v4().to_string());
          // A handle that isn't the source's own, or has no stored value, is still replaced, but
          // nothing is stored under the new handle and created doesn't list it.
          if (store::environments::is_own_handle(source, secret->key)) {
            auto read = secrets->read_secret(secret->key);
            if (!read) {
              out.environment = std::unexpected(error::storage_failure(read.error()));
              return out;
            }
            if (*read) {
              if (auto set = secrets->set(handle, **read); !set) {
                out.environment = std::unexpected(error::storage_failure(set.error()));
                return out;
              }
              out.created.push_back(handle);
            }
          }
          secret->key = std::move(handle);
        }
        out.environment = std::move(environment);
        return out;
      });
  co_return co_await std::move(copying);
}

// Ignores the result of each removal, so one that fails doesn't keep the rest from being tried.
api_runtime::Future<void> forget_handles(const App& app, std::vector<std::string> handles) {
  if (handles.empty()) co_return;
  auto forgetting = api_runtime::spawn_blocking([secrets = app.secrets, handles = std::move(handles)] {
    for (const auto& handle : handles) (void)secrets->remove(handle);
  });
  co_await std::move(forgetting);
}

}  // namespace api_app::commands::workspaces
