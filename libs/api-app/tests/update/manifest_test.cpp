// Update manifests: addresses, the checks in their order with their reasons, the version order,
// the rollout bucket against one computed by Python's hashlib, and the platform an offer serves.

#include "api_app/update/manifest.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "minisign_keys.hpp"

namespace QUENLADE_FILE_ID {

namespace update = api_app::update;
using minisign_test::MinisignKeys;
using update::Channel;
using update::Version;

// The members stand in an unusual order and "later" is one the reader has no field for; both must
// be tolerated.
const std::string kManifest =
    R"({"platforms":{"linux-x86_64":{"url":"https://dl.example.test/q.tar.gz","signature":"c2ln"}},)"
    R"("rollout":100,"channel":"beta","pub_date":"2026-12-14T08:20:33Z","notes":"Fixes",)"
    R"("version":"1.3.0-beta.1","later":true})";

// A function that returns a value can't use ASSERT, so a bad literal records a failure and the
// test goes on with a default Version.
Version v(std::string_view text) {
  auto parsed = Version::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Version{});
}

TEST(UpdateSource, AddressesDropTrailingSlashesOfTheBase) {
  auto key = update::Key(update::PublicKey{});
  update::Source plain{"https://updates.example.test/q", key};
  update::Source slashes{"https://updates.example.test/q//", key};
  auto a = plain.manifest(Channel::beta);
  auto b = slashes.manifest(Channel::beta);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->first, "https://updates.example.test/q/beta.json");
  EXPECT_EQ(a->second, "https://updates.example.test/q/beta.json.sig");
  EXPECT_EQ(*a, *b);
  // A base that can't form an address is reported when the address is asked for, not when the
  // Source is built.
  EXPECT_FALSE(update::Source({"not a base", key}).manifest(Channel::stable).has_value());
}

// The order of the checks shows in the reasons: a signature fault is reported before anything
// about the JSON, and the later refusals need a properly signed text to be reached at all.
TEST_F(MinisignKeys, AManifestIsReadOnlyAfterItsSignatureVerifiesOverTheExactBytes) {
  auto key = update::Key::create(configured("a"));
  ASSERT_TRUE(key.has_value()) << key.error();
  const std::string verify_fails = "the signature does not verify under the update key";
  const std::string without_rollout =
      R"({"version":"1.3.0","notes":"","pub_date":"2026-12-14T08:20:33Z","channel":"beta","platforms":{}})";
  // Signed by the right key and complete, so the channel is the one thing left to refuse when beta
  // is asked for.
  const std::string stable = R"({"version":"1.3.0","notes":"","pub_date":"2026-12-14T08:20:33Z",)"
                             R"("channel":"stable","rollout":5,"platforms":{}})";
  struct Case {
    std::string name;
    std::string bytes;
    std::string signature;
    std::string reason;  // empty: it reads
  };
  // Braced initialisers run top to bottom, so the row that reads data.minisig sees the file as the
  // rows above left it.
  const Case cases[] = {
      {"members in any order with extras", kManifest, sign("a", kManifest), ""},
      {"a trailing line break", kManifest + "\n", sign("a", kManifest), verify_fails},
      {"another key", kManifest, sign("b", kManifest), verify_fails},
      {"the legacy kind", kManifest, sign("a", kManifest, true), verify_fails},
      {"the minisign text itself", kManifest,
       minisign_test::read_file(dir_ / "data.minisig"), "the signature is not a minisign signature"},
      {"signed text that is not JSON", "{nope", sign("a", "{nope"), "the manifest is not JSON: "},
      {"no rollout", without_rollout, sign("a", without_rollout),
       "the manifest is not one this version reads: "},
      {"the other channel", stable, sign("a", stable), "the manifest is for the stable channel"},
  };
  for (const Case& c : cases) {
    auto read = update::read(*key, Channel::beta, c.bytes, c.signature);
    if (c.reason.empty()) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
      EXPECT_EQ(read->version.text(), "1.3.0-beta.1");
      EXPECT_EQ(read->rollout, 100u);
      // The document keeps the whole parsed JSON, members without a field of their own included.
      EXPECT_EQ(read->document, nlohmann::json::parse(c.bytes));
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.name;
    // Reasons ending in a colon go on with details that vary, so the comparison covers just the
    // expected prefix.
    EXPECT_EQ(read.error().substr(0, c.reason.size()), c.reason) << c.name << ": " << read.error();
  }
}

// Numeric identifiers compare as numbers, so beta.2 comes before beta.11 and 1.3.0 before 1.10.0.
// Semantic versioning gives build metadata no rank; here it breaks ties, giving 1.2.0 < 1.2.0+a <
// 1.2.0+b.
TEST(UpdateVersion, OrderIsSemanticVersionPrecedenceWithBuildMetadataLast) {
  const char* ascending[] = {"1.2.0-alpha", "1.2.0-alpha.1", "1.2.0-alpha.beta", "1.2.0-beta.2",
                             "1.2.0-beta.11", "1.2.0-rc.1", "1.2.0", "1.2.0+a", "1.2.0+b",
                             "1.3.0-beta.1", "1.3.0", "1.10.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  }
  // In turn: a prefix letter, a missing patch number, a leading zero, an empty pre-release, empty
  // build metadata and an empty identifier between two dots.
  for (const char* bad : {"v1.2.0", "1.2", "01.2.0", "1.2.0-", "1.2.0+", "1.2.0-a..b", ""}) {
    EXPECT_FALSE(Version::parse(bad).has_value()) << bad;
  }
  EXPECT_EQ(v("1.2.3-rc.1+build.5").text(), "1.2.3-rc.1+build.5");
}

// The bucket as an independent implementation computes it.
std::uint32_t python_bucket(const api_core::uuid::Uuid& id, const std::string& version) {
  // The bucket is the first eight bytes of SHA-256 over the UUID's 16 raw bytes and the version
  // text, read big-endian, modulo 100. The version lands inside shell and Python quotes, so it
  // must contain neither kind.
  const std::string command = fmt::format(
      "/usr/bin/python3 -c 'import hashlib,uuid; d=hashlib.sha256(uuid.UUID(\"{}\").bytes+"
      "\"{}\".encode()).digest(); print(int.from_bytes(d[:8],\"big\")%100)'",
      id.to_string(), version);
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 1000;
  // Buckets run from 0 to 99, so 1000 can't match one by chance and a failed Python run fails the
  // comparison.
  unsigned value = 1000;
  if (std::fscanf(pipe, "%u", &value) != 1) value = 1000;
  ::pclose(pipe);
  return value;
}

TEST(UpdateRollout, TheBucketMatchesAnIndependentComputationAndDecidesTheOffer) {
  const auto id = *api_core::uuid::Uuid::parse("5b0d3a43-6a8f-4c5e-9f1c-0d6f1e2a3b4c");
  const auto b120 = update::bucket(id, v("1.2.0"));
  EXPECT_EQ(b120, python_bucket(id, "1.2.0"));
  EXPECT_EQ(update::bucket(id, v("1.3.0-beta.1+exp.sha.5114f85")),
            python_bucket(id, "1.3.0-beta.1+exp.sha.5114f85"));
  EXPECT_EQ(update::bucket(id, v("1.2.0")), b120);

  update::Checked checked;
  checked.version = v("1.3.0");
  checked.platforms["linux-x86_64"] = {"https://dl.example.test/a", "s"};
  const Version running = v("1.2.0");
  struct Case {
    std::uint64_t rollout;
    std::uint32_t bucket;
    bool offered;
  };
  // An install is offered the update when its bucket is below the rollout: at 50, bucket 49 is in
  // and bucket 50 is out. Zero therefore reaches nobody, and 255 acts like 100.
  const Case cases[] = {{0, 0, false}, {50, 49, true}, {50, 50, false},
                        {100, 99, true}, {255, 99, true}};
  for (const Case& c : cases) {
    checked.rollout = c.rollout;
    EXPECT_EQ(update::offer(checked, running, c.bucket, update::kPlatformKey).has_value(), c.offered)
        << c.rollout << " " << c.bucket;
  }
}

TEST(UpdateOffer, ANewerVersionForThisPlatformIsOffered) {
  struct Case {
    const char* offered;
    const char* running;
    std::vector<std::string> keys;
    const char* chosen;  // nullptr: no offer
  };
  // A pre-release ranks below its release, so 1.2.0-beta.1 is no update for 1.2.0. A platform key
  // may extend linux-x86_64 with a dash and a suffix, but linux-x86_64x is a different platform.
  const Case cases[] = {
      {"1.3.0-beta.1", "1.2.0", {"linux-x86_64"}, "linux-x86_64"},
      {"1.2.0-beta.1", "1.2.0", {"linux-x86_64"}, nullptr},
      {"1.3.0", "1.3.0-beta.1", {"linux-x86_64"}, "linux-x86_64"},
      {"1.2.0", "1.2.0", {"linux-x86_64"}, nullptr},
      {"1.3.0", "1.2.0", {"linux-x86_64-app", "darwin-aarch64"}, "linux-x86_64-app"},
      {"1.3.0", "1.2.0", {"linux-x86_64x"}, nullptr},
  };
  for (const Case& c : cases) {
    update::Checked checked;
    checked.version = v(c.offered);
    // Full rollout with bucket 0 takes the rollout out of play, leaving version and platform to
    // decide.
    checked.rollout = 100;
    // The address and signature carry the key's name, so the checks below can tell which entry was
    // chosen.
    for (const auto& key : c.keys) checked.platforms[key] = {"https://dl.example.test/" + key, "sig-" + key};
    auto made = update::offer(checked, v(c.running), 0, update::kPlatformKey);
    if (!c.chosen) {
      EXPECT_FALSE(made.has_value()) << c.offered << " over " << c.running;
      continue;
    }
    ASSERT_TRUE(made.has_value()) << c.offered << " over " << c.running;
    EXPECT_EQ(made->url, std::string("https://dl.example.test/") + c.chosen);
    EXPECT_EQ(made->signature, std::string("sig-") + c.chosen);
  }
}

}  // namespace QUENLADE_FILE_ID
