/*
 * Negotiates permessage-deflate and converts message payloads to and from raw DEFLATE with zlib.
 * agreed() turns the server's answer into the two flags the Deflate constructor takes. Both
 * directions then keep one zlib stream across messages, so each message may refer back to earlier
 * ones and must be processed in order, unless the flag for that direction resets the stream first.
 * The four-byte flush marker is cut from what is sent and put back on what is received.
 */
#include "api_protocols/websocket/deflate.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <charconv>
#include <new>
#include <vector>

#include "api_core/text.hpp"

namespace api_protocols::websocket::deflate {
namespace {

// The length is spelled out because the literal starts with zero bytes, where a plain C string
// would end.
constexpr std::string_view tail{"\x00\x00\xff\xff", 4};

std::string_view trimmed(std::string_view text) { return api_core::text::trim_white_space(text); }

std::string unhonourable(std::string_view piece) {
  return fmt::format("the server answered permessage-deflate with {}, which this client cannot honour",
                     api_core::text::quoted(piece));
}

// Accepts 8 to 15 with an optional plus sign. Three characters leave room for a leading zero, so
// "015" passes while "7" and "16" do not.
bool window_bits_in_range(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.size() > 3) return false;
  unsigned bits = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), bits);
  return ec == std::errc{} && end == value.data() + value.size() && bits >= 8 && bits <= 15;
}

}  // namespace

std::expected<std::pair<bool, bool>, std::string> agreed(std::string_view header_value) {
  std::vector<std::string_view> pieces;
  for (std::string_view rest = header_value;;) {
    const auto semicolon = rest.find(';');
    pieces.push_back(rest.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  if (trimmed(pieces.front()) != "permessage-deflate") {
    return std::unexpected(fmt::format("the server chose an extension that was not offered: {}",
                                       header_value));
  }
  // The first flag is for the server's direction, the second for the client's, in the order the
  // Deflate constructor expects.
  std::pair<bool, bool> flags{false, false};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = trimmed(pieces[i]);
    const auto equals = piece.find('=');
    const std::string_view name = trimmed(piece.substr(0, equals));
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) {
      std::string_view v = trimmed(piece.substr(equals + 1));
      while (v.starts_with('"')) v.remove_prefix(1);
      while (v.ends_with('"')) v.remove_suffix(1);
      value = v;
    }
    if (name == "server_no_context_takeover" && !value) {
      flags.first = true;
    } else if (name == "client_no_context_takeover" && !value) {
      flags.second = true;
    } else if (name == "server_max_window_bits" && value && window_bits_in_range(*value)) {
      // Our 32 KiB inflate window reads any smaller server window.
    } else {
      // Unknown parameters end up here, and so do client_max_window_bits, a takeover flag given
      // with a value, and the empty piece after a trailing semicolon.
      return std::unexpected(unhonourable(piece));
    }
  }
  return flags;
}

// zlib's internal state points back at its z_stream, so these must not change address. Deflate
// holds them through a unique_ptr, which lets it move while they stay put.
struct Deflate::Streams {
  z_stream compressor{};
  z_stream decompressor{};

  Streams() {
    // Negative window bits select raw DEFLATE with no zlib header or checksum; 15 means a 32 KiB
    // window.
    if (deflateInit2(&compressor, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
    if (inflateInit2(&decompressor, -15) != Z_OK) {
      // The destructor does not run when a constructor throws, so the first stream has to be
      // released by hand.
      deflateEnd(&compressor);
      throw std::bad_alloc();
    }
  }
  ~Streams() {
    deflateEnd(&compressor);
    inflateEnd(&decompressor);
  }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;
};

Deflate::Deflate(bool server_no_context_takeover, bool client_no_context_takeover)
    : streams_(std::make_unique<Streams>()),
      server_no_context_takeover_(server_no_context_takeover),
      client_no_context_takeover_(client_no_context_takeover) {}
// Defined here, where Streams is a complete type, as unique_ptr needs that to delete it.
Deflate::~Deflate() = default;
Deflate::Deflate(Deflate&&) noexcept = default;
Deflate& Deflate::operator=(Deflate&&) noexcept = default;

std::string Deflate::compress(std::string_view payload) {
  z_stream& z = streams_->compressor;
  if (client_no_context_takeover_) deflateReset(&z);
  // A byte vector rather than a string: g++ 12 misreads resizing a string here as an overlap.
  std::vector<unsigned char> out(payload.size() / 2 + 64);
  std::size_t used = 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  z.avail_in = static_cast<uInt>(payload.size());
  for (;;) {
    if (out.size() - used < 4096) out.resize(out.size() + 4096);
    // Set anew on each round, because the resize may have moved the buffer.
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(out.size() - used);
    ::deflate(&z, Z_SYNC_FLUSH);
    used = out.size() - z.avail_out;
    // A flush is complete once zlib leaves output room unused with all input taken.
    if (z.avail_in == 0 && z.avail_out != 0) break;
  }
  std::string_view result(reinterpret_cast<const char*>(out.data()), used);
  if (result.ends_with(tail)) result.remove_suffix(tail.size());
  // A flush with no new input can produce nothing. One zero byte followed by the marker reads as
  // 00 00 00 ff ff, an empty stored block, so the receiver gets an empty message.
  if (result.empty()) return std::string(1, '\0');
  return std::string(result);
}

std::expected<std::string, std::string> Deflate::decompress(std::string_view payload,
                                                            std::size_t limit) {
  z_stream& z = streams_->decompressor;
  if (server_no_context_takeover_) inflateReset(&z);
  std::vector<unsigned char> input(payload.begin(), payload.end());
  input.insert(input.end(), tail.begin(), tail.end());
  // A 10-byte payload makes 14 bytes of input and a first buffer of 14 * 3 + 64 = 106 bytes, if
  // the limit allows as much.
  std::vector<unsigned char> out(std::min(limit + 1, input.size() * 3 + 64));
  std::size_t used = 0;
  z.next_in = input.data();
  z.avail_in = static_cast<uInt>(input.size());
  for (;;) {
    // At the capped size there is still room for more than 16384 bytes while used is within the
    // limit, so the buffer stops growing there and an overrun still shows.
    if (out.size() - used < 16384) out.resize(std::min(out.size() + 16384, limit + 1 + 16384));
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(out.size() - used);
    const int status = ::inflate(&z, Z_SYNC_FLUSH);
    used = out.size() - z.avail_out;
    if (used > limit) {
      // The stream is mid-message now; the connection fails anyway, but keep the state sound.
      inflateReset(&z);
      return std::unexpected(std::string("the message inflates past the limit"));
    }
    if (status == Z_STREAM_END) {
      // A final block ends the raw stream; the next message starts a fresh one.
      // Anything after it is at most the flush marker we appended.
      inflateReset(&z);
      break;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      inflateReset(&z);
      return std::unexpected(std::string("the message is not valid DEFLATE"));
    }
    // Has to come before the Z_BUF_ERROR test: when output exactly filled the buffer, the extra
    // round may make no progress, and with all input taken that is a normal end.
    if (z.avail_in == 0 && z.avail_out != 0) break;
    // Room for output and input left over, yet no progress, means the data cannot be decoded.
    if (status == Z_BUF_ERROR && z.avail_out != 0) {
      inflateReset(&z);
      return std::unexpected(std::string("the message is not valid DEFLATE"));
    }
  }
  return std::string(reinterpret_cast<const char*>(out.data()), used);
}

}  // namespace api_protocols::websocket::deflate
