/*
 * Opens a client WebSocket over the engine's transport, exchanges messages on it and can keep a
 * transcript of what passes. A Socket comes out of the upgrade request and the checks on its
 * answer; bytes that arrived behind the answer's headers become its first input. Outgoing messages
 * turn into masked frames appended to a pending buffer and flushed, while incoming bytes collect
 * in another buffer until a whole frame can be decoded and, if needed, joined to the message in
 * progress. Sending a close and being closed are separate states, since the first still lets input
 * be read. A complete scripted exchange at the end connects, sends its messages, gathers replies
 * until the server falls quiet, and returns them as JSON.
 */
#include "api_protocols/websocket/exchange.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/rand.h>

#include <charconv>

#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "api_engine/transport/stream.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_protocols/websocket/deflate.hpp"
#include "api_protocols/websocket/frame.hpp"
#include "api_protocols/websocket/handshake.hpp"
#include "api_runtime/time.hpp"

namespace api_protocols::websocket {
namespace {

using api_core::protocol::Direction;
using api_core::protocol::Payload;

constexpr std::size_t message_limit = 64u << 20;
// Applies to the bytes before the blank line that ends the response headers, not to frames that
// arrive right behind them.
constexpr std::size_t upgrade_head_limit = 65536;
// The most bytes of one payload that a transcript entry keeps; the full size is noted in the
// entry's metadata when it is cut.
constexpr std::size_t transcript_cap = 65536;
constexpr std::size_t collect_limit = 16u << 20;
constexpr std::size_t max_messages = 1000;
constexpr auto handshake_wait = std::chrono::seconds(30);

template <class T>
using Async = boost::asio::awaitable<std::expected<T, Error>>;

Error make(Error::Kind kind, std::string text, std::uint16_t code = 0) { return Error{kind, std::move(text), code}; }

// UTF-8 that is only cut off at its end still counts as valid while a message is incomplete.
bool valid_prefix(std::string_view bytes) {
  // A message that ends on a character boundary passes here, so the loop below is for a character
  // split between two frames.
  if (api_core::text::is_valid_utf8(bytes)) return true;
  // A UTF-8 character has at most four bytes, so an unfinished one leaves at most three at the
  // end.
  for (std::size_t cut = 1; cut <= 3 && cut <= bytes.size(); ++cut) {
    if (api_core::text::is_valid_utf8(bytes.substr(0, bytes.size() - cut))) {
      const auto lead = static_cast<std::uint8_t>(bytes[bytes.size() - cut]);
      // The lead byte tells how long the character should be. For an ending of E2 82, cut 2 leaves
      // valid text and lead E2, so need is 3, more than the 2 present, and the text may still be
      // completed. A stray 82 after valid text gives need 0 and is refused at once.
      const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
      return need > cut;
    }
  }
  return false;
}

// Turns an engine error into the unreachable kind and marks whether TLS or a proxy was at fault;
// for other failures the cause keeps its default.
Error connect_error(const api_core::error::Error& e) {
  // A transport failure's own text, so the exchange's failure does not say "transport failure" twice.
  const auto* transport = e.get_if<api_core::error::Transport>();
  Error error = make(Error::Kind::unreachable, transport != nullptr ? transport->detail : e.message());
  if (e.get_if<api_core::error::Tls>() != nullptr || e.get_if<api_core::error::PinMismatch>() != nullptr) {
    error.cause = Error::Cause::tls;
  } else if (e.get_if<api_core::error::Proxy>() != nullptr || e.get_if<api_core::error::ProxyRefused>() != nullptr) {
    error.cause = Error::Cause::proxy;
  }
  return error;
}

// A header name may not hold a colon either, since the first colon on a line ends the name; in a
// value a colon is ordinary.
bool breaks_line(std::string_view text, bool colon_too) {
  return text.find_first_of(colon_too ? std::string_view("\r\n:") : std::string_view("\r\n")) != std::string_view::npos;
}

// Carries an exchange error into the engine's error type as text, so its kind and code survive
// only as far as message() words them.
api_core::error::Error failure(const Error& e) { return api_core::error::Error(api_core::error::Transport{e.message()}); }

}  // namespace

// Checks the settings, connects, sends the upgrade request and reads the answer's head, then lets
// the answer through a series of checks. The socket is handed back only if all of them pass; an
// earlier return drops it together with its stream.
Async<Socket> connect(const api_core::url::Url& url, Connect settings) {
  const auto& headers = settings.headers;
  const auto& subprotocols = settings.subprotocols;
  const bool offer_deflate = settings.deflate;
  if (url.scheme() != "ws" && url.scheme() != "wss") {
    co_return std::unexpected(make(Error::Kind::handshake, fmt::format("{} is not a ws:// or wss:// address", url.href())));
  }
  // Names and values are written into the request as they are, so a line break would end the
  // header early and start another. This is checked before connecting, so a bad header costs no
  // connection.
  for (const auto& [name, value] : headers) {
    if (breaks_line(name, true) || breaks_line(value, false)) {
      co_return std::unexpected(make(Error::Kind::invalid, fmt::format("the header {} carries a line break", api_core::text::quoted(name))));
    }
  }
  api_engine::transport::Outbound outbound;
  outbound.options = std::move(settings.options);
  outbound.url = url;
  outbound.method = "GET";
  auto connection = co_await api_engine::transport::connect(outbound);
  if (!connection) co_return std::unexpected(connect_error(connection.error()));
  // The 16 random bytes become 24 base64 characters. The encoded key is kept because the server's
  // Sec-WebSocket-Accept must be derived from it.
  std::array<unsigned char, 16> nonce{};
  RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
  const std::string key = api_core::base64::encode(std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()));
  std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n",
      outbound.request_target(), outbound.authority(), key);
  if (!subprotocols.empty()) request += fmt::format("Sec-WebSocket-Protocol: {}\r\n", fmt::join(subprotocols, ", "));
  if (offer_deflate) request += "Sec-WebSocket-Extensions: permessage-deflate\r\n";
  for (const auto& [name, value] : headers) request += fmt::format("{}: {}\r\n", name, value);
  request += "\r\n";
  Socket socket;
  socket.stream = std::move(connection->stream);
  socket.limit = settings.limit;
  socket.record = settings.record;
  auto& stream = *socket.stream;
  // One deadline covers writing the request and reading the whole answer, so a server that sends a
  // few bytes at a time gains no extra time. The connecting above is not counted in it.
  const auto until = api_runtime::clock()->now() + handshake_wait;
  std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  while (!out.empty()) {
    auto write = stream.write_some(out);
    // The result has two layers: the outer one is empty when the deadline passed, the inner one
    // holds the stream's own error or byte count. A write may take part of the span, so the loop
    // goes on with the rest.
    auto written = co_await api_runtime::deadline(until, std::move(write));
    if (!written) co_return std::unexpected(make(Error::Kind::handshake, "the server did not answer in time"));
    if (!*written) co_return std::unexpected(make(Error::Kind::handshake, written->error().text));
    if (**written == 0) co_return std::unexpected(make(Error::Kind::handshake, "the connection closed"));
    out = out.subspan(**written);
  }
  std::string bytes;
  std::vector<std::uint8_t> buffer(4096);
  std::size_t end;
  while ((end = bytes.find("\r\n\r\n")) == std::string::npos) {
    // Tested before each read, so the buffer can pass the limit by up to one read of 4096 bytes.
    if (bytes.size() > upgrade_head_limit) co_return std::unexpected(make(Error::Kind::handshake, "the upgrade response headers are too long"));
    auto read = stream.read_some(buffer);
    auto got = co_await api_runtime::deadline(until, std::move(read));
    if (!got) co_return std::unexpected(make(Error::Kind::handshake, "the server did not answer in time"));
    if (!*got) co_return std::unexpected(make(Error::Kind::handshake, got->error().text));
    if (**got == 0) co_return std::unexpected(make(Error::Kind::handshake, "the server closed the connection during the upgrade"));
    bytes.append(reinterpret_cast<const char*>(buffer.data()), **got);
  }
  // The last read may have brought the end of the headers along with the bytes that took them past
  // the limit, and then the loop ended without testing the size again.
  if (end > upgrade_head_limit) co_return std::unexpected(make(Error::Kind::handshake, "the upgrade response headers are too long"));
  // The server may send its first frames together with the answer. They have already left the
  // stream, so they would be lost if they were not handed to the frame decoder here.
  socket.inbound = bytes.substr(end + 4);
  // The head goes into the transcript as text, so bytes that are not UTF-8 are replaced rather
  // than kept.
  const std::string head = api_core::text::decode_lossy(std::string_view(bytes).substr(0, end));
  const auto line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // An answer of a status line alone has no further CRLF in its head, and gives an empty list of
  // headers.
  const auto answer = header_lines(line_end == std::string::npos ? std::string_view() : std::string_view(head).substr(line_end + 2));
  std::optional<unsigned> status;
  {
    std::string_view rest = status_line;
    // The status is the second word of the line: "HTTP/1.1 101 Switching Protocols" gives the
    // token "101". A line with no space or tab leaves the status unset.
    const auto space = rest.find_first_of(" \t");
    if (space != std::string_view::npos) {
      rest.remove_prefix(space);
      rest = api_core::text::trim_white_space(rest);
      std::string_view token = rest.substr(0, rest.find_first_of(" \t"));
      if (token.starts_with('+')) token.remove_prefix(1);
      unsigned value = 0;
      const auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
      // The whole token has to be a number, so "101x" is refused because parsing stops before its
      // end. The upper bound lets the status fit the 16-bit code of an Error.
      if (!token.empty() && ec == std::errc{} && p == token.data() + token.size() && value <= 65535) status = value;
    }
  }
  const std::string refused = fmt::format("the server answered {} rather than switching protocols", api_core::text::quoted(status_line));
  if (!status) co_return std::unexpected(make(Error::Kind::handshake, refused));
  // A readable status other than 101 is reported as rejected and carries that status, so a caller
  // can tell a 403 from an answer that made no sense.
  if (*status != 101) co_return std::unexpected(make(Error::Kind::rejected, refused, static_cast<std::uint16_t>(*status)));
  const auto upgrade = header(answer, "upgrade");
  if (!upgrade || !api_core::text::equals_ignoring_ascii_case(*upgrade, "websocket") ||
      !connection_has_upgrade(header(answer, "connection"))) {
    co_return std::unexpected(make(Error::Kind::handshake, "the answer does not upgrade to websocket"));
  }
  // A missing header is an empty optional, which never equals a string, so it fails here just as a
  // wrong value does.
  if (header(answer, "sec-websocket-accept") != accept_key(key)) {
    co_return std::unexpected(make(Error::Kind::handshake, "the server's Sec-WebSocket-Accept does not answer our key"));
  }
  // A server may choose no subprotocol even when some were offered; the field then stays empty and
  // the connection goes on.
  if (auto chosen = header(answer, "sec-websocket-protocol")) {
    if (!is_offered_subprotocol(subprotocols, *chosen)) {
      co_return std::unexpected(make(Error::Kind::handshake, fmt::format("the server chose the subprotocol {}, which was not offered", api_core::text::quoted(*chosen))));
    }
    socket.subprotocol = *chosen;
  }
  // Compression is set up only when the server confirmed it, not because it was offered. Once set,
  // it affects each message sent and allows the compressed bit on incoming ones.
  if (auto extensions = header(answer, "sec-websocket-extensions")) {
    if (!offer_deflate) co_return std::unexpected(make(Error::Kind::handshake, "the server chose an extension that was not offered"));
    auto flags = deflate::agreed(*extensions);
    if (!flags) co_return std::unexpected(make(Error::Kind::handshake, flags.error()));
    socket.compression.emplace(flags->first, flags->second);
  }
  // The transcript never shows the URL's user name or password.
  api_core::url::Url shown = url;
  shown.set_username("");
  shown.set_password("");
  socket.transcript = api_core::protocol::Transcript::create(api_core::http::message::WireProtocol::web_socket,
                                                             shown.href(), api_core::time::OffsetDateTime::now_utc());
  auto upgrade_entry = api_core::protocol::Message::create(api_core::time::OffsetDateTime::now_utc(), Direction::received,
                                                           "upgrade", Payload::text(head));
  if (socket.subprotocol) upgrade_entry.meta["subprotocol"] = *socket.subprotocol;
  socket.transcript.entries.emplace_back(std::move(upgrade_entry));
  co_return socket;
}

// Adds one frame to the transcript, before decompression and without the mask applied. Text or
// binary is decided from the bytes kept, whatever the opcode, so a compressed text frame will
// usually show as binary. The length entry is that of the whole payload.
void Socket::record_frame(Direction direction, const frame::Frame& f) {
  if (!record) return;
  const std::string_view head = std::string_view(f.payload).substr(0, transcript_cap);
  Payload payload = api_core::text::is_valid_utf8(head) ? Payload::text(std::string(head))
                                                        : Payload::binary({head.begin(), head.end()});
  auto m = api_core::protocol::Message::create(api_core::time::OffsetDateTime::now_utc(), direction, "frame",
                                               std::move(payload));
  m.meta["opcode"] = frame::opcode_name(f.opcode);
  m.meta["fin"] = f.fin ? "true" : "false";
  m.meta["length"] = std::to_string(f.payload.size());
  if (f.masked) m.meta["masked"] = "true";
  if (f.rsv1) m.meta["compressed"] = "true";
  transcript.entries.emplace_back(std::move(m));
}
// Adds a whole message, joined and uncompressed, beside the entries of its frames. A message of
// 70000 bytes keeps the first 65536 and notes truncated_from as 70000.
void Socket::record_message(Direction direction, std::string_view kind, std::string_view bytes) {
  if (!record) return;
  const std::string_view head = bytes.substr(0, transcript_cap);
  Payload payload = kind == "text" && api_core::text::is_valid_utf8(head)
                        ? Payload::text(std::string(head))
                        : Payload::binary({head.begin(), head.end()});
  auto m = api_core::protocol::Message::create(api_core::time::OffsetDateTime::now_utc(), direction, kind,
                                               std::move(payload));
  if (bytes.size() > transcript_cap) m.meta["truncated_from"] = std::to_string(bytes.size());
  transcript.entries.emplace_back(std::move(m));
}

// The one way out for frames of each kind. It refuses once the socket is closed, but not once a
// close was sent: the close frame itself passes through here with sending_closed already set.
Socket::Async<void> Socket::send_frame(frame::Frame f) {
  if (closed) co_return std::unexpected(make(Error::Kind::closed, ""));
  // The protocol requires a client to mask each frame it sends, with a fresh random mask for each
  // one.
  f.masked = true;
  RAND_bytes(f.mask.data(), static_cast<int>(f.mask.size()));
  // Recorded ahead of the write, so a frame whose write fails still shows in the transcript,
  // unlike the message entry made by send_message.
  record_frame(Direction::sent, f);
  outbound += f.encode();
  co_return co_await flush();
}

// Writes until the pending buffer is empty, then flushes the stream. Bytes leave the buffer only
// after the stream took them, so whatever a failed write left stays ahead of the next frame's
// bytes and the order holds.
Socket::Async<void> Socket::flush() {
  while (!outbound.empty()) {
    std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(outbound.data()), outbound.size());
    auto written = co_await stream->write_some(out);
    if (!written) co_return std::unexpected(make(Error::Kind::connection, written.error().text));
    if (*written == 0) co_return std::unexpected(make(Error::Kind::connection, "the connection closed"));
    outbound.erase(0, *written);
  }
  auto flushed = co_await stream->flush();
  if (!flushed) co_return std::unexpected(make(Error::Kind::connection, flushed.error().text));
  co_return std::expected<void, Error>{};
}

// Sends the payload in a single frame. After a close was sent no more data may follow, so this
// refuses earlier than send_frame does.
Socket::Async<void> Socket::send_message(std::uint8_t opcode, std::string payload) {
  if (sending_closed) co_return std::unexpected(make(Error::Kind::closed, ""));
  frame::Frame f;
  f.opcode = opcode;
  // Kept aside because compressing or moving the payload loses the plain bytes that the transcript
  // entry shows.
  std::string original = payload;
  if (compression) {
    f.payload = compression->compress(payload);
    // On the first frame of a message this bit tells the receiver that the payload is compressed.
    f.rsv1 = true;
  } else {
    f.payload = std::move(payload);
  }
  auto sent = co_await send_frame(std::move(f));
  if (!sent) co_return sent;
  // Recorded only once it was written.
  record_message(Direction::sent, opcode == 1 ? "text" : "binary", original);
  co_return sent;
}

// Sends at most one close frame: a second call succeeds and does nothing, so the paths that end a
// connection need not know whether one has gone out.
Socket::Async<void> Socket::send_close(std::optional<std::uint16_t> code, std::string_view reason) {
  if (sending_closed) co_return std::expected<void, Error>{};
  // Set before the write, so a close that fails to go out is not tried again.
  sending_closed = true;
  frame::Frame f;
  f.opcode = 8;
  // A reason can only follow a code, so without a code the payload is empty and the reason is
  // dropped. The code goes high byte first: 1000 becomes 03 E8.
  if (code) {
    f.payload.push_back(static_cast<char>(*code >> 8));
    f.payload.push_back(static_cast<char>(*code & 0xFF));
    // A control frame holds at most 125 bytes and the code takes two. The cut then moves back to
    // the start of a character: if a three-byte one fills bytes 122 to 124, byte 123 is a
    // continuation byte, so cut drops to 122 and the character is left out whole.
    std::size_t cut = std::min<std::size_t>(reason.size(), 123);
    while (cut > 0 && cut < reason.size() && (static_cast<std::uint8_t>(reason[cut]) & 0xC0) == 0x80) --cut;
    f.payload.append(reason.substr(0, cut));
  }
  co_return co_await send_frame(std::move(f));
}

// Ends the connection over a breach of the protocol: tells the server why, closes the stream and
// returns the error for next() to pass on.
Socket::Async<Event> Socket::fail(std::uint16_t code, std::string_view reason) {
  std::string phrase(reason);
  // The close has to go out before closed is set, since send_frame refuses afterwards. Its result
  // is ignored because the breach is what the caller needs to hear of, whether or not the server
  // could be told.
  auto ignored = co_await send_close(code, phrase);
  (void)ignored;
  closed = true;
  stream->close();
  transcript.ended = fmt::format("failed with {}: {}", code, phrase);
  co_return std::unexpected(make(Error::Kind::protocol, std::move(phrase), code));
}

// Gives the next message, pong or close. Each turn of the loop decodes one frame or reads more
// bytes; pings and unfinished fragments are dealt with inside and do not return to the caller.
Socket::Async<Event> Socket::next() {
  // The message in progress lives in the socket, so a wait abandoned at a deadline keeps it.
  auto& opcode = opcode_in_progress;
  bool& compressed = compressed_in_progress;
  std::string& message = message_in_progress;
  // Made on the first read only: a message already buffered costs no read buffer.
  std::vector<std::uint8_t> buffer;
  for (;;) {
    if (closed) co_return std::unexpected(make(Error::Kind::closed, ""));
    // The last argument says the bytes come from a server, which makes a masked frame an error.
    auto decoded = frame::decode(unread(), limit, true);
    if (auto* failure = std::get_if<frame::Failure>(&decoded)) {
      co_return co_await fail(failure->code, failure->reason);
    }
    if (std::holds_alternative<frame::NeedMore>(decoded)) {
      buffer.resize(65536);
      auto got = co_await stream->read_some(buffer);
      // A read abandoned by its caller (a deadline, or a session serving a command instead)
      // leaves the socket open: what arrived so far is still in `inbound`.
      if (!got && got.error().kind == api_engine::transport::IoError::Kind::cancelled) {
        co_return std::unexpected(make(Error::Kind::connection, got.error().text));
      }
      // Zero bytes means that the server ended the stream; without a close frame before it, that
      // counts as a failure just as a read error does.
      if (!got || *got == 0) {
        closed = true;
        transcript.ended = "the connection dropped without a close";
        co_return std::unexpected(make(Error::Kind::connection,
                                       got ? "the server closed the connection without a close frame" : got.error().text));
      }
      // Decoded frames leave the buffer only here, once per read rather than once per frame.
      inbound.erase(0, inbound_decoded);
      // The count is measured from the start of the buffer, so it has to return to zero together
      // with the erase.
      inbound_decoded = 0;
      inbound.append(reinterpret_cast<const char*>(buffer.data()), *got);
      continue;
    }
    frame::Frame f = std::move(std::get<frame::Decoded>(decoded).frame);
    // Only the frame was moved out of the result above, so its byte count can still be read.
    inbound_decoded += std::get<frame::Decoded>(decoded).consumed;
    record_frame(Direction::received, f);
    const bool starts_message = f.opcode == 1 || f.opcode == 2;
    // The compressed bit belongs on the first frame of a data message, and only when compression
    // was agreed. On a continuation or a control frame it is an error.
    if (f.rsv2 || f.rsv3 || (f.rsv1 && (!compression || !starts_message))) {
      co_return co_await fail(1002, "a reserved bit that no extension set");
    }
    switch (f.opcode) {
      case 9: {
        // After our own close nothing more may be sent, so later pings go unanswered. A ping may
        // arrive between two fragments; the message in progress is not touched.
        if (!sending_closed) {
          frame::Frame pong;
          pong.opcode = 10;
          pong.payload = f.payload;
          auto sent = co_await send_frame(std::move(pong));
          if (!sent) co_return std::unexpected(sent.error());
        }
        continue;
      }
      case 10: co_return Pong{std::move(f.payload)};
      case 8: {
        Close close;
        // A close payload is either empty or starts with a two-byte code, so a single byte cannot
        // be read.
        if (f.payload.size() == 1) co_return co_await fail(1002, "a close payload of one byte");
        if (f.payload.size() >= 2) {
          const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(f.payload[0]) << 8) |
                                                       static_cast<std::uint8_t>(f.payload[1]));
          // Codes 1005 and 1006 describe a missing code and a lost connection and may not appear
          // in a frame; 1004 and the range from 1015 to 2999 are refused as well. Codes from 3000
          // to 4999 belong to libraries and applications.
          const bool allowed = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                               (code >= 3000 && code <= 4999);
          if (!allowed) co_return co_await fail(1002, "a close code that may not be sent");
          close.code = code;
          close.reason = f.payload.substr(2);
          if (!api_core::text::is_valid_utf8(close.reason)) co_return co_await fail(1007, "a close reason that is not UTF-8");
        }
        // Answers with the same code, or does nothing if our close went out first. It must precede
        // closed, and a failure to send it does not hide the server's close from the caller.
        auto echoed = co_await send_close(close.code, "");
        (void)echoed;
        closed = true;
        stream->close();
        if (close.code) {
          // With an empty reason the text would end in a space, which the loop below removes:
          // "closed with 1000".
          std::string note = fmt::format("closed with {} {}", *close.code, close.reason);
          while (!note.empty() && (note.back() == ' ' || note.back() == '\t')) note.pop_back();
          transcript.ended = std::move(note);
        } else {
          transcript.ended = "closed with no code";
        }
        co_return close;
      }
      case 1:
      case 2:
        // A value here means that an earlier message still waits for its last fragment; only
        // control frames may come between fragments.
        if (opcode) co_return co_await fail(1002, "a new message before the last one ended");
        opcode = f.opcode;
        // Later fragments do not carry the bit, so the first frame's answer is kept for the whole
        // message.
        compressed = f.rsv1;
        message = std::move(f.payload);
        break;
      case 0:
        if (!opcode) co_return co_await fail(1002, "a continuation with nothing to continue");
        // The decoder limits each frame alone; this limits their sum. For a compressed message it
        // is the compressed size, and the inflated size is limited separately below.
        if (message.size() + f.payload.size() > limit) co_return co_await fail(1009, "a message larger than the limit");
        message += f.payload;
        break;
      default:
        co_return co_await fail(1002, "a reserved opcode");
    }
    // The opcode has a value here: the data cases set or checked it, and the others left the loop
    // turn. Bad text fails at the first fragment that shows it, but compressed bytes can be judged
    // only after inflating.
    if (*opcode == 1 && !compressed && !valid_prefix(message)) co_return co_await fail(1007, "text that is not UTF-8");
    if (!f.fin) continue;
    if (compressed) {
      auto inflated = compression->decompress(message, limit);
      if (!inflated) co_return co_await fail(1007, inflated.error());
      message = std::move(*inflated);
    }
    // The shared state is cleared before returning, so the next call starts a new message. The
    // explicit clear is needed because a moved-from string may hold anything.
    const std::uint8_t kind = *opcode;
    opcode.reset();
    compressed = false;
    std::string whole = std::move(message);
    message.clear();
    if (kind == 2) {
      record_message(Direction::received, "binary", whole);
      co_return Binary{std::move(whole)};
    }
    // Needed even after the check on each fragment: that one lets a character cut off at the end
    // pass, and skips compressed messages.
    if (!api_core::text::is_valid_utf8(whole)) co_return co_await fail(1007, "text that is not UTF-8");
    record_message(Direction::received, "text", whole);
    co_return Text{std::move(whole)};
  }
}

// Puts the kind into words around the text. A refused upgrade and a failed handshake read alike,
// and the closed kind ignores its text.
std::string Error::message() const {
  switch (kind) {
    case Kind::invalid: return fmt::format("the WebSocket request is not valid: {}", text);
    case Kind::unreachable: return fmt::format("couldn't reach the server: {}", text);
    case Kind::rejected:
    case Kind::handshake: return fmt::format("the WebSocket handshake failed: {}", text);
    case Kind::protocol: return fmt::format("the server broke the protocol ({}): {}", code, text);
    case Kind::connection: return fmt::format("the connection failed: {}", text);
    case Kind::closed: return "the WebSocket is closed";
  }
  return text;
}

// Finds the first header of that name in any letter case; later ones with the same name are not
// looked at.
std::optional<std::string> header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (api_core::text::equals_ignoring_ascii_case(n, name)) return v;
  }
  return std::nullopt;
}

// The header is a comma-separated list, so the word has to be looked for among its items:
// "keep-alive, Upgrade" fails on the first item and matches on the second. A missing header counts
// as no.
bool connection_has_upgrade(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string_view rest = *value;
  for (;;) {
    const auto comma = rest.find(',');
    if (api_core::text::equals_ignoring_ascii_case(api_core::text::trim_white_space(rest.substr(0, comma)), "upgrade")) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// Splits at the first colon, so "X: a:b" gives the value "a:b". Lines with no colon are skipped,
// and repeated names stay as separate pairs in their order.
std::vector<std::pair<std::string, std::string>> header_lines(std::string_view head) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view rest = head; !rest.empty();) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.emplace_back(std::string(api_core::text::trim_white_space(line.substr(0, colon))),
                     std::string(api_core::text::trim_white_space(line.substr(colon + 1))));
  }
  return out;
}

// Runs a whole exchange: sends all the messages first, then collects what the server says until it
// is quiet, closes, or a cap is reached. A failure on the way returns an error in place of the
// messages gathered so far.
raw::Reply send_websocket(const dispatch::Protocols& protocols, api_core::url::Url url,
                          std::vector<std::pair<std::string, std::string>> headers,
                          std::vector<std::string> subprotocols,
                          std::vector<api_core::protocol::MessageTemplate> messages, bool offer_deflate) {
  Connect settings;
  settings.options = protocols.options;
  settings.headers = std::move(headers);
  settings.subprotocols = std::move(subprotocols);
  settings.limit = message_limit;
  settings.deflate = offer_deflate;
  settings.record = true;
  auto connected = co_await connect(url, std::move(settings));
  if (!connected) co_return std::unexpected(failure(connected.error()));
  Socket& socket = *connected;
  for (const auto& m : messages) {
    // Converted one at a time just before sending, so a template that cannot be converted ends the
    // exchange after the earlier ones have gone out.
    auto payload = api_core::protocol::payload(m.encoding, m.body);
    if (!payload) {
      co_return std::unexpected(api_core::error::Error(api_core::error::Transport{fmt::format("message {}: {}", m.name, payload.error())}));
    }
    std::expected<void, Error> sent;
    if (const auto* text = std::get_if<api_core::protocol::TextPayload>(&*payload)) {
      sent = co_await socket.send_message(1, text->text);
    } else {
      const auto& b = std::get<api_core::protocol::BinaryPayload>(*payload).bytes;
      std::string bytes(b.begin(), b.end());
      sent = co_await socket.send_message(2, std::move(bytes));
    }
    if (!sent) co_return std::unexpected(failure(sent.error()));
  }
  nlohmann::json kept = nlohmann::json::array();
  nlohmann::json close = nullptr;
  std::size_t total = 0;
  bool server_closed = false;
  // Both caps are tested before waiting, so the message that crosses the byte cap is still kept
  // whole and total may end above it.
  while (kept.size() < max_messages && total < collect_limit) {
    // The wait starts anew after each event, so the limit is on silence and not on the whole
    // exchange. Pings are answered inside next() and do not extend it.
    const auto until = api_runtime::clock()->now() + protocols.quiet_period;
    auto next = socket.next();
    auto raced = co_await api_runtime::deadline(until, std::move(next));
    // Silence for the whole period is the normal end of collecting, not an error.
    if (!raced) break;
    if (!*raced) {
      if ((*raced).error().kind == Error::Kind::closed) break;
      co_return std::unexpected(failure((*raced).error()));
    }
    // A pong matches none of the cases below: it is not reported and only starts a new wait.
    auto& event = **raced;
    if (auto* t = std::get_if<Text>(&event)) {
      total += t->text.size();
      kept.push_back(std::move(t->text));
    } else if (auto* b = std::get_if<Binary>(&event)) {
      total += b->bytes.size();
      // JSON has no type for raw bytes, so a binary message becomes an object holding hex, while a
      // text message is a plain string.
      kept.push_back(nlohmann::json{{"binary", api_core::protocol::hex_bytes::encode(std::span(
                                                   reinterpret_cast<const std::uint8_t*>(b->bytes.data()), b->bytes.size()))}});
    } else if (auto* c = std::get_if<Close>(&event)) {
      close = nlohmann::json{{"code", c->code ? nlohmann::json(*c->code) : nlohmann::json(nullptr)}, {"reason", c->reason}};
      server_closed = true;
      break;
    }
  }
  // Says goodbye with the normal code if the server has not closed already. The stream is closed
  // right after, without waiting for the server's answer.
  if (!server_closed && !socket.closed) {
    auto ignored = co_await socket.send_close(1000, "");
    (void)ignored;
  }
  socket.stream->close();
  api_engine::pipeline::ProtocolReply reply;
  reply.response.status = 101;
  reply.response.headers.append(api_core::http::headers::HeaderName::try_from("content-type").value(),
                                api_core::http::headers::HeaderValue::literal_bytes("application/json"));
  // Has to come before kept is moved into the reply's value below. The dump throws on text that is
  // not UTF-8, which next() has already refused.
  const std::string body = kept.dump();
  reply.response.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(body.begin(), body.end())};
  reply.value = nlohmann::json{{"close", std::move(close)}, {"messages", std::move(kept)},
                               {"subprotocol", socket.subprotocol ? nlohmann::json(*socket.subprotocol) : nlohmann::json(nullptr)}};
  co_return reply;
}

}  // namespace api_protocols::websocket
