#pragma once
// The argument records of the mocks commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"
#include "api_core/model/mock.hpp"

namespace api_app::commands {

namespace mocks {
struct IdArgs {
  Uuid id;
};
// A mock server started again from `id`, or a new one from `source`; which of them is needed is
// the body's rule.
struct StartArgs {
  std::optional<Uuid> id;
  std::optional<api_core::model::mock::MockSource> source;
  api_core::model::mock::MockSettings settings;
};
bool read_form(api_core::json::Reader& r, IdArgs& out);
void write_form(api_core::json::Writer& w, const IdArgs& v);
const api_core::json::Members& members_of(const IdArgs*);
bool read_form(api_core::json::Reader& r, StartArgs& out);
void write_form(api_core::json::Writer& w, const StartArgs& v);
const api_core::json::Members& members_of(const StartArgs*);
}  // namespace mocks

}  // namespace api_app::commands
