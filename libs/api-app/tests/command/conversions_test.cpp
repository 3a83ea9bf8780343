// The fixed texts of lower-level failures, read from the helpers the live code calls.

#include "api_app/conversions.hpp"

#include <gtest/gtest.h>

#include "api_core/error.hpp"
#include "api_engine/transport/ntlm.hpp"
#include "api_engine/transport/tunnel.hpp"
#include "api_protocols/mqtt/connection.hpp"

namespace QUENLADE_FILE_ID {

using api_app::error::CommandError;
using api_app::error::CommandErrorKind;
namespace conv = api_app::conversions;

// storage_failure gives kind storage for a Storage and for a Config error alike, so the kind comes
// from the helper and not from the error passed in. The text does follow the error: Config adds
// its prefix, Storage passes its sentence through.
TEST(Conversions, GiveTheirFixedSentencesAndKinds) {
  struct Case {
    CommandError got;
    CommandErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {conv::secret_without_value("token"), CommandErrorKind::invalid,
       "Enter a value for the secret token."},
      {conv::engine_failure(api_core::error::Config{"not OAuth 2.0"}), CommandErrorKind::engine,
       "configuration error: not OAuth 2.0"},
      {api_app::error::storage_failure(api_core::error::Storage{"the keychain is locked"}),
       CommandErrorKind::storage, "the keychain is locked"},
      {api_app::error::storage_failure(api_core::error::Config{"x"}), CommandErrorKind::storage,
       "configuration error: x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.kind(), c.kind) << c.message;
    EXPECT_EQ(c.got.message(), c.message);
  }
}

// These texts are compared whole, prefix included, so rewording one in its own layer has to be
// matched here.
TEST(Conversions, TheEngineAndProtocolTextsAreTheirLayersOwn) {
  EXPECT_EQ(api_protocols::mqtt::unknown_topic_alias(7), "topic alias 7 was never set");
  EXPECT_EQ(api_engine::transport::truncated_connect_response().message(),
            "proxy failure: the proxy sent a truncated CONNECT response");
  // The decoder's detail is appended after the colon, so the caller's reason survives in the final
  // text.
  EXPECT_EQ(api_engine::transport::ntlm::challenge_not_base64("bad byte"),
            "the NTLM challenge was not base64: bad byte");
}

}  // namespace QUENLADE_FILE_ID
