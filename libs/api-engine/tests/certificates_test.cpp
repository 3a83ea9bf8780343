// Certificates a request names: looking them up in the certificate store before a send, and
// binding them to the request's host and port so that they win over the stored host entries.

#include "api_engine/pipeline/named_certificates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_engine/transport/options.hpp"

namespace api_engine {
namespace QUENLADE_FILE_ID {

using api_core::model::settings::CertificateRef;
using api_core::model::settings::RequestSettings;
using transport::ClientIdentity;
using transport::DerCertificate;
using transport::PrivateKey;
using transport::PrivateKeyKind;
using transport::certificates::HostCertificate;

// The same tag fills all three content bytes, so different tags give unequal certificates: der(1)
// is 30 03 01 01 01 and der(2) is 30 03 02 02 02.
DerCertificate der(std::uint8_t tag) {
  return DerCertificate::owned({0x30, 0x03, tag, tag, tag});
}

ClientIdentity identity(std::uint8_t tag) {
  // The tag goes into both the chain and the key, so identity(3) and identity(5) differ in each
  // part and a mixed-up entry fails the comparison.
  return ClientIdentity{{der(tag)}, PrivateKey(PrivateKeyKind::pkcs8, {0x30, 0x01, tag})};
}

// The store as the pipeline copies it: a client certificate, a CA, one entry with both, one with
// neither (a stored certificate whose PEM held no usable part).
std::vector<HostCertificate> store() {
  // The order matters to the tests: root-ca stands before client-a, so a result in store order can
  // be told from one with the client first.
  return {
      {"root-ca", "*.internal", {der(1), der(2)}, std::nullopt},
      {"client-a", "api.test", {}, identity(3)},
      {"both", "*", {der(4)}, identity(5)},
      {"bare", "*", {}, std::nullopt},
  };
}

// A missing name leaves its field as the default settings have it, which is how the cases express
// a request that names no certificate of that kind.
RequestSettings naming(std::optional<std::string> client, std::optional<std::string> ca) {
  RequestSettings s;
  if (client) s.client_certificate = CertificateRef{*client};
  if (ca) s.ca = CertificateRef{*ca};
  return s;
}

struct FoundCase {
  std::optional<std::string> client;
  std::optional<std::string> ca;
  // Expected ids in result order. Repeats count: naming "both" as client and as CA must give the
  // entry twice.
  std::vector<std::string_view> ids;
};

const FoundCase kFoundCases[] = {
    {std::nullopt, std::nullopt, {}},
    {"client-a", std::nullopt, {"client-a"}},
    {std::nullopt, "root-ca", {"root-ca"}},
    {"client-a", "root-ca", {"client-a", "root-ca"}},  // client first, not store order
    {"both", "both", {"both", "both"}},
    {std::nullopt, "both", {"both"}},  // a CA entry keeps its identity
};

TEST(NamedCertificates, GivesTheNamedClientThenTheNamedCaAsStored) {
  const auto entries = store();
  for (const auto& c : kFoundCases) {
    SCOPED_TRACE(c.client.value_or("-") + " / " + c.ca.value_or("-"));
    const auto found = pipeline::named_certificates(naming(c.client, c.ca), entries);
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(found.has_value()) << found.error().message();
    // Must hold before the loop, which indexes the result by positions taken from the expected
    // list.
    ASSERT_EQ(found->size(), c.ids.size());
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      // Looks the expected entry up by its id. The iterator is used unchecked, so each id in
      // kFoundCases has to exist in store().
      const auto stored = std::ranges::find(entries, c.ids[i], &HostCertificate::id);
      // Compares the whole entry, so the host pattern and the part that was not asked for must
      // come through unchanged too.
      EXPECT_EQ((*found)[i], *stored);
      if (stored->client) {
        // Equality would also accept a second copy of the key bytes; this demands that the result
        // refers to the same key as the store. Entries without an identity, such as root-ca, have
        // no key to compare.
        EXPECT_TRUE((*found)[i].client->key.shares_with(stored->client->key));
      }
    }
  }
}

struct FailureCase {
  std::optional<std::string> client;
  std::optional<std::string> ca;
  std::string_view subject;
  std::string_view message;
};

// Names match exactly: CLIENT-A differs by case and "client-a " by its trailing blank, which is
// why that message has two blanks before "is". An entry that exists but lacks the wanted part gets
// a different text from one that is absent.
const FailureCase kFailureCases[] = {
    {"missing", std::nullopt, "client certificate",
     "client certificate is invalid: no certificate named missing is in the certificate store"},
    {"root-ca", std::nullopt, "client certificate",
     "client certificate is invalid: root-ca is not a client certificate"},
    {"bare", std::nullopt, "client certificate",
     "client certificate is invalid: bare is not a client certificate"},
    {"CLIENT-A", std::nullopt, "client certificate",
     "client certificate is invalid: no certificate named CLIENT-A is in the certificate store"},
    {"client-a ", std::nullopt, "client certificate",
     "client certificate is invalid: no certificate named client-a  is in the certificate store"},
    {std::nullopt, "client-a", "CA certificate",
     "CA certificate is invalid: client-a is not a CA certificate"},
    {std::nullopt, "nope", "CA certificate",
     "CA certificate is invalid: no certificate named nope is in the certificate store"},
    {"client-a", "missing", "CA certificate",
     "CA certificate is invalid: no certificate named missing is in the certificate store"},
    {"missing", "client-a", "client certificate",  // the client is looked up first
     "client certificate is invalid: no certificate named missing is in the certificate store"},
};

TEST(NamedCertificates, RefusesANameTheStoreLacksOrAnEntryOfTheWrongKind) {
  const auto entries = store();
  for (const auto& c : kFailureCases) {
    SCOPED_TRACE(c.message);
    const auto found = pipeline::named_certificates(naming(c.client, c.ca), entries);
    ASSERT_FALSE(found.has_value());
    const auto* invalid = found.error().get_if<api_core::error::Invalid>();
    // The pointer is null when the error is of another kind, so this has to stop the test before
    // subject is read.
    ASSERT_NE(invalid, nullptr);
    // The subject tells which of the two lookups failed: for client-a with a missing CA, the
    // client resolves and the CA is blamed.
    EXPECT_EQ(invalid->subject, c.subject);
    EXPECT_EQ(found.error().message(), c.message);
  }
}

// An empty store is an error only once something is named; here the result is an empty list.
TEST(NamedCertificates, AnEmptyStoreServesSettingsThatNameNothing) {
  const auto found = pipeline::named_certificates(RequestSettings{}, {});
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->empty());
}

// --- binding to the request's host
// ----------------------------------------------------------------

HostCertificate entry(std::string id, std::string host = "") {
  // Certificate and identity are the same for each entry made here, so two entries differ only by
  // id and host. The empty default host stands for a named entry not yet bound to a URL.
  return HostCertificate{std::move(id), std::move(host), {der(9)}, std::nullopt};
}

transport::TlsOptions options_with_named() {
  transport::TlsOptions tls;
  tls.named_certificates = {entry("named-client"), entry("named-ca")};
  tls.host_certificates = {entry("stored", "*.test")};
  tls.pins = {std::string(64, 'c')};
  return tls;
}

// One URL and the host pattern that binding must give the named entries.
struct PinCase {
  std::string_view url;
  std::optional<std::string_view> pattern;  // none: nothing is bound
};

const PinCase kPinCases[] = {
    {"https://[::1]:8443/x", "[::1]:8443"},
    {"https://example.test/", "example.test:443"},  // the well-known port counts
    {"http://example.test/", "example.test:80"},
    {"http://example.test:8080/a?b", "example.test:8080"},
    {"wss://127.0.0.1/", "127.0.0.1:443"},
    {"HTTPS://Example.TEST/", "example.test:443"},  // the host as serialised
    {"foo://host:99/", "host:99"},
    {"foo://host/", std::nullopt},  // no port, explicit or well-known
    {"file:///etc/hosts", std::nullopt},
    {"mailto:someone@example.test", std::nullopt},
};

TEST(PinNamed, BindsTheNamedEntriesToHostAndPortAheadOfTheStoredOnes) {
  for (const auto& c : kPinCases) {
    SCOPED_TRACE(c.url);
    const auto url = api_core::url::Url::parse(c.url);
    ASSERT_TRUE(url.has_value());
    transport::TlsOptions tls = options_with_named();
    // pin_named changes the options in place, so a copy is needed to compare against afterwards.
    const transport::TlsOptions before = tls;
    tls.pin_named(*url);

    // Without a port there is no pattern to bind to, and the options must stay exactly as they
    // were, with the named entries still in their own list. The checks below expect a move and do
    // not apply.
    if (!c.pattern) {
      EXPECT_EQ(tls, before);
      continue;
    }
    EXPECT_TRUE(tls.named_certificates.empty());
    // Two named entries plus the stored one. The named list is empty by now, so they were moved
    // and not duplicated.
    ASSERT_EQ(tls.host_certificates.size(), 3u);
    EXPECT_EQ(tls.host_certificates[0], entry("named-client", std::string(*c.pattern)));
    EXPECT_EQ(tls.host_certificates[1], entry("named-ca", std::string(*c.pattern)));
    // The stored entry keeps its own pattern and comes last; order decides which identity is
    // offered when several entries match.
    EXPECT_EQ(tls.host_certificates[2], entry("stored", "*.test"));
    EXPECT_EQ(tls.pins, before.pins);  // one flat list for every host
  }
}

// --- the certificate material itself
// ---------------------------------------------------------------

constexpr std::array<std::uint8_t, 3> kBuiltIn = {0x30, 0x01, 0x00};

TEST(DerCertificate, BorrowedAndOwnedBytesReadAndCompareTheSame) {
  // Borrowing keeps a pointer to the caller's bytes, so they must outlive the certificate;
  // kBuiltIn has static storage and does.
  const auto borrowed = DerCertificate::borrowed(kBuiltIn);
  const auto owned = DerCertificate::owned({0x30, 0x01, 0x00});
  EXPECT_TRUE(borrowed.is_borrowed());
  EXPECT_FALSE(owned.is_borrowed());
  EXPECT_EQ(borrowed.bytes().data(), kBuiltIn.data());  // not copied
  EXPECT_EQ(borrowed, owned);
  EXPECT_NE(owned, DerCertificate::owned({0x30, 0x01, 0x01}));

  // Copies of an owned certificate share its bytes.
  const DerCertificate copy = owned;
  EXPECT_EQ(copy.bytes().data(), owned.bytes().data());
}

TEST(PrivateKey, CopiesShareTheKeyAndEqualKeysNeedTheSameKind) {
  const PrivateKey key(PrivateKeyKind::sec1_ec, {1, 2, 3});
  const PrivateKey copy = key;
  EXPECT_TRUE(copy.shares_with(key));
  EXPECT_EQ(copy.der().data(), key.der().data());

  // Separately built from equal bytes: not shared, yet equal, so equality looks at kind and
  // content and not at where the bytes live.
  const PrivateKey same_bytes(PrivateKeyKind::sec1_ec, {1, 2, 3});
  EXPECT_FALSE(same_bytes.shares_with(key));
  EXPECT_EQ(same_bytes, key);
  // Same bytes under another kind are a different key, because the kind says how the bytes are to
  // be decoded.
  EXPECT_NE(PrivateKey(PrivateKeyKind::pkcs8, {1, 2, 3}), key);
  EXPECT_NE(PrivateKey(PrivateKeyKind::sec1_ec, {1, 2}), key);
}

}  // namespace
}  // namespace api_engine
