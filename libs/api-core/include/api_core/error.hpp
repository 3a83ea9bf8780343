#pragma once
// The one error value of the request model and of the layers that send, resolve, read and store
// on top of it. Each kind carries the values its message needs and nothing else; the message is
// a lower-case phrase without a full stop, so the layer above can wrap it into a sentence.
//
// Each kind also states `nothing_sent`: true when an error of that kind is raised before a byte of
// the request goes out (a request that cannot be built: its method, a header, a variable, the URL,
// an invalid value), false when it may come after. A caller that tells "nothing was sent" from
// "the request failed" asks `Error::nothing_sent`, never the kind's place in the variant, so a
// new kind decides it where it is declared and one that does not fails to compile.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

namespace api_core::error {

struct InvalidMethod {
  static constexpr bool nothing_sent = true;
  std::string method;  // as the user wrote it
  friend bool operator==(const InvalidMethod&, const InvalidMethod&) = default;
};

struct InvalidHeaderName {
  static constexpr bool nothing_sent = true;
  std::string name;
  friend bool operator==(const InvalidHeaderName&, const InvalidHeaderName&) = default;
};

struct InvalidHeaderValue {
  static constexpr bool nothing_sent = true;
  std::string name;
  std::string reason;
  friend bool operator==(const InvalidHeaderValue&, const InvalidHeaderValue&) = default;
};

struct HeaderNotUtf8 {
  static constexpr bool nothing_sent = true;
  std::string name;
  friend bool operator==(const HeaderNotUtf8&, const HeaderNotUtf8&) = default;
};

struct UndefinedVariable {
  static constexpr bool nothing_sent = true;
  std::string name;
  std::vector<std::string> searched;  // scope names, in the order they were tried
  friend bool operator==(const UndefinedVariable&, const UndefinedVariable&) = default;
};

struct VariableCycle {
  static constexpr bool nothing_sent = true;
  std::string chain;
  friend bool operator==(const VariableCycle&, const VariableCycle&) = default;
};

struct VariableTooLarge {
  static constexpr bool nothing_sent = true;
  std::string name;
  std::uint64_t limit = 0;  // bytes
  friend bool operator==(const VariableTooLarge&, const VariableTooLarge&) = default;
};

struct VariableUnavailable {
  static constexpr bool nothing_sent = true;
  std::string name;
  friend bool operator==(const VariableUnavailable&, const VariableUnavailable&) = default;
};

struct InvalidUrl {
  static constexpr bool nothing_sent = true;
  std::string url;
  std::string reason;
  friend bool operator==(const InvalidUrl&, const InvalidUrl&) = default;
};

struct UnsupportedProtocol {
  static constexpr bool nothing_sent = false;
  std::string protocol;
  friend bool operator==(const UnsupportedProtocol&, const UnsupportedProtocol&) = default;
};

struct Transport {
  static constexpr bool nothing_sent = false;
  std::string detail;
  friend bool operator==(const Transport&, const Transport&) = default;
};

struct Tls {
  static constexpr bool nothing_sent = false;
  std::string detail;
  friend bool operator==(const Tls&, const Tls&) = default;
};

struct PinMismatch {
  static constexpr bool nothing_sent = false;
  friend bool operator==(const PinMismatch&, const PinMismatch&) = default;
};

struct Proxy {
  static constexpr bool nothing_sent = false;
  std::string detail;
  friend bool operator==(const Proxy&, const Proxy&) = default;
};

struct ProxyRefused {
  static constexpr bool nothing_sent = false;
  std::string detail;
  friend bool operator==(const ProxyRefused&, const ProxyRefused&) = default;
};

struct Script {
  static constexpr bool nothing_sent = false;
  std::string detail;
  friend bool operator==(const Script&, const Script&) = default;
};

struct ScriptTimeout {
  static constexpr bool nothing_sent = false;
  std::uint64_t limit = 0;  // milliseconds
  friend bool operator==(const ScriptTimeout&, const ScriptTimeout&) = default;
};

struct AssertionFailed {
  static constexpr bool nothing_sent = false;
  std::string assertion;  // the assertion's display name
  std::string reason;
  friend bool operator==(const AssertionFailed&, const AssertionFailed&) = default;
};

struct Read {
  static constexpr bool nothing_sent = false;
  // A fixed word chosen by the raiser ("JSON", "body" ...); it must outlive the error, so pass a
  // string literal or another constant.
  std::string_view what;
  std::string detail;
  friend bool operator==(const Read&, const Read&) = default;
};

struct StaleRevision {
  static constexpr bool nothing_sent = false;
  std::string subject;
  std::uint64_t expected = 0;
  std::uint64_t current = 0;
  friend bool operator==(const StaleRevision&, const StaleRevision&) = default;
};

struct OpenApi {
  static constexpr bool nothing_sent = false;
  std::string detail;
  friend bool operator==(const OpenApi&, const OpenApi&) = default;
};

struct Storage {
  static constexpr bool nothing_sent = false;
  std::string detail;
  friend bool operator==(const Storage&, const Storage&) = default;
};

struct Crypto {
  static constexpr bool nothing_sent = false;
  std::string detail;
  friend bool operator==(const Crypto&, const Crypto&) = default;
};

struct Config {
  static constexpr bool nothing_sent = false;
  std::string detail;
  friend bool operator==(const Config&, const Config&) = default;
};

struct Conflict {
  static constexpr bool nothing_sent = false;
  std::string subject;
  friend bool operator==(const Conflict&, const Conflict&) = default;
};

struct Denied {
  static constexpr bool nothing_sent = false;
  std::string action;
  friend bool operator==(const Denied&, const Denied&) = default;
};

struct NotFound {
  static constexpr bool nothing_sent = false;
  std::string subject;
  friend bool operator==(const NotFound&, const NotFound&) = default;
};

struct Invalid {
  static constexpr bool nothing_sent = true;
  std::string subject;
  std::string reason;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};

struct AuthorizationRefused {
  static constexpr bool nothing_sent = false;
  std::string detail;
  friend bool operator==(const AuthorizationRefused&, const AuthorizationRefused&) = default;
};

using ErrorVariant =
    std::variant<InvalidMethod, InvalidHeaderName, InvalidHeaderValue, HeaderNotUtf8,
                 UndefinedVariable, VariableCycle, VariableTooLarge, VariableUnavailable,
                 InvalidUrl, UnsupportedProtocol, Transport, Tls, PinMismatch, Proxy, ProxyRefused,
                 Script, ScriptTimeout, AssertionFailed, Read, StaleRevision, OpenApi, Storage,
                 Crypto, Config, Conflict, Denied, NotFound, Invalid, AuthorizationRefused>;

// A kind that states whether an error of it means that nothing went out.
template <typename Kind>
concept StatesNothingSent = requires {
  requires std::same_as<std::remove_cv_t<decltype(Kind::nothing_sent)>, bool>;
};

namespace detail {
template <typename Variant>
struct EveryKindStatesNothingSent;
template <typename... Kinds>
struct EveryKindStatesNothingSent<std::variant<Kinds...>>
    : std::bool_constant<(StatesNothingSent<Kinds> && ...)> {};
}  // namespace detail

static_assert(detail::EveryKindStatesNothingSent<ErrorVariant>::value,
              "every error kind states `static constexpr bool nothing_sent`");

class Error;

// One of the structs above (or a whole variant of them).
template <typename T>
concept ErrorKind =
    !std::same_as<std::remove_cvref_t<T>, Error> && std::constructible_from<ErrorVariant, T>;

class Error {
 public:
  using Variant = ErrorVariant;

  // Implicit, so a raiser can `return std::unexpected(NotFound{...})` or return the struct
  // where an Error is expected.
  template <ErrorKind Kind>
  Error(Kind&& kind) : variant_(std::forward<Kind>(kind)) {}

  const Variant& variant() const { return variant_; }

  // The kind's struct, or null when the error is of another kind.
  template <typename Kind>
  const Kind* get_if() const {
    return std::get_if<Kind>(&variant_);
  }

  std::string message() const;
  void append_message(std::string& out) const;

  // Whether the error's kind is raised before the request goes out: nothing was sent.
  [[nodiscard]] bool nothing_sent() const {
    return std::visit(
        [](const auto& kind) { return std::remove_cvref_t<decltype(kind)>::nothing_sent; },
        variant_);
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Variant variant_;
};

}  // namespace api_core::error

// Only "{}": the message is a phrase for a sentence, not a field to pad. Written without
// fmt/format.h so that including this header stays cheap.
template <>
struct fmt::formatter<api_core::error::Error> {
  constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
    return ctx.begin();
  }

  template <typename FormatContext>
  auto format(const api_core::error::Error& error, FormatContext& ctx) const
      -> decltype(ctx.out()) {
    auto out = ctx.out();
    for (const char c : error.message()) *out++ = c;
    return out;
  }
};
