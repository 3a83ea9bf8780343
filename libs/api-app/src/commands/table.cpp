/*
 * Builds the command table at compile time and looks commands up in it at run time. The rows of
 * all areas are gathered into one array, checked, and then sorted into the order of kNames. The
 * row table and the public command list share that order, so an index found by name fits both.
 * Static assertions stop the build when a listed name does not have exactly one row, a row has no
 * decoder, or an access flag differs from the rules written here. At run time a name is searched
 * for and its arguments are handed to the decoder of the matching row.
 */
#include "api_app/commands/table.hpp"

#include <algorithm>

#include "account/commands.hpp"
#include "agent/commands.hpp"
#include "app/commands.hpp"
#include "backup/commands.hpp"
#include "body/commands.hpp"
#include "certificates/commands.hpp"
#include "collections/commands.hpp"
#include "cookies/commands.hpp"
#include "describe/commands.hpp"
#include "devices/commands.hpp"
#include "environments/commands.hpp"
#include "files/commands.hpp"
#include "flows/commands.hpp"
#include "git/commands.hpp"
#include "history/commands.hpp"
#include "import/commands.hpp"
#include "mocks/commands.hpp"
#include "oauth/commands.hpp"
#include "perf/commands.hpp"
#include "reporting/commands.hpp"
#include "row.hpp"
#include "runs/commands.hpp"
#include "search/commands.hpp"
#include "secrets/commands.hpp"
#include "send/commands.hpp"
#include "sessions/commands.hpp"
#include "settings/commands.hpp"
#include "snippets/commands.hpp"
#include "sync/commands.hpp"
#include "update/commands.hpp"
#include "webview/commands.hpp"
#include "workspaces/commands.hpp"

namespace api_app::commands::table {

namespace {

// The one order of the commands: the front end, the recent-errors list and the tests read it. A
// new command gets its name here and its row in its area's commands.hpp.
constexpr std::array<std::string_view, kCommandCount> kNames = {{
    "cancel",
    "graphql_schema",
    "grpc_describe",
    "oauth_clear_token",
    "oauth_get_token",
    "send",
    "session_close",
    "session_close_all",
    "session_end_stream",
    "session_open",
    "session_send",
    "session_subscribe",
    "session_unsubscribe",
    "snippet",
    "snippet_languages",
    "soap_describe",
    "soap_sample_envelope",
    "body_read",
    "body_save",
    "body_search",
    "data_location",
    "data_reveal",
    "downloads_open",
    "file_reveal",
    "file_save",
    "history_clear",
    "history_get",
    "history_list",
    "history_result",
    "api_document_check",
    "collection_create",
    "collection_delete",
    "collection_export",
    "collection_get",
    "collection_rename",
    "collection_rows",
    "collection_update",
    "collections_list",
    "example_delete",
    "example_save",
    "import_commit",
    "import_environment",
    "import_preview",
    "node_create",
    "node_delete",
    "node_duplicate",
    "node_move",
    "node_update",
    "onboarding_get",
    "onboarding_set",
    "sample_workspace_create",
    "search",
    "certificate_add",
    "certificate_delete",
    "certificate_import",
    "certificates_list",
    "cookies_clear",
    "cookies_delete",
    "cookies_list",
    "environment_active",
    "environment_create",
    "environment_delete",
    "environment_duplicate",
    "environment_export",
    "environment_get",
    "environment_globals",
    "environment_reveal",
    "environment_set_active",
    "environment_skip_send",
    "environment_skips",
    "environment_update",
    "environments_list",
    "flow_cancel",
    "flow_create",
    "flow_delete",
    "flow_export",
    "flow_get",
    "flow_result_get",
    "flow_run",
    "flow_run_get",
    "flow_runs_list",
    "flow_update",
    "flows_list",
    "mock_delete",
    "mock_get",
    "mock_start",
    "mock_stop",
    "mocks_list",
    "perf_cancel",
    "perf_export",
    "perf_get",
    "perf_start",
    "perfs_list",
    "run_cancel",
    "run_export",
    "run_get",
    "run_result_get",
    "run_rows",
    "run_start",
    "runs_list",
    "git_branch_create",
    "git_branches",
    "git_commit",
    "git_conflict_get",
    "git_conflict_resolve",
    "git_link",
    "git_pull",
    "git_push",
    "git_status",
    "git_switch",
    "git_unlink",
    "account_device_rename",
    "account_device_revoke",
    "account_devices",
    "account_get",
    "account_sign_in",
    "account_sign_in_cancel",
    "account_sign_in_finish",
    "account_sign_out",
    "agent_get",
    "agent_pair",
    "agent_revoke",
    "agent_set",
    "legal_open",
    "organisation_create",
    "service_status",
    "service_status_open",
    "sharing_get",
    "sharing_set",
    "sync_conflict_get",
    "sync_conflict_resolve",
    "sync_conflicts",
    "sync_refused_clear",
    "sync_status",
    "workspace_create",
    "workspace_export",
    "workspace_move",
    "workspace_organisations",
    "workspace_switch",
    "workspaces_list",
    "device_approve",
    "device_enrol",
    "device_pending",
    "device_recovery_create",
    "device_recovery_use",
    "device_rotate",
    "device_status",
    "secret_connection_delete",
    "secret_connection_save",
    "secret_connection_test",
    "secret_connections_list",
    "secrets_change",
    "secrets_forget",
    "secrets_status",
    "secrets_unlock",
    "app_info",
    "backup_create",
    "backup_restore",
    "backups_list",
    "backups_restore",
    "policy_get",
    "report_crash",
    "report_delete",
    "report_offer",
    "report_send",
    "reporting_get",
    "reporting_set",
    "reports_clear",
    "settings_get",
    "settings_set",
    "startup_error",
    "support_diagnostics",
    "support_send",
    "system_proxy",
    "update_check",
    "update_checks_set",
    "update_get",
    "update_install",
    "update_set",
    "usage_screen",
    "webview_get",
    "webview_set",
}};

// Every area's rows, in no particular order.
template <std::size_t... N>
constexpr auto gather(const Row (&... lists)[N]) {
  // The size is the sum of the list lengths, worked out by the compiler: lists of 2, 3 and 4 rows
  // give an array of 9.
  std::array<Row, (N + ...)> out{};
  // std::copy returns the position after the last row written, and the comma fold runs from left
  // to right, so each list starts where the one before it ended.
  auto at = out.begin();
  ((at = std::copy(std::begin(lists), std::end(lists), at)), ...);
  return out;
}
// An area whose list is not named here has no commands in the table. Its names in kNames would
// then match no row and the assertions below would stop the build.
constexpr auto kAreaRows =
    gather(kSendRows, kDescribeRows, kOauthRows, kSessionsRows, kSnippetsRows, kBodyRows,
           kFilesRows, kHistoryRows, kCollectionsRows, kImportRows, kSearchRows, kCertificatesRows,
           kCookiesRows, kEnvironmentsRows, kFlowsRows, kMocksRows, kPerfRows, kRunsRows, kGitRows,
           kAccountRows, kAgentRows, kAppRows, kWorkspacesRows, kSyncRows, kDevicesRows,
           kSecretsRows, kBackupRows, kReportingRows, kSettingsRows, kUpdateRows, kWebviewRows);

// Counts instead of stopping at the first match, so that the assertion can tell a missing row (0)
// from a doubled one (2).
constexpr std::size_t rows_named(std::string_view name) {
  return static_cast<std::size_t>(std::count_if(kAreaRows.begin(), kAreaRows.end(),
                                                [&](const Row& r) { return r.name == name; }));
}

// Together with the count, every row has one of the names and every name one row.
static_assert(kAreaRows.size() == kCommandCount, "every command has one row, and no row is extra");
// This also catches a kNames list that is too short: the array's remaining entries would be empty
// names, and no row is meant to answer to one.
static_assert(std::all_of(kNames.begin(), kNames.end(),
                          [](std::string_view name) { return rows_named(name) == 1; }),
              "every name in kNames has exactly one row");
// dispatch calls `decode` without testing it, so a null one has to be ruled out here.
static_assert(std::all_of(kAreaRows.begin(), kAreaRows.end(),
                          [](const Row& r) { return r.decode != nullptr; }),
              "every row decodes");

// The rows in the order of kNames.
constexpr std::array<Row, kCommandCount> kRows = [] {
  // The position comes from kNames alone. "cancel" stands first there, so its row lands at index 0
  // whichever area it came from and wherever gather put it.
  std::array<Row, kCommandCount> out{};
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    // The result is dereferenced without comparing it with the end, which relies on the assertion
    // above that each name has a row.
    out[i] = *std::find_if(kAreaRows.begin(), kAreaRows.end(),
                           [&](const Row& r) { return r.name == kNames[i]; });
  }
  return out;
}();

// The part of each row that callers outside may see, without its decoder. It is filled index by
// index from kRows, which is what keeps the two arrays aligned.
constexpr std::array<CommandInfo, kCommandCount> kCommands = [] {
  std::array<CommandInfo, kCommandCount> out{};
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    out[i] = CommandInfo{kRows[i].name, kRows[i].paired_browser, kRows[i].gate, kRows[i].secrets};
  }
  return out;
}();

// A secret value never leaves for a paired browser, whatever the agent's list becomes.
static_assert([] {
  for (const CommandInfo& c : kCommands) {
    if (c.name == "environment_reveal") return !c.paired_browser;
  }
  // Reached only if no command has that name. Returning false makes a rename or removal fail the
  // build, where the check would otherwise pass without having checked anything.
  return false;
}());

// A paired browser reaches exactly the commands the browser agent forwards: sending and
// cancelling, the live-session commands and the describe commands. Anything else it could reach
// (files, secrets, settings, the account) would hand a web page this computer.
constexpr std::array<std::string_view, 13> kPairedBrowserCommands = {
    "cancel",         "graphql_schema",     "grpc_describe",      "send",
    "session_close",  "session_close_all",  "session_end_stream", "session_open",
    "session_send",   "session_subscribe",  "session_unsubscribe", "soap_describe",
    "soap_sample_envelope"};
static_assert(std::all_of(kCommands.begin(), kCommands.end(), [](const CommandInfo& c) {
  // An equality, so it holds in both directions: setting the flag on "snippet" fails the build,
  // and so does clearing it on "send". Opening a command to paired browsers takes a change to its
  // row and to the list above.
  return c.paired_browser == (std::find(kPairedBrowserCommands.begin(),
                                        kPairedBrowserCommands.end(),
                                        c.name) != kPairedBrowserCommands.end());
}));

// Only workspace_export is behind the local-workspaces switch, which the entry point names in its
// refusal.
static_assert(std::all_of(kCommands.begin(), kCommands.end(), [](const CommandInfo& c) {
  // Also an equality: a second command behind this gate fails the build, as does workspace_export
  // without it.
  return (c.gate == Gate::local_workspaces) == (c.name == "workspace_export");
}));

}  // namespace

// The array is a compile-time constant with static storage, so the reference stays valid for the
// life of the program.
const std::array<CommandInfo, kCommandCount>& commands() {
  return kCommands;
}

// A linear search for the exact name, including case; "sync" does not match "sync_status", and an
// empty name matches nothing. The index returned is valid for both kRows and commands().
std::optional<std::size_t> find(std::string_view name) {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const std::string_view entry = kCommands[i].name;
    if (entry.size() == name.size() && entry == name) return i;
  }
  return std::nullopt;
}

// An unknown name is refused before the arguments are looked at. Only the name decides here:
// `paired_browser` and `gate` are not consulted in this function, and callers can read them
// through commands().
std::expected<PendingCommand, error::CommandError> dispatch(const App& app, std::string_view name,
                                                            nlohmann::json args) {
  const auto index = find(name);
  if (!index) return std::unexpected(error::unknown_command(name));
  // The decoder is given its own row along with the arguments, which are moved and so spent after
  // this call. Its result, whether a pending command or an error, is returned unchanged.
  return kRows[*index].decode(app, kRows[*index], std::move(args));
}

}  // namespace api_app::commands::table
