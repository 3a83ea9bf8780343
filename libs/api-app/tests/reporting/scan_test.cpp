#include "api_app/reporting/scan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using api_app::reporting::scan;

struct ScanCase {
  std::string_view text;
  std::optional<std::string_view> answer;
};

constexpr std::optional<std::string_view> kNothing;
constexpr std::string_view kUrl = "a URL", kEmail = "an email address", kIp = "an IP address",
                           kHome = "a home folder path", kCredential = "a credential";

const ScanCase kScanCases[] = {
    {"", kNothing},
    {"index out of bounds: the len is 3 but the index is 7", kNothing},
    // The first rule wins.
    {"mail ann@example.org from HTTPS://example.org", kUrl},
    {"Sent from ann@example.org", kEmail},
    {"a@b.c", kNothing},
    {"a@b.c1", kNothing},
    {"@example.org at the start", kNothing},
    {"x@.example.org.", kEmail},
    {"failed ! @example.org", kNothing},
    {"host 10.0.0.255 refused", kIp},
    {"v192.168.1.1", kIp},
    {"1.2.3", kNothing},
    {"1.2.3.4.5", kNothing},
    {"1.2.3.256", kNothing},
    {"1.2.3.4.", kNothing},
    {"1.2.3.4/24", kIp},
    {"001.002.003.004", kIp},
    {"version 1.0.12.3", kIp},
    {"cannot open /Users/ann/file.txt", kHome},
    {"/home/ann", kHome},
    {"GET api/users/42 failed", kNothing},
    {"GET /api/users/42 failed", kNothing},
    {"C:\\Users\\ann\\AppData", kHome},
    {"copy to D:\\users\\x", kHome},
    {"xC:\\Users\\ann", kNothing},
    {"login with password=hunter2", kCredential},
    {"APIKEY=abc", kCredential},
    {"Authorization: Basic abc", kCredential},
    {"Cookie: sid=1", kCredential},
    {"in module http::authorization::parse", kNothing},
    {"header::cookie::jar", kNothing},
    {"ends with authorization:", kCredential},
    {"Bearer abcdefg", kNothing},
    {"BEARER abcdefgh", kCredential},
    {"eyJhbGciOiJI.eyJzdWIi.sig", kCredential},
    {"eyJhbGciOi.x.", kCredential},
    {"eyJhbGciO.x.y", kNothing},
    {"eyJhbGciOiJI..sig", kNothing},
    {"key AKIAABCDEFGHIJKLMNOP leaked", kCredential},
    {"key AKIAabcdefghijklmnop leaked", kNothing},
    {"akiaABCDEFGHIJKLMNOP", kNothing},
    {"xoxb-12345678", kCredential},
    {"xoxb-1234567", kNothing},
    {"ghp_abcdefgh", kCredential},
    {"github_pat_abcdefgh", kCredential},
    {"sk_live_abcdefgh", kCredential},
    {"sk_live_abcdefg", kNothing},
    // Forty letters and digits: three digits are not enough, four are.
    {"abcdefghijklmnopqrstuvwxyzabcdefghijk123", kNothing},
    {"abcdefghijklmnopqrstuvwxyzabcdefghij1234", kCredential},
    {"caf\xc3\xa9@example.org", kNothing},
};

TEST(ReportScan, NamesTheFirstKindOfForbiddenContent) {
  for (const ScanCase& c : kScanCases) {
    EXPECT_EQ(scan(c.text), c.answer) << c.text;
  }
}

}  // namespace
