// The rows' secret members, by name: the table finds each one's place in the array form from the
// record's member table, which the compile-time checks cannot see. A value of the wrong type is
// quoted by the failure text, so each case shows whether the member's place was found.

#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/table.hpp"
#include "command_fixture.hpp"

namespace QUENLADE_FILE_ID {

using command_test::closed_app;

constexpr std::string_view kSecret = "987654321";

// The decoder's description of the failure, or "fits".
std::string failure(std::string_view name, const nlohmann::json& args) {
  const api_app::App app = closed_app();
  auto pending = api_app::commands::table::dispatch(app, name, args);
  if (!pending) return "refused: " + pending.error().message();
  const auto* outcome = pending->outcome();
  if (outcome == nullptr || outcome->has_value()) return "fits";
  return outcome->error().message();
}

struct SecretPlace {
  std::string_view command;
  std::string_view member;
  // The array form with SECRET at the member's place and values that fit before it.
  std::string_view array_form;
};

const SecretPlace kPlaces[] = {
    {"secrets_change", "current", R"([SECRET,"b"])"},
    {"secrets_change", "next", R"(["a",SECRET])"},
    {"secrets_forget", "passphrase", "[SECRET]"},
    {"secrets_unlock", "passphrase", "[SECRET]"},
    {"certificate_add", "key", R"(["ca","n","h","c",SECRET])"},
    {"certificate_import", "file", R"(["n","h",SECRET,"p"])"},
    {"certificate_import", "passphrase", R"(["n","h","f",SECRET])"},
    {"git_link", "token", R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","/f",null,SECRET])"},
    {"secret_connection_save", "credentials",
     R"([null,"n",{"provider":"vault","address":"https://v","method":"token"},SECRET])"},
    {"device_recovery_use", "key", "[SECRET]"},
};

TEST(CommandRows, EverySecretMemberIsHiddenInTheObjectAndTheArrayForm) {
  std::set<std::pair<std::string_view, std::string_view>> named;
  for (const auto& info : api_app::commands::table::commands()) {
    for (std::string_view member : info.secret_members) {
      if (!member.empty()) named.emplace(info.name, member);
    }
  }
  std::set<std::pair<std::string_view, std::string_view>> covered;
  for (const SecretPlace& c : kPlaces) covered.emplace(c.command, c.member);
  EXPECT_EQ(named, covered) << "every row's secret member has its case here";

  for (const SecretPlace& c : kPlaces) {
    std::string array_text(c.array_form);
    array_text.replace(array_text.find("SECRET"), 6, kSecret);
    const nlohmann::json object = {{std::string(c.member), 987654321}};
    for (const nlohmann::json& args : {object, nlohmann::json::parse(array_text)}) {
      const std::string got = failure(c.command, args);
      EXPECT_NE(got.find("`[redacted]`"), std::string::npos)
          << c.command << " " << args << ": " << got;
      EXPECT_EQ(got.find(kSecret), std::string::npos) << c.command << " " << args << ": " << got;
    }
  }
}

// The same wrong value at a member that is not secret is shown: the rows hide only what they name.
TEST(CommandRows, OtherMembersOfARowWithSecretsAreShown) {
  const std::string got = failure("certificate_add", nlohmann::json::parse(R"(["ca",987654321])"));
  EXPECT_NE(got.find("`987654321`"), std::string::npos) << got;
}

}  // namespace QUENLADE_FILE_ID
