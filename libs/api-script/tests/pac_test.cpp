/*
 * Evaluates small proxy auto-config files through find_proxy_for_url and compares the returned
 * text or error. A fake host supplies name lookups, the local address and the clock, so results
 * depend on neither the network nor the current time. Most cases pass one expression to answer(),
 * which wraps it in a FindProxyForURL function. The host also counts lookups, which lets a test
 * prove that a name was not asked for again.
 */
#include "api_script/pac.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace api_script::pac {
namespace QUENLADE_FILE_ID {

// Answers from a table, counts every lookup, and reports a fixed instant.
class FakeHost final : public PacHost {
 public:
  std::optional<std::string> resolve(std::string_view host) override {
    std::lock_guard lock(mutex_);
    // Counts before the table is consulted, so names that do not resolve are included in the
    // totals.
    ++lookups_[std::string(host)];
    if (host == "intranet.corp") return "10.1.2.3";
    if (host == "v6.corp") return "fd00::1";
    return std::nullopt;
  }
  std::string my_ip_address() override { return "192.168.7.9"; }
  std::int64_t now_ms() override { return now; }
  std::size_t lookups(const std::string& host) {
    std::lock_guard lock(mutex_);
    // Indexing adds an entry with count 0 for a name not seen before. This leaves total()
    // unchanged, since it sums the counts and not the entries.
    return lookups_[host];
  }
  std::size_t total() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [_, count] : lookups_) n += count;
    return n;
  }
  // 2026-12-15 17:00:00 UTC, a Tuesday.
  std::int64_t now = 1797354000000;

 private:
  std::mutex mutex_;
  std::map<std::string, std::size_t> lookups_;
};

// Replaces only the time limit and keeps the other defaults. Five seconds leaves plenty of room
// for cases that are not about running out of time.
context::Limits pac_limits() {
  context::Limits limits;
  limits.time = std::chrono::seconds(5);
  return limits;
}

std::string answer(const std::string& body, const std::shared_ptr<FakeHost>& host, std::string_view name = "h") {
  // String() is needed because a result that is not a string is an error: false becomes "false"
  // and a missing address "undefined". The body is placed as an expression, so statements have to
  // be wrapped in a function call.
  const std::string file = "function FindProxyForURL(url, host) { return String(" + body + "); }";
  auto out = find_proxy_for_url(file, "http://h/", name, host, pac_limits());
  return out ? *out : "error: " + out.error();
}

TEST(ProxyAutoConfig, FunctionsOfThePrelude) {
  struct Case {
    const char* expression;
    const char* result;
  };
  const Case cases[] = {
      {"'DIRECT'", "DIRECT"},
      {"url + ' ' + host", "http://h/ h"},
      {"dnsDomainIs('WWW.Example.COM', '.example.com')", "true"},
      {"dnsDomainIs('a.com', 'longer.a.com')", "false"},
      {"localHostOrDomainIs('www', 'www.example.com')", "true"},
      {"localHostOrDomainIs('www.other.com', 'www.example.com')", "false"},
      {"dnsDomainLevels('a.b.c')", "2"},
      {"isPlainHostName('intranet') && !isPlainHostName('a.b')", "true"},
      {"shExpMatch('www.example.org', '*.org')", "true"},
      {"shExpMatch('wwwxorg', '*.org')", "false"},
      {"shExpMatch('ab', 'a?') && !shExpMatch('Ab', 'a?') && shExpMatch('a+b', 'a+b')", "true"},
      {"convert_addr('10.1.2.3')", "167838211"},
      {"convert_addr('255.255.255.255')", "-1"},
      {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')", "true"},
      {"isInNet('intranet.corp', '10.1.0.0', '255.255.0.0')", "true"},
      {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0')", "false"},
      {"isInNet('nowhere.corp', '10.0.0.0', '255.0.0.0')", "false"},
      {"dnsResolve('intranet.corp') + ' ' + dnsResolve('v6.corp') + ' ' + dnsResolve('nowhere')",
       "10.1.2.3 fd00::1 undefined"},
      {"isResolvable('nowhere')", "false"},
      {"myIpAddress()", "192.168.7.9"},
      {"timeRange(9, 17, 'GMT')", "true"},
      {"timeRange(17, 'GMT')", "true"},
      {"timeRange(9, 16, 'GMT')", "false"},
      {"timeRange(16, 59, 17, 0, 'GMT') && !timeRange(1, 2, 3, 'GMT')", "true"},
      {"weekdayRange('MON', 'WED', 'GMT') && weekdayRange('tue', 'GMT') && !weekdayRange('WED', 'SAT', 'GMT')", "true"},
      {"weekdayRange('FRI', 'TUE', 'GMT') && !weekdayRange('XYZ', 'GMT')", "true"},
      {"dateRange('DEC', 'GMT') && dateRange(15, 'GMT') && dateRange(2026, 'GMT')", "true"},
      {"dateRange(1, 'NOV', 2026, 31, 'DEC', 2026, 'GMT') && !dateRange('JAN', 'NOV', 'GMT')", "true"},
      {"dateRange('NOV', 'FEB', 'GMT') && !dateRange(1, 2, 3, 'GMT') && !dateRange('XYZ', 'GMT') && !dateRange()", "true"},
      {"typeof __address + typeof __within + typeof __clock + __DAYS.length + __MONTHS.length", "functionfunctionfunction712"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto host = std::make_shared<FakeHost>();
    EXPECT_EQ(answer(c.expression, host), c.result);
  }
  auto host = std::make_shared<FakeHost>();
  // The range ends at 17:00:00 inclusive, so one second later it no longer matches, although the
  // hour is still 17.
  host->now += 1000;  // 17:00:01
  EXPECT_EQ(answer("timeRange(9, 17, 'GMT')", host), "false");
}

TEST(ProxyAutoConfig, LooksEachNameUpOnceAndAtMost32Names) {
  auto host = std::make_shared<FakeHost>();
  // The repeated name is answered from the first lookup, and the literal address in isInNet needs
  // none, so the host is asked once in total.
  EXPECT_EQ(answer("dnsResolve('intranet.corp') + dnsResolve('intranet.corp') + isInNet('10.0.0.1', '10.0.0.0', '255.0.0.0')",
                   host),
            "10.1.2.310.1.2.3true");
  EXPECT_EQ(host->lookups("intranet.corp"), 1u);
  EXPECT_EQ(host->total(), 1u);

  auto many = std::make_shared<FakeHost>();
  // The 32 invented names fail but still use up the allowance. The next name would resolve, yet
  // the script gets undefined and the host is never asked.
  EXPECT_EQ(answer("(() => { for (let i = 0; i < 32; i++) dnsResolve('n' + i); return dnsResolve('intranet.corp') })()",
                   many),
            "undefined");
  EXPECT_EQ(many->total(), 32u);
  EXPECT_EQ(many->lookups("intranet.corp"), 0u);
}

TEST(ProxyAutoConfig, FailuresBecomeTheirTexts) {
  struct Case {
    const char* file;
    const char* error;
  };
  // The limit covers both loading the file and calling its function, as the two endless loops
  // show. Assigning to an undeclared name fails because strict mode rules apply. A null result is
  // an error and is not turned into text.
  const Case cases[] = {
      {"var x = 1;", "the PAC file does not define FindProxyForURL"},
      {"var FindProxyForURL = 5;", "the PAC file does not define FindProxyForURL"},
      {"function FindProxyForURL() { return null; }", "FindProxyForURL did not return a string"},
      {"function FindProxyForURL() { throw new Error('no'); }", "Error: no"},
      {"function FindProxyForURL() { for (;;) {} }", "the PAC file exceeded its 300ms time limit"},
      {"for (;;) {}", "the PAC file exceeded its 300ms time limit"},
      {"function FindProxyForURL() { return dnsResolve(); }",
       "TypeError: Error calling function with 0 argument(s) while 1 where expected"},
      {"function FindProxyForURL() { return dnsResolve(1); }",
       "TypeError: Error converting from js 'int' into type 'string'"},
      {"undeclared = 1; function FindProxyForURL() { return 'DIRECT'; }",
       "ReferenceError: assignment to undeclared variable undeclared"},
  };
  context::Limits limits;
  // The expected texts contain this number, so the two must be changed together. It also sets how
  // long each endless loop keeps the test waiting.
  limits.time = std::chrono::milliseconds(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto out = find_proxy_for_url(c.file, "http://h/", "h", std::make_shared<FakeHost>(), limits);
    ASSERT_FALSE(out.has_value()) << *out;
    EXPECT_EQ(out.error(), c.error);
  }
  auto syntax = find_proxy_for_url("function FindProxyForURL( {", "http://h/", "h", std::make_shared<FakeHost>(), limits);
  ASSERT_FALSE(syntax);
  // Only the prefix is compared, which leaves the engine free to word the rest of the message.
  EXPECT_TRUE(syntax.error().starts_with("SyntaxError: ")) << syntax.error();
  // Nothing of a file reaches the next evaluation.
  EXPECT_EQ(answer("typeof x + typeof FindProxyForURL", std::make_shared<FakeHost>()), "undefinedfunction");
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_script::pac
