#pragma once
// Code snippets: a stored request written as a command line or a short program. Values of
// variables can be written in place of their `{{name}}` references; every value is quoted for the
// target's shell or language.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/http/message.hpp"
#include "api_core/protocol/request.hpp"
#include "api_core/vars/value.hpp"

namespace api_format::snippet {

// The HTTP targets, in the order the front end offers them.
enum class Language : std::uint8_t { curl, httpie, wget, powershell, python, fetch, axios, go, java, csharp, rust, ruby, php, swift };

struct Target {
  Language language;
  std::string_view key;
  std::string_view label;
};

// The fourteen (key, label) pairs in order.
const std::vector<Target>& targets();
// The target of an exact key.
std::optional<Language> language_of(std::string_view key);

// Variable values to write into a snippet in place of their references.
class Inline {
 public:
  Inline() = default;
  // Plain text values only; secrets and secret-manager references are not taken.
  static Inline from_variables(const std::vector<std::pair<std::string, api_core::vars::value::VariableValue>>& pairs);
  void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }
  // The text with each held reference replaced by its value, which is not expanded again.
  std::string apply(std::string_view text) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

struct ViewPart {
  std::string name;
  bool is_file = false;
  std::string value;
  friend bool operator==(const ViewPart&, const ViewPart&) = default;
};

// What a target writes from: the request with its values inlined.
struct View {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<ViewPart> parts;
  std::optional<std::string> body;
  // A body that is not valid UTF-8, byte for byte; `body` is then none. Text would turn each
  // invalid byte into U+FFFD (and a shell word cannot hold NUL), so every target writes these as
  // bytes: a byte literal, a byte list, or the shell's printf piped into the command.
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<std::string> file;
  static View of(const api_core::http::message::Request& request, const Inline& inline_values);
};

// The snippet text of the target, ending with a line feed.
std::string generate(Language language, const api_core::http::message::Request& request,
                                    const Inline& inline_values);

// A gRPC request as one grpcurl command and the notes on what it cannot reproduce; none for
// other protocol settings.
struct GrpcurlCommand {
  std::string text;
  std::vector<std::string> notes;
};
std::optional<GrpcurlCommand> grpcurl(const api_core::http::message::Request& request,
                                      const api_core::protocol::ProtocolRequest& protocol,
                                      const Inline& inline_values);

// A GraphQL request as the plain JSON POST that carries its document; none for other protocol
// settings.
std::optional<api_core::http::message::Request> graphql_request(const api_core::http::message::Request& request,
                                                                const api_core::protocol::ProtocolRequest& protocol);

std::string quote_shell(std::string_view text);
std::string quote_powershell(std::string_view text);
std::string quote_json(std::string_view text);
std::string quote_ruby(std::string_view text);
std::string quote_php(std::string_view text);
std::string quote_java(std::string_view text);
std::string quote_swift(std::string_view text);

}  // namespace api_format::snippet
