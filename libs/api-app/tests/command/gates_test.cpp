// Commands that read a stored document, change it and write it back, run many at once: every
// change is still there afterwards.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using nlohmann::json;

// Reading the error is fine here because the streamed part is evaluated only when the check fails,
// which is when the outcome holds an error. An outcome with a value never reaches `error()`.
void expect_all_answered(const std::vector<command_test::Outcome>& outcomes) {
  for (const auto& outcome : outcomes) {
    EXPECT_TRUE(outcome.has_value()) << outcome.error().wire();
  }
}

// Each of the twelve patches names a single flag, four patches to a flag. If two commands read the
// same document and both wrote it back, the later write would undo the other's flag, and the final
// read would show a false among the three.
TEST(DocumentGates, OnboardingPatchesMadeAtOnceKeepEveryFlag) {
  StoreApp s;
  const json none{{"started", false}, {"answered", false}, {"toured", false}};
  const json all{{"started", true}, {"answered", true}, {"toured", true}};
  std::vector<std::pair<std::string, json>> patches;
  for (int i = 0; i < 4; ++i) {
    for (const char* flag : {"started", "answered", "toured"}) {
      patches.emplace_back("onboarding_set", json{{flag, true}});
    }
  }
  for (int round = 0; round < 10; ++round) {
    // The reset puts every flag back to false before the calls. Without it, flags left true by the
    // round before would hide a lost patch.
    ASSERT_EQ(s.ok("onboarding_set", none), none);
    expect_all_answered(command_test::call_at_once(*s.app, patches));
    ASSERT_EQ(s.ok("onboarding_get"), all) << "round " << round;
  }
}

TEST(DocumentGates, ChoosingAnEnvironmentWhileTheActiveOneIsDeletedKeepsTheChoice) {
  StoreApp s;
  for (int round = 0; round < 10; ++round) {
    const std::string doomed = s.ok("environment_create", {{"name", "Old"}})["id"];
    const std::string chosen = s.ok("environment_create", {{"name", "New"}})["id"];
    // The doomed environment has to be the active one first, otherwise the delete would have no
    // choice to clear and the race would prove nothing.
    ASSERT_EQ(s.ok("environment_set_active", {{"id", doomed}}), doomed);
    expect_all_answered(command_test::call_at_once(
        *s.app,
        {{"environment_delete", {{"id", doomed}}}, {"environment_set_active", {{"id", chosen}}}}));
    // Whichever went first, the delete clears only the environment it removed.
    ASSERT_EQ(s.ok("environment_active"), chosen) << "round " << round;
  }
}

TEST(DocumentGates, UpdatesAndDeletesOfOneEnvironmentAtOnceNeverBringItBack) {
  StoreApp s;
  for (int round = 0; round < 10; ++round) {
    const std::string id = s.ok("environment_create", {{"name", "Gone"}})["id"];
    const json update{{"id", id}, {"name", "Gone"}, {"variables", json::array()}};
    const auto outcomes = command_test::call_at_once(*s.app, {{"environment_update", update},
                                                              {"environment_delete", {{"id", id}}},
                                                              {"environment_update", update}});
    // Outcomes are read by the position of their call, so index 1 is the delete. It has to succeed
    // in any order, since no other call removes this environment. The updates at 0 and 2 may
    // either succeed or be refused.
    ASSERT_TRUE(outcomes[1].has_value()) << outcomes[1].error().wire();
    // An update after the delete finds nothing to change, and none saves the document again.
    for (const std::size_t i : {0u, 2u}) {
      if (!outcomes[i]) {
        EXPECT_EQ(outcomes[i].error().wire(),
                  command_test::wire("not_found", "The environment does not exist."));
      }
    }
    // This is the check that matters: a late save by an update would make the environment readable
    // again.
    EXPECT_EQ(s.fails("environment_get", {{"id", id}}),
              command_test::wire("not_found", "The environment does not exist."))
        << "round " << round;
  }
}

}  // namespace QUENLADE_FILE_ID
