/*
 * Turns an error value into one message for people. Error::append_message visits the variant and
 * overload resolution picks the describe function for the kind it holds; message does the same
 * into a new string. The describe functions append to the string they are given, so a caller can
 * put its own text in front. The fixed wording adds no closing period or newline, which lets a
 * message be embedded in a longer one.
 */
#include "api_core/error.hpp"

#include <iterator>

#include <fmt/format.h>

#include "api_core/text.hpp"

namespace api_core::error {
namespace {

using text::list_form;

// One overload per kind keeps each message next to the values it shows; a kind added to the
// variant without a message here fails to compile in the visit below.
void describe(std::string& out, const InvalidMethod& e) {
  fmt::format_to(std::back_inserter(out), "{} is not a valid HTTP method", text::quoted(e.method));
}
void describe(std::string& out, const InvalidHeaderName& e) {
  // HeaderName::try_from passes the name as it was given, before trimming, so the message shows
  // what the caller wrote.
  fmt::format_to(std::back_inserter(out), "{} is not a valid header name", text::quoted(e.name));
}
void describe(std::string& out, const InvalidHeaderValue& e) {
  // For a control character the header code puts "<value>" in place of the name, so neither the
  // real name nor the value appears in the message.
  fmt::format_to(std::back_inserter(out), "header {} has an invalid value: {}",
                 text::quoted(e.name), e.reason);
}
void describe(std::string& out, const HeaderNotUtf8& e) {
  fmt::format_to(std::back_inserter(out), "header {} is not valid UTF-8", text::quoted(e.name));
}
void describe(std::string& out, const UndefinedVariable& e) {
  // The searched places are part of the message so that a reader can tell a misspelled name from a
  // missing source.
  fmt::format_to(std::back_inserter(out), "variable {} is not defined; searched {}",
                 text::quoted(e.name), list_form(e.searched));
}
void describe(std::string& out, const VariableCycle& e) {
  // chain goes into the text as it stands, without quoting, so whoever builds the error decides
  // how the cycle reads.
  fmt::format_to(std::back_inserter(out), "variable reference cycle: {}", e.chain);
}
void describe(std::string& out, const VariableTooLarge& e) {
  // limit is the bound that was exceeded, not the size the variable reached.
  fmt::format_to(std::back_inserter(out), "variable {} expands to more than {} bytes",
                 text::quoted(e.name), e.limit);
}
void describe(std::string& out, const VariableUnavailable& e) {
  fmt::format_to(std::back_inserter(out), "variable {} refers to a value that is not available",
                 text::quoted(e.name));
}
void describe(std::string& out, const InvalidUrl& e) {
  fmt::format_to(std::back_inserter(out), "{} is not a valid URL: {}", text::quoted(e.url),
                 e.reason);
}
void describe(std::string& out, const UnsupportedProtocol& e) {
  fmt::format_to(std::back_inserter(out), "protocol {} is not supported here",
                 text::quoted(e.protocol));
}
void describe(std::string& out, const Transport& e) {
  fmt::format_to(std::back_inserter(out), "transport failure: {}", e.detail);
}
void describe(std::string& out, const Tls& e) {
  fmt::format_to(std::back_inserter(out), "TLS failure: {}", e.detail);
}
void describe(std::string& out, const PinMismatch&) {
  // The kind is a bare marker here: its parameter is unnamed and the text is fixed, so it can be
  // appended without formatting.
  out += "the pinned key does not match the certificate the server presented";
}
void describe(std::string& out, const Proxy& e) {
  fmt::format_to(std::back_inserter(out), "proxy failure: {}", e.detail);
}
void describe(std::string& out, const ProxyRefused& e) {
  fmt::format_to(std::back_inserter(out), "the proxy refused: {}", e.detail);
}
void describe(std::string& out, const Script& e) {
  fmt::format_to(std::back_inserter(out), "script failed: {}", e.detail);
}
void describe(std::string& out, const ScriptTimeout& e) {
  // The unit is fixed in the wording, so limit has to be a count of milliseconds: 500 reads "its
  // 500ms time limit".
  fmt::format_to(std::back_inserter(out), "script exceeded its {}ms time limit", e.limit);
}
void describe(std::string& out, const AssertionFailed& e) {
  fmt::format_to(std::back_inserter(out), "assertion {} failed: {}", text::quoted(e.assertion),
                 e.reason);
}
void describe(std::string& out, const Read& e) {
  // what names the content in the middle of the sentence. The body code passes "body", which reads
  // "could not read body content: " followed by the detail.
  fmt::format_to(std::back_inserter(out), "could not read {} content: {}", e.what, e.detail);
}
void describe(std::string& out, const StaleRevision& e) {
  // With expected 3 and current 5 the text ends "has moved on since revision 3; it is now at 5".
  // Swapping the two would still compile but mislead the reader.
  fmt::format_to(std::back_inserter(out), "{} has moved on since revision {}; it is now at {}",
                 e.subject, e.expected, e.current);
}
void describe(std::string& out, const OpenApi& e) {
  fmt::format_to(std::back_inserter(out), "OpenAPI document error: {}", e.detail);
}
void describe(std::string& out, const Storage& e) {
  fmt::format_to(std::back_inserter(out), "storage failure: {}", e.detail);
}
void describe(std::string& out, const Crypto& e) {
  fmt::format_to(std::back_inserter(out), "cryptographic failure: {}", e.detail);
}
void describe(std::string& out, const Config& e) {
  fmt::format_to(std::back_inserter(out), "configuration error: {}", e.detail);
}
void describe(std::string& out, const Conflict& e) {
  fmt::format_to(std::back_inserter(out), "conflicting concurrent change on {}", e.subject);
}
void describe(std::string& out, const Denied& e) {
  // action completes the sentence, so it must be a verb phrase such as "delete this item".
  fmt::format_to(std::back_inserter(out), "you do not have permission to {}", e.action);
}
void describe(std::string& out, const NotFound& e) {
  fmt::format_to(std::back_inserter(out), "{} was not found", e.subject);
}
void describe(std::string& out, const Invalid& e) {
  fmt::format_to(std::back_inserter(out), "{} is invalid: {}", e.subject, e.reason);
}
void describe(std::string& out, const AuthorizationRefused& e) {
  fmt::format_to(std::back_inserter(out), "the authorization server refused: {}", e.detail);
}

}  // namespace

void Error::append_message(std::string& out) const {
  // The body of a generic lambda finds these helpers by the lookup done where it is written, so a
  // new describe overload in the unnamed namespace has to stand above this function.
  std::visit([&out](const auto& kind) { describe(out, kind); }, variant_);
}

// Starts from an empty string; a caller that already has a buffer can use append_message and spare
// the extra string.
std::string Error::message() const {
  std::string out;
  append_message(out);
  return out;
}

}  // namespace api_core::error
