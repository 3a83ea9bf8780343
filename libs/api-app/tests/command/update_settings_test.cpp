// The update settings: the channel and the automatic checks, as stored or as the managed policy
// sets them, and what a change of channel does to a kept offer.

#include <gtest/gtest.h>

#include "api_app/policy.hpp"
#include "api_app/storage.hpp"
#include "api_app/update/updates.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using command_test::wire;
using json = nlohmann::json;
using api_app::policy::Policy;
using api_app::policy::UpdateChannel;

// Returns the answer as raw text, so the comparisons below also pin the order of the keys and rule
// out extra ones. A failed command is recorded as a test failure here and read as empty text, so
// the test carries on instead of dereferencing an error.
std::string text_of(StoreApp& s, std::string_view name, json args = json::object()) {
  auto out = command_test::answer(*s.app, name, std::move(args));
  if (!out) {
    ADD_FAILURE() << out.error().wire();
    return {};
  }
  return out->text();
}

TEST(UpdateSettings, StoredChoicesAreAnsweredUntilThePolicySetsThem) {
  StoreApp s;
  EXPECT_EQ(text_of(s, "update_get"),
            R"({"channel":"stable","configured":false,"automatic_checks":true,"checks_managed":false})");
  EXPECT_EQ(text_of(s, "update_set", {{"channel", "beta"}}),
            R"({"channel":"beta","configured":false,"automatic_checks":true,"checks_managed":false})");
  EXPECT_EQ(text_of(s, "update_checks_set", {{"automatic", false}}),
            R"({"channel":"beta","configured":false,"automatic_checks":false,"checks_managed":false})");

  // The app and the test share this one object, so setting update_channel on it further down takes
  // effect without assigning the policy again.
  auto managed = std::make_shared<Policy>();
  managed->automatic_update_checks = true;
  s.app->policy = managed;
  // The stored choice is still false from the step before; the true comes from the policy.
  EXPECT_EQ(text_of(s, "update_get"),
            R"({"channel":"beta","configured":false,"automatic_checks":true,"checks_managed":true})");
  // Asking for the very value the policy holds is refused too: managed checks can't be set at all.
  EXPECT_EQ(s.fails("update_checks_set", {{"automatic", true}}),
            wire("denied", "Couldn't change the automatic update checks. Your organisation manages "
                           "updates on this computer."));
  // The channel stays the user's while the policy leaves it.
  EXPECT_EQ(s.ok("update_set", {{"channel", "stable"}})["channel"], "stable");

  managed->update_channel = UpdateChannel::beta;
  EXPECT_EQ(s.fails("update_set", {{"channel", "beta"}}),
            wire("denied", "Couldn't change the update channel. Your organisation sets it on this "
                           "computer."));
  EXPECT_EQ(s.ok("update_get")["channel"], "beta");
  // Read beneath the commands: the refused change wrote nothing, and the policy's beta only covers
  // the user's stable without replacing it.
  auto stored = s.wait(api_app::storage::setting(s.app->storage, "update_channel"));
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ(**stored, json("stable"));
}

TEST(UpdateSettings, AStoredChannelThatDoesNotReadFailsUnlessThePolicySetsOne) {
  StoreApp s;
  // Written straight to storage, past update_set, to plant a channel that is neither stable nor
  // beta.
  ASSERT_TRUE(s.wait(api_app::storage::set_setting(s.app->storage, "update_channel", "nightly")));
  const std::string failure = s.fails("update_get");
  EXPECT_NE(failure.find(R"("kind":"storage")"), std::string::npos) << failure;
  EXPECT_NE(failure.find("The update_channel setting could not be read: "), std::string::npos)
      << failure;
  // With a channel from the policy the stored text no longer decides the answer, so "nightly"
  // stops being an error.
  auto managed = std::make_shared<Policy>();
  managed->update_channel = UpdateChannel::stable;
  s.app->policy = managed;
  EXPECT_EQ(s.ok("update_get")["channel"], "stable");
}

TEST(UpdateSettings, ChangingTheChannelWithdrawsTheKeptOffer) {
  StoreApp s;
  api_app::update::Offer offer;
  offer.version = *api_app::update::Version::parse("1.3.0");
  s.app->updates->offer(offer);
  // The control step: storing another update setting must leave the offer alone.
  s.ok("update_checks_set", {{"automatic", true}});
  EXPECT_TRUE(s.app->updates->offered().has_value());
  s.ok("update_set", {{"channel", "beta"}});
  EXPECT_FALSE(s.app->updates->offered().has_value());
}

}  // namespace QUENLADE_FILE_ID
