// Argument decoding of every command, through the dispatcher: what fits reaches its body (which
// in this build answers that it is not available), what does not fit is answered with the
// decoder's text inside "The arguments for {} are not valid: {}.".

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/args.hpp"
#include "api_app/commands/table.hpp"
#include "api_core/json/document.hpp"
#include "command_fixture.hpp"

namespace QUENLADE_FILE_ID {

using command_test::closed_app;
namespace cmd = api_app::commands;

constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kFits = "fits";

std::string with_ids(std::string_view text) {
  std::string out(text);
  for (std::size_t at = out.find("ID"); at != std::string::npos; at = out.find("ID", at)) {
    out.replace(at, 2, kId);
  }
  return out;
}

// "fits" when the arguments reached the body, else the decoder's description.
std::string decoded(std::string_view name, std::string_view args_text) {
  const api_app::App app = closed_app();
  auto args = nlohmann::json::parse(with_ids(args_text));
  auto pending = api_app::commands::table::dispatch(app, name, std::move(args));
  if (!pending) return "refused: " + pending.error().message();
  const auto* outcome = pending->outcome();
  if (outcome == nullptr) return std::string(kFits);
  if (outcome->has_value()) return "answered";
  const std::string& message = outcome->error().message();
  const std::string prefix = fmt::format("The arguments for {} are not valid: ", name);
  EXPECT_TRUE(message.starts_with(prefix) && message.ends_with(".")) << message;
  EXPECT_EQ(outcome->error().kind(), api_app::error::CommandErrorKind::invalid);
  return message.substr(prefix.size(), message.size() - prefix.size() - 1);
}

struct Case {
  std::string_view command;
  std::string_view args;
  std::string_view expected;  // "fits", or the description; "UUID parsing failed: ..." by prefix
};

const Case kCases[] = {
    // Both forms; lengths.
    {"body_read", R"({"id":"ID","offset":0,"length":100,"align":"tail"})", kFits},
    {"body_read", R"(["ID",0,100,"tail"])", kFits},
    {"body_read", R"(["ID",0,100])", "invalid length 3, expected struct ReadArgs with 4 elements"},
    {"body_read", R"(["ID",0,100,"tail",1])", "invalid length 5, expected fewer elements in array"},
    {"body_read", R"({"offset":0,"length":100,"align":"tail"})", "missing field `id`"},
    {"body_read", R"({"id":"ID","offset":-1,"length":1,"align":"tail"})",
     "invalid value: integer `-1`, expected u64"},
    {"body_read", R"({"id":"ID","offset":0,"length":2.5,"align":"tail"})",
     "invalid type: floating point `2.5`, expected u64"},
    {"body_read", R"({"id":"ID","offset":0,"length":1,"align":"before"})",
     "unknown variant `before`, expected one of `after`, `containing`, `tail`"},
    {"environment_update", R"(["ID","n",null])",
     "invalid length 5, expected struct UpdateArgs with 7 elements"},
    {"environment_update", R"(["ID","n",null,null,null,[]])", kFits},
    {"environment_update", R"({"id":"ID","name":"n","revision":1.5,"variables":[]})",
     "invalid type: floating point `1.5`, expected i64"},
    {"environment_update", R"({"id":"ID","name":"n","revision":18446744073709551615,"variables":[]})",
     "invalid value: integer `18446744073709551615`, expected i64"},
    {"environment_update", R"({"id":"ID","name":"n","variables":null})",
     "invalid type: null, expected a sequence"},
    {"environment_update", R"({"id":"ID","name":"n","variables":[{"name":"a","enabled":true}]})",
     "missing field `secret`"},
    {"environment_set_active", "{}", kFits},
    {"environment_set_active", R"({"id":null})", kFits},
    {"environment_set_active", "[]", "invalid length 0, expected struct SetActiveArgs with 1 element"},
    {"environment_set_active", "[null]", kFits},
    {"environment_create", R"({"name":"n","colour":"Blue"})",
     "unknown variant `Blue`, expected one of `grey`, `blue`, `green`, `yellow`, `orange`, `red`, "
     "`purple`, `pink`"},
    {"environment_create", R"(["n"])", kFits},
    {"environment_create", R"({"colour":"red"})", "missing field `name`"},
    // Unknown members and the records that skip them.
    {"collection_get", R"({"id":"ID","extra":1})", "unknown field `extra`, expected `id`"},
    {"collection_get", R"({"Id":"ID"})", "unknown field `Id`, expected `id`"},
    {"collection_get", R"({"id":"x"})", "UUID parsing failed: "},
    {"collection_get", "{}", "missing field `id`"},
    {"collection_delete", "{}", "missing field `id`"},
    {"collection_export", R"({"id":"ID","format":"quenlade","extra":1})",
     "unknown field `extra`, expected one of `id`, `folder_id`, `format`"},
    {"collection_export", R"(["ID"])", "invalid length 2, expected struct ExportArgs with 3 elements"},
    {"collection_export", R"({"id":"ID","format":{"quenlade":null}})", kFits},
    {"collection_export", R"({"id":"ID","format":"Postman"})",
     "unknown variant `Postman`, expected one of `postman`, `quenlade`, `openapi`"},
    {"update_install", R"({"version":"1.2.3","extra":true})", kFits},
    {"update_set", R"({"channel":"beta","extra":true})", kFits},
    {"update_set", R"({"channel":{"stable":null}})", kFits},
    {"update_checks_set", R"({"automatic":false,"extra":true})", kFits},
    {"update_checks_set", R"({"automatic":"true"})",
     "invalid type: string \"true\", expected a boolean"},
    {"webview_set", R"({"enabled":true,"extra":true})", kFits},
    {"report_crash", R"({"name":"e","stack":"s","component_stack":"c","extra":1})", kFits},
    {"report_crash", R"({"component_stack":"c"})", "missing field `name`"},
    {"report_crash", R"({"name":"e","stack":"s","component_stack":null})",
     "invalid type: null, expected a string"},
    {"report_send", R"({"id":"ID","extra":1})", kFits},
    {"report_delete", R"({"Id":"ID"})", "missing field `id`"},
    {"usage_screen", R"({"screen":"flow","extra":1})", kFits},
    {"usage_screen", R"({"screen":"home"})",
     "unknown variant `home`, expected one of `request`, `environment`, `container`, `settings`, "
     "`run`, `perf`, `mock`, `flow`"},
    {"reporting_set", R"({"usage":false,"extra":1})",
     "unknown field `extra`, expected `crashes` or `usage`"},
    {"reporting_set", R"([false])", "invalid length 1, expected struct ReportingPatch with 2 elements"},
    // Whole values of another kind.
    {"collection_get", "null", "invalid type: null, expected struct IdArgs"},
    {"collection_get", "5", "invalid type: integer `5`, expected struct IdArgs"},
    {"workspace_move", "null", "invalid type: null, expected internally tagged enum MoveArgs"},
    // Choices.
    {"sync_conflict_get", R"({"kind":"Collection","id":"ID"})",
     "unknown variant `Collection`, expected `collection` or `environment`"},
    {"sync_refused_clear", R"({"kind":{"environment":null},"id":"ID"})", kFits},
    {"sync_refused_clear", R"({"kind":{"environment":1},"id":"ID"})",
     "invalid type: integer `1`, expected unit"},
    {"sync_refused_clear", R"({"kind":"environment"})", "missing field `id`"},
    {"legal_open", R"({"document":{"terms":null,"privacy":null}})",
     "invalid value: map, expected map with a single key"},
    {"sync_conflict_resolve", R"({"kind":"collection","id":"ID","revision":-1,"choice":"mine"})",
     "invalid value: integer `-1`, expected u64"},
    {"sync_conflict_resolve", R"({"kind":"collection","id":"ID","revision":1,"choice":"merged"})",
     "unknown variant `merged`, expected one of `mine`, `theirs`, `both`"},
    {"agent_set", R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
    {"workspace_create", R"({"organisation":"ID","name":""})", kFits},
    // MoveArgs in both variants.
    {"workspace_move", R"({"into":"existing","workspace":"ID"})", kFits},
    {"workspace_move", R"({"workspace":"ID","into":"existing","name":"x"})",
     "unknown field `name`, expected `workspace`"},
    {"workspace_move", R"(["new","ID","Team"])", kFits},
    {"workspace_move", R"(["new","ID","Team",4])",
     "invalid length 3, expected 2 elements in sequence"},
    {"workspace_move", R"(["new","ID"])",
     "invalid length 1, expected struct variant MoveArgs::New with 2 elements"},
    {"workspace_move", R"({"workspace":"ID"})", "missing field `into`"},
    {"workspace_move", R"({"into":"old"})", "unknown variant `old`, expected `existing` or `new`"},
    // Integers: i64 limits, 1.0.
    {"node_delete", R"({"collection_id":"ID","revision":9223372036854775808,"node_id":"ID"})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"node_delete", R"({"collection_id":"ID","revision":1.0,"node_id":"ID"})",
     "invalid type: floating point `1.0`, expected i64"},
    {"node_delete", R"({"collection_id":"ID","revision":-1,"node_id":"ID"})", kFits},
    {"collection_rename", R"({"id":"ID","revision":"3","name":"n"})",
     "invalid type: string \"3\", expected i64"},
    {"node_move", R"({"collection_id":"ID","revision":1,"node_id":"ID","index":-1})",
     "invalid value: integer `-1`, expected usize"},
    {"node_move", R"({"collection_id":"ID","revision":1,"node_id":"ID","index":2.0})",
     "invalid type: floating point `2.0`, expected usize"},
    {"node_move", R"(["ID",1,"ID",null,0])", kFits},
    {"node_create", R"({"collection_id":"ID","revision":1,"kind":"request","name":"r","protocol":null})",
     kFits},
    {"node_create", R"({"collection_id":"ID","revision":1,"kind":"request","name":"r","protocol":"websocket"})",
     "unknown variant `websocket`, expected one of `graphql`, `web-socket`, `sse`, `grpc`, `mqtt`, "
     "`tcp`, `udp`, `soap`"},
    {"history_list", R"({"limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {"history_list", R"({"limit":4294967295,"before":null})", kFits},
    {"history_list", "[]", "invalid length 0, expected struct ListArgs with 2 elements"},
    {"session_send", R"({"session_id":"ID","body":"b","encoding":"text","qos":256})",
     "invalid value: integer `256`, expected u8"},
    {"session_send", R"(["ID","b",{"hex":null}])", kFits},
    {"session_send", R"(["ID","b"])", "invalid length 2, expected struct SendMessageArgs with 6 elements"},
    {"flow_result_get", R"({"run_id":"ID","position":1.5})",
     "invalid type: floating point `1.5`, expected usize"},
    // The four UUID forms.
    {"collection_get", R"({"id":"67E5504410B1426F9247BB680E5FE0C8"})", kFits},
    {"collection_get", R"({"id":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"})", kFits},
    {"collection_get", R"({"id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})", kFits},
    {"collection_get", R"({"id":5})", "invalid type: integer `5`, expected a formatted UUID string"},
    // Shared parsers name their caller.
    {"run_get", "{}", "missing field `id`"},
    {"secret_connection_delete", "{}", "missing field `id`"},
    {"git_pull", "{}", "missing field `collection`"},
    {"session_close", R"({"id":"ID"})", "unknown field `id`, expected `session_id`"},
    {"import_preview", R"(["quenlade","text"])", kFits},
    {"import_preview", R"({"kind":"yaml","text":"t"})",
     "unknown variant `yaml`, expected one of `quenlade`, `postman`, `openapi`, `curl`, `har`, "
     "`insomnia`, `postman_environment`, `bruno`, `http`"},
    {"import_commit", R"({"kind":"har","text":"t","into":{"collection_id":"ID"}})",
     "missing field `revision`"},
    // failOn is camel case.
    {"api_document_check", R"({"failOn":"breaking"})", kFits},
    {"api_document_check", R"({"fail_on":"breaking"})",
     "unknown field `fail_on`, expected one of `document`, `before`, `head`, `rules`, `failOn`"},
    // Required members where other Parts say otherwise.
    {"file_save", R"({"file_name":"a.txt","content":"x"})", "missing field `base64`"},
    {"snippet", R"({"request":{"name":"r","method":"GET","url":"https://example.com/"},"language":"curl"})",
     "missing field `inline`"},
    {"graphql_schema", R"({"request":{"name":"r","method":"GET","url":"https://example.com/"}})",
     "missing field `refresh`"},
    // Other records of the Parts.
    {"run_start", R"({"collection_id":"ID","iterations":1,"delay_ms":0,"bail":false})", kFits},
    {"run_start", R"({"collection_id":"ID","iterations":1,"delay_ms":0,"bail":null})",
     "invalid type: null, expected a boolean"},
    {"run_start", R"(["ID",null,null,1,null,null,0,false,false])",
     "invalid length 10, expected struct StartArgs with 11 elements"},
    {"perf_start",
     R"({"collection_id":"ID","virtual_users":1,"ramp_up_ms":0,"duration_ms":1,"thresholds":[{"metric":"p95","value":1,"x":1}],"request_thresholds":[{"request_id":"ID","metric":"max","value":2,"y":2}]})",
     kFits},
    {"perf_start", R"({"collection_id":"ID","virtual_users":1,"ramp_up_ms":0,"duration_ms":1,"thresholds":[{"metric":"p75","value":1}]})",
     "unknown variant `p75`, expected one of `p50`, `p90`, `p95`, `p99`, `max`, `mean`, "
     "`error_rate`, `requests_per_second`"},
    {"perf_start", R"({"collection_id":"ID","virtual_users":1.5,"ramp_up_ms":0,"duration_ms":1,"thresholds":[]})",
     "invalid type: floating point `1.5`, expected usize"},
    {"sharing_set", R"({"organisation":"ID","kind":"collection","id":"ID","sharee":{"kind":"group","id":"ID","x":1}})",
     kFits},
    {"sharing_set", R"(["ID","collection","ID",{"kind":"user","id":"ID"}])",
     "unknown variant `user`, expected one of `account`, `group`, `workspace`"},
    {"settings_set", R"({"history":{"days":30,"weeks":2}})", kFits},
    {"settings_set", R"({"layout":{"width":2}})",
     "unknown field `width`, expected one of `response_placement`, `sidebar_width`, `split_ratio`"},
    {"settings_set", R"({"shortcuts":{"send":1}})", "invalid type: integer `1`, expected a string"},
    {"settings_set", R"({"shortcuts":[]})", "invalid type: sequence, expected a map"},
    {"settings_set", "[null,null,null,null,null]",
     "invalid length 5, expected struct SettingsPatch with 6 elements"},
    {"session_subscribe", R"({"session_id":"ID","subscriptions":["a/#",{"filter":"b","qos":1,"x":2}]})",
     kFits},
    {"session_subscribe", R"({"session_id":"ID","subscriptions":[5]})",
     "data did not match any variant of untagged enum Saved"},
    {"git_link", R"(["ID","/repo"])", "invalid length 2, expected struct LinkArgs with 4 elements"},
    {"git_link", R"(["ID","/repo",null,null])", kFits},
    // Records holding a flow or a mock's source and settings.
    {"flow_update", R"({"flow":{"name":"f","steps":[{"step":"delay","duration_ms":5}]}})", kFits},
    {"flow_update", R"([{"name":"f","steps":[]}])", kFits},
    {"flow_update", R"({"flow":{"name":"f","steps":[]},"id":"ID"})",
     "unknown field `id`, expected `flow`"},
    {"flow_update", "{}", "missing field `flow`"},
    {"flow_update", R"({"flow":{"name":"f"}})", "missing field `steps`"},
    {"flow_update", R"({"flow":{"name":"f","steps":[{"step":"sleep"}]}})",
     "unknown variant `sleep`, expected one of `request`, `if`, `for-each`, `set-variable`, "
     "`delay`"},
    {"mock_start", R"({"settings":{"port":8080,"latency_ms":0,"strict":false,"scenario":[]}})",
     kFits},
    {"mock_start",
     R"({"id":null,"source":{"kind":"openapi","text":"t"},"settings":[8080,0,{"kind":{"type":"status","status":503},"every":10},false,[]]})",
     kFits},
    {"mock_start", R"({"source":{"kind":"collection","collection_id":"ID"}})",
     "missing field `settings`"},
    {"mock_start", R"({"settings":{"port":70000,"latency_ms":0,"strict":false,"scenario":[]}})",
     "invalid value: integer `70000`, expected u16"},
    {"mock_start", R"({"source":{"kind":"har"},"settings":{"port":1,"latency_ms":0,"strict":false,"scenario":[]}})",
     "unknown variant `har`, expected `collection` or `openapi`"},
};

TEST(CommandArguments, DecodeOrAnswerTheDecodersText) {
  for (const Case& c : kCases) {
    const std::string got = decoded(c.command, c.args);
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.command << " " << c.args << "\n  got: " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.command << " " << c.args;
    }
  }
}

TEST(CommandArguments, CommandsWithoutArgumentsReadNothing) {
  const auto& table = api_app::commands::table::commands();
  const std::string_view no_arguments[] = {
       "account_devices",
       "account_sign_out",
       "service_status_open",
       "sync_conflicts",
       "workspace_export",
       "workspace_organisations",
       "workspaces_list",
       "account_get",
       "account_sign_in_cancel",
       "account_sign_in_finish",
       "data_location",
       "mocks_list",
       "policy_get",
       "reporting_get",
       "secrets_status",
       "service_status",
       "settings_get",
       "startup_error",
       "support_diagnostics",
       "sync_status",
       "update_get",
       "collections_list",
       "cookies_clear",
       "cookies_list",
       "environment_active",
       "environment_globals",
       "environment_skips",
       "environments_list",
       "onboarding_get",
       "history_clear",
       "flows_list",
       "perfs_list",
       "session_close_all",
       "device_enrol",
       "device_pending",
       "device_recovery_create",
       "device_rotate",
       "device_status",
       "secret_connections_list",
       "backups_list",
       "data_reveal",
       "downloads_open",
       "report_offer",
       "reports_clear",
       "system_proxy",
       "update_check",
       "webview_get",
       "agent_get",
       "agent_pair",
       "app_info",
       "certificates_list",
       "sample_workspace_create"};
  ASSERT_EQ(std::size(no_arguments), 52u);
  for (std::string_view name : no_arguments) {
    ASSERT_TRUE(api_app::commands::table::find(name)) << name;
    for (std::string_view args : {"null", "5", "[]", R"({"x":1})"}) {
      const std::string got = decoded(name, args);
      EXPECT_TRUE(got == kFits || got == "answered") << name << " " << args << ": " << got;
    }
  }
  (void)table;
}

TEST(CommandArguments, ArrayAndObjectFormsGiveTheSameRecord) {
  using api_core::json::from_value;
  auto object = from_value<cmd::body::ReadArgs>(
      nlohmann::json::parse(with_ids(R"({"id":"ID","offset":0,"length":100,"align":"tail"})")));
  auto array = from_value<cmd::body::ReadArgs>(nlohmann::json::parse(with_ids(R"(["ID",0,100,"tail"])")));
  ASSERT_TRUE(object && array);
  EXPECT_EQ(api_core::json::to_value(*object).value(), api_core::json::to_value(*array).value());
  EXPECT_EQ(array->align, cmd::body::Align::tail);
  EXPECT_EQ(array->length, 100u);

  auto upper = from_value<cmd::collections::IdArgs>(
      nlohmann::json::parse(R"({"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}"})"));
  auto lower = from_value<cmd::collections::IdArgs>(nlohmann::json::parse(with_ids(R"({"id":"ID"})")));
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(upper->id, lower->id);

  auto run = from_value<cmd::runs::StartArgs>(
      nlohmann::json::parse(with_ids(R"({"collection_id":"ID","iterations":1,"delay_ms":0,"bail":false})")));
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->keep_values);
  EXPECT_TRUE(run->save_responses);
  EXPECT_FALSE(run->request_ids);

  auto history = from_value<cmd::settings::SettingsPatch>(nlohmann::json::parse(R"({"history":[]})"));
  ASSERT_TRUE(history && history->history);
  EXPECT_EQ(history->history->entries, 5000u);
  EXPECT_EQ(history->history->days, 90u);

  auto moved = from_value<cmd::workspaces::MoveArgs>(nlohmann::json::parse(with_ids(R"(["new","ID","Team"])")));
  ASSERT_TRUE(moved);
  ASSERT_TRUE(std::holds_alternative<cmd::workspaces::MoveNew>(*moved));
  EXPECT_EQ(std::get<cmd::workspaces::MoveNew>(*moved).name, "Team");

  auto described = from_value<cmd::grpc::DescribeArgs>(nlohmann::json::parse(
      R"({"request":{"name":"r","method":"GET","url":"https://example.com/"},"protocol":{"protocol":"grpc","service":"s","method":"m"}})"));
  ASSERT_TRUE(described) << described.error().message();
  {
    EXPECT_TRUE(std::holds_alternative<api_core::model::auth::Inherit>(described->auth));
    EXPECT_FALSE(described->refresh);
  }
}

TEST(CommandArguments, FailureTextsNeverShowSecrets) {
  struct SecretCase {
    std::string_view command;
    std::string_view args;
  };
  const SecretCase cases[] = {
      {"secrets_unlock", R"({"passphrase":["hunter2-secret"]})"},
      {"secrets_unlock", R"("hunter2-secret")"},
      {"secrets_change", R"({"current":"hunter2-secret","next":5})"},
      {"certificate_add", R"({"kind":"ca","name":"n","host":"h","certificate":"c","key":["hunter2-secret"]})"},
      {"certificate_import", R"(["n","h",["hunter2-secret"],"p"])"},
      {"git_link", R"({"collection":"ID","folder":"/f","token":{"t":"hunter2-secret"}})"},
      {"secret_connection_save",
       R"({"name":"n","settings":{"provider":"vault"},"credentials":{"kind":"token","token":"hunter2-secret","x":"hunter2-secret"}})"},
  };
  for (const SecretCase& c : cases) {
    const std::string got = decoded(c.command, c.args);
    EXPECT_NE(got, kFits) << c.command;
    EXPECT_EQ(got.find("hunter2"), std::string::npos) << c.command << ": " << got;
  }
  EXPECT_EQ(decoded("secrets_unlock", R"({"passphrase":5})"),
            "invalid type: integer `[redacted]`, expected a string");
}

}  // namespace

namespace QUENLADE_FILE_ID {

TEST(CommandArguments, RedactionLeavesTheRestOfTheSentence) {
  EXPECT_EQ(decoded("secrets_unlock", R"("a")"),
            "invalid type: string [redacted], expected struct UnlockArgs");
  EXPECT_EQ(decoded("secrets_change", R"({"current":"a","next":5})"),
            "invalid type: integer `[redacted]`, expected a string");
  EXPECT_EQ(decoded("git_link", R"({"collection":"ID","folder":"/f","token":true})"),
            "invalid type: boolean `[redacted]`, expected a string");
}

}  // namespace
