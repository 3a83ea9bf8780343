// The in-memory secret source: values, nothing and failures come back as the interface promises,
// through a shared const source, also while other threads read and change it.

#include "api_core/vars/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_core/vars/value.hpp"

namespace QUENLADE_FILE_ID {

namespace error = api_core::error;
using api_core::vars::store::MemorySecretSource;
using api_core::vars::store::SecretRead;
using api_core::vars::store::SecretSource;

// Flattens the three outcomes into one comparable string. The failure has to be tested first,
// because *read needs a result that holds a value; *read is then the optional and **read the
// secret. An empty secret gives "value: " and so stays distinct from "none".
std::string shown(const SecretRead& read) {
  if (!read) return "failed: " + read.error().message();
  if (!*read) return "none";
  return "value: " + **read;
}

TEST(MemorySecretSource, AnswersWithTheValueNothingOrTheFailure) {
  auto source = std::make_shared<MemorySecretSource>();
  source->put("env/1/a", "s3cret");
  source->put("env/1/empty", "");
  source->fail("env/1/broken", error::Storage{"the test keychain refused"});
  source->put("oauth/1", "token");
  const api_core::vars::value::SecretReference reference{
      api_core::vars::value::SecretManager::vault, "c", "p", std::nullopt, std::nullopt};
  // Stored under the computed key, so the last row shows that the same reference leads back to its
  // secret.
  source->put(api_core::vars::value::reference_key(reference), "fetched");

  // From here on reads go through the interface and a pointer to const, so read_secret has to work
  // without write access.
  const std::shared_ptr<const SecretSource> shared = source;
  struct Case {
    std::string key;
    std::string shown;
  };
  const Case cases[] = {
      {"env/1/a", "value: s3cret"},
      {"env/1/empty", "value: "},
      {"env/1/missing", "none"},
      {"env/1/broken", "failed: storage failure: the test keychain refused"},
      // Byte for byte: a key that starts another is another key.
      {"oauth/1", "value: token"},
      {"oauth/1/refresh", "none"},
      {"OAUTH/1", "none"},
      {"", "none"},
      {api_core::vars::value::reference_key(reference), "value: fetched"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(shared->read_secret(c.key)), c.shown) << c.key;
  const auto failed = shared->read_secret("env/1/broken");
  ASSERT_FALSE(failed);
  // The error keeps its type as well as its text, so callers can branch on Storage.
  EXPECT_NE(failed.error().get_if<error::Storage>(), nullptr);
}

TEST(MemorySecretSource, ChangesTakeEffectAndAFailureForEveryKeyCanBeLifted) {
  MemorySecretSource source;
  source.put("k", "one");
  source.put("k", "two");
  EXPECT_EQ(shown(source.read_secret("k")), "value: two");
  // A failure takes the place of the key's value, and the next put takes the place of the failure.
  source.fail("k", error::NotFound{"the secret"});
  EXPECT_EQ(shown(source.read_secret("k")), "failed: the secret was not found");
  source.put("k", "three");
  EXPECT_EQ(shown(source.read_secret("k")), "value: three");

  // Like a locked store: every key fails, found or not, until the failure is lifted.
  source.fail_every_key(error::Storage{"locked"});
  EXPECT_EQ(shown(source.read_secret("k")), "failed: storage failure: locked");
  EXPECT_EQ(shown(source.read_secret("other")), "failed: storage failure: locked");
  source.fail_every_key(std::nullopt);
  // The old value is back without another put: the general failure only covered the entries.
  EXPECT_EQ(shown(source.read_secret("k")), "value: three");

  source.remove("k");
  // Removing a key that was never stored is allowed and changes nothing.
  source.remove("never there");
  EXPECT_EQ(shown(source.read_secret("k")), "none");
}

// Readers on several threads see each key either before or after a change, never anything else,
// while one writer keeps changing it.
TEST(MemorySecretSource, ConcurrentReadersSeeOnlyWholeStates) {
  auto source = std::make_shared<MemorySecretSource>();
  source->put("stable", "always");
  source->put("moving", "before");
  const std::shared_ptr<const SecretSource> shared = source;

  constexpr int kReaders = 6;
  constexpr int kReads = 4000;
  constexpr int kWrites = 2000;
  // Atomic because several readers may count a mismatch at the same moment.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kReads; ++i) {
        if (shown(shared->read_secret("stable")) != "value: always") ++bad;
        const std::string moving = shown(shared->read_secret("moving"));
        // These are the four states the writer below cycles through; any other text counts as a
        // mismatch.
        if (moving != "value: after" && moving != "value: before" && moving != "none" &&
            moving != "failed: storage failure: busy") {
          ++bad;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kWrites; ++i) {
      // With 2000 rounds each of the four changes is made 500 times.
      switch (i % 4) {
        case 0:
          source->put("moving", "after");
          break;
        case 1:
          source->remove("moving");
          break;
        case 2:
          source->fail("moving", error::Storage{"busy"});
          break;
        default:
          source->put("moving", "before");
          break;
      }
    }
    // The last round, 1999, falls in the default case and leaves "before", so this put is what
    // fixes the final value checked after the joins.
    source->put("moving", "after");
  });
  // The lambdas hold references to this function's locals, so every thread must end before they
  // go, and before the final checks read the settled state.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(shown(shared->read_secret("moving")), "value: after");
  EXPECT_EQ(shown(shared->read_secret("stable")), "value: always");
}

}  // namespace
