#pragma once
// Base64 (RFC 4648): the standard alphabet of section 4 and the URL-safe one of section 5, with
// or without padding. Every client that writes or reads Base64 goes through here, so one decoder
// decides what counts as well-formed.
//
// The strict decoder accepts only canonical text: no white space, padding exactly where the
// mode asks for it, and unused bits of the last symbol zero. So each byte string has exactly
// one accepted text per mode, which signatures, PKCE challenges and NTLM messages rely on.

#include <expected>
#include <string>
#include <string_view>

namespace api_core::base64 {

enum class Alphabet { standard, url_safe };

// What the decoder expects at the end of the text. `optional` takes either canonical form
// (padding complete or absent), for readers of hand-pasted values.
enum class Padding { required, none, optional };

// Why a text is not Base64. One of "invalid symbol {} at offset {}" (the symbol shown as the
// character when printable ASCII, else as 0xNN), "invalid length {}", "invalid padding" or
// "invalid last symbol {} at offset {}" (its unused bits are not zero).
struct DecodeError {
  std::string reason;
  const std::string& message() const { return reason; }
};

std::string encode(std::string_view bytes, Alphabet alphabet = Alphabet::standard,
                   bool padded = true);
// The same, written at the end of `out`: a large body's base64 goes straight into the text that
// carries it.
void append_encoded(std::string& out, std::string_view bytes,
                    Alphabet alphabet = Alphabet::standard, bool padded = true);

std::expected<std::string, DecodeError> decode(std::string_view text,
                                               Alphabet alphabet = Alphabet::standard,
                                               Padding padding = Padding::required);

}  // namespace api_core::base64
