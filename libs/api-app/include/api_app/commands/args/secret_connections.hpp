/*
 * Input records for saving a secret manager connection and for naming one by id.
 */
#pragma once
// The argument records of the secret connections commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"
#include "api_core/model/secret_manager.hpp"

namespace api_app::commands {

namespace secret_connections {
struct IdArgs {
  Uuid id;
};
// The id may be empty, so a save need not name an existing connection. Credentials are kept apart
// from the settings and are optional, so a save can arrive without them and the body must allow
// for that.
struct SaveArgs {
  std::optional<Uuid> id;
  std::string name;
  api_core::model::secret_manager::ConnectionSettings settings;
  std::optional<api_core::model::secret_manager::Credentials> credentials;
};
bool read_form(api_core::json::Reader& r, IdArgs& out);
void write_form(api_core::json::Writer& w, const IdArgs& v);
const api_core::json::Members& members_of(const IdArgs*);
bool read_form(api_core::json::Reader& r, SaveArgs& out);
void write_form(api_core::json::Writer& w, const SaveArgs& v);
const api_core::json::Members& members_of(const SaveArgs*);
}  // namespace secret_connections

}  // namespace api_app::commands
