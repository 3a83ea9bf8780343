/*
 * Turns a map of secrets into one encrypted byte string and back. Writing goes through seal, which
 * serialises the map to JSON, lays out a plain header with the derivation costs, salt and nonce,
 * and encrypts the JSON with that header authenticated alongside it. Reading runs in a fixed
 * order: check_header yields the costs and salt, derive_key turns them and the passphrase into the
 * key, and open decrypts and parses. The field order in seal and the offsets in check_header
 * describe the same layout and must change together.
 */
#include "api_app/secret_file_format.hpp"

#include <argon2.h>

#include <cstring>

#include <nlohmann/json.hpp>

namespace api_app::secrets::file_format {
namespace {

std::uint32_t format_read_le32(const std::uint8_t* p) {
  // Each byte is widened before its shift; a plain uint8_t would promote to signed int, and a top
  // byte of 0x80 or more shifted by 24 would not fit.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

void format_put_le32(api_crypto::Bytes& out, std::uint32_t v) {
  // Low byte first, the order format_read_le32 expects: 65536 (0x00010000) is written as 00 00 01
  // 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void format_append_string(std::string& out, std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    // Where char is signed, bytes of multi-byte UTF-8 are negative and would pass the `< 0x20`
    // test below; the unsigned copy keeps them on the verbatim path.
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHexDigits[b >> 4]);
          out.push_back(kHexDigits[b & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// The length `format_append_string` writes for the text.
std::size_t format_written_length(std::string_view text) {
  std::size_t n = 2;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\' || ch == '\b' || ch == '\f' || ch == '\n' || ch == '\r' ||
        ch == '\t') {
      n += 2;
    } else if (b < 0x20) {
      n += 6;
    } else {
      n += 1;
    }
  }
  return n;
}

}  // namespace

std::optional<Header> check_header(api_crypto::ByteView contents) {
  // The fixed fields take 8 + 1 + 4 + 4 + 16 + 24 = 57 bytes, so anything shorter is refused
  // before the fixed offsets below are read.
  if (contents.size() <= 56) return std::nullopt;
  if (std::memcmp(contents.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  if (contents[8] != 1) return std::nullopt;
  Header h;
  h.memory_kib = format_read_le32(contents.data() + 9);
  h.passes = format_read_le32(contents.data() + 13);
  // These costs are read before anything has been authenticated, so the caps bound the memory and
  // time that derive_key can be made to spend.
  if (h.memory_kib > kMostMemoryKib || h.passes > kMostPasses) return std::nullopt;
  std::memcpy(h.salt.data(), contents.data() + 17, h.salt.size());
  std::memcpy(h.nonce.data(), contents.data() + 33, h.nonce.size());
  return h;
}

// Expects contents that check_header accepted, since the header is sliced off without another
// length check. Failed authentication is reported as wrong_key, whether the key, the header or the
// ciphertext differs; damaged means decryption succeeded but the text is not an object of strings.
std::expected<Values, OpenFailure> open(api_crypto::ByteView contents, const Header& header,
                                        const api_crypto::Key32& key) {
  auto plain = api_crypto::xchacha20poly1305_open(key, header.nonce, contents.first(kHeaderSize),
                                                  contents.subspan(kHeaderSize));
  if (!plain) return std::unexpected(OpenFailure::wrong_key);
  auto values = parse_document(
      std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  // Wiped before the result is tested, so the failure path leaves no plaintext here either.
  api_crypto::wipe(*plain);
  if (!values) return std::unexpected(OpenFailure::damaged);
  return std::move(*values);
}

// The costs and salt must be the ones the key was derived from: they are only recorded here, and a
// later reader derives its key from them.
std::optional<api_crypto::Bytes> seal(const Values& values, const api_crypto::Key32& key,
                                      std::uint32_t memory_kib, std::uint32_t passes,
                                      const Salt& salt) {
  std::string document = serialise(values);
  if (document.size() >= api_crypto::kAeadLimit) {
    api_crypto::wipe(std::span<char>(document.data(), document.size()));
    return std::nullopt;
  }
  Nonce nonce{};
  // A fresh nonce for each call, because the same key may seal many times and repeating a nonce
  // under one key breaks the cipher's guarantees.
  api_crypto::random_bytes(nonce);
  api_crypto::Bytes out;
  out.reserve(kHeaderSize + document.size() + api_crypto::kTagSize);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  out.push_back(1);
  format_put_le32(out, memory_kib);
  format_put_le32(out, passes);
  out.insert(out.end(), salt.begin(), salt.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  // At this point `out` holds exactly the header, which is passed as associated data; appending
  // the ciphertext earlier would change what open has to authenticate.
  auto sealed = api_crypto::xchacha20poly1305_seal(
      key, nonce, out,
      api_crypto::ByteView(reinterpret_cast<const std::uint8_t*>(document.data()),
                           document.size()));
  api_crypto::wipe(std::span<char>(document.data(), document.size()));
  if (!sealed) return std::nullopt;
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

std::expected<api_crypto::Key32, std::string> derive_key(std::string_view passphrase,
                                                        std::uint32_t memory_kib,
                                                        std::uint32_t passes, const Salt& salt) {
  api_crypto::Key32 key{};
  // Passes come before memory in this call. The single lane is not stored in the header, so
  // changing it would change the derived key for existing files.
  const int status = argon2id_hash_raw(passes, memory_kib, 1, passphrase.data(), passphrase.size(),
                                       salt.data(), salt.size(), key.data(), key.size());
  if (status != ARGON2_OK) {
    api_crypto::wipe(key);
    return std::unexpected(std::string(argon2_error_message(status)));
  }
  return key;
}

std::string serialise(const Values& values) {
  std::size_t size = 2;
  // The extra 2 covers the colon and a comma. The last pair has no comma, so `{"a":"b"}` reserves
  // 2 + 3 + 3 + 2 = 10 for 9 bytes written.
  for (const auto& [k, v] : values) size += format_written_length(k) + format_written_length(v) + 2;
  std::string out;
  // Reserved exactly, so that no growth leaves an unwiped copy of a value behind.
  out.reserve(size);
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : values) {
    if (!first) out.push_back(',');
    first = false;
    format_append_string(out, k);
    out.push_back(':');
    format_append_string(out, v);
  }
  out.push_back('}');
  return out;
}

std::optional<Values> parse_document(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value, which the next line turns
  // into nullopt.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  Values out;
  for (auto& [k, v] : document.items()) {
    if (!v.is_string()) {
      wipe_values(out);
      return std::nullopt;
    }
    out.insert_or_assign(k, v.get_ref<std::string&>());
  }
  // The strings in `out` are copies, so those in the parsed tree are overwritten separately before
  // it is freed.
  for (auto& [k, v] : document.items()) {
    if (v.is_string()) {
      auto& s = v.get_ref<std::string&>();
      api_crypto::wipe(std::span<char>(s.data(), s.size()));
    }
  }
  return out;
}

void wipe_values(Values& values) {
  // Overwriting has to come before clear, which releases the strings without erasing their bytes.
  for (auto& [k, v] : values) api_crypto::wipe(std::span<char>(v.data(), v.size()));
  values.clear();
}

}  // namespace api_app::secrets::file_format
