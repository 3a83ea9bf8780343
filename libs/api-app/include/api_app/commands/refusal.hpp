#pragma once
// The command error of an organisation-server answer a caller does not accept.

#include "api_app/commands/account.hpp"

namespace api_app::commands::account {

// `refused` for the signed-in server and the answer; the lookup's own failure (such as "Sign in
// to your account first.") when the account went meanwhile.
api_runtime::Future<CommandError> refusal_of(const App& app, Reply reply);

}  // namespace api_app::commands::account
