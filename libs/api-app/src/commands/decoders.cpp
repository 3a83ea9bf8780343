#include "decoders.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api_app/commands/args.hpp"
#include "api_app/reporting/usage.hpp"
#include "api_core/json/document.hpp"
#include "api_core/redact.hpp"
#include "bodies.hpp"
#include "inline.hpp"

namespace api_app::commands::table {

namespace {

using error::CommandError;
using error::CommandErrorKind;

CommandError not_built_error(std::string_view name) {
  return CommandError(
      CommandErrorKind::invalid,
      fmt::format("The command {} is not available in this build of Quenlade.", name));
}

// --- keeping secrets out of failure texts ----------------------------------------------------

// Members whose values are secrets, with their places in the array form.
struct SecretMember {
  std::string_view name;
  std::size_t position;
};
struct SecretMembers {
  std::string_view command;
  std::initializer_list<SecretMember> members;
};
const SecretMembers kSecretMembers[] = {
    {"secrets_change", {{"current", 0}, {"next", 1}}},
    {"secrets_forget", {{"passphrase", 0}}},
    {"secrets_unlock", {{"passphrase", 0}}},
    {"certificate_add", {{"key", 4}}},
    {"certificate_import", {{"file", 2}, {"passphrase", 3}}},
    {"git_link", {{"token", 3}}},
    {"secret_connection_save", {{"credentials", 3}}},
    {"device_recovery_use", {{"key", 0}}},
};

void collect_leaves(const nlohmann::json& v, std::vector<api_core::redact::Secret>& out) {
  using api_core::redact::Form;
  if (v.is_object() || v.is_array()) {
    for (const auto& item : v) collect_leaves(item, out);
  } else if (!v.is_null()) {
    if (v.is_string()) {
      // Quoted as the text shows a string; the bare text too, in case it is escaped otherwise,
      // unless it is so short that it would stand for pieces of the sentence itself.
      const std::string& text = v.get_ref<const std::string&>();
      out.push_back({text, text.size() >= 4 ? Form::json_string | Form::plain : Form::json_string});
    } else {
      out.push_back({v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), Form::ticked});
    }
  }
}

// A failure text may quote the value it found; for the members that carry secrets every value
// they hold is shown as "[redacted]" instead. The whole argument value counts as such a member
// when it is neither object nor array, since the text then quotes it.
std::string redact(std::string_view name, const nlohmann::json& args, std::string text) {
  const SecretMembers* secrets = nullptr;
  for (const auto& s : kSecretMembers) {
    if (s.command == name) secrets = &s;
  }
  if (secrets == nullptr) return text;
  std::vector<api_core::redact::Secret> values;
  if (args.is_object()) {
    for (const SecretMember& m : secrets->members) {
      if (auto it = args.find(m.name); it != args.end()) collect_leaves(*it, values);
    }
  } else if (args.is_array()) {
    for (const SecretMember& m : secrets->members) {
      if (m.position < args.size()) collect_leaves(args[m.position], values);
    }
  } else {
    collect_leaves(args, values);
  }
  api_core::redact::Scrubber(values, "[redacted]").scrub(text);
  return text;
}

// --- decoders ----------------------------------------------------------------------------------

// The record, or the command's argument failure.
template <class T>
std::expected<T, CommandError> parse(std::string_view name, const nlohmann::json& args) {
  auto record = api_core::json::from_value<T>(args);
  if (!record) {
    return std::unexpected(
        error::arguments_not_valid(name, redact(name, args, record.error().message())));
  }
  return std::move(*record);
}

// A command whose body is not part of this build: its arguments are decoded all the same, so
// the caller learns first whether they fit.
template <class T>
PendingCommand decode(const App&, std::string_view name, nlohmann::json args) {
  auto record = parse<T>(name, args);
  if (!record) return PendingCommand::ready(std::unexpected(std::move(record.error())));
  return PendingCommand::ready(std::unexpected(not_built_error(name)));
}

PendingCommand not_built_no_args(const App&, std::string_view name, nlohmann::json) {
  return PendingCommand::ready(std::unexpected(not_built_error(name)));
}

// Parameters are copied into the coroutine frame, so the body outlives the call that made it.
template <nlohmann::json (*Body)(const App&)>
api_runtime::Future<CommandOutcome> run_inline(const App* app) {
  co_return Body(*app);
}

// A command without arguments: its value is released unread.
template <nlohmann::json (*Body)(const App&)>
PendingCommand no_args(const App& app, std::string_view, nlohmann::json) {
  const App* held = &app;
  return PendingCommand::of([held] { return run_inline<Body>(held); });
}

// A command whose body runs as its own task with the decoded record.
template <class T, bodies::Body (*Body)(const App&, T)>
PendingCommand with_body(const App& app, std::string_view name, nlohmann::json args) {
  auto record = parse<T>(name, args);
  if (!record) return PendingCommand::ready(std::unexpected(std::move(record.error())));
  const App* held = &app;
  return PendingCommand::of(
      [held, taken = std::move(*record)]() mutable { return Body(*held, std::move(taken)); });
}

// A command without arguments whose body runs as its own task.
template <bodies::Body (*Body)(const App&)>
PendingCommand task_no_args(const App& app, std::string_view, nlohmann::json) {
  const App* held = &app;
  return PendingCommand::of([held] { return Body(*held); });
}

nlohmann::json null_body(const App&) { return nullptr; }
nlohmann::json app_info_body(const App&) { return app_info(); }

api_runtime::Future<CommandOutcome> usage_screen(const App* app, reporting::Screen screen) {
  if (app->reporting) app->reporting->tally(true, reporting::screen_name(screen));
  co_return nullptr;
}

PendingCommand decode_usage_screen(const App& app, std::string_view name, nlohmann::json args) {
  auto record = parse<reporting::ScreenArgs>(name, args);
  if (!record) return PendingCommand::ready(std::unexpected(std::move(record.error())));
  const App* held = &app;
  const reporting::Screen screen = record->screen;
  return PendingCommand::of([held, screen] { return usage_screen(held, screen); });
}

const std::array<Decoder, kCommandCount> kDecoders = {
    /* cancel */ &with_body<send::CancelArgs, &bodies::send_cancel>,
    /* graphql_schema */ &decode<graphql::SchemaArgs>,
    /* grpc_describe */ &decode<grpc::DescribeArgs>,
    /* oauth_clear_token */ &with_body<oauth::ClearTokenArgs, &bodies::oauth_clear_token>,
    /* oauth_get_token */ &with_body<oauth::GetTokenArgs, &bodies::oauth_get_token>,
    /* send */ &with_body<send::SendArgs, &bodies::send_request>,
    /* session_close */ &decode<session::IdArgs>,
    /* session_close_all */ &not_built_no_args,
    /* session_end_stream */ &decode<session::IdArgs>,
    /* session_open */ &decode<session::OpenArgs>,
    /* session_send */ &decode<session::SendMessageArgs>,
    /* session_subscribe */ &decode<session::SubscribeArgs>,
    /* session_unsubscribe */ &decode<session::UnsubscribeArgs>,
    /* snippet */ &decode<snippet::SnippetArgs>,
    /* snippet_languages */ &decode<snippet::LanguagesArgs>,
    /* soap_describe */ &decode<soap::DescribeArgs>,
    /* soap_sample_envelope */ &decode<soap::SampleArgs>,
    /* body_read */ &with_body<body::ReadArgs, &bodies::body_read>,
    /* body_save */ &with_body<body::SaveArgs, &bodies::body_save>,
    /* body_search */ &with_body<body::SearchArgs, &bodies::body_search>,
    /* data_location */ &no_args<&data_location>,
    /* data_reveal */ &not_built_no_args,
    /* downloads_open */ &not_built_no_args,
    /* file_reveal */ &with_body<files::RevealArgs, &bodies::file_reveal>,
    /* file_save */ &with_body<files::SaveArgs, &bodies::file_save>,
    /* history_clear */ &task_no_args<&bodies::history_clear>,
    /* history_get */ &with_body<history::IdArgs, &bodies::history_get>,
    /* history_list */ &with_body<history::ListArgs, &bodies::history_list>,
    /* history_result */ &with_body<history::IdArgs, &bodies::history_result>,
    /* api_document_check */ &decode<api_documents::CheckArgs>,
    /* collection_create */ &with_body<collections::CreateArgs, &bodies::collection_create>,
    /* collection_delete */ &with_body<collections::IdArgs, &bodies::collection_delete>,
    /* collection_export */ &with_body<export_::ExportArgs, &bodies::collection_export>,
    /* collection_get */ &with_body<collections::IdArgs, &bodies::collection_get>,
    /* collection_rename */ &with_body<collections::RenameArgs, &bodies::collection_rename>,
    /* collection_update */ &with_body<collections::UpdateArgs, &bodies::collection_update>,
    /* collections_list */ &task_no_args<&bodies::collections_list>,
    /* example_delete */ &with_body<collections::ExampleArgs, &bodies::example_delete>,
    /* example_save */ &with_body<collections::ExampleSaveArgs, &bodies::example_save>,
    /* import_commit */ &decode<import::ImportArgs>,
    /* import_environment */ &decode<import::EnvironmentArgs>,
    /* import_preview */ &decode<import::ImportArgs>,
    /* node_create */ &with_body<collections::NodeCreateArgs, &bodies::node_create>,
    /* node_delete */ &with_body<collections::NodeArgs, &bodies::node_delete>,
    /* node_duplicate */ &with_body<collections::NodeArgs, &bodies::node_duplicate>,
    /* node_move */ &with_body<collections::NodeMoveArgs, &bodies::node_move>,
    /* node_update */ &with_body<collections::NodeUpdateArgs, &bodies::node_update>,
    /* onboarding_get */ &task_no_args<&bodies::onboarding_get>,
    /* onboarding_set */ &with_body<samples::OnboardingPatch, &bodies::onboarding_set>,
    /* sample_workspace_create */ &not_built_no_args,
    /* search */ &with_body<search::Args, &bodies::search>,
    /* certificate_add */ &with_body<certificates::AddArgs, &bodies::certificate_add>,
    /* certificate_delete */ &with_body<certificates::IdArgs, &bodies::certificate_delete>,
    /* certificate_import */ &with_body<certificates::ImportArgs, &bodies::certificate_import>,
    /* certificates_list */ &task_no_args<&bodies::certificates_list>,
    /* cookies_clear */ &task_no_args<&bodies::cookies_clear>,
    /* cookies_delete */ &with_body<cookies::KeyArgs, &bodies::cookies_delete>,
    /* cookies_list */ &task_no_args<&bodies::cookies_list>,
    /* environment_active */ &task_no_args<&bodies::environment_active>,
    /* environment_create */ &with_body<environments::CreateArgs, &bodies::environment_create>,
    /* environment_delete */ &with_body<environments::IdArgs, &bodies::environment_delete>,
    /* environment_duplicate */ &with_body<environments::IdArgs, &bodies::environment_duplicate>,
    /* environment_export */ &with_body<environments::ExportArgs, &bodies::environment_export>,
    /* environment_get */ &with_body<environments::IdArgs, &bodies::environment_get>,
    /* environment_globals */ &task_no_args<&bodies::environment_globals>,
    /* environment_reveal */ &with_body<environments::RevealArgs, &bodies::environment_reveal>,
    /* environment_set_active */ &with_body<environments::SetActiveArgs, &bodies::environment_set_active>,
    /* environment_skip_send */ &with_body<environments::SkipArgs, &bodies::environment_skip_send>,
    /* environment_skips */ &task_no_args<&bodies::environment_skips>,
    /* environment_update */ &with_body<environments::UpdateArgs, &bodies::environment_update>,
    /* environments_list */ &task_no_args<&bodies::environments_list>,
    /* flow_cancel */ &decode<flows::IdArgs>,
    /* flow_create */ &decode<flows::CreateArgs>,
    /* flow_delete */ &decode<flows::IdArgs>,
    /* flow_export */ &decode<flows::ExportArgs>,
    /* flow_get */ &decode<flows::IdArgs>,
    /* flow_result_get */ &decode<flows::ResultArgs>,
    /* flow_run */ &decode<flows::RunArgs>,
    /* flow_run_get */ &decode<flows::IdArgs>,
    /* flow_runs_list */ &decode<flows::RunsListArgs>,
    /* flow_update */ &decode<flows::UpdateArgs>,
    /* flows_list */ &not_built_no_args,
    /* mock_delete */ &decode<mocks::IdArgs>,
    /* mock_get */ &decode<mocks::IdArgs>,
    /* mock_start */ &decode<mocks::StartArgs>,
    /* mock_stop */ &decode<mocks::IdArgs>,
    /* mocks_list */ &not_built_no_args,
    /* perf_cancel */ &decode<perf::IdArgs>,
    /* perf_export */ &decode<perf::ExportArgs>,
    /* perf_get */ &decode<perf::IdArgs>,
    /* perf_start */ &decode<perf::StartArgs>,
    /* perfs_list */ &not_built_no_args,
    /* run_cancel */ &decode<runs::IdArgs>,
    /* run_export */ &decode<runs::ExportArgs>,
    /* run_get */ &decode<runs::IdArgs>,
    /* run_result_get */ &decode<runs::ResultArgs>,
    /* run_start */ &decode<runs::StartArgs>,
    /* runs_list */ &decode<runs::ListArgs>,
    /* git_branch_create */ &decode<git::BranchArgs>,
    /* git_branches */ &decode<git::Args>,
    /* git_commit */ &decode<git::CommitArgs>,
    /* git_conflict_get */ &decode<git::ConflictArgs>,
    /* git_conflict_resolve */ &decode<git::ResolveArgs>,
    /* git_link */ &decode<git::LinkArgs>,
    /* git_pull */ &decode<git::Args>,
    /* git_push */ &decode<git::Args>,
    /* git_status */ &decode<git::Args>,
    /* git_switch */ &decode<git::BranchArgs>,
    /* git_unlink */ &decode<git::Args>,
    /* account_device_rename */ &decode<account::RenameArgs>,
    /* account_device_revoke */ &decode<account::DeviceArgs>,
    /* account_devices */ &not_built_no_args,
    /* account_get */ &not_built_no_args,
    /* account_sign_in */ &decode<account::SignInArgs>,
    /* account_sign_in_cancel */ &not_built_no_args,
    /* account_sign_in_finish */ &not_built_no_args,
    /* account_sign_out */ &not_built_no_args,
    /* agent_get */ &not_built_no_args,
    /* agent_pair */ &not_built_no_args,
    /* agent_revoke */ &decode<agent::AgentRevokeArgs>,
    /* agent_set */ &decode<agent::AgentSetArgs>,
    /* legal_open */ &decode<legal::OpenArgs>,
    /* organisation_create */ &decode<workspaces::OrganisationCreateArgs>,
    /* service_status */ &not_built_no_args,
    /* service_status_open */ &not_built_no_args,
    /* sharing_get */ &decode<sharing::GetArgs>,
    /* sharing_set */ &decode<sharing::SetArgs>,
    /* sync_conflict_get */ &decode<sync::ConflictArgs>,
    /* sync_conflict_resolve */ &decode<sync::ResolveArgs>,
    /* sync_conflicts */ &not_built_no_args,
    /* sync_refused_clear */ &decode<sync::ClearArgs>,
    /* sync_status */ &not_built_no_args,
    /* workspace_create */ &decode<workspaces::CreateArgs>,
    /* workspace_export */ &not_built_no_args,
    /* workspace_move */ &decode<workspaces::MoveArgs>,
    /* workspace_organisations */ &not_built_no_args,
    /* workspace_switch */ &decode<workspaces::SwitchArgs>,
    /* workspaces_list */ &not_built_no_args,
    /* device_approve */ &decode<devices::ApproveArgs>,
    /* device_enrol */ &not_built_no_args,
    /* device_pending */ &not_built_no_args,
    /* device_recovery_create */ &not_built_no_args,
    /* device_recovery_use */ &decode<devices::RecoveryArgs>,
    /* device_rotate */ &not_built_no_args,
    /* device_status */ &not_built_no_args,
    /* secret_connection_delete */ &decode<secret_connections::IdArgs>,
    /* secret_connection_save */ &decode<secret_connections::SaveArgs>,
    /* secret_connection_test */ &decode<secret_connections::IdArgs>,
    /* secret_connections_list */ &not_built_no_args,
    /* secrets_change */ &decode<secret_file::ChangeArgs>,
    /* secrets_forget */ &decode<secret_file::UnlockArgs>,
    /* secrets_status */ &no_args<&secrets_status>,
    /* secrets_unlock */ &decode<secret_file::UnlockArgs>,
    /* app_info */ &no_args<&app_info_body>,
    /* backup_create */ &decode<backup::CreateArgs>,
    /* backup_restore */ &decode<backup::RestoreArgs>,
    /* backups_list */ &not_built_no_args,
    /* backups_restore */ &decode<backup::RestoreFileArgs>,
    /* policy_get */ &no_args<&policy_get>,
    /* report_crash */ &decode<reporting::CrashArgs>,
    /* report_delete */ &decode<reporting::IdArgs>,
    /* report_offer */ &not_built_no_args,
    /* report_send */ &decode<reporting::IdArgs>,
    /* reporting_get */ &not_built_no_args,
    /* reporting_set */ &decode<settings::ReportingPatch>,
    /* reports_clear */ &not_built_no_args,
    /* settings_get */ &not_built_no_args,
    /* settings_set */ &decode<settings::SettingsPatch>,
    /* startup_error */ &no_args<&null_body>,
    /* support_diagnostics */ &not_built_no_args,
    /* support_send */ &decode<support::SendArgs>,
    /* system_proxy */ &not_built_no_args,
    /* update_check */ &not_built_no_args,
    /* update_checks_set */ &decode<update::ChecksArgs>,
    /* update_get */ &not_built_no_args,
    /* update_install */ &decode<update::InstallArgs>,
    /* update_set */ &decode<update::ChannelArgs>,
    /* usage_screen */ &decode_usage_screen,
    /* webview_get */ &not_built_no_args,
    /* webview_set */ &decode<webview::SetArgs>,
};

}  // namespace

const std::array<Decoder, kCommandCount>& decoders() { return kDecoders; }

}  // namespace api_app::commands::table
