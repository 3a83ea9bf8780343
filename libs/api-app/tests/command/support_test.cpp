/*
 * Tests the helpers behind the support commands, from the text of one failure up to a whole
 * request. Redaction is checked as a plain function from message to recorded text, and the list of
 * recent failures is checked for which commands it takes and how many entries it keeps. The
 * diagnostics test then joins the two ends: a command fails, the failure is recorded, and
 * support_diagnostics hands it back with the build's details. The last test runs requests through
 * the check that names one problem or none.
 */
#include <string>
#include <vector>

#include "api_app/commands/support.hpp"
#include "api_app/constants.hpp"
#include "command_fixture.hpp"

namespace QUENLADE_FILE_ID {

using api_app::commands::support::Diagnostics;
using api_app::commands::support::RecentError;
using api_app::commands::support::RecentErrors;
using api_app::commands::support::redact_message;
using api_app::commands::support::SupportRequest;
using api_app::error::CommandError;
using api_app::error::CommandErrorKind;

// Each pair is a message and what may be kept of it. The pairs also pin what has to survive:
// version numbers stay although they hold dots like a host name, and a long run of plain letters
// stays while a mixed run of digits and letters goes. Runs of blanks shrink to one space and the
// ends are trimmed.
TEST(RecentErrorsRedaction, ReplacesWhatMayBePersonalOrSecret) {
  struct Case {
    std::string_view message;
    std::string_view recorded;
  } cases[] = {
      {R"(file "notes for ada.txt" is missing from folder data.old, token: abc def)",
       "file [redacted] is missing from folder [redacted] token: [redacted]"},
      {"Couldn't open `/home/ada/x`: denied", "Couldn't open [redacted]: denied"},
      {"Couldn't send: token: one two", "Couldn't send: token: [redacted]"},
      {"Couldn't send: authorization: one two", "Couldn't send: [redacted]"},
      {"rejected x-request-id: 42 by the server", "rejected x-request-id: [redacted]"},
      {"sent Bearer abc and basic xyz then done", "sent Bearer [redacted] and basic [redacted] then done"},
      {"a \"quote with \\\" inside\" b", "a [redacted] b"},
      {"unclosed `rest of it", "unclosed [redacted]"},
      {"mail ada@example.com or q=1 about it.", "mail [redacted] or [redacted] about it."},
      {"is it? yes", "is [redacted] yes"},
      {"at api.example.com:443 (api.example.com).", "at [redacted]"},
      {"version 1.2 and v1.2.3 stay", "version 1.2 and v1.2.3 stay"},
      {"id 0f8fad5bd9cb469fa16570867728950e and abcdefghijklmnopq", "id [redacted] and abcdefghijklmnopq"},
      {"from 10.0.0.1 at /Users/ada", "from [redacted] at [redacted]"},
      {"  spaced \t out\n", "spaced out"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_message(c.message), c.recorded) << c.message;
  // The long word holds no digit and is not redacted, so this shows the cut alone: 402 characters
  // go in, the first 300 come out, and the trailing word is lost with the rest.
  EXPECT_EQ(redact_message(std::string(400, 'x') + " y"), std::string(300, 'x'));
}

TEST(RecentErrorsRecord, KeepsTheLastTenFailuresOfKnownCommands) {
  RecentErrors errors;
  // A command name that is not known leaves no entry, so free text given as a name cannot reach
  // the diagnostics through this list.
  errors.record("no_such_command", CommandError(CommandErrorKind::invalid, "Unknown command: x."));
  EXPECT_TRUE(errors.entries().empty());
  for (int i = 1; i <= 11; ++i) {
    errors.record("send", CommandError(CommandErrorKind::engine, "failure " + std::to_string(i)));
  }
  // Eleven failures went into a list of ten, so "failure 1" has dropped out. Entries run from
  // oldest to newest: "failure 2" is at the front and "failure 11" at the back.
  const auto kept = errors.entries();
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front(), (RecentError{"send", "engine", "failure 2"}));
  EXPECT_EQ(kept.back(), (RecentError{"send", "engine", "failure 11"}));
}

TEST(SupportDiagnostics, AnswersTheBuildAndTheFailuresOfThisProcess) {
  const api_app::App app = command_test::closed_app();
  const auto failed = command_test::call(app, "collection_get", {{"id", "x"}});
  // The failed call by itself adds nothing to the list. That is why the test records the failure
  // by hand and later finds exactly one entry.
  ASSERT_FALSE(failed);
  // What the doors do with every failure.
  app.recent_errors->record("collection_get", failed.error());
  const auto answer = command_test::call(app, "support_diagnostics");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->at("appVersion"), "0.1.0");
  EXPECT_EQ(answer->at("os"), "linux");
  EXPECT_EQ(answer->at("arch"), std::string(api_app::constants::kArch));
  ASSERT_EQ(answer->at("recentErrors").size(), 1u);
  EXPECT_EQ(answer->at("recentErrors")[0].at("command"), "collection_get");
  EXPECT_EQ(answer->at("recentErrors")[0].at("kind"), api_app::error::kind_name(failed.error().kind()));
}

TEST(SupportRequestCheck, NamesTheFirstProblem) {
  const std::string one_line = "Keep the subject to one line of at most 150 characters.";
  const std::string email = "Enter an email address such as name@example.com, or leave it empty.";
  Diagnostics eleven{"0.1.0", "linux", "x86_64", std::vector<RecentError>(11)};
  Diagnostics ten{"0.1.0", "linux", "x86_64", std::vector<RecentError>(10)};
  std::string wide_subject;
  // Lengths of the subject are counted in characters, not bytes: this one is 300 bytes long but
  // 150 characters, and passes.
  for (int i = 0; i < 150; ++i) wide_subject += "\u00e9";
  struct Case {
    std::string_view name;
    SupportRequest request;
    std::optional<std::string> problem;
  } cases[] = {
      {"fine", {"Crash", "It stopped.", "ada@example.com", ten}, std::nullopt},
      {"blank subject", {"  ", "x", {}, {}}, "Enter a subject."},
      {"150 characters", {std::string(150, 's'), "x", {}, {}}, std::nullopt},
      {"150 two-byte characters", {wide_subject, "x", {}, {}}, std::nullopt},
      {"151 characters", {std::string(151, 's'), "x", {}, {}}, one_line},
      {"line break", {"ten chars\n", "x", {}, {}}, std::nullopt},
      {"line break inside", {"ten\nchars", "x", {}, {}}, one_line},
      {"blank message", {"s", " \n\t ", {}, {}}, "Describe what happened."},
      {"10000 characters", {"s", std::string(10000, 'm'), {}, {}}, std::nullopt},
      {"10001 characters", {"s", std::string(10001, 'm'), {}, {}},
       "Keep the message to at most 10000 characters."},
      {"no dot after the at sign", {"s", "m", "ada@example", {}}, email},
      {"blank inside", {"s", "m", "ada @example.com", {}}, email},
      {"ends in a full stop", {"s", "m", "ada@example.com.", {}}, email},
      {"at sign first", {"s", "m", "@example.com", {}}, email},
      {"second at sign", {"s", "m", "a@b@example.com", {}}, email},
      {"domain starts with a dot", {"s", "m", "ada@.example.com", {}}, email},
      {"255 bytes", {"s", "m", std::string(243, 'a') + "@example.com", {}}, email},
      {"254 bytes", {"s", "m", std::string(242, 'a') + "@example.com", {}}, std::nullopt},
      {"eleven errors", {"s", "m", {}, eleven}, "Diagnostics carry at most 10 errors."},
  };
  // The email limit is in bytes: "@example.com" takes 12, so 242 letters before it make 254 and
  // pass, while 243 make 255 and fail. A line break at the end of a subject passes, one between
  // words does not.
  for (const Case& c : cases) EXPECT_EQ(c.request.check(), c.problem) << c.name;
}

}  // namespace QUENLADE_FILE_ID
