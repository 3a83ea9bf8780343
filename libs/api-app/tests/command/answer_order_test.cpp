// Answers whose member order is fixed reach the caller in that order: each answer's text, read
// member by member, against the order its record declares.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/pending.hpp"
#include "api_app/store/history.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using nlohmann::json;
using Names = std::vector<std::string>;

// Vectors compare element by element, so a test against these names fails on a changed order as
// well as on a missing or extra member.
const Names kEnvironmentView{"id",     "name",    "colour",    "protected",
                             "shared", "globals", "variables", "revision"};
const Names kCollectionDocument{"format",
                                "id",
                                "name",
                                "description",
                                "order",
                                "folders",
                                "requests",
                                "variables",
                                "pre_request_script",
                                "post_response_script",
                                "revision",
                                "workspace",
                                "origin",
                                "auth",
                                "settings"};

// An environment with a text variable and a reference variable; its id.
std::string environment_with_variables(StoreApp& s) {
  // The variables are added by an update, which needs the id that the create call answers with.
  const std::string id = s.ok("environment_create", {{"name", "Dev"}})["id"];
  // The order of the array matters to the callers: the text variable is read at /variables/0 and
  // the reference variable at /variables/1.
  s.ok("environment_update",
       {{"id", id},
        {"name", "Dev"},
        {"variables",
         json::array(
             {{{"name", "host"}, {"enabled", true}, {"secret", false}, {"value", "a"}},
              {{"name", "key"},
               {"enabled", true},
               {"secret", false},
               {"reference", {{"provider", "vault"}, {"connection", "main"}, {"path", "p"}}}}})}});
  return id;
}

// Puts one finished exchange straight into the store, so no request has to be sent, and returns
// its id for history_get.
api_core::uuid::Uuid recorded_entry(StoreApp& s) {
  api_app::store::history::NewEntry entry;
  entry.id = api_core::uuid::Uuid::new_v4();
  entry.at = api_core::time::OffsetDateTime::from_unix_nanos(1'700'000'000'000'000'000);
  entry.exchange.request.url = "https://x.test/a";
  entry.duration_ms = 7;
  auto done = s.wait(s.app->store.insert_history(entry));
  // EXPECT is needed here because ASSERT returns without a value, which doesn't compile in a
  // function that returns an id. The message is built only on failure, so error() isn't read after
  // a success.
  EXPECT_TRUE(done.has_value()) << done.error().message();
  return entry.id;
}

TEST(AnswerOrder, FixedOrderAnswersReachTheCallerInTheirRecordsOrder) {
  // `run` produces the answer and `pointer`, a JSON pointer, picks the object in it whose members
  // are compared. An empty pointer means the whole answer, and "/0" the first element of a list.
  struct Case {
    const char* what;
    std::function<api_app::CommandOutcome(StoreApp&)> run;
    std::string pointer;
    Names members;
  };
  const auto answer = [](const char* name, json args = json::object()) {
    // Name and arguments are captured by value, because the lambda runs later, in the loop, when
    // the arguments of this call are gone.
    return [name, args](StoreApp& s) { return command_test::answer(*s.app, name, args); };
  };
  const Case cases[] = {
      {"policy_get",
       answer("policy_get"),
       "",
       {"server_url", "require_sso", "local_workspaces", "export", "crash_reports", "usage_reports",
        "automatic_update_checks", "update_channel"}},
      {"onboarding_set",
       answer("onboarding_set", {{"toured", true}}),
       "",
       {"started", "answered", "toured"}},
      {"environment_create", answer("environment_create", {{"name", "Dev"}}), "", kEnvironmentView},
      {"environment_globals", answer("environment_globals"), "", kEnvironmentView},
      {"environments_list",
       [](StoreApp& s) {
         s.ok("environment_create", {{"name", "Dev"}});
         return command_test::answer(*s.app, "environments_list");
       },
       "/0",
       {"id", "name", "colour", "protected", "shared", "globals"}},
      {"environment_get, a text variable",
       [](StoreApp& s) {
         return command_test::answer(*s.app, "environment_get",
                                     {{"id", environment_with_variables(s)}});
       },
       "/variables/0",
       {"name", "enabled", "secret", "value"}},
      {"environment_get, a reference variable",
       [](StoreApp& s) {
         // The update gave this variable a reference and no value, yet "value" is still expected,
         // between "secret" and "reference".
         return command_test::answer(*s.app, "environment_get",
                                     {{"id", environment_with_variables(s)}});
       },
       "/variables/1",
       {"name", "enabled", "secret", "value", "reference"}},
      {"collections_list",
       [](StoreApp& s) {
         s.ok("collection_create", {{"name", "Orders"}});
         return command_test::answer(*s.app, "collections_list");
       },
       "/0",
       {"id", "name", "order"}},
      {"collection_create",
       answer("collection_create", {{"name", "Orders"}}),
       "",
       {"collection", "revision", "updated_at"}},
      {"collection_create, its document", answer("collection_create", {{"name", "Orders"}}),
       "/collection", kCollectionDocument},
      {"node_create",
       [](StoreApp& s) {
         // node_create is given the collection's id together with its revision, and both come from
         // the answer that created the collection.
         const json made = s.ok("collection_create", {{"name", "Orders"}});
         return command_test::answer(*s.app, "node_create",
                                     {{"collection_id", made["collection"]["id"]},
                                      {"revision", made["revision"]},
                                      {"kind", "folder"},
                                      {"name", "F"}});
       },
       "",
       {"collection", "revision", "updated_at", "node_id"}},
      {"history_list",
       [](StoreApp& s) {
         // Recorded first so that the list has an element for "/0" to point at.
         recorded_entry(s);
         return command_test::answer(*s.app, "history_list");
       },
       "/0",
       {"id", "at", "environment_name", "method", "url", "status", "duration_ms", "error",
        "session", "protocol"}},
      {"history_get",
       [](StoreApp& s) {
         // The entry is recorded while the arguments are being built, so it is in the store before
         // history_get runs.
         return command_test::answer(*s.app, "history_get",
                                     {{"id", recorded_entry(s).to_string()}});
       },
       "",
       {"id", "at", "environment_name", "request", "authored", "response", "duration_ms", "error"}},
  };
  for (const Case& c : cases) {
    // A fresh store for each case, since several of them create an environment "Dev" or a
    // collection "Orders".
    StoreApp s;
    // The raw text is read because nlohmann::json keeps object members sorted by name, so a parsed
    // answer would have lost the order under test.
    EXPECT_EQ(command_test::members_in_text(c.run(s), c.pointer), c.members) << c.what;
  }
}

// An answer of written text goes out as that text, in its order, and its value, read only when
// asked for, is the same JSON in every copy, move and thread.
TEST(AnswerOfWrittenText, GoesOutAsWrittenAndReadsTheSameValueWhenAsked) {
  const std::string text = R"({"z":1,"a":[true,null,"\u00e9"],"m":{"y":2,"b":3}})";
  const json expected = json::parse(text);

  const auto made = api_app::Answer::of_written(text);
  EXPECT_TRUE(made.ordered());
  EXPECT_EQ(made.text(), text);

  api_app::Answer copied = made;  // copied before its value was read
  EXPECT_EQ(copied.text(), text);
  EXPECT_EQ(copied.value(), expected);

  // A new answer whose value nobody has read yet, so the four threads below compete for the first
  // read.
  const auto shared = api_app::Answer::of_written(text);
  // Sized up front, so each thread writes to a slot of its own and no slot moves while the threads
  // hold references to them.
  std::vector<json> seen(4);
  std::vector<std::thread> readers;
  for (auto& slot : seen) readers.emplace_back([&shared, &slot] { slot = shared.value(); });
  // All threads must be joined before `seen` is read, or the comparison would race with their
  // writes.
  for (auto& t : readers) t.join();
  for (const auto& v : seen) EXPECT_EQ(v, expected);

  // The target starts with a different JSON value, so the assignment has to replace both its text
  // and its value. The source has already been read here, unlike the one copied above.
  api_app::Answer assigned = api_app::Answer(json{{"other", 1}});
  assigned = shared;
  EXPECT_EQ(assigned.text(), text);
  EXPECT_EQ(std::move(assigned).value(), expected);
  // Moved before its value was ever read, so the new owner must still be able to produce it from
  // the text.
  api_app::Answer moved = api_app::Answer::of_written(text);
  api_app::Answer taken = std::move(moved);
  EXPECT_EQ(std::move(taken).value(), expected);
}

}  // namespace QUENLADE_FILE_ID
