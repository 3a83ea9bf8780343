#pragma once
// The argument records of the reporting commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

// The four skip members of other names.
namespace reporting {
enum class Screen : std::uint8_t {
  request,
  environment,
  container,
  settings,
  run,
  perf,
  mock,
  flow
};
struct CrashArgs {
  std::string name;
  std::string stack;
  std::string component_stack;
};
struct IdArgs {
  Uuid id;
};
struct ScreenArgs {
  Screen screen{};
};
// The word of a screen, as the usage tally counts it.
std::string_view screen_name(Screen screen);
bool read_form(api_core::json::Reader& r, Screen& out);
void write_form(api_core::json::Writer& w, Screen v);
bool read_form(api_core::json::Reader& r, CrashArgs& out);
void write_form(api_core::json::Writer& w, const CrashArgs& v);
const api_core::json::Members& members_of(const CrashArgs*);
bool read_form(api_core::json::Reader& r, IdArgs& out);
void write_form(api_core::json::Writer& w, const IdArgs& v);
const api_core::json::Members& members_of(const IdArgs*);
bool read_form(api_core::json::Reader& r, ScreenArgs& out);
void write_form(api_core::json::Writer& w, const ScreenArgs& v);
const api_core::json::Members& members_of(const ScreenArgs*);
}  // namespace reporting

}  // namespace api_app::commands
