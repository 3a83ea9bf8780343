#pragma once
// Sharing a server workspace's collections and environments: the access list the organisation
// server keeps for one of them, as it sends it and as the front end receives it. Nothing of it is
// stored on this computer.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/commands/args/sharing.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/error.hpp"
#include "api_core/json/error.hpp"
#include "api_runtime/executor.hpp"

namespace api_app::commands::sharing {

using error::CommandError;

enum class AccessWayKind : std::uint8_t { role, group, workspace, direct };

struct AccessShare {
  Sharee sharee;
  std::string name;
  Access access{};
};
struct AccessWay {
  AccessWayKind kind{};
  std::optional<std::string> name;
  Access access{};
};
struct AccessPerson {
  Uuid id;
  std::string name;
  std::string email;
  Access access{};
  std::vector<AccessWay> through;
};
struct AccessCandidate {
  Uuid id;
  std::string name;
  std::string email;
};
struct AccessNamed {
  Uuid id;
  std::string name;
};
struct AccessCandidates {
  std::vector<AccessCandidate> people;
  std::vector<AccessNamed> groups;
  AccessNamed workspace;
};
struct AccessList {
  DocumentKind kind{};
  Uuid id;
  std::string name;
  bool can_share = false;
  std::vector<AccessShare> shares;
  std::vector<AccessPerson> people;
  std::optional<AccessCandidates> candidates;
};

// The server's JSON text of an access list: each record an object (unknown members skipped, a
// member given twice refused) or its values in declaration order; only white space after it.
std::expected<AccessList, api_core::json::Error> read_access_list(std::string_view body);

// "api/v1/organisations/{organisation}/{collections|environments}/{id}/access".
std::string access_route(const Uuid& organisation, DocumentKind kind, const Uuid& id);

// The list from a server call's outcome: a 200 answer read whole, any other the server's refusal.
api_runtime::Future<std::expected<AccessList, CommandError>> access_list(const App& app,
                                                                         account::Outcome outcome);

// {"id", "kind"}: in the answer, and in the change sent to the server.
nlohmann::json write_sharee_to_value(const Sharee& sharee);

// The answer for the front end; members in name order, "candidates" and a way's "name" null when
// there are none.
nlohmann::json to_value(const AccessList& list);

}  // namespace api_app::commands::sharing
