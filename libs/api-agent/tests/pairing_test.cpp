// Pairing on a test clock and the paired-browsers file: codes and their expiry, mismatches and
// the lock-out, names, the file's form and its reading, and saves that fail.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_agent/pairing.hpp"
#include "loopback_servers.hpp"

namespace QUENLADE_FILE_ID {

namespace pairing = api_agent::pairing;
using api_core::time::OffsetDateTime;
using api_engine::loopback::TempDir;
using pairing::Refusal;

struct TestClock {
  // The count sits behind a shared pointer so that the function handed to a Pairing sees every
  // later advance(). That function holds its own share, so it still works once the TestClock
  // itself is gone, as with the temporary TestClock{} in the last test.
  std::shared_ptr<std::int64_t> nanos = std::make_shared<std::int64_t>(1'700'000'000'000'000'000);
  pairing::Clock clock() const {
    return [n = nanos] { return OffsetDateTime::from_unix_nanos(*n); };
  }
  void advance(std::chrono::nanoseconds d) { *nanos += d.count(); }
};

// Reads the refusal out of a pairing that should have failed. The checks are EXPECTs, which record
// a failure and go on, so an unexpected success returns no_code early rather than calling error()
// on a result that holds a value. If the error is a save-failure text instead, std::get throws and
// ends the test.
Refusal refusal_of(const std::expected<pairing::Paired, pairing::PairFailure>& r) {
  EXPECT_FALSE(r.has_value());
  if (r) return Refusal::no_code;
  EXPECT_TRUE(std::holds_alternative<Refusal>(r.error()));
  return std::get<Refusal>(r.error());
}

TEST(Pairing, CodeWorksOnceUntilItsExpiry) {
  TestClock clock;
  pairing::Pairing p(std::nullopt, clock.clock(), {});
  EXPECT_EQ(refusal_of(p.pair("123456", "http://o", "")), Refusal::no_code);

  auto code = p.show_code();
  ASSERT_EQ(code.code.size(), 6u);
  EXPECT_TRUE(std::all_of(code.code.begin(), code.code.end(), ::isdigit));
  // The test clock moves only through advance(), so the difference is exact: 300,000,000,000 ns,
  // with no tolerance needed.
  EXPECT_EQ(code.expires_at.unix_nanos() - *clock.nanos, std::chrono::nanoseconds(std::chrono::minutes(5)).count());
  auto paired = p.pair(code.code, "http://o", "  Firefox  ");
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->token.size(), 64u);
  // npos means no character falls outside the set, so upper-case hex digits would fail here too.
  EXPECT_EQ(paired->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(refusal_of(p.pair(code.code, "http://o", "")), Refusal::no_code) << "a used code";
  // The lookup takes the hash of the token, not the token, and answers with the id and the origin
  // given at pairing.
  EXPECT_EQ(p.find_digest(pairing::hash_token(paired->token)),
            std::make_optional(std::pair(paired->id, std::string("http://o"))));
  EXPECT_EQ(p.clients().front().name, "Firefox");
  // In the hyphenated form, 8 digits, a hyphen, 4 digits and a hyphen fill positions 0 to 13, so
  // position 14 is the first digit of the third group, which holds the version.
  EXPECT_EQ(paired->id.to_string()[14], '4') << "a version 4 UUID";

  // Typed exactly at the expiry instant the code has expired, and is gone after that.
  auto second = p.show_code();
  clock.advance(std::chrono::minutes(5));
  EXPECT_EQ(refusal_of(p.pair(second.code, "http://o", "")), Refusal::expired);
  EXPECT_EQ(refusal_of(p.pair(second.code, "http://o", "")), Refusal::no_code);
}

TEST(Pairing, FiveMismatchesWithdrawTheCode) {
  TestClock clock;
  pairing::Pairing p(std::nullopt, clock.clock(), {});
  auto code = p.show_code();
  // The code is random and may itself be 000000, so the wrong guess is chosen to differ from it.
  // Without this the test would fail on a rare draw.
  const std::string wrong = code.code == "000000" ? "000001" : "000000";
  // The fifth wrong guess is still answered with mismatch; the lock-out shows only from the sixth
  // attempt on.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(refusal_of(p.pair(wrong, "http://o", "")), Refusal::mismatch) << i;
  }
  // The right code is typed here, so the refusal can come only from the count of mismatches and
  // not from the comparison.
  EXPECT_EQ(refusal_of(p.pair(code.code, "http://o", "")), Refusal::too_many);
  EXPECT_EQ(pairing::status(Refusal::too_many), 429u);
  EXPECT_EQ(pairing::status(Refusal::mismatch), 403u);
  // A new code works again; four mismatches leave it usable.
  auto fresh = p.show_code();
  const std::string other = fresh.code == "000000" ? "000001" : "000000";
  // The count starts again with each code: carried over, the five earlier mismatches would have
  // locked this one at once.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(refusal_of(p.pair(other, "http://o", "")), Refusal::mismatch);
  EXPECT_TRUE(p.pair(fresh.code, "http://o", ""));
}

// The comparisons run over whole texts: a part of the secret, or the secret with more after it,
// is no match, and counts as a mismatch all the same.
TEST(Pairing, APartOfTheSecretIsNoMatch) {
  TestClock clock;
  pairing::Pairing p(std::nullopt, clock.clock(), {});
  auto code = p.show_code();
  // Five of the six digits, the six digits with one more, and nothing at all. Each must be a
  // mismatch and not an error of its own kind, and together they stay below the limit of five.
  for (const std::string& typed : {code.code.substr(0, 5), code.code + "0", std::string()}) {
    EXPECT_EQ(refusal_of(p.pair(typed, "http://o", "")), Refusal::mismatch) << "'" << typed << "'";
  }
  auto paired = p.pair(code.code, "http://o", "");
  ASSERT_TRUE(paired) << "three mismatches leave the code usable";

  const std::string digest = pairing::hash_token(paired->token);
  // The same three shapes for stored digests: a beginning, the whole with two characters more, and
  // an empty text. A comparison that stopped at the shorter length would match all of them, the
  // empty one for any token.
  const pairing::Kept cut{pairing::random_id(), "http://cut", "cut", OffsetDateTime{}, digest.substr(0, 32)};
  const pairing::Kept longer{pairing::random_id(), "http://longer", "longer", OffsetDateTime{}, digest + "00"};
  const pairing::Kept empty{pairing::random_id(), "http://empty", "empty", OffsetDateTime{}, ""};
  pairing::Pairing edited(std::nullopt, clock.clock(), {cut, longer, empty});
  EXPECT_EQ(edited.find_digest(digest), std::nullopt);
  // The shortened record is found by its own text, which shows that the records given to the
  // constructor are searched, and that the lookup above failed on the comparison.
  EXPECT_EQ(edited.find_digest(digest.substr(0, 32)), std::make_optional(std::pair(cut.id, cut.origin)));
}

TEST(Pairing, TypedCodesLoseEveryWhiteSpace) {
  EXPECT_EQ(pairing::without_white_space(" 01 23\t45\n"), "012345");
  // The literals are split because a hex escape in C++ takes in every hex digit that follows it;
  // written together, the digit 1 would become part of the escape. Each white space here is
  // several UTF-8 bytes long and has to go as a whole.
  EXPECT_EQ(pairing::without_white_space("0\xc2\xa0" "1\xe3\x80\x80" "2\xe2\x80\xa8" "3"), "0123");
  EXPECT_EQ(pairing::without_white_space("0\xe2\x80\x8b" "1"), "0\xe2\x80\x8b" "1") << "not White_Space";
  // Codes keep their leading zeros.
  for (int i = 0; i < 200; ++i) {
    // Below 1,000,000 the number fits in six digits, and a smaller one such as 42 has to be padded
    // to 000042. The 200 draws are a sample, not a proof of the range.
    EXPECT_LT(pairing::random_code_number(), 1'000'000u);
  }
}

TEST(Pairing, NamesAreTrimmedCutOrDefaulted) {
  struct Case {
    std::string given;
    std::string kept;
  };
  const std::string hundred(100, 'n');
  std::string accented;
  // Each accented letter takes two bytes, so this is 150 characters in 300 bytes. The expected 200
  // bytes are 100 characters: the limit counts characters, and a cut at 100 bytes would leave only
  // 50 of them.
  for (int i = 0; i < 150; ++i) accented += "\xc3\xa9";
  const Case cases[] = {
      {"", "A browser"},
      {"    ", "A browser"},
      {" Work laptop ", "Work laptop"},
      {std::string(150, 'n'), hundred},
      {accented, accented.substr(0, 200)},
  };
  for (const Case& c : cases) EXPECT_EQ(pairing::browser_name(c.given), c.kept) << c.given;
}

TEST(Pairing, PairArgsRefuseWhatTheyDoNotKnow) {
  struct Case {
    std::string body;
    bool reads;
    std::string fault;
  };
  // The fault is a piece of text to look for in the error, and is unused where the body reads. A
  // missing, unknown or repeated member has to be named; a wrong type or trailing text has to be
  // placed by its line. A null name is refused, though leaving the name out is allowed.
  const Case cases[] = {
      {R"({"code":"1"})", true, ""},
      {R"({"code":"1","name":"n"})", true, ""},
      {R"({"name":"n"})", false, "code"},
      {R"({"code":"1","extra":1})", false, "extra"},
      {R"({"code":"1","code":"2"})", false, "code"},
      {R"({"code":1})", false, "line 1"},
      {R"({"code":"1","name":null})", false, "line 1"},
      {R"({"code":"1"} [])", false, "line 1"},
  };
  for (const Case& c : cases) {
    auto args = pairing::read_pair_args(c.body);
    EXPECT_EQ(args.has_value(), c.reads) << c.body;
    if (!args) {
      EXPECT_NE(args.error().find(c.fault), std::string::npos) << c.body << ": " << args.error();
    }
  }
}

TEST(PairedBrowsersFile, WritesNineLinesARecordAndReadsThemBack) {
  EXPECT_EQ(pairing::write_paired_browsers({}).value(), "[]");
  pairing::Kept kept{api_core::uuid::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value(),
                     "http://127.0.0.1:5000", "Firefox",
                     OffsetDateTime::from_unix_nanos(1'709'210'096'500'000'000),
                     std::string(64, 'a')};
  const std::string text = pairing::write_paired_browsers({kept}).value();
  // The half second is written as .5, without trailing zeros, and the text ends at the closing
  // bracket with no line break after it. That is why nine lines hold only eight line breaks.
  EXPECT_EQ(text, "[\n  {\n    \"id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n"
                  "    \"origin\": \"http://127.0.0.1:5000\",\n    \"name\": \"Firefox\",\n"
                  "    \"paired_at\": \"2024-02-29T12:34:56.5Z\",\n"
                  "    \"token_sha256\": \"" + std::string(64, 'a') + "\"\n  }\n]");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
  EXPECT_EQ(pairing::read_paired_browsers(text), std::make_optional(std::vector{kept}));

  struct Case {
    const char* what;
    std::string text;
  };
  const Case unreadable[] = {
      {"an object at the top", R"({"id":"x"})"},
      {"a record without its digest",
       R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","origin":"o","name":"n","paired_at":"2024-02-29T12:34:56Z"}])"},
      {"a member twice",
       R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","id":"67e55044-10b1-426f-9247-bb680e5fe0c8","origin":"o","name":"n","paired_at":"2024-02-29T12:34:56Z","token_sha256":"a"}])"},
      {"a date that is not RFC 3339",
       R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","origin":"o","name":"n","paired_at":"yesterday","token_sha256":"a"}])"},
      {"not JSON", "[{"},
  };
  // Unreadable must come back as no value, which callers can tell apart from the empty list that a
  // file holding [] stands for.
  for (const Case& c : unreadable) EXPECT_FALSE(pairing::read_paired_browsers(c.text)) << c.what;
  // Other members are passed over; other UUID forms are read.
  auto extra = pairing::read_paired_browsers(
      R"([{"id":"67E5504410B1426F9247BB680E5FE0C8","origin":"o","name":"n","paired_at":"2024-02-29T12:34:56Z","token_sha256":"a","more":1}])");
  ASSERT_TRUE(extra);
  // The id was given in upper case without hyphens, yet equals the one parsed from the usual form,
  // because ids are compared as values and not as text.
  EXPECT_EQ(extra->at(0).id, kept.id);
}

TEST(PairedBrowsersFile, ReadsUpToSixteenMebibytes) {
  TempDir dir;
  const auto path = dir / "paired-browsers.json";
  const std::string record =
      R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","origin":"o","name":"n","paired_at":"2024-02-29T12:34:56Z","token_sha256":"a"})";
  // Padded with spaces to exactly the cap, then one byte more.
  std::string text = "[" + record + "]";
  // The spaces go right after the opening bracket, where JSON allows white space, so the size
  // changes and the content does not. Any difference in the results below is therefore due to the
  // cap alone.
  text.insert(1, pairing::kFileCap - text.size(), ' ');
  ASSERT_EQ(text.size(), pairing::kFileCap);
  api_engine::loopback::write_file(path, text);
  EXPECT_EQ(pairing::load_paired_browsers(path).size(), 1u);
  text.insert(1, " ");
  api_engine::loopback::write_file(path, text);
  // One byte over the cap gives an empty list, the same answer as for a missing file or no path at
  // all; the caller cannot tell these apart from the result.
  EXPECT_TRUE(pairing::load_paired_browsers(path).empty());
  EXPECT_TRUE(pairing::load_paired_browsers(dir / "missing.json").empty());
  EXPECT_TRUE(pairing::load_paired_browsers(std::nullopt).empty());
}

TEST(PairedBrowsersFile, SavesOwnerOnlyAndKeepsTheListWhenSavingFails) {
  TempDir dir;
  const auto folder = dir / "data";
  std::filesystem::create_directories(folder);
  const auto path = folder / "paired-browsers.json";
  TestClock clock;
  pairing::Pairing p(path, clock.clock(), {});
  auto first = p.pair(p.show_code().code, "http://o", "one");
  ASSERT_TRUE(first);
  // The word struct is needed because a function named stat exists as well and hides the type.
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(folder / "paired-browsers.partial")) << "renamed over";
  const std::string saved = api_engine::loopback::read_file(path);
  EXPECT_EQ(pairing::read_paired_browsers(saved)->size(), 1u);

  // A folder where the partial file goes: no one, root included, can write it as a file.
  std::filesystem::create_directory(folder / "paired-browsers.partial");
  auto second = p.pair(p.show_code().code, "http://o", "two");
  ASSERT_FALSE(second);
  ASSERT_TRUE(std::holds_alternative<std::string>(second.error()));
  // Only the beginning is compared, since what follows the colon is the reason, which may differ
  // between systems.
  EXPECT_TRUE(std::get<std::string>(second.error()).starts_with("Couldn't save the paired browsers to " + path.string() + ": "))
      << std::get<std::string>(second.error());
  EXPECT_EQ(p.clients().size(), 1u) << "the failed pairing is undone";
  // Any code will do here, because the answer tells the state: with the code still live, a wrong
  // guess would be a mismatch, while no_code shows that the failed save had already used it up.
  EXPECT_EQ(refusal_of(p.pair("000000", "http://o", "")), Refusal::no_code) << "the code stays used";

  // The save is still blocked, but revoking goes the other way from pairing: a failed pairing is
  // taken back out of memory, whereas a failed revocation stays in force there and only the error
  // tells that the file was not changed.
  auto revoked = p.revoke(first->id);
  ASSERT_FALSE(revoked);
  EXPECT_TRUE(p.clients().empty()) << "gone in memory all the same";
  EXPECT_EQ(api_engine::loopback::read_file(path), saved) << "the file as it was";
  std::filesystem::remove(folder / "paired-browsers.partial");
  // False is a success that found nothing to remove, distinct from the error above, because the id
  // already left memory with the failed revocation.
  EXPECT_EQ(p.revoke(first->id), (std::expected<bool, std::string>(false)));
}

TEST(PairedBrowsersFile, RevokingAnIdTwoRecordsShareRemovesBoth) {
  TempDir dir;
  const auto path = dir / "paired-browsers.json";
  const auto id = api_core::uuid::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  const pairing::Kept a{id, "o", "a", OffsetDateTime{}, std::string(64, 'a')};
  const pairing::Kept b{id, "o", "b", OffsetDateTime{}, std::string(64, 'b')};
  const pairing::Kept c{pairing::random_id(), "o", "c", OffsetDateTime{}, std::string(64, 'c')};
  // The unrelated record stands between the two that share the id, so a removal that stopped at
  // the first match, or that took only neighbours, would be noticed.
  pairing::Pairing p(path, TestClock{}.clock(), {a, c, b});
  EXPECT_EQ(p.revoke(id), (std::expected<bool, std::string>(true)));
  // No file existed before, so reading one back also shows that revoking writes the remaining
  // list.
  EXPECT_EQ(pairing::read_paired_browsers(api_engine::loopback::read_file(path)),
            std::make_optional(std::vector{c}));
}

}  // namespace QUENLADE_FILE_ID
