/*
 * Checks what api_app::command decides before a command's own work starts: whether the name is
 * known, whether startup failed, whether policy forbids the command and whether the caller may use
 * it. refusal asks for the pending command and looks at the error alone, while call yields a
 * command's outcome. The order of the checks matters, so several tests pass null or malformed
 * arguments to show that a refusal comes ahead of any complaint about them. Later tests cover the
 * usage counts the entry feeds and the JSON form of the resulting errors.
 */
#include <limits>

#include "api_app/commands/table.hpp"
#include "api_app/error.hpp"
#include "api_app/policy.hpp"
#include "api_app/reporting/usage.hpp"
#include "api_app/store/error.hpp"
#include "api_core/error.hpp"
#include "command_fixture.hpp"

namespace QUENLADE_FILE_ID {

using api_app::App;
using api_app::Caller;
using api_app::error::CommandError;
using api_app::error::CommandErrorKind;
using command_test::call;
using command_test::closed_app;

// Both flags are passed explicitly, so each test can open one gate while closing the other and see
// which of them refuses.
App app_with_policy(bool export_allowed, bool local_workspaces) {
  App app = closed_app();
  auto policy = std::make_shared<api_app::policy::Policy>();
  policy->export_allowed = export_allowed;
  policy->local_workspaces = local_workspaces;
  app.policy = policy;
  return app;
}

// The refusal the entry gives at once, or none when it handed the command on.
std::optional<CommandError> refusal(const App& app, std::string_view name,
                                    nlohmann::json args = nlohmann::json::object()) {
  // The pending command is dropped here without being run, so a result of none means that the
  // entry let the name through, not that the command would succeed.
  auto pending = api_app::command(app, name, std::move(args));
  if (pending) return std::nullopt;
  return pending.error();
}

TEST(CommandTable, HoldsTheCommandNamesInTheirFixedOrder) {
  const auto& table = api_app::commands::table::commands();
  // The size and the spot checks at 0, 5, 17, 29 and the end pin the order; inserting or moving a
  // command shifts an index and fails here.
  ASSERT_EQ(table.size(), 182u);
  EXPECT_EQ(table.front().name, "cancel");
  EXPECT_EQ(table[5].name, "send");
  EXPECT_EQ(table[17].name, "body_read");
  EXPECT_EQ(table[29].name, "api_document_check");
  EXPECT_EQ(table.back().name, "webview_set");
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_GE(table[i].name.size(), 4u) << table[i].name;
    EXPECT_LE(table[i].name.size(), 24u) << table[i].name;
    // Finding each name at its own index also rules out duplicates, since one name cannot resolve
    // to two positions.
    EXPECT_EQ(api_app::commands::table::find(table[i].name), i) << table[i].name;
  }
}

TEST(CommandEntry, RefusesNamesOutsideTheTableExactly) {
  const App app = closed_app();
  // Matching is exact: a different case, a trailing space or newline, a prefix of a real name and
  // the empty string are all unknown. The name is echoed as given, so the empty one yields
  // "Unknown command: .".
  for (std::string_view name : {"Send", "send ", "", "sen", "send\n"}) {
    auto e = refusal(app, name);
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(e->kind(), CommandErrorKind::invalid);
    EXPECT_EQ(e->message(), fmt::format("Unknown command: {}.", name));
  }
}

TEST(CommandEntry, AnswersOnlyTheStartupFailureWhileTheStoreDidNotOpen) {
  App app = closed_app();
  EXPECT_EQ(call(app, "startup_error").value(), nullptr);
  app.startup_error = "Quenlade couldn't open its database.";
  EXPECT_EQ(call(app, "startup_error").value(), "Quenlade couldn't open its database.");
  // Null arguments are passed on purpose: the answer is still the startup sentence with kind
  // storage, not a complaint about the arguments.
  auto send = call(app, "send", nullptr);
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error(), CommandError(CommandErrorKind::storage,
                                       "Quenlade couldn't open its database."));
  // The name is looked up before the startup failure is considered, so an unknown name keeps its
  // own message.
  EXPECT_EQ(refusal(app, "Send")->message(), "Unknown command: Send.");
}

TEST(CommandEntry, ExportGateRefusesTheFiveExportsEvenWithMalformedArguments) {
  const App app = app_with_policy(false, false);
  const std::string export_text =
      "Couldn't export. Your organisation turned off exporting on this computer. Ask your IT "
      "administrator if you need it.";
  for (std::string_view name :
       {"perf_export", "run_export", "environment_export", "collection_export", "backup_create"}) {
    // A plain string is no argument object, yet the answer is the policy sentence, so the gate
    // acts before arguments are decoded.
    auto e = refusal(app, name, "not arguments");
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(*e, CommandError(CommandErrorKind::denied, export_text));
  }
  EXPECT_FALSE(refusal(app, "flow_export"));
  // Both flags off: the workspace gate speaks for workspace_export.
  auto workspace = refusal(app, "workspace_export");
  ASSERT_TRUE(workspace);
  EXPECT_EQ(workspace->kind(), CommandErrorKind::denied);
  EXPECT_EQ(workspace->message(),
            "Couldn't make a workspace on this computer. Your organisation turned off local "
            "workspaces here, so keep working in the server's workspace.");
}

TEST(CommandEntry, WorkspaceGateRefusesOnlyWorkspaceExport) {
  const App app = app_with_policy(true, false);
  // With exporting allowed and local workspaces off, workspace_export is still refused: it answers
  // to the workspace flag, unlike the five exports above.
  EXPECT_TRUE(refusal(app, "workspace_export"));
  EXPECT_FALSE(refusal(app, "workspace_create"));
  EXPECT_FALSE(refusal(app, "workspace_switch"));
  EXPECT_FALSE(refusal(app, "backup_create"));
}

TEST(CommandEntry, PairedBrowserIsRefusedBeforeDecoding) {
  const App app = closed_app();
  // The null arguments show that the caller is checked first; the same call from the front end
  // succeeds below.
  auto pending = api_app::command(app, "app_info", nullptr, Caller::paired_browser);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().kind(), CommandErrorKind::denied);
  EXPECT_TRUE(pending.error().message().starts_with("Couldn't")) << pending.error().message();
  EXPECT_TRUE(call(app, "app_info", nullptr, Caller::front_end));
}

TEST(CommandEntry, CountsCommandsOnlyWhileCountingIsOn) {
  App app = closed_app();
  call(app, "app_info");
  EXPECT_FALSE(app.reporting->snapshot());

  app.reporting->count_usage(true);
  // Three known names add 3. The unknown "Send" and the app_info call made during a startup
  // failure add nothing, which leaves send as the sole entry in the counts.
  for (int i = 0; i < 3; ++i) call(app, "send", nullptr);
  (void)refusal(app, "Send");
  app.startup_error = "broken";
  call(app, "app_info");
  app.startup_error.reset();
  const auto session = app.reporting->snapshot();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->commands, (api_app::reporting::usage::Counts{{"send", 3}}));
  EXPECT_TRUE(session->screens.empty());

  // Off drops the session with its counts; on again starts from nothing under a new id.
  const auto first = app.reporting->session().value().id;
  app.reporting->count_usage(false);
  call(app, "send", nullptr);
  EXPECT_FALSE(app.reporting->snapshot());
  EXPECT_FALSE(app.reporting->session());
  app.reporting->count_usage(true);
  EXPECT_EQ(app.reporting->snapshot(), api_app::reporting::usage::Session{});
  call(app, "send", nullptr);
  EXPECT_NE(app.reporting->session().value().id, first);
}

TEST(CommandEntry, CountSaturatesAtTheLargestUnsigned32BitValue) {
  App app = closed_app();
  app.reporting->count_usage(true);
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // The session is resumed with app_info already at 4294967295, so one more call would wrap to 0
  // if the counter did not stop at its maximum.
  app.reporting->resume_session({{}, {{"app_info", kMax}}});
  call(app, "app_info");
  EXPECT_EQ(app.reporting->snapshot()->commands.at("app_info"), kMax);
}

TEST(CommandError, WritesKindAndMessageInThatOrder) {
  // The names stand in the enum's numeric order, 0 to 6, because the loop casts the index to the
  // kind. Reordering the enum breaks this list.
  const char* names[] = {"not_found", "invalid", "conflict", "denied",
                         "engine",    "storage", "update_required"};
  for (std::uint8_t k = 0; k < 7; ++k) {
    const CommandError e(static_cast<CommandErrorKind>(k), "A \"quoted\" sentence.");
    EXPECT_EQ(e.wire(),
              fmt::format(R"({{"kind":"{}","message":"A \"quoted\" sentence."}})", names[k]));
    // kind_of_name must undo what wire writes, so each name is taken back to its kind.
    EXPECT_EQ(api_app::error::kind_of_name(names[k]), e.kind());
  }
  EXPECT_EQ(api_app::error::unknown_command("x").wire(),
            R"({"kind":"invalid","message":"Unknown command: x."})");
}

TEST(CommandError, TakesTheStoreSentenceAndTheKindOfItsVariant) {
  using api_app::store::StoreError;
  struct Case {
    StoreError error;
    CommandErrorKind kind;
  };
  // A busy store counts as a conflict, like a changed row, while the transaction, backup and file
  // failures share kind storage.
  const Case cases[] = {
      {StoreError::not_found("The collection"), CommandErrorKind::not_found},
      {StoreError::conflict("The collection"), CommandErrorKind::conflict},
      {StoreError::busy(), CommandErrorKind::conflict},
      {StoreError::no_transaction(3), CommandErrorKind::storage},
      {StoreError::automatic_backup("/tmp/b", "disk full"), CommandErrorKind::storage},
      {StoreError::copy_file("/tmp/c", "read-only"), CommandErrorKind::storage},
  };
  for (const Case& c : cases) {
    const CommandError e = CommandError::from_store(c.error);
    EXPECT_EQ(e.kind(), c.kind) << c.error.message();
    EXPECT_EQ(e.message(), c.error.message());
  }
  EXPECT_EQ(CommandError::from_store(StoreError::not_found("The collection")).wire(),
            fmt::format(R"({{"kind":"not_found","message":"{}"}})",
                        StoreError::not_found("The collection").message()));
}

}  // namespace
