// Base64 of a 1 MiB binary body (what the send answer carries for a body that is not text), by
// api_core::base64::encode beside OpenSSL's EVP_EncodeBlock on the same bytes, both checked to give
// the same text. The aim: no slower than OpenSSL.

#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "api_core/base64.hpp"
#include "rounds.hpp"
#include "split_mix.hpp"

namespace {

// 1,048,576 leaves a remainder of 1 when divided by 3, so the padded end of the encoding is
// exercised too; the text is 1,398,104 characters long.
constexpr std::size_t kSize = 1 << 20;

const std::string& bytes() {
  static const std::string made = [] {
    std::string out(kSize, '\0');
    bench::SplitMix random;
    for (char& c : out) c = static_cast<char>(random.next() & 0xFF);
    return out;
  }();
  return made;
}

std::string openssl_encode(const std::string& in) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. One input byte needs 5; the returned count is 4, and the resize below
  // drops the NUL.
  std::string out((in.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  // A negative count gives an empty text, which the callers' length checks then reject.
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// Only the length is compared inside the timed loop, as that costs next to nothing; the whole text
// is compared once, after the loop.
void BM_Encode(benchmark::State& state) {
  const std::string& in = bytes();
  const std::string want = openssl_encode(in);
  for (auto _ : state) {
    std::string text = api_core::base64::encode(in);
    if (text.size() != want.size()) {
      state.SkipWithError("the text has the wrong length");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  if (api_core::base64::encode(in) != want) state.SkipWithError("the text differs from OpenSSL's");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// The time includes making and zero-filling the output string in openssl_encode, not the encoding
// alone.
void BM_OpenSslEncodeBlock(benchmark::State& state) {
  const std::string& in = bytes();
  const std::size_t want = (in.size() + 2) / 3 * 4;
  for (auto _ : state) {
    std::string text = openssl_encode(in);
    if (text.size() != want) {
      state.SkipWithError("OpenSSL's text has the wrong length");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_Encode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslEncodeBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  // The first name is divided by the second, so 1.0 means equal time.
  rounds.ratio("base64 of 1 MiB / OpenSSL's EVP_EncodeBlock", "BM_Encode", "BM_OpenSslEncodeBlock",
               verdict::Aim::at_most, 1.0);
  return 0;
}
