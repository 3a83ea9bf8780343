/*
 * Signs a request with AWS Signature Version 4, either in its headers or, when an expiry is given,
 * in its query. sign() brings the path, query and headers into one canonical text, hashes it into
 * the string to sign, and signs that with a key derived from the secret, the date, the region and
 * the service. The helpers each settle one part of that form, since a single differing byte gives
 * another signature. Nothing is kept between calls, and the input is left as it was: the result
 * holds what the caller has to add to the request.
 */
#include "api_engine/sigv4.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "api_core/protocol/transcript.hpp"
#include "api_core/text.hpp"
#include "auth/crypto.hpp"

namespace api_engine::sigv4 {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// Never signed: hop-by-hop or added on the way by proxies and tracing.
constexpr std::string_view kUnsigned[] = {"expect",          "connection",        "user-agent",
                                          "authorization",   "x-amzn-trace-id",   "transfer-encoding",
                                          "proxy-authorization"};

// Spelled out rather than taken from std::isspace, which depends on the locale and is undefined
// for negative char values.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The value's white-space runs collapsed to single spaces, none at either end.
std::string collapse(std::string_view value) {
  // "  a   b " becomes "a b": a space is written before each word but the first, so none is left
  // at either end.
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_space(value[i])) ++i;
    std::size_t end = i;
    while (end < value.size() && !is_space(value[end])) ++end;
    if (end > i) {
      if (!out.empty()) out += ' ';
      out.append(value.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

// Empty pieces are kept, "a//b" giving "a", "" and "b", and an empty text gives one empty piece.
// The result is therefore never empty, which canonical_uri needs for segments.back().
std::vector<std::string> split(std::string_view text, char at) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t i = text.find(at);
    out.emplace_back(text.substr(0, i));
    if (i == std::string_view::npos) return out;
    text.remove_prefix(i + 1);
  }
}

// Splits before it decodes, so an escaped slash stays inside its segment: "/a%2Fb" is one segment
// and comes out as "/a%2Fb" again. Without normalizing, dots and empty segments are kept as they
// are.
std::string canonical_uri(std::string_view raw_path, bool normalize) {
  const std::string_view path = raw_path.empty() ? std::string_view("/") : raw_path;
  const std::vector<std::string> segments = split(path, '/');
  if (!normalize) {
    std::vector<std::string> encoded;
    encoded.reserve(segments.size());
    for (const std::string& segment : segments)
      encoded.push_back(encode(percent_decode(segment), true));
    return fmt::format("{}", fmt::join(encoded, "/"));
  }
  // Resolves dot segments with a stack: "/a/./b/../c" keeps a, pushes b, pops it at ".." and ends
  // as "/a/c". A ".." with nothing left to pop is ignored, so the path cannot climb above the
  // root.
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string decoded = percent_decode(segments[i]);
    if (decoded == ".") continue;
    if (decoded == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    if (decoded.empty()) continue;
    kept.push_back(encode(decoded, true));
  }
  // Built by appending: g++ 12 warns falsely about `"/" + text` here.
  std::string out = fmt::format("/{}", fmt::join(kept, "/"));
  // The join loses a trailing slash, so it is put back where the path ended in a slash or a dot
  // segment: "/a/b/.." gives "/a/". The root is already "/" and gets no second one.
  const std::string last = percent_decode(segments.back());
  if (segments.size() > 1 && (last.empty() || last == "." || last == "..") && out.back() != '/')
    out += '/';
  return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return hex(auth::crypto::digest(auth::crypto::Hash::sha256, bytes));
}

}  // namespace

// Goes through Unix time to drop the offset: 01:30 at +02:00 is 23:30 of the day before, and the
// date changes with it. sign() takes the first eight characters as the date, so the fixed widths
// matter.
std::string timestamp(const api_core::time::OffsetDateTime& time) {
  const auto utc = api_core::time::OffsetDateTime::from_unix_nanos(time.unix_nanos());
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.year(), utc.month(), utc.day(),
                     utc.hour(), utc.minute(), utc.second());
}

std::string encode(std::string_view bytes, bool encode_slash) {
  // Upper case matters, as the escapes are part of the text that is hashed.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Plain char may be signed; a byte such as 0xC3 would turn negative and index outside kDigits.
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || (c == '/' && !encode_slash);
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kDigits[b >> 4];
      out += kDigits[b & 0x0F];
    }
  }
  return out;
}

// Malformed escapes are kept literally: "%zz" and a '%' with fewer than two characters after it
// come through as typed. A '+' is not read as a space.
std::string percent_decode(std::string_view text) {
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && value(text[i + 1]) >= 0 && value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return api_core::text::decode_lossy(bytes);
}

// Decodes each part before encoding it, so "%7e" and "~" both end as "~" and an existing "%20"
// does not become "%2520". "a=1&&b" gives (a, 1) and (b, empty); just the first '=' separates, so
// "a=b=c" has the value "b%3Dc".
Pairs query_pairs(std::string_view query) {
  Pairs out;
  for (const std::string& piece : split(query, '&')) {
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = std::string_view(piece).substr(0, eq);
    const std::string_view value =
        eq == std::string::npos ? std::string_view() : std::string_view(piece).substr(eq + 1);
    out.emplace_back(encode(percent_decode(name), true), encode(percent_decode(value), true));
  }
  return out;
}

std::vector<std::uint8_t> hmac_sha256(std::span<const std::uint8_t> key, std::string_view message) {
  return auth::crypto::hmac_sha256(key, auth::crypto::bytes_of(message));
}

std::string hex(std::span<const std::uint8_t> bytes) {
  return api_core::protocol::hex_bytes::encode(bytes);
}

// Host is signed only if the caller lists it in the headers, as nothing here adds it.
Signed sign(const SigningInput& in) {
  const std::string amz_date = timestamp(in.time);
  // The date in the scope and the full timestamp come from one string, so they cannot fall on
  // different days.
  const std::string date = amz_date.substr(0, 8);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, in.region, in.service);
  const std::string payload_hash = sha256_hex(in.body);

  // Room for every pair up front: it is also what keeps g++ 12 from a false out-of-bounds warning
  // on the first emplace into an empty vector.
  Pairs extra_params;
  extra_params.reserve(5);
  Pairs extra_headers;
  extra_headers.reserve(3);
  // A session token is either part of what is signed or added once the signature exists; this flag
  // and token_later below are never both true.
  const bool token_now = in.session_token && !in.token_after_signing;
  if (in.expires) {
    extra_params.emplace_back("X-Amz-Algorithm", std::string(kAlgorithm));
    extra_params.emplace_back("X-Amz-Credential", fmt::format("{}/{}", in.access_key, scope));
    extra_params.emplace_back("X-Amz-Date", amz_date);
    extra_params.emplace_back("X-Amz-Expires", std::to_string(*in.expires));
    if (token_now) extra_params.emplace_back("X-Amz-Security-Token", std::string(*in.session_token));
  } else {
    extra_headers.emplace_back("X-Amz-Date", amz_date);
    if (in.content_sha256_header) extra_headers.emplace_back("X-Amz-Content-Sha256", payload_hash);
    if (token_now) extra_headers.emplace_back("X-Amz-Security-Token", std::string(*in.session_token));
  }

  // Names sorted by their bytes; values of one name in the order met.
  std::map<std::string, std::vector<std::string>> canonical;
  // Names are trimmed and lower-cased before the lookup, so "Host" and "host " share one entry.
  // Two values of a name are later joined as "v1,v2".
  const auto add_header = [&](std::string_view name, std::string_view value) {
    const std::string lower = api_core::text::ascii_lower(trim(name));
    if (std::find(std::begin(kUnsigned), std::end(kUnsigned), lower) != std::end(kUnsigned)) return;
    canonical[lower].push_back(collapse(value));
  };
  for (const auto& [name, value] : in.headers) add_header(name, value);
  for (const auto& [name, value] : extra_headers) add_header(name, value);
  std::string canonical_headers;
  std::vector<std::string_view> names;
  for (const auto& [name, values] : canonical) {
    canonical_headers += fmt::format("{}:{}\n", name, fmt::join(values, ","));
    // Views into the map's keys; they stay valid because the map is not changed after this loop.
    names.push_back(name);
  }
  const std::string signed_headers = fmt::format("{}", fmt::join(names, ";"));

  // Has to wait until the header names are known, and has to come before the encoding and the sort
  // because it is itself part of the signed query.
  if (in.expires) extra_params.emplace_back("X-Amz-SignedHeaders", signed_headers);
  // Brings these pairs to the form query_pairs gives the request's own: the slashes of the
  // credential become "%2F" and the ';' between header names "%3B".
  for (auto& [name, value] : extra_params) {
    name = encode(name, true);
    value = encode(value, true);
  }

  Pairs query = query_pairs(in.query);
  query.insert(query.end(), extra_params.begin(), extra_params.end());
  // Sorted after encoding, by name and then by value, because the order is defined on the encoded
  // bytes.
  std::sort(query.begin(), query.end());
  std::vector<std::string> query_parts;
  query_parts.reserve(query.size());
  for (const auto& [name, value] : query) query_parts.push_back(fmt::format("{}={}", name, value));

  Signed out;
  // Each canonical header line ends in its own newline, so the one in the format leaves an empty
  // line between the headers and the list of their names.
  out.canonical_request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", in.method,
                                      canonical_uri(in.path, in.normalize_path),
                                      fmt::join(query_parts, "&"), canonical_headers,
                                      signed_headers, payload_hash);
  out.string_to_sign =
      fmt::format("{}\n{}\n{}\n{}", kAlgorithm, amz_date, scope,
                  sha256_hex(auth::crypto::bytes_of(out.canonical_request)));

  // Each result is the key of the next step, so the order of date, region, service and terminator
  // is fixed. The final key depends on no part of the request itself.
  const std::string first_key = fmt::format("AWS4{}", in.secret_key);
  std::vector<std::uint8_t> key = hmac_sha256(auth::crypto::bytes_of(first_key), date);
  key = hmac_sha256(key, in.region);
  key = hmac_sha256(key, in.service);
  key = hmac_sha256(key, "aws4_request");
  out.signature = hex(hmac_sha256(key, out.string_to_sign));

  const bool token_later = in.session_token && in.token_after_signing;
  if (in.expires) {
    // Just the added parameters, not the request's own query. They are encoded already, and
    // encoding them again would turn "%2F" into "%252F". The signature is hex and needs no
    // encoding.
    out.query = std::move(extra_params);
    out.query.emplace_back("X-Amz-Signature", out.signature);
    if (token_later)
      out.query.emplace_back("X-Amz-Security-Token", encode(*in.session_token, true));
  } else {
    // Unlike the query pairs these values are plain text, and a token added after signing does not
    // show up in SignedHeaders.
    out.headers = std::move(extra_headers);
    if (token_later) out.headers.emplace_back("X-Amz-Security-Token", std::string(*in.session_token));
    out.headers.emplace_back(
        "Authorization", fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}",
                                     kAlgorithm, in.access_key, scope, signed_headers,
                                     out.signature));
  }
  return out;
}

}  // namespace api_engine::sigv4
