#include "api_core/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace api_core::error {

// Failure output shows the message rather than the object's bytes.
void PrintTo(const Error& error, std::ostream* os) {
  *os << error.message();
}

namespace QUENLADE_FILE_ID {

TEST(ErrorMessage, EveryKindWritesItsExactMessage) {
  struct Case {
    Error error;
    std::string_view expected;
  };
  const Case cases[] = {
      {InvalidMethod{"GE T"}, R"("GE T" is not a valid HTTP method)"},
      {InvalidMethod{"GE\"T\n"}, R"("GE\"T\n" is not a valid HTTP method)"},
      {InvalidHeaderName{"x\nname"}, R"("x\nname" is not a valid header name)"},
      {InvalidHeaderValue{"Accept", "contains a NUL byte"},
       R"(header "Accept" has an invalid value: contains a NUL byte)"},
      {HeaderNotUtf8{"X-Raw"}, R"(header "X-Raw" is not valid UTF-8)"},
      {UndefinedVariable{"token", {"a", "b"}},
       R"(variable "token" is not defined; searched ["a", "b"])"},
      {UndefinedVariable{"token", {}}, R"(variable "token" is not defined; searched [])"},
      {VariableCycle{"a -> b -> a"}, "variable reference cycle: a -> b -> a"},
      {VariableTooLarge{"blob", 1048576}, R"(variable "blob" expands to more than 1048576 bytes)"},
      {VariableUnavailable{"secret"},
       R"(variable "secret" refers to a value that is not available)"},
      {InvalidUrl{"http://[::1", "invalid IPv6 address"},
       R"("http://[::1" is not a valid URL: invalid IPv6 address)"},
      {UnsupportedProtocol{"gopher"}, R"(protocol "gopher" is not supported here)"},
      {Transport{"connection reset"}, "transport failure: connection reset"},
      {Tls{"handshake failed"}, "TLS failure: handshake failed"},
      {PinMismatch{}, "the pinned key does not match the certificate the server presented"},
      {Proxy{"no route"}, "proxy failure: no route"},
      {ProxyRefused{"407 Proxy Authentication Required"},
       "the proxy refused: 407 Proxy Authentication Required"},
      {Script{"ReferenceError: x is not defined"},
       "script failed: ReferenceError: x is not defined"},
      {ScriptTimeout{5000}, "script exceeded its 5000ms time limit"},
      {AssertionFailed{"status is 200", "got 404"}, R"(assertion "status is 200" failed: got 404)"},
      {Read{"JSON", "expected value at line 1"},
       "could not read JSON content: expected value at line 1"},
      {StaleRevision{"collection Shop", 0, std::numeric_limits<std::uint64_t>::max()},
       "collection Shop has moved on since revision 0; it is now at 18446744073709551615"},
      {OpenApi{"missing paths"}, "OpenAPI document error: missing paths"},
      {Storage{"disk full"}, "storage failure: disk full"},
      {Crypto{"bad key length"}, "cryptographic failure: bad key length"},
      {Config{"unknown theme"}, "configuration error: unknown theme"},
      {Conflict{"environment Dev"}, "conflicting concurrent change on environment Dev"},
      {Denied{"delete this workspace"}, "you do not have permission to delete this workspace"},
      {NotFound{"request 42"}, "request 42 was not found"},
      {Invalid{"timeout", "must be positive"}, "timeout is invalid: must be positive"},
      {AuthorizationRefused{"invalid_grant"}, "the authorization server refused: invalid_grant"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.expected);
    EXPECT_EQ(fmt::format("{}", c.error), c.expected);
  }
}

TEST(ErrorMessage, FreeTextsAreWrittenVerbatimWhileNamesAreQuoted) {
  // Details belong to the raiser; quoting them would double-escape what it already wrote.
  EXPECT_EQ(Error(Transport{"a \"b\"\n"}).message(), "transport failure: a \"b\"\n");
  EXPECT_EQ(Error(InvalidHeaderValue{"A\tB", "x\ty"}).message(),
            "header \"A\\tB\" has an invalid value: x\ty");
}

TEST(ErrorMessage, AppendsAfterExistingText) {
  std::string out = "send failed: ";
  Error(NotFound{"environment Dev"}).append_message(out);
  EXPECT_EQ(out, "send failed: environment Dev was not found");
}

TEST(ErrorEquality, ComparesKindAndValues) {
  EXPECT_EQ(Error(Transport{"x"}), Error(Transport{"x"}));
  EXPECT_NE(Error(Transport{"x"}), Error(Transport{"y"}));
  // Same data, different kind.
  EXPECT_NE(Error(Transport{"x"}), Error(Tls{"x"}));
  EXPECT_NE(Error(UndefinedVariable{"a", {"env"}}), Error(UndefinedVariable{"a", {}}));
  // Read compares the word it shows, not where the raiser keeps it.
  const std::string word = "body";
  EXPECT_EQ(Error(Read{word, "d"}), Error(Read{"body", "d"}));
}

std::expected<int, Error> refuse_with(std::string subject) {
  return std::unexpected(NotFound{std::move(subject)});
}

TEST(ErrorAccess, ExposesTheKindThatWasRaised) {
  EXPECT_EQ(refuse_with("doc").error(), Error(NotFound{"doc"}));
  const Error error = StaleRevision{"doc", 3, 4};
  ASSERT_NE(error.get_if<StaleRevision>(), nullptr);
  EXPECT_EQ(error.get_if<StaleRevision>()->current, 4u);
  EXPECT_EQ(error.get_if<Conflict>(), nullptr);
  EXPECT_TRUE(std::holds_alternative<StaleRevision>(error.variant()));
}

// The intended answer of every kind: only a request that could not be built sends nothing. A
// kind added to the variant without a row here fails to compile.
template <typename Kind>
struct SendsNothing;
template <> struct SendsNothing<InvalidMethod> : std::true_type {};
template <> struct SendsNothing<InvalidHeaderName> : std::true_type {};
template <> struct SendsNothing<InvalidHeaderValue> : std::true_type {};
template <> struct SendsNothing<HeaderNotUtf8> : std::true_type {};
template <> struct SendsNothing<UndefinedVariable> : std::true_type {};
template <> struct SendsNothing<VariableCycle> : std::true_type {};
template <> struct SendsNothing<VariableTooLarge> : std::true_type {};
template <> struct SendsNothing<VariableUnavailable> : std::true_type {};
template <> struct SendsNothing<InvalidUrl> : std::true_type {};
template <> struct SendsNothing<UnsupportedProtocol> : std::false_type {};
template <> struct SendsNothing<Transport> : std::false_type {};
template <> struct SendsNothing<Tls> : std::false_type {};
template <> struct SendsNothing<PinMismatch> : std::false_type {};
template <> struct SendsNothing<Proxy> : std::false_type {};
template <> struct SendsNothing<ProxyRefused> : std::false_type {};
template <> struct SendsNothing<Script> : std::false_type {};
template <> struct SendsNothing<ScriptTimeout> : std::false_type {};
template <> struct SendsNothing<AssertionFailed> : std::false_type {};
template <> struct SendsNothing<Read> : std::false_type {};
template <> struct SendsNothing<StaleRevision> : std::false_type {};
template <> struct SendsNothing<OpenApi> : std::false_type {};
template <> struct SendsNothing<Storage> : std::false_type {};
template <> struct SendsNothing<Crypto> : std::false_type {};
template <> struct SendsNothing<Config> : std::false_type {};
template <> struct SendsNothing<Conflict> : std::false_type {};
template <> struct SendsNothing<Denied> : std::false_type {};
template <> struct SendsNothing<NotFound> : std::false_type {};
template <> struct SendsNothing<Invalid> : std::true_type {};
template <> struct SendsNothing<AuthorizationRefused> : std::false_type {};

template <std::size_t... I>
void expect_every_kind_as_intended(std::index_sequence<I...>) {
  (
      [] {
        using Kind = std::variant_alternative_t<I, ErrorVariant>;
        static_assert(Kind::nothing_sent == SendsNothing<Kind>::value);
        // Through the error value as callers ask it, an error of each kind in turn.
        const Error error{Kind{}};
        EXPECT_EQ(error.variant().index(), I);
        EXPECT_EQ(error.nothing_sent(), SendsNothing<Kind>::value)
            << "the kind at " << I << ": " << error.message();
      }(),
      ...);
}

TEST(ErrorNothingSent, EveryKindStatesWhetherTheRequestWentOut) {
  expect_every_kind_as_intended(std::make_index_sequence<std::variant_size_v<ErrorVariant>>{});
}

}  // namespace
}  // namespace api_core::error
