// NTLMv2 messages: the [MS-NLMP] section 4.2.4 values, cross-checked with python3-ntlm-auth,
// the CHALLENGE reader's refusals, and the layout of the AUTHENTICATE message.

#include "api_engine/transport/ntlm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_core/base64.hpp"
#include "api_engine/auth.hpp"
#include "api_engine/transport/tcp/ntlm.hpp"

namespace api_engine::transport::ntlm {
namespace QUENLADE_FILE_ID {

using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string hex_of(std::span<const std::uint8_t> bytes) { return auth::hex(bytes); }

// [MS-NLMP] 4.2.4.1.3's AV pairs: NbDomainName "Domain", NbComputerName "Server", EOL.
const Bytes kTargetInfo =
    from_hex("02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");
const std::array<std::uint8_t, 8> kServer = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const std::array<std::uint8_t, 8> kClient = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};

std::uint16_t u16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

// A CHALLENGE message: target name "Domain" at 48, target info after it.
Bytes challenge_message(const Bytes& info = {}, std::uint32_t type = 2) {
  Bytes m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
  const auto u32le = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const Bytes name = utf16le("Domain");
  u32le(type);
  push_security_buffer(m, static_cast<std::uint16_t>(name.size()), 48);
  u32le(0xE2898215);
  m.insert(m.end(), kServer.begin(), kServer.end());
  m.insert(m.end(), 8, 0);
  push_security_buffer(m, static_cast<std::uint16_t>(info.size()),
                       static_cast<std::uint32_t>(48 + name.size()));
  m.insert(m.end(), name.begin(), name.end());
  m.insert(m.end(), info.begin(), info.end());
  return m;
}

TEST(Ntlm, ReproducesTheSpecificationValuesAndPythonNtlmAuth) {
  // [MS-NLMP] 4.2.4.1.1 and 4.2.4.2.2, and python3-ntlm-auth's compute_hash._ntowfv1/_ntowfv2
  // (run with OpenSSL's legacy provider for its MD4) for the same inputs.
  EXPECT_EQ(hex_of(nt_hash("Password")), "a4f49c406510bdcab6824ee7c30fd852");
  const auto key = ntowf_v2("Password", "User", "Domain");
  EXPECT_EQ(hex_of(key), "0c868a403bfd7a93a3001ef22ef02e3f");
  const Bytes response = ntlmv2_response(key, kServer, kClient, 0, kTargetInfo);
  EXPECT_EQ(hex_of(std::span(response).first(16)), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(response.size(), 48 + kTargetInfo.size());
  // The full upper-casing lengthens "straße" (python: "straße".upper() == "STRASSE").
  EXPECT_EQ(hex_of(ntowf_v2("P\xC3\xA4ss", "stra\xC3\x9F" "e", "dom")),
            "6a87d0c0b7ef24e875371152559bde33");
  // RFC 1320 appendix A.5.
  const std::string abc = "abc";
  EXPECT_EQ(hex_of(md4({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()})),
            "a448017aaf21d8525fc10ae87aa6729d");
  EXPECT_EQ(hex_of(md4({})), "31d6cfe0d16ae931b73c59d7e0c089c0");
}

TEST(Ntlm, NegotiateIsTheFixedThirtyTwoBytes) {
  const Bytes built = negotiate();
  EXPECT_EQ(built, Bytes(tcp::NEGOTIATE.begin(), tcp::NEGOTIATE.end()));
  EXPECT_EQ(api_core::base64::encode(std::string(built.begin(), built.end())),
            "TlRMTVNTUAABAAAABYKIoAAAAAAgAAAAAAAAACAAAAA=");
}

TEST(NtlmReadChallenge, RefusesWhatItCannotUseWithTheTexts) {
  // Thirty-two bytes with no target name: nothing but the header.
  Bytes full = challenge_message(kTargetInfo);
  full[12] = 0;
  Bytes v1 = challenge_message();
  Bytes too_far = challenge_message(kTargetInfo);
  too_far[40] = static_cast<std::uint8_t>(kTargetInfo.size() + 1);
  Bytes name_too_far = challenge_message(kTargetInfo);
  name_too_far[16] = static_cast<std::uint8_t>(name_too_far.size() - 11);  // one byte past
  Bytes name_far_offset = challenge_message(kTargetInfo);
  name_far_offset[19] = 0xFF;  // offset near 4 GiB: must not wrap
  struct Case {
    const char* what;
    Bytes message;
    std::string error;
  };
  const Case cases[] = {
      {"short", Bytes(31, 0), "proxy failure: the peer sent a message that is not NTLM"},
      {"wrong signature", Bytes(48, 'N'), "proxy failure: the peer sent a message that is not NTLM"},
      {"type 1", challenge_message(kTargetInfo, 1),
       "proxy failure: the peer sent an NTLM type 1 message where a challenge belongs"},
      {"type 3", challenge_message(kTargetInfo, 3),
       "proxy failure: the peer sent an NTLM type 3 message where a challenge belongs"},
      {"exactly 32 bytes", Bytes(full.begin(), full.begin() + 32),
       "proxy failure: the peer offered only NTLMv1, which is refused"},
      {"empty target info", v1, "proxy failure: the peer offered only NTLMv1, which is refused"},
      {"target info one past the end", too_far, "proxy failure: an NTLM message points outside itself"},
      {"target name one past the end", name_too_far,
       "proxy failure: an NTLM message points outside itself"},
      {"offset near the top", name_far_offset, "proxy failure: an NTLM message points outside itself"},
  };
  for (const Case& c : cases) {
    auto read = read_challenge(c.message);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error().message(), c.error) << c.what;
  }

  auto read = read_challenge(challenge_message(kTargetInfo));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->target_name, "Domain");
  EXPECT_EQ(read->target_info, kTargetInfo);
  EXPECT_EQ(read->server_challenge, kServer);
  EXPECT_EQ(read->flags, 0xE2898215u);
}

TEST(NtlmAuthenticate, LaysOutTheMessageAndTakesTheServersTimestampAndDomain) {
  // A timestamp pair before EOL: it wins over the fallback.
  Bytes info = from_hex("0700080001020304050607080000");
  Challenge challenge = read_challenge(challenge_message(info)).value();
  const NtlmCredentials creds{"User", "Password", "", "COMPUTER"};
  const Bytes m = authenticate(challenge, creds, kClient, 0x1111);
  ASSERT_GE(m.size(), 88u);
  EXPECT_EQ(u32(m, 8), 3u);
  EXPECT_EQ(u16(m, 12), 24);
  EXPECT_EQ(u32(m, 16), 64u);
  const std::uint16_t r = u16(m, 20);
  EXPECT_EQ(r, 48 + info.size());
  EXPECT_EQ(u32(m, 24), 88u);
  EXPECT_EQ(u32(m, 60), kFlags);
  EXPECT_EQ(Bytes(m.begin() + 64, m.begin() + 88), Bytes(24, 0));
  // Domain from the server's target name; user as given; workstation.
  const Bytes domain = utf16le("Domain");
  EXPECT_EQ(u16(m, 28), domain.size());
  EXPECT_EQ(Bytes(m.begin() + u32(m, 32), m.begin() + u32(m, 32) + u16(m, 28)), domain);
  EXPECT_EQ(Bytes(m.begin() + u32(m, 40), m.begin() + u32(m, 40) + u16(m, 36)), utf16le("User"));
  EXPECT_EQ(Bytes(m.begin() + u32(m, 48), m.begin() + u32(m, 48) + u16(m, 44)), utf16le("COMPUTER"));
  EXPECT_EQ(u16(m, 52), 0);
  EXPECT_EQ(u32(m, 56), m.size());
  // The NT response is the one for the server's timestamp and the target name as domain.
  const Bytes expected = ntlmv2_response(ntowf_v2("Password", "User", "Domain"), kServer, kClient,
                                         0x0807060504030201ULL, info);
  EXPECT_EQ(Bytes(m.begin() + 88, m.begin() + 88 + r), expected);

  // Without a timestamp pair the fallback is used.
  Challenge plain = read_challenge(challenge_message(kTargetInfo)).value();
  const Bytes m2 = authenticate(plain, {"User", "Password", "Domain", ""}, kClient, 0x1111);
  EXPECT_EQ(Bytes(m2.begin() + 88, m2.begin() + 88 + u16(m2, 20)),
            ntlmv2_response(ntowf_v2("Password", "User", "Domain"), kServer, kClient, 0x1111,
                            kTargetInfo));
}

TEST(NtlmChallengeToken, FindsTheFirstNtlmTokenOnly) {
  using tcp::ntlm_challenge;
  EXPECT_EQ(ntlm_challenge(std::vector<std::string>{"", "Basic realm=x", "ntlm  abc= ", "NTLM z"}),
            "abc=");
  EXPECT_EQ(ntlm_challenge(std::vector<std::string>{"NTLM", "NTLM   ", "NTLMX a", "Negotiate a"}),
            std::nullopt);
}

TEST(NtlmFiletime, CountsWholeSecondsFrom1601) {
  const std::uint64_t now = filetime_now();
  EXPECT_EQ(now % 10'000'000ULL, 0u);
  EXPECT_GT(now, 116'444'736'000'000'000ULL);
}

}  // namespace
}  // namespace api_engine::transport::ntlm
