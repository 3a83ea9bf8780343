// Reading and checking what users store for TLS: PEM certificates and keys, client identities,
// the facts shown for a certificate, the PEM written back, host patterns, and the options one
// connection takes from the stored entries.

#include "api_engine/transport/certificates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/url.hpp"
#include "api_engine/transport/options.hpp"
#include "api_engine/transport/tls.hpp"
#include "tls_test_support.hpp"

namespace api_engine {
namespace QUENLADE_FILE_ID {

using transport::ClientIdentity;
using transport::DerCertificate;
using transport::PrivateKey;
using transport::PrivateKeyKind;
using transport::TlsOptions;
using transport::certificates::HostCertificate;
namespace certificates = transport::certificates;

// The tests work on one set of certificates and keys through a const reference. A test that wants
// damaged input has to copy the text or bytes first.
const test_tls::Pki& pki() {
  return test_tls::Pki::shared();
}

// Puts a carriage return before each line feed, so "a\n" becomes "a\r\n". The input must have bare
// line feeds; existing CRLF endings would get a second carriage return.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Replaces one Base64 character in the body of the first section.
std::string with_broken_base64(std::string pem) {
  // The first line feed ends the BEGIN line, so ten places further is the tenth character of the
  // body. An asterisk is outside the Base64 alphabet. The text needs a line feed with at least ten
  // characters after it. The parameter is a copy, so the shared fixture stays intact.
  pem[pem.find('\n') + 10] = '*';
  return pem;
}

// Drops the end marker line of the last section.
std::string without_end_line(const std::string& pem) {
  // Searching from the end leaves earlier sections complete. Without any marker, rfind gives npos
  // and the whole text comes back unchanged.
  const std::size_t end = pem.rfind("-----END");
  return pem.substr(0, end);
}

// Copies each certificate into a plain vector, in order, so that a parse result can be compared
// directly with the expected lists.
std::vector<std::vector<std::uint8_t>> bytes_of(const std::vector<DerCertificate>& certs) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& cert : certs) out.emplace_back(cert.bytes().begin(), cert.bytes().end());
  return out;
}

// --- certificates --------------------------------------------------------------------------------

TEST(ParseCertificates, ReadsEveryCertificateSectionInFileOrderSkippingOtherLabels) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::vector<std::uint8_t>> expected;
  };
  const auto& p = pki();
  // In the first case the server certificate precedes the CA in the text and must do so in the
  // result, while the key before them is skipped. The encrypted key is skipped as well, without a
  // password being needed.
  const Case cases[] = {
      {"a key, then two certificates",
       p.client.pkcs8_pem + p.server.cert_pem + p.ca.cert_pem,
       {p.server.der, p.ca.der}},
      {"windows line endings",
       with_crlf(p.server.cert_pem + p.ca.cert_pem),
       {p.server.der, p.ca.der}},
      {"text around the sections",
       "subject=CN = x\n" + p.client.cert_pem + "trailing words\n",
       {p.client.der}},
      {"an encrypted key before the certificate",
       p.client.encrypted_pkcs8_pem + p.chained.cert_pem,
       {p.chained.der}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = certificates::parse_certificates(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // One comparison covers count, order and content, so a dropped, repeated or swapped section
    // fails here.
    EXPECT_EQ(bytes_of(*parsed), c.expected);
  }
}

TEST(ParseCertificates, RefusesMalformedSectionsAndTextsWithoutCertificates) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const auto& p = pki();
  // A text whose sections are all of another kind fails with the same message as an empty one. A
  // damaged section gives the PEM reader's own reason instead, even when a good certificate came
  // before it.
  const Case cases[] = {
      {"empty text", "", "certificate is invalid: the file holds no PEM certificate"},
      {"no PEM at all", "just some words\n",
       "certificate is invalid: the file holds no PEM certificate"},
      {"only a key", p.client.pkcs8_pem,
       "certificate is invalid: the file holds no PEM certificate"},
      {"a broken Base64 character", with_broken_base64(p.server.cert_pem),
       "certificate is invalid: the PEM could not be read: bad base64 decode"},
      // The good certificate before the damage is not returned on its own.
      {"a good certificate, then one without its end line",
       p.ca.cert_pem + without_end_line(p.server.cert_pem),
       "certificate is invalid: the PEM could not be read: bad end line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = certificates::parse_certificates(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// --- private keys --------------------------------------------------------------------------------

TEST(ParsePrivateKey, ReturnsTheFirstUnencryptedKeyOfEachEncoding) {
  // The expected kind is checked along with the bytes, since the same DER under the wrong kind
  // would later be decoded wrongly.
  struct Case {
    const char* name;
    std::string text;
    PrivateKeyKind kind;
    std::vector<std::uint8_t> der;
  };
  const auto& p = pki();
  // The section decides the kind: the client's EC key comes back as pkcs8 or sec1_ec depending on
  // which of its two PEM forms is read. A traditional encrypted key carries the same label as a
  // plain one and differs by its header lines, so the label alone is not enough to pass it over.
  const Case cases[] = {
      {"PKCS#8 EC key", p.client.pkcs8_pem, PrivateKeyKind::pkcs8, p.client.pkcs8_der},
      {"PKCS#8 RSA key", p.server.pkcs8_pem, PrivateKeyKind::pkcs8, p.server.pkcs8_der},
      {"PKCS#1 RSA key", p.server.traditional_pem, PrivateKeyKind::pkcs1_rsa,
       p.server.traditional_der},
      {"SEC1 EC key", p.client.traditional_pem, PrivateKeyKind::sec1_ec, p.client.traditional_der},
      {"a certificate, then the key", p.server.cert_pem + p.server.traditional_pem,
       PrivateKeyKind::pkcs1_rsa, p.server.traditional_der},
      {"two keys: the first wins", p.client.pkcs8_pem + p.other_client.pkcs8_pem,
       PrivateKeyKind::pkcs8, p.client.pkcs8_der},
      {"an encrypted PKCS#8 key is passed over",
       p.client.encrypted_pkcs8_pem + p.other_client.pkcs8_pem, PrivateKeyKind::pkcs8,
       p.other_client.pkcs8_der},
      {"an encrypted RSA key with headers is passed over",
       p.server.encrypted_traditional_pem + p.client.traditional_pem, PrivateKeyKind::sec1_ec,
       p.client.traditional_der},
      {"windows line endings", with_crlf(p.client.traditional_pem), PrivateKeyKind::sec1_ec,
       p.client.traditional_der},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = certificates::parse_private_key(c.text);
    ASSERT_TRUE(key.has_value()) << key.error().message();
    EXPECT_EQ(key->kind(), c.kind);
    // Compares length as well as content, so a truncated key fails.
    EXPECT_TRUE(std::ranges::equal(key->der(), c.der));
  }
}

TEST(ParsePrivateKey, RefusesTextsWithoutAnUnencryptedKey) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const auto& p = pki();
  // Shared by the texts in which each section is passed over. An encrypted key therefore reads as
  // no key section at all, whereas a damaged plain key reports its decode error.
  const std::string none =
      "key is invalid: no unencrypted private key could be read: the text holds no key section";
  const Case cases[] = {
      {"only an encrypted PKCS#8 key", p.client.encrypted_pkcs8_pem, none},
      {"only an encrypted RSA key with headers", p.server.encrypted_traditional_pem, none},
      {"only a certificate", p.client.cert_pem, none},
      {"empty text", "", none},
      {"a key with a broken Base64 character", with_broken_base64(p.client.pkcs8_pem),
       "key is invalid: no unencrypted private key could be read: bad base64 decode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = certificates::parse_private_key(c.text);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message(), c.message);
  }
}

// --- identities ----------------------------------------------------------------------------------

TEST(CheckIdentity, AcceptsAKeyOfEveryEncodingWithItsOwnCertificate) {
  // The chain runs from the leaf upwards. In the last case the key belongs to the first
  // certificate, and the intermediate after it must not disturb the check.
  struct Case {
    const char* name;
    std::vector<DerCertificate> chain;
    PrivateKey key;
  };
  const auto& p = pki();
  const Case cases[] = {
      {"PKCS#8 EC", {p.client.certificate()}, p.client.key()},
      {"SEC1 EC",
       {p.client.certificate()},
       PrivateKey(PrivateKeyKind::sec1_ec, p.client.traditional_der)},
      {"PKCS#1 RSA",
       {p.server.certificate()},
       PrivateKey(PrivateKeyKind::pkcs1_rsa, p.server.traditional_der)},
      {"PKCS#8 RSA", {p.server.certificate()}, p.server.key()},
      {"a leaf with its intermediate",
       {p.chained.certificate(), p.intermediate.certificate()},
       p.chained.key()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = certificates::check_identity(c.chain, c.key);
    EXPECT_TRUE(checked.has_value()) << checked.error().message();
  }
}

TEST(CheckIdentity, RefusesKeysThatDoNotFitTheLeaf) {
  struct Case {
    const char* name;
    std::vector<DerCertificate> chain;
    PrivateKey key;
    // Empty: only the prefix is fixed, the reason is the library's decoder's.
    std::string reason;
  };
  const auto& p = pki();
  // The first two cases decode fine and fail on comparison: two EC keys differ by value, RSA and
  // EC by type. The next two fail because the bytes do not decode under the kind given, which is
  // not corrected by trying others. The last has no leaf to compare with.
  const Case cases[] = {
      {"another EC key", {p.client.certificate()}, p.other_client.key(), "key values mismatch"},
      {"an RSA key for an EC certificate",
       {p.client.certificate()},
       p.server.key(),
       "different key types"},
      {"an EC key labelled RSA",
       {p.client.certificate()},
       PrivateKey(PrivateKeyKind::pkcs1_rsa, p.client.traditional_der),
       ""},
      {"bytes that are no key",
       {p.client.certificate()},
       PrivateKey(PrivateKeyKind::pkcs8, {0x30, 0x03, 0x02, 0x01, 0x00}),
       ""},
      {"no certificate", {}, p.client.key(), "the chain holds no certificate"},
  };
  const std::string prefix = "key is invalid: the key does not fit the certificate: ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = certificates::check_identity(c.chain, c.key);
    ASSERT_FALSE(checked.has_value());
    const std::string message = checked.error().message();
    // The prefix is required in each case, including those whose reason is left open.
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    if (!c.reason.empty()) {
      EXPECT_EQ(message, prefix + c.reason);
    }
  }
}

// True when a run of the key's bytes, in any form the key was handed around in (PEM Base64, raw
// DER, DER as hex), shows up in `text`.
bool shows_key_material(std::string_view text, const test_tls::Issued& owner) {
  const auto contains = [&](std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
  };
  for (const std::string* pem : {&owner.pkcs8_pem, &owner.traditional_pem}) {
    // Starts after the BEGIN line and stops at the END marker, so the label words, which are not
    // secret, cannot count as a match.
    const std::size_t body = pem->find('\n') + 1;
    const std::size_t end = pem->rfind("-----END");
    // Windows of 12 characters start every 6, so they overlap. A leaked run of 17 characters from
    // one line always contains a complete window, wherever the run begins.
    for (std::size_t at = body; at + 12 <= end; at += 6) {
      const std::string_view window(pem->data() + at, 12);
      // A window that crosses a line break is skipped; the neighbouring windows inside the lines
      // do the matching.
      if (window.find('\n') == std::string_view::npos && contains(window)) return true;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (const auto* der : {&owner.pkcs8_der, &owner.traditional_der}) {
    // The same idea on the DER: 8 bytes every 4, so any leaked run of 11 bytes contains a complete
    // window.
    for (std::size_t at = 0; at + 8 <= der->size(); at += 4) {
      // The length is passed explicitly because key bytes may include zeros, which would otherwise
      // end the text early.
      const std::string_view raw(reinterpret_cast<const char*>(der->data() + at), 8);
      std::string hex;
      for (std::size_t i = at; i < at + 8; ++i) {
        // High half first, then low half, in lower case: byte 0x3A is looked for as "3a", and each
        // window becomes 16 hex digits.
        hex += kHex[(*der)[i] >> 4];
        hex += kHex[(*der)[i] & 0xF];
      }
      if (contains(raw) || contains(hex)) return true;
    }
  }
  return false;
}

TEST(KeySafety, NoFailureTextCarriesKeyMaterial) {
  const auto& p = pki();
  std::vector<std::string> texts;
  // An ASSERT inside a lambda leaves only the lambda. A call that wrongly succeeds is reported but
  // adds no text, and the test goes on to the count below.
  const auto collect = [&](const auto& result) {
    ASSERT_FALSE(result.has_value());
    texts.push_back(result.error().message());
  };
  // A damaged key section, a key under the wrong label, a key of another certificate, and the
  // same identity offered to a TLS configuration.
  std::string damaged = p.client.pkcs8_pem;
  // Goes in just before the END marker, so the complete key body comes before the damage and is
  // there for a careless message to quote.
  damaged.insert(damaged.rfind("-----END"), "!!\n");
  collect(certificates::parse_private_key(damaged));
  collect(certificates::parse_private_key(without_end_line(p.client.traditional_pem)));
  // An EC key against the server's RSA certificate: the key itself decodes, and the refusal comes
  // from comparing it.
  collect(
      certificates::check_identity(std::vector{p.server.certificate()},
                                   PrivateKey(PrivateKeyKind::sec1_ec, p.client.traditional_der)));
  collect(certificates::check_identity(std::vector{p.other_client.certificate()}, p.client.key()));
  TlsOptions options;
  // The same mismatched pair as in the call above, now taken through the options, so that building
  // a configuration is held to the same rule.
  options.client = ClientIdentity{{p.other_client.certificate()}, p.client.key()};
  collect(transport::tls::build_client_config(options));

  // Five calls, five texts. A shortfall means that one of them did not fail, and the loop below
  // would have skipped it silently.
  ASSERT_EQ(texts.size(), 5u);
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // Each of the five failures involved a key of p.client, so that is the only owner to search
    // for.
    EXPECT_FALSE(shows_key_material(text, p.client));
  }
}

// --- facts ---------------------------------------------------------------------------------------

api_core::time::OffsetDateTime at_utc(int year, int ordinal, int hour, int minute, int second) {
  // Takes the day of the year, not month and day: 365 in 2099, which is no leap year, is 31
  // December. The result is dereferenced unchecked, so the arguments must form a real date.
  return *api_core::time::OffsetDateTime::from_parts(
      year, static_cast<std::uint16_t>(ordinal), static_cast<std::uint8_t>(hour),
      static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second), 0, 0, 0, 0);
}

TEST(CertificateFacts, GiveTheSubjectInReadingOrderAndTheEndOfValidity) {
  const auto& p = pki();
  struct Case {
    const char* name;
    const test_tls::Issued* cert;
    std::string subject;
    api_core::time::OffsetDateTime expires;
  };
  // The subject is written with the country first and the common name last.
  const Case cases[] = {
      {"a date in this century", &p.client, "C=NL, O=Quenlade Tests, CN=Quenlade Test Client",
       at_utc(2099, 365, 23, 59, 59)},
      // Past the range of nanoseconds since 1970 in 64 bits: read from the date's parts.
      {"the last representable day", &p.far_future, "C=NL, O=Quenlade Tests, CN=far future",
       at_utc(9999, 365, 23, 59, 59)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto facts = certificates::facts(c.cert->certificate());
    ASSERT_TRUE(facts.has_value()) << facts.error().message();
    EXPECT_EQ(facts->subject, c.subject);
    EXPECT_EQ(facts->expires, c.expires);
  }
}

TEST(CertificateFacts, RefuseBytesThatAreNotOneCertificate) {
  // auto makes a copy here, so the extra byte does not reach the shared certificate.
  auto trailing = pki().client.der;
  trailing.push_back(0);
  const std::string prefix = "certificate is invalid: it is not an X.509 certificate: ";
  // Only the prefix is compared for these bytes; the rest of the message is left open.
  const auto garbage = certificates::facts(DerCertificate::owned({0x30, 0x03, 0x01, 0x01, 0xFF}));
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().message().starts_with(prefix)) << garbage.error().message();

  // The front part is still a complete certificate, so reading it alone would succeed. The refusal
  // shows that the whole input has to be used up.
  const auto extended = certificates::facts(DerCertificate::owned(trailing));
  ASSERT_FALSE(extended.has_value());
  EXPECT_EQ(extended.error().message(), prefix + "the certificate is followed by stray bytes");
}

// --- PEM written back ----------------------------------------------------------------------------

TEST(ToPem, WritesSixtyFourCharacterLinesWithLineFeedsOnly) {
  // A length that is no multiple of three, so padding is covered: 1000 bytes are 333 groups of
  // three and one byte over, giving 334 × 4 = 1336 Base64 characters.
  std::vector<std::uint8_t> der(1000);
  for (std::size_t i = 0; i < der.size(); ++i) der[i] = static_cast<std::uint8_t>(i * 7);
  const std::string pem = certificates::to_pem(std::vector{DerCertificate::owned(der)});

  EXPECT_EQ(pem.find('\r'), std::string::npos);
  // Has to be an ASSERT: without a final line feed, find below would return npos, end + 1 would
  // wrap to 0 and the loop would start over for ever.
  ASSERT_TRUE(pem.ends_with('\n'));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < pem.size();) {
    const std::size_t end = pem.find('\n', at);
    lines.push_back(pem.substr(at, end - at));
    at = end + 1;
  }
  // 1336 characters fill 20 lines of 64 and leave 56 for one more; the BEGIN and END lines make
  // 23. The fixed indexes below rely on this count.
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines.front(), "-----BEGIN CERTIFICATE-----");
  EXPECT_EQ(lines.back(), "-----END CERTIFICATE-----");
  for (std::size_t i = 1; i <= 20; ++i) EXPECT_EQ(lines[i].size(), 64u) << i;
  EXPECT_EQ(lines[21].size(), 56u);
  // The single byte left over encodes as two characters and two padding signs.
  EXPECT_TRUE(lines[21].ends_with("==")) << lines[21];

  // No certificates give an empty text, not a section without a body.
  EXPECT_EQ(certificates::to_pem({}), "");
}

TEST(ToPem, ReadsBackAsTheSameCertificatesWhateverTheLineEndingsWere) {
  const auto& p = pki();
  const auto parsed =
      certificates::parse_certificates(with_crlf(p.server.cert_pem + p.ca.cert_pem));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  const std::string written = certificates::to_pem(*parsed);
  // The library writes the same layout, so the text itself must come out equal.
  EXPECT_EQ(written, p.server.cert_pem + p.ca.cert_pem);
  // Reading the written text again closes the circle: the CRLF input and its LF output must hold
  // equal certificates.
  const auto again = certificates::parse_certificates(written);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *parsed);
}

// --- host patterns -------------------------------------------------------------------------------

TEST(HostPattern, AcceptsNamesWildcardsAndAddressesWithOptionalPorts) {
  struct Case {
    std::string_view pattern;
    bool valid;
  };
  // A port counts only if the text after the colon is a number that fits 16 bits; a plus sign is
  // allowed. 99999 is above 65535, so "api:99999" is taken as a name, and the colon makes that
  // name invalid. A wildcard needs a dot and a name after it, which "*" and "*." lack.
  const Case cases[] = {
      {"api.example.com", true},
      {"*.b.c", true},
      {"*.b.c:443", true},
      {"api:8443", true},
      {"api:+8443", true},
      {"10.0.0.1", true},
      {"10.0.0.1:443", true},
      {"[::1]", true},
      {"[::1]:8443", true},
      {"::1", true},
      {"::ffff:192.0.2.1", true},
      {"*b.c", false},         // the asterisk stays in the name
      {"https://api", false},  // a scheme brings a slash
      {"api/path", false},
      {"api:99999", false},  // no port, so the whole text is a name with a colon
      {"api:+", false},
      {"api:-1", false},
      {"", false},
      {"*.", false},
      {"*", false},
      {"[]", false},
      {"[::1", false},
      {"a pi", false},
      {" api", false},
      {"api\xC2\xA0x", false},  // no-break space
      {"user@api", false},
      {"api?x", false},
      {"api#x", false},
      {"[fe80::1%eth0]", false},
  };
  for (const auto& c : cases) {
    // The quotes make leading blanks and the empty pattern visible in a failure.
    EXPECT_EQ(certificates::host_pattern_is_valid(c.pattern), c.valid) << '"' << c.pattern << '"';
  }
}

TEST(HostPattern, MatchesHostsByNameWildcardAndPort) {
  struct Case {
    std::string_view pattern;
    std::string_view host;
    std::uint16_t port;
    bool matches;
  };
  // Letter case is ignored, as are blanks around the pattern, and a pattern without a port fits
  // any port, hence the arbitrary 1. "*.b.c" wants at least one character before ".b.c": "x.a.b.c"
  // fits, while "b.c", ".b.c" and "ab.c" do not. "[::1]:8443" fits the host with or without
  // brackets.
  const Case cases[] = {
      {"A.B.C:443", "a.b.c", 443, true},
      {"A.B.C:443", "a.b.c", 8443, false},
      {"api.test", "API.TEST", 1, true},
      {"  api.test\t", "api.test", 1, true},
      {"*.b.c", "a.b.c", 1, true},
      {"*.b.c", "x.a.b.c", 1, true},
      {"*.b.c", "[a.b.c]", 1, true},  // brackets around the host are ignored
      {"*.b.c", "b.c", 1, false},
      {"*.b.c", ".b.c", 1, false},
      {"*.b.c", "ab.c", 1, false},
      {"*.b.c:8443", "a.b.c", 443, false},
      {"[::1]:8443", "::1", 8443, true},
      {"[::1]:8443", "[::1]", 8443, true},
      {"[::1]:8443", "::1", 443, false},
      {"::1", "::1", 443, true},
      {"10.0.0.1:443", "10.0.0.1", 443, true},
      {"api", "api.test", 1, false},
      {"api.test", "api", 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(certificates::host_matches(c.pattern, c.host, c.port), c.matches)
        << c.pattern << " / " << c.host << ":" << c.port;
  }
}

// --- the options of one host ---------------------------------------------------------------------

DerCertificate der(std::uint8_t tag) {
  return DerCertificate::owned({0x30, 0x01, tag});
}

ClientIdentity identity(std::uint8_t tag) {
  // Certificate and key carry the same tag, so the number alone shows which entry an identity came
  // from.
  return ClientIdentity{{der(tag)}, PrivateKey(PrivateKeyKind::pkcs8, {0x30, 0x01, tag})};
}

TEST(ForHost, TrustsEveryMatchingEntryAndOffersTheFirstIdentityUnlessTheOptionsHaveOne) {
  struct Case {
    const char* name;
    // The identity set directly on the options, before any stored entry is considered.
    std::optional<ClientIdentity> own;
    std::vector<HostCertificate> entries;
    std::vector<DerCertificate> ca;
    std::optional<ClientIdentity> client;
  };
  // Certificates add up while identities compete. In the first case identity(2) loses to the
  // options' own, yet der(10) of the same entry is still trusted. In the second, both entries
  // match and add der(10) and der(11), and the identity comes from the second because the first
  // has none. In the last, the right host on the wrong port gives neither.
  const Case cases[] = {
      {"the options' own identity wins over a matching entry",
       identity(1),
       {{"a", "api.test", {der(10)}, identity(2)}},
       {der(0), der(10)},
       identity(1)},
      {"the first entry without an identity, the second with one",
       std::nullopt,
       {{"a", "*.test", {der(10)}, std::nullopt}, {"b", "api.test:443", {der(11)}, identity(2)}},
       {der(0), der(10), der(11)},
       identity(2)},
      {"the first entry with an identity wins",
       std::nullopt,
       {{"a", "api.test", {}, identity(2)}, {"b", "api.test", {}, identity(3)}},
       {der(0)},
       identity(2)},
      {"entries for other hosts and ports give nothing",
       std::nullopt,
       {{"a", "other.test", {der(10)}, identity(2)},
        {"b", "api.test:8443", {der(11)}, identity(3)}},
       {der(0)},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsOptions options;
    // The options' own CA comes first in each expected list, ahead of what the matching entries
    // add.
    options.ca = {der(0)};
    options.pins = {"ab"};
    options.server_name = "front.test";
    options.accept_invalid = true;
    options.client = c.own;
    options.host_certificates = c.entries;
    // Never bound to a URL, so it must not take part: neither der(20) nor identity(9) appears in
    // any expected result.
    options.named_certificates = {{"n", "", {der(20)}, identity(9)}};

    const TlsOptions host = options.for_host("api.test", 443);
    EXPECT_EQ(host.ca, c.ca);
    EXPECT_EQ(host.client, c.client);
    // The result is meant for one connection, so both lists are empty once the matching entries
    // have been merged into ca and client.
    EXPECT_TRUE(host.host_certificates.empty());
    EXPECT_TRUE(host.named_certificates.empty());
    // Settings that do not depend on the host are carried over unchanged.
    EXPECT_EQ(host.pins, options.pins);
    EXPECT_EQ(host.server_name, options.server_name);
    EXPECT_TRUE(host.accept_invalid);
  }
}

TEST(ForHost, NamedCertificatesBoundToTheUrlWinOnlyOnItsPort) {
  TlsOptions options;
  options.host_certificates = {{"stored", "api.test", {}, identity(2)}};
  options.named_certificates = {{"named", "", {}, identity(1)}};
  // Gives the named entry the pattern "api.test:8443" and puts it ahead of the stored one. Without
  // this call for_host would not consider it.
  options.pin_named(*api_core::url::Url::parse("https://api.test:8443/x"));

  // Both entries match here, as the stored pattern has no port. The named one wins by standing
  // first.
  EXPECT_EQ(options.for_host("api.test", 8443).client, identity(1));
  // On 443 the bound pattern no longer fits, so the stored entry is the only match and supplies
  // identity(2).
  EXPECT_EQ(options.for_host("api.test", 443).client, identity(2));
}

}  // namespace
}  // namespace api_engine
