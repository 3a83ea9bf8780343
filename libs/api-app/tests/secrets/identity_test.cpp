// This device's key pair in the secret store, created once even when two first calls race; the
// approval codes (checked against Python's own SHA-256 and Base32) and their comparison; and the
// held state that paces rotation fetches and marks delivered workspaces.

#include "api_app/crypto/identity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/core.h>

#include "api_app/crypto/held.hpp"
#include "api_app/secrets.hpp"
#include "api_core/base64.hpp"
#include "loopback_servers.hpp"

namespace QUENLADE_FILE_ID {

namespace identity = api_app::crypto::identity;
using api_app::crypto::Held;
using api_app::secrets::MemorySecretStore;

// A store that counts its calls and answers slowly, so that racing callers overlap.
class CountingStore final : public api_app::secrets::SecretStore {
 public:
  api_core::vars::store::SecretRead read_secret(std::string_view key) const override {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
    return inner.read_secret(key);
  }
  std::expected<void, api_core::error::Error> set(std::string_view k, std::string_view v) override {
    ++writes;
    return inner.set(k, v);
  }
  std::expected<bool, api_core::error::Error> remove(std::string_view k) override {
    return inner.remove(k);
  }
  MemorySecretStore inner;
  mutable std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  int slow_ms = 0;
};

TEST(DeviceIdentity, IsCreatedOnceAndReadBackAfterForget) {
  CountingStore store;
  Held held;
  auto first = identity::Identity::of(store, held);
  ASSERT_TRUE(first) << first.error().message();
  const auto stored = *store.inner.read_secret(identity::kDeviceKey);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 44u);
  EXPECT_EQ(*api_core::base64::decode(*stored),
            std::string(reinterpret_cast<const char*>(first->pair.secret().data()), 32));

  const int reads = store.reads;
  auto second = identity::Identity::of(store, held);
  EXPECT_EQ(second->pair.public_key(), first->pair.public_key());
  EXPECT_EQ(store.reads, reads) << "a cached key does not touch the store";

  held.forget();
  EXPECT_FALSE(held.device_key());
  auto third = identity::Identity::of(store, held);
  EXPECT_EQ(third->pair.public_key(), first->pair.public_key());
  EXPECT_EQ(store.reads, reads + 1);
  EXPECT_EQ(store.writes, 1);
}

TEST(DeviceIdentity, TwoFirstCallsStoreOneKey) {
  CountingStore store;
  store.slow_ms = 50;
  Held held;
  std::vector<api_crypto::Key32> publics(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < publics.size(); ++i) {
    threads.emplace_back([&, i] { publics[i] = identity::Identity::of(store, held)->pair.public_key(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(store.writes, 1);
  for (const auto& p : publics) EXPECT_EQ(p, publics[0]);
}

TEST(DeviceIdentity, ReadsTheStoredFormAndRefusesAnyOther) {
  const std::string secret(32, '\x07');
  const std::string encoded = api_core::base64::encode(secret);
  struct Case {
    std::string stored;
    bool readable;
  };
  const Case cases[] = {
      {encoded, true},
      {"  " + encoded + "\n", true},
      {api_core::base64::encode(std::string(31, 'a')), false},
      {api_core::base64::encode(std::string(33, 'a')), false},
      {"not base64!", false},
      {encoded.substr(0, 43), false},
  };
  for (const auto& k : cases) {
    MemorySecretStore store;
    ASSERT_TRUE(store.set(identity::kDeviceKey, k.stored));
    Held held;
    auto got = identity::Identity::of(store, held);
    if (k.readable) {
      ASSERT_TRUE(got) << k.stored;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->pair.secret().data()), 32), secret);
    } else {
      ASSERT_FALSE(got) << k.stored;
      EXPECT_EQ(got.error().kind(), api_app::error::CommandErrorKind::storage);
      EXPECT_EQ(got.error().message(),
                "This device's key in the keychain cannot be read, so shared secrets cannot be "
                "opened on this device.");
      EXPECT_EQ(**store.read_secret(identity::kDeviceKey), k.stored) << "left as it was";
    }
  }
}

TEST(ApprovalCode, IsNineteenCharactersMatchingAnIndependentComputation) {
  namespace lb = api_engine::loopback;
  const bool python = lb::run("/usr/bin/python3 -c 'print(1)' 2>/dev/null") == "1\n";
  for (int i = 0; i < 3; ++i) {
    const auto pair = api_crypto::key_pair::KeyPair::generate();
    const std::string text = identity::code(pair.public_key());
    ASSERT_EQ(text.size(), 19u);
    EXPECT_EQ(text, identity::code(pair.public_key()));
    for (std::size_t at : {4u, 9u, 14u}) EXPECT_EQ(text[at], '-');
    if (!python) continue;
    std::string hex;
    for (const auto b : pair.public_key()) hex += fmt::format("{:02x}", b);
    const std::string script =
        "import base64,hashlib,sys;"
        "t=base64.b32encode(hashlib.sha256(bytes.fromhex(sys.argv[1])).digest()[:10]).decode();"
        "t=t.translate(str.maketrans('ABCDEFGHIJKLMNOPQRSTUVWXYZ234567',"
        "'0123456789ABCDEFGHJKMNPQRSTVWXYZ'));"
        "print('-'.join(t[i:i+4] for i in range(0,16,4)))";
    EXPECT_EQ(lb::run("/usr/bin/python3 -c \"" + script + "\" " + hex), text + "\n");
  }
}

TEST(ApprovalCode, ComparisonFoldsOnlyCaseAndSeparators) {
  const std::string code = "7K2M-QX0A-BC1D-EF9Z";
  struct Case {
    std::string typed;
    bool same;
  };
  const Case cases[] = {
      {code, true},
      {"7k2m qx0a-bc1d ef9z", true},
      {"7K2MQX0ABC1DEF9Z", true},
      {"  7k2m-qx0a-bc1d-ef9z ", true},
      {"7K2M-QXOA-BC1D-EF9Z", false},  // O is not 0
      {"7K2M-QX0A-BCID-EF9Z", false},  // I is not 1
      {"7K2M-QX0A-BC1D-EF9", false},
      {"7K2M-QX0A-BC1D-EF9Y", false},
      {"7K2M-QX0A-BC1D-EF9Z\u00e9", false},
      {"", false},
      {"- - -", false},
  };
  for (const auto& k : cases) EXPECT_EQ(identity::same_code(k.typed, code), k.same) << k.typed;
  EXPECT_FALSE(identity::same_code("", ""));
  EXPECT_FALSE(identity::same_code("--", "- "));
}

TEST(HeldState, PacesFetchesAndTracksDeliveries) {
  Held held;
  const auto a = api_core::uuid::Uuid::new_v4();
  const auto b = api_core::uuid::Uuid::new_v4();
  const auto t0 = Held::Clock::now();
  EXPECT_TRUE(held.may_ask(a, t0));
  held.asked(a, t0);
  EXPECT_FALSE(held.may_ask(a, t0));
  EXPECT_FALSE(held.may_ask(a, t0 + std::chrono::milliseconds(29'900)));
  EXPECT_TRUE(held.may_ask(a, t0 + std::chrono::seconds(30)));
  EXPECT_FALSE(held.may_ask(a, t0 - std::chrono::seconds(31))) << "a clock running back";
  EXPECT_TRUE(held.may_ask(b, t0));

  EXPECT_EQ(held.unsettled(a), std::make_pair(true, std::uint64_t{0}));
  held.settle(a, held.unsettled(a).second);
  EXPECT_EQ(held.unsettled(a), std::make_pair(false, std::uint64_t{0}));
  held.bump_generation();
  EXPECT_EQ(held.unsettled(a), std::make_pair(true, std::uint64_t{1}));
  EXPECT_TRUE(held.unsettled(b).first);
}

}  // namespace QUENLADE_FILE_ID
