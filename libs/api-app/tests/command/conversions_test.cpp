#include "api_app/conversions.hpp"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_core/error.hpp"
#include "api_core/url.hpp"

namespace QUENLADE_FILE_ID {

using api_app::error::CommandError;
using api_app::error::CommandErrorKind;
namespace conv = api_app::conversions;

TEST(Conversions, GiveTheirFixedSentencesAndKinds) {
  struct Case {
    CommandError got;
    CommandErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {conv::descriptor_not_base64(), CommandErrorKind::invalid,
       "The descriptor set is not valid base64."},
      {conv::descriptor_not_read("no file"), CommandErrorKind::invalid,
       "The descriptor set could not be read: no file."},
      {conv::descriptor_not_read(""), CommandErrorKind::invalid,
       "The descriptor set could not be read: ."},
      {conv::not_a_grpc_request(), CommandErrorKind::invalid, "The request is not a gRPC request."},
      {conv::secret_without_value("token"), CommandErrorKind::invalid,
       "Enter a value for the secret token."},
      {conv::credentials_not_encoded("bad"), CommandErrorKind::engine,
       "The credentials could not be encoded: bad."},
      {conv::backup_not_written("bad"), CommandErrorKind::engine,
       "The backup could not be written: bad."},
      {conv::engine_failure(api_core::error::Config{"not OAuth 2.0"}), CommandErrorKind::engine,
       api_core::error::Error(api_core::error::Config{"not OAuth 2.0"}).message()},
      {api_app::error::storage_failure(api_core::error::Storage{"the keychain is locked"}),
       CommandErrorKind::storage, "the keychain is locked"},
      {api_app::error::storage_failure(api_core::error::Config{"x"}), CommandErrorKind::storage,
       api_core::error::Error(api_core::error::Config{"x"}).message()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.kind(), c.kind) << c.message;
    EXPECT_EQ(c.got.message(), c.message);
  }
  EXPECT_EQ(conv::unknown_topic_alias(7), "topic alias 7 was never set");
  EXPECT_EQ(conv::truncated_connect_response().message(),
            "proxy failure: the proxy sent a truncated CONNECT response");
  EXPECT_EQ(conv::ntlm_challenge_not_base64("bad byte").message(),
            "proxy failure: the NTLM challenge was not base64: bad byte");
  const auto backup = conv::pre_update_backup_failure("/data/backups/pre-update.db", "disk full");
  EXPECT_EQ(CommandError::from_store(backup).kind(), CommandErrorKind::storage);
  EXPECT_EQ(backup.message(),
            "Quenlade couldn't back up its data before updating its database "
            "(/data/backups/pre-update.db): disk full. Your data is unchanged.");
}

TEST(Conversions, KeyVersionStopsAtTheLargestUnsigned32BitValue) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(conv::next_key_version(kMax - 1), kMax);
  EXPECT_EQ(conv::next_key_version(1), 2u);
  const auto refused = conv::next_key_version(kMax);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "The workspace's key has reached a version this app cannot make.");
}

TEST(Conversions, ReshapeOptionalValuesForTheNextStep) {
  struct Header {
    std::optional<std::string_view> value;
    bool upgrade;
    bool chunked;
  };
  const Header headers[] = {
      {"keep-alive, Upgrade", true, false}, {"upgrades", false, false},
      {" UPGRADE ", true, false},           {std::nullopt, false, false},
      {"gzip, Chunked", false, true},       {"chunked", false, true},
  };
  for (const Header& h : headers) {
    EXPECT_EQ(conv::connection_upgrades(h.value), h.upgrade) << h.value.value_or("none");
    EXPECT_EQ(conv::is_chunked(h.value), h.chunked) << h.value.value_or("none");
  }

  EXPECT_EQ(conv::session_password(*api_core::url::Url::parse("mqtt://user:pw@host/")), "pw");
  EXPECT_EQ(conv::session_password(*api_core::url::Url::parse("mqtt://user@host/")), std::nullopt);
  EXPECT_EQ(conv::session_password(*api_core::url::Url::parse("mqtt://host/")), std::nullopt);

  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(conv::deadline_after(std::chrono::seconds(2), now), now + std::chrono::seconds(2));
  EXPECT_EQ(conv::deadline_after(std::nullopt, now), std::nullopt);
  EXPECT_EQ(conv::spaced_suffix("x"), " x");
  EXPECT_EQ(conv::spaced_suffix(std::nullopt), std::nullopt);
  EXPECT_EQ(conv::compact_json(nlohmann::json{{"b", 1}, {"a", nullptr}}), R"({"a":null,"b":1})");
  EXPECT_EQ(conv::compact_json(std::nullopt), std::nullopt);
  EXPECT_EQ(conv::header_bytes("ab"), (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_EQ(conv::target_path("http://host:8080/a/b?c", "/"), "/a/b?c");
  EXPECT_EQ(conv::target_path("http://host", "/"), "/");
  EXPECT_EQ(conv::target_path("/x", "/"), "/x");
}

}  // namespace
