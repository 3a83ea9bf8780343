#pragma once
// The environment operations other commands reuse: loading one environment, its revision, and
// the workspace's Globals environment, which every workspace has under one fixed id.

#include <cstdint>
#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "api_app/app.hpp"
#include "api_app/error.hpp"
#include "api_core/model/environment.hpp"

namespace api_app::commands::environments {

using api_core::model::environment::Environment;
template <class T>
using Outcome = api_runtime::Future<std::expected<T, error::CommandError>>;

// 00000000-0000-4000-8000-000000000001.
inline constexpr api_core::uuid::Uuid kGlobalsId{std::array<std::uint8_t, 16>{
    0, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1}};

// "The environment does not exist." of kind not_found when there is none.
Outcome<Environment> load(const App& app, api_core::uuid::Uuid id);
Outcome<std::int64_t> revision(const App& app, api_core::uuid::Uuid id);
// The Globals environment, made ("Globals", grey, empty) and saved the first time it is asked
// for.
Outcome<Environment> globals(const App& app);

// What the front end sees of an environment: secret values never, reference variables with
// their reference.
struct EnvironmentView {
  Environment environment;
  std::int64_t revision = 0;
};
EnvironmentView view(Environment environment, std::int64_t revision);

}  // namespace api_app::commands::environments

namespace api_app::commands {

// {"id", "name", "colour", "protected", "shared", "globals", "variables", "revision"}.
std::expected<nlohmann::json, error::CommandError> encode_environment_result(
    const environments::EnvironmentView& view);

}  // namespace api_app::commands::environments
