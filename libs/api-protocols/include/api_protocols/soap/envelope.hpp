#pragma once
// SOAP envelopes as text: sample request bodies written from a WSDL's schemas, the WS-Security
// UsernameToken header spliced into an envelope, and the reading of responses and faults.
//
// Everything works on the envelope's text. The splice changes only the bytes of the Header it
// fills or creates; the response reader cuts the Body's content out as written, so entity
// references and comments reach the user unchanged.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_protocols/soap/wsdl.hpp"

namespace api_protocols::soap::envelope {

inline constexpr std::string_view SOAP11_NS = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view SOAP12_NS = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr std::string_view WSSE_NS =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr std::string_view WSU_NS =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr std::string_view USERNAME_TOKEN_PROFILE =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0";
inline constexpr std::string_view MESSAGE_SECURITY =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0";

// The envelope namespace of a SOAP version.
std::string_view namespace_of(wsdl::SoapVersion version);

// Replaces & < > " ' by their predefined entities.
std::string escape(std::string_view text);

// The sample Body content of an operation's input; never fails, whatever cannot be resolved
// becomes a comment or "?".
std::string sample_body(const wsdl::Wsdl& model, const wsdl::Operation& operation);

// The whole sample envelope: the template around `sample_body`.
std::string sample_envelope(const wsdl::Wsdl& model, const wsdl::Operation& operation);

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
using Nonce = std::array<std::uint8_t, 16>;

// 2026-12-14T01:21:10.123Z
std::string utc_timestamp(Instant instant);

// A UsernameToken header for one send.
struct Security {
  std::string username;
  std::string password;
  std::optional<std::chrono::nanoseconds> lifetime;  // a wsu:Timestamp when present
  bool digest = false;                               // PasswordDigest instead of PasswordText

  // The envelope with the header spliced in, or why it cannot take one.
  std::expected<std::string, std::string> apply(std::string_view envelope, Instant now,
                                                const Nonce& nonce) const;
  // The wsse:Security element, its mustUnderstand qualified with the envelope's prefix.
  std::string header(std::string_view prefix, Instant now, const Nonce& nonce) const;
  // base64(SHA-1(nonce + created + password)).
  static std::string digest_of(const Nonce& nonce, std::string_view created,
                               std::string_view password);
};

// One shape for SOAP 1.1 and 1.2 faults.
struct Fault {
  std::string code;
  std::vector<std::string> subcodes;
  std::string reason;
  std::optional<std::string> actor;
  std::optional<std::string> role;
  std::optional<std::string> detail;

  // "code: reason", then " (a / b)" with the subcodes.
  std::string display() const;
  friend bool operator==(const Fault&, const Fault&) = default;
};

struct ResponseEnvelope {
  std::string body;
  std::optional<Fault> fault;
};

std::expected<ResponseEnvelope, std::string> parse_response(std::string_view text);

// The Fault element of a parsed response read into a `Fault`; never fails.
Fault read_fault(wsdl::SoapVersion version, std::string_view document, const xml::Element& fault);

// The element's content as written in the document, white space trimmed at both ends.
std::string inner_xml(std::string_view document, const xml::Element& element);

}  // namespace api_protocols::soap::envelope
