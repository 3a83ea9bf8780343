/*
 * Runs gRPC calls as a client over a kept HTTP/2 connection. A Channel holds the connection handle
 * and the message definitions; its call method checks the request, opens a stream and returns a
 * Call that owns that stream. Messages go out through send until end_send, while next or next_text
 * pull replies through one receive loop, which reads the head, then length-prefixed frames, then
 * the trailers. Whatever ends the call, the outcome becomes a single status, and once it is set
 * the loop reads nothing more from the stream. The headers, messages and closing status are also
 * noted in a transcript as they happen.
 */
#include "api_protocols/grpc/channel.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "api_engine/timing.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/http1/request.hpp"
#include "api_engine/transport/http2/prepare.hpp"
#include "api_engine/transport/http2/send.hpp"
#include "api_protocols/grpc/codec.hpp"
#include "api_runtime/time.hpp"

namespace api_protocols::grpc {

namespace channel_detail {

namespace h2 = api_engine::transport::h2;
using api_core::protocol::Direction;
using api_core::protocol::Message;
using api_core::protocol::Payload;
using nlohmann::json;

// HTTP/2 error codes (RFC 9113 section 7) a stream failure is told apart by.
constexpr std::uint32_t kRefusedStream = 7;
// Used in both directions: it is sent when this side resets a stream, and read as a cancellation
// by the server when a stream fails with it.
constexpr std::uint32_t kCancel = 8;
constexpr std::uint32_t kEnhanceYourCalm = 11;
constexpr std::uint32_t kInadequateSecurity = 12;

// Accepts printable ASCII (0x20 to 0x7E) and tab. An empty string passes, so callers that need
// content must check for it themselves.
bool visible(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
}

// Builds a status decided on this side. The closing true sets it apart from the status receive
// derives from a plain HTTP answer, which passes false there.
Status local(std::uint32_t code, std::string message) {
  return Status{code, std::move(message), std::nullopt, true};
}

std::string lines_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Returns a pointer into headers, so it is good only while that list lives unchanged. Names are
// compared exactly, which means the caller must pass the lower-case form; of repeated names the
// first one wins.
const std::string* first_value(const HeaderPairs& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

// Values of a repeated name go out together at the place of its first occurrence, as the
// transcript shows them.
HeaderPairs grouped(HeaderPairs headers) {
  HeaderPairs out;
  out.reserve(headers.size());
  std::vector<bool> taken(headers.size(), false);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (taken[i]) continue;
    for (std::size_t j = i; j < headers.size(); ++j) {
      if (taken[j] || headers[j].first != headers[i].first) continue;
      taken[j] = true;
      out.push_back(std::move(headers[j]));
    }
  }
  return out;
}

// Puts the fixed gRPC headers first, then the optional encoding and timeout, then the caller's
// metadata. The first bad key or value stops the build with an error, before any stream is opened.
std::expected<HeaderPairs, Error> request_headers(const CallOptions& options) {
  HeaderPairs out = {{"content-type", "application/grpc+proto"},
                     {"te", "trailers"},
                     {"user-agent", "quenlade/0.1.0"},
                     {"grpc-accept-encoding", "gzip, identity"}};
  if (options.compress) out.emplace_back("grpc-encoding", "gzip");
  if (options.deadline) out.emplace_back("grpc-timeout", timeout_header(*options.deadline));
  for (const auto& [raw_name, raw_value] : options.metadata) {
    // HTTP/2 requires lower-case field names. Lowering first also means the checks below catch a
    // key such as GRPC-Timeout.
    const std::string name = api_core::text::ascii_lower(raw_name);
    // Checked before the token test because a colon is no token character: ":path" is thus
    // reported as reserved and not merely as invalid.
    if (name.starts_with(':') || (name.size() >= 5 && name.starts_with("grpc-")))
      return std::unexpected(Error::build(fmt::format("the metadata key {} is reserved", name)));
    // Keys ending in -bin may carry arbitrary bytes, so their values travel as base64 without
    // padding: the bytes 01 02 become "AQI". Other values are sent as given and must pass the
    // check below.
    std::string value = name.ends_with("-bin") ? api_core::base64::encode(raw_value, api_core::base64::Alphabet::standard, false)
                                               : raw_value;
    if (!api_engine::transport::http1::is_token(name))
      return std::unexpected(Error::build(fmt::format("{} is not a valid metadata key", name)));
    // Refuses control characters other than tab, and DEL. Bytes from 0x80 up are let through here,
    // though header_lines then shows such a value as <binary>.
    const bool bad = std::any_of(value.begin(), value.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return (b < 0x20 && b != '\t') || b == 0x7F;
    });
    if (bad) return std::unexpected(Error::build(fmt::format("the value for {} is not valid in a header", name)));
    out.emplace_back(name, std::move(value));
  }
  return grouped(std::move(out));
}

}  // namespace channel_detail

std::string pairs_text(const HeaderPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '\n';
    out += fmt::format("{}: {}", name, value);
  }
  return out;
}

// Maps an HTTP status to a gRPC code for answers that carry no grpc-status of their own. For
// example 401 gives 16 (unauthenticated) and 503 gives 14 (unavailable), while a status not
// listed, such as 500, gives 2 (unknown).
std::uint32_t code_for_http_status(std::uint16_t status) {
  switch (status) {
    case 400: return 13;
    case 401: return 16;
    case 403: return 7;
    case 404: return 12;
    case 429:
    case 502:
    case 503:
    case 504: return 14;
    default: return 2;
  }
}

// Renders request headers for the transcript only; the values that go on the wire are not touched
// by the <binary> replacement.
std::vector<std::string> header_lines(const HeaderPairs& headers) {
  std::vector<std::string> out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers)
    out.push_back(fmt::format("{}: {}", name, channel_detail::visible(value) ? value : std::string("<binary>")));
  return out;
}

// Turns received headers into displayable text. Values of -bin keys are base64-decoded first, and
// the result is lossy, so the original bytes cannot be recovered from it.
HeaderPairs collect_header_values(const api_engine::transport::h2::HeaderList& headers) {
  HeaderPairs out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    if (name.ends_with("-bin")) {
      // Peers may send base64 with or without padding, while the decoder is told to expect none,
      // so up to two '=' are cut: "AQI=" and "AQI" decode alike. If decoding fails, control falls
      // through and the value is kept as it was received.
      std::string_view text = value;
      if (text.ends_with("==")) text.remove_suffix(2);
      else if (text.ends_with("=")) text.remove_suffix(1);
      if (auto decoded = api_core::base64::decode(text, api_core::base64::Alphabet::standard, api_core::base64::Padding::none)) {
        out.emplace_back(name, api_core::text::decode_lossy(*decoded));
        continue;
      }
    }
    out.emplace_back(name, api_core::text::decode_lossy(value));
  }
  return out;
}

// Returns nothing when grpc-status is absent or not a plain number, which leaves the caller to
// choose a fallback. An unprintable grpc-message does not spoil the result: the code is still
// returned, without that message.
std::optional<Status> status_from_headers(const HeaderPairs& headers) {
  namespace d = channel_detail;
  const std::string* code_text = d::first_value(headers, "grpc-status");
  if (code_text == nullptr || !d::visible(*code_text)) return std::nullopt;
  std::string_view digits = api_core::text::trim_white_space(*code_text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t code = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // The whole text must be consumed: "13" and "+13" give 13, whereas "13x", "-1", an empty value
  // or a number beyond 32 bits give no status.
  if (digits.empty() || parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  Status status;
  status.code = code;
  if (const std::string* message = d::first_value(headers, "grpc-message"); message && d::visible(*message))
    status.message = percent_decode(*message);
  if (const std::string* details = d::first_value(headers, "grpc-status-details-bin"); details && d::visible(*details))
    status.details = *details;
  return status;
}

// Translates a broken stream into a status. An I/O failure is tested first because it concerns the
// connection and not an HTTP/2 error code.
Status status_from_stream_error(const api_engine::transport::h2::Failure& failure) {
  namespace d = channel_detail;
  if (failure.io) return d::local(14, fmt::format("the connection failed: {}", failure.text));
  // A failure without a code counts as 0, which matches no case and so ends as 13 (internal) with
  // the failure's text.
  switch (failure.code.value_or(0)) {
    case d::kRefusedStream: return d::local(14, "the server refused the stream");
    case d::kCancel: return d::local(1, "the server cancelled the stream");
    case d::kEnhanceYourCalm: return d::local(8, "the server asked the client to slow down");
    case d::kInadequateSecurity: return d::local(7, "the server requires stronger security");
    default: return d::local(13, fmt::format("the stream failed: {}", failure.text));
  }
}

// Converts a relative time limit into a point on the runtime clock, the same clock receive
// compares against.
api_engine::transport::h2::Deadline deadline_from_now(Duration deadline) {
  const auto now = api_runtime::clock()->now();
  const auto total = deadline.total();
  // Compares with the room left before kNoDeadline, so the sum below is not computed for huge
  // limits that could overflow it. The result is one nanosecond short of kNoDeadline because the
  // exact value would mean that no deadline was set.
  if (total >= api_engine::transport::h2::kNoDeadline - now) return api_engine::transport::h2::kNoDeadline - std::chrono::nanoseconds(1);
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(total);
}

// --- Channel ------------------------------------------------------------------------------------

boost::asio::awaitable<std::expected<Channel, Error>> Channel::connect(api_core::url::Url address,
                                                                       api_engine::transport::ConnectionOptions options,
                                                                       proto::PoolRef pool) {
  // This may refer into address, so address is copied into outbound here and moved into the
  // channel only after the last use of scheme.
  const std::string& scheme = address.scheme();
  if (scheme != "http" && scheme != "https")
    co_return std::unexpected(Error::build(fmt::format("a gRPC address is http:// or https://, not {}://", scheme)));
  api_engine::transport::Outbound outbound;
  outbound.options = std::move(options);
  outbound.url = address;
  outbound.method = "POST";
  const std::string authority = outbound.authority();
  api_engine::timing::Stopwatch stopwatch;
  auto opened = co_await api_engine::transport::http2::connect_kept(outbound, authority, scheme == "https", stopwatch);
  if (!opened) {
    // Prefers the transport's own detail text when the error has one and falls back to the general
    // message.
    const auto* transport = opened.error().get_if<api_core::error::Transport>();
    co_return std::unexpected(Error::failed(transport ? transport->detail : opened.error().message()));
  }
  Channel channel;
  channel.address_ = std::move(address);
  channel.sender_ = std::move(opened->opened.handle);
  channel.pool_ = std::move(pool);
  // The key, the connect time and the served count are stored only so that keep can hand the
  // connection back with them.
  channel.kept_key_ = std::move(opened->key);
  channel.tls_ = std::move(opened->opened.facts);
  channel.connected_at_ = opened->connected_at;
  channel.served_ = opened->served;
  co_return channel;
}

// Offers the connection for reuse under the key it was obtained with. The channel is not changed
// and retains its own handle.
void Channel::keep() const {
  api_engine::transport::http2::keep(api_engine::transport::http2::KeptOpened{
      api_engine::transport::http2::Opened{sender_, tls_}, kept_key_, connected_at_, served_});
}

// Gives a channel on the same connection that looks up methods in another pool. Calls already
// started are unaffected, as each Call holds its own pool reference.
Channel Channel::with_pool(proto::PoolRef pool) const {
  Channel copy = *this;
  copy.pool_ = std::move(pool);
  return copy;
}

// Checks everything it can before touching the stream, so a wrong method, host or metadata key
// comes back as a build error. This is a coroutine that reads members after it suspends: the
// Channel must outlive the awaited call.
boost::asio::awaitable<std::expected<Call, Error>> Channel::call(std::string service, std::string method,
                                                                 CallOptions options) const {
  namespace d = channel_detail;
  auto found = pool_->method(service, method);
  if (!found) co_return std::unexpected(Error::build(found.error()));
  const auto host = address_.host();
  if (!host || host->empty()) co_return std::unexpected(Error::build("the address has no host"));
  std::string authority(*host);
  if (address_.port()) authority += fmt::format(":{}", *address_.port());
  // Trailing slashes are trimmed so that the join below yields exactly one: "/api/" with service
  // pkg.Svc and method Get gives "/api/pkg.Svc/Get", and a bare "/" gives "/pkg.Svc/Get".
  std::string prefix = address_.path();
  while (prefix.ends_with('/')) prefix.pop_back();
  const std::string path = fmt::format("{}/{}/{}", prefix, (*found)->service, (*found)->name);
  const std::string uri = fmt::format("{}://{}{}", address_.scheme(), authority, path);
  if (!api_core::url::Url::parse(uri)) co_return std::unexpected(Error::build(fmt::format("{} is not a valid URI", uri)));
  auto headers = d::request_headers(options);
  if (!headers) co_return std::unexpected(std::move(headers.error()));

  const auto now = api_core::time::OffsetDateTime::now_utc();
  auto transcript = api_core::protocol::Transcript::create(api_core::http::message::WireProtocol::grpc, uri, now);
  // Must come before the headers are moved into the request head further down.
  transcript.entries.emplace_back(
      channel_detail::Message::create(now, d::Direction::sent, "headers", d::Payload::text(d::lines_text(header_lines(*headers)))));
  // Fixed before waiting for the connection, so time spent in ready counts against the caller's
  // limit.
  const auto deadline = options.deadline ? deadline_from_now(*options.deadline) : api_engine::transport::h2::kNoDeadline;

  auto ready = co_await sender_.ready(deadline);
  if (!ready) {
    // Running out of time is an outcome of the call, so it yields a finished Call with status 4
    // and a transcript. A lost connection is an error instead, and no Call exists.
    if (ready.error().elapsed)
      co_return Call::failed(**found, pool_, std::move(transcript),
                             d::local(4, "the deadline passed before the call started"));
    co_return std::unexpected(Error::failed(fmt::format("the connection is gone: {}", ready.error().text)));
  }
  api_engine::transport::h2::RequestHead head{"POST", address_.scheme(), authority, path, std::move(*headers)};
  auto stream = sender_.open(head, false);
  if (!stream) co_return std::unexpected(Error::failed(stream.error().text));

  Call call;
  call.method_ = **found;
  call.pool_ = pool_;
  call.limit_ = options.limit;
  call.compress_ = options.compress;
  call.deadline_ = deadline;
  call.stream_.emplace(std::move(*stream));
  // These two flags describe the fresh stream: the request side is open and the response head has
  // not been read. receive later trades awaiting_head_ for receiving_.
  call.send_open_ = true;
  call.awaiting_head_ = true;
  call.transcript_ = std::move(transcript);
  co_return call;
}

// --- Call ---------------------------------------------------------------------------------------

Call::Call(Call&&) noexcept = default;
Call& Call::operator=(Call&&) noexcept = default;
Call::~Call() = default;

// Makes a Call that never had a stream. Its status is set from the start, so next returns nothing
// at once and send reports a closed stream.
Call Call::failed(proto::MethodDef method, proto::PoolRef pool, api_core::protocol::Transcript transcript,
                  Status status) {
  Call call;
  call.method_ = std::move(method);
  call.pool_ = std::move(pool);
  call.transcript_ = std::move(transcript);
  call.finish(std::move(status));
  return call;
}

// Records the closing status. It does not check for an earlier one, so callers such as stop and
// cancel test status_ first. The note is written before the move because it needs the status text.
void Call::finish(Status status) {
  transcript_.entries.emplace_back(
      api_core::protocol::Note{api_core::time::OffsetDateTime::now_utc(), status.text()});
  status_ = std::move(status);
}

// Resets the stream in both directions and clears the three flags, so that later sends are refused
// and receive has nothing more to wait for.
void Call::drop_streams() {
  if (stream_) stream_->reset(channel_detail::kCancel);
  send_open_ = false;
  awaiting_head_ = false;
  receiving_ = false;
}

void Call::end_with(Status status) {
  drop_streams();
  finish(std::move(status));
}

void Call::expire() {
  end_with(channel_detail::local(4, "the deadline passed"));
}

// May be called at any stage, also repeatedly. The request side can still be open after the server
// has answered in full; the stream is then reset, yet the server's status is kept.
void Call::cancel() {
  if (stream_ && (send_open_ || awaiting_head_ || receiving_)) stream_->reset(channel_detail::kCancel);
  send_open_ = false;
  awaiting_head_ = false;
  receiving_ = false;
  if (!status_) finish(channel_detail::local(1, "cancelled by the client"));
}

// Ends the call with the caller's status unless it has already ended, in which case the first
// outcome stands.
void Call::stop(Status status) {
  if (status_) return;
  end_with(std::move(status));
}

// Queues one message without suspending. Encoding comes first, so a message that does not fit the
// input type is reported even when the stream is closed.
std::expected<void, Error> Call::send(const nlohmann::json& message) {
  auto frame = encode_frame(*pool_, method_.input, message, compress_);
  if (!frame) return std::unexpected(std::move(frame.error()));
  if (!send_open_ || !stream_) return std::unexpected(Error::build("the request stream is already closed"));
  if (auto queued = stream_->queue(std::move(*frame), false); !queued) {
    // A server may end the call (UNIMPLEMENTED, a status in the headers) before the request
    // arrives: the message is not wanted any more, and the call's status tells what happened.
    if (queued.error().closed) return {};
    return std::unexpected(Error::failed(queued.error().text));
  }
  // Reached only for messages that were really queued; one dropped because the stream had closed
  // leaves no transcript entry.
  transcript_.entries.emplace_back(channel_detail::Message::create(api_core::time::OffsetDateTime::now_utc(), channel_detail::Direction::sent,
                                                   "message", channel_detail::Payload::text(message.dump())));
  return {};
}

// Closes the request side with an empty final piece. Calling it again does nothing, and replies
// can still be received afterwards.
void Call::end_send() {
  if (send_open_ && stream_) (void)stream_->queue({}, true);
  send_open_ = false;
}

// Cuts one frame from the buffer. An empty result means more bytes are needed, an unexpected one
// holds the status that must end the call, and otherwise a message was taken. Its text is left in
// text_ in both modes; with value false the returned JSON is just null.
std::optional<std::expected<nlohmann::json, Status>> Call::take_message(bool value) {
  namespace d = channel_detail;
  const std::size_t held = buffer_.size() - buffer_at_;
  if (held < 5) return std::nullopt;
  const std::uint8_t* at = buffer_.data() + buffer_at_;
  // After the flag byte come four length bytes, highest first: 00 00 01 2C is 300, so 305 bytes
  // must be held before the frame is complete. A length of 0 is a valid empty message.
  const std::uint32_t length = (std::uint32_t{at[1]} << 24) | (std::uint32_t{at[2]} << 16) |
                               (std::uint32_t{at[3]} << 8) | std::uint32_t{at[4]};
  // Tested before the body has arrived, so an oversized message is refused on its five-byte prefix
  // and never buffered in full.
  if (length > limit_)
    return std::unexpected(d::local(8, fmt::format("a {} byte message is larger than the {} byte limit", length, limit_)));
  if (held < 5 + std::size_t{length}) return std::nullopt;
  const std::uint8_t flag = at[0];
  std::span<const std::uint8_t> body(at + 5, length);
  buffer_at_ += 5 + std::size_t{length};
  // Declared outside the branch because body points into it after unpacking and is read by the
  // decoders below.
  std::vector<std::uint8_t> plain;
  if (flag == 1) {
    if (!response_gzip_)
      return std::unexpected(d::local(13, "a compressed message came without a grpc-encoding the client accepts"));
    // The limit is passed again since the earlier test saw only the compressed size.
    auto unpacked = gunzip(body, limit_);
    if (!unpacked) return std::unexpected(std::move(unpacked.error()));
    plain = std::move(*unpacked);
    body = plain;
  } else if (flag != 0) {
    return std::unexpected(d::local(13, fmt::format("a message has the flag {}", flag)));
  }
  if (!value) {
    // The text alone, written straight from the wire: the transcript and the one-shot reply take
    // nothing else.
    auto text = codec::decode_text(*pool_, method_.output, body);
    if (!text) return std::unexpected(d::local(13, fmt::format("the reply does not decode: {}", text.error())));
    text_ = std::move(*text);
    return nlohmann::json();
  }
  // The value and its text from one walk: sessions show the text and hand scripts the value.
  auto decoded = codec::decode_with_text(*pool_, method_.output, body, text_);
  if (!decoded) return std::unexpected(d::local(13, fmt::format("the reply does not decode: {}", decoded.error())));
  return std::move(*decoded);
}

boost::asio::awaitable<std::optional<nlohmann::json>> Call::next() {
  return receive(true);
}

// Reports only whether a message came. Its text stays in text_ until the next message replaces it.
boost::asio::awaitable<bool> Call::next_text() {
  auto got = co_await receive(false);
  co_return got.has_value();
}

// Advances the call until it has a message or a final status. Each pass first tries the buffer,
// then reads the head or one more chunk. An empty result means that the call is over and status_
// is set.
boost::asio::awaitable<std::optional<nlohmann::json>> Call::receive(bool value) {
  namespace d = channel_detail;
  namespace h2 = api_engine::transport::h2;
  const auto passed = [this] { return deadline_ != h2::kNoDeadline && api_runtime::clock()->now() >= deadline_; };
  for (;;) {
    // Comes before the status and deadline checks, so complete messages already buffered are still
    // handed out after a cancel or once the time is up. It also lets several messages from one
    // chunk be returned without reading again.
    if (auto taken = take_message(value)) {
      if (!*taken) {
        end_with(std::move(taken->error()));
        co_return std::nullopt;
      }
      transcript_.entries.emplace_back(channel_detail::Message::create(api_core::time::OffsetDateTime::now_utc(), d::Direction::received,
                                                       "message", d::Payload::text(text_)));
      co_return std::move(**taken);
    }
    if (status_) co_return std::nullopt;
    if (!receiving_) {
      // Reached with no status and nothing left to read, for instance on a call without a stream;
      // setting a status here keeps the loop from waiting forever.
      if (!awaiting_head_ || !stream_) {
        finish(d::local(2, "the call has no response"));
        co_return std::nullopt;
      }
      if (passed()) {
        expire();
        co_return std::nullopt;
      }
      auto head = co_await stream_->head(deadline_);
      if (!head) {
        if (head.error().elapsed) expire();
        else end_with(status_from_stream_error(head.error()));
        co_return std::nullopt;
      }
      awaiting_head_ = false;
      headers_ = collect_header_values(head->headers);
      auto entry = channel_detail::Message::create(api_core::time::OffsetDateTime::now_utc(), d::Direction::received, "headers",
                                   d::Payload::text(pairs_text(headers_)));
      entry.meta["status"] = std::to_string(head->status);
      transcript_.entries.push_back(std::move(entry));
      const std::string* encoding = d::first_value(headers_, "grpc-encoding");
      // Decides for the whole response whether frames flagged as compressed are accepted by
      // take_message.
      response_gzip_ = encoding != nullptr && *encoding == "gzip";
      // A response may consist of headers alone, in which case the status sits in them and no
      // trailers follow.
      if (head->status == 200 && head->end_stream) {
        auto status = status_from_headers(headers_);
        finish(status ? std::move(*status) : d::local(2, "the response ended without a status"));
        co_return std::nullopt;
      }
      if (head->status == 200) {
        receiving_ = true;
        continue;
      }
      // For an HTTP status other than 200, a grpc-status from the server takes precedence; only
      // without one is the HTTP status mapped, so a bare 503 becomes code 14.
      auto status = status_from_headers(headers_);
      if (!status) {
        const std::string_view phrase = api_engine::transport::http2::reason_phrase(head->status);
        status = Status{code_for_http_status(head->status),
                        fmt::format("HTTP status {} {}", head->status, phrase.empty() ? "<unknown status code>" : phrase),
                        std::nullopt, false};
      }
      end_with(std::move(*status));
      co_return std::nullopt;
    }
    if (passed()) {
      expire();
      co_return std::nullopt;
    }
    auto got = co_await stream_->chunk(chunk_, deadline_);
    if (!got) {
      if (got.error().elapsed) expire();
      else end_with(status_from_stream_error(got.error()));
      co_return std::nullopt;
    }
    if (*got) {
      // Reports the bytes as consumed. HTTP/2 flow control lets a peer send only what the
      // receiver's window allows, so long responses depend on this.
      stream_->release(chunk_.size());
      // Drops consumed frames once per chunk and not once per message. With 310 bytes held and 305
      // consumed, the 5 left over move to the front and the new chunk is joined to them.
      if (buffer_at_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_at_));
        buffer_at_ = 0;
      }
      buffer_.insert(buffer_.end(), chunk_.begin(), chunk_.end());
      continue;
    }
    // No more data will come. The deadline is tested once more before the trailers, so a call that
    // ran over reports 4 even if the server sent a status.
    receiving_ = false;
    if (passed()) {
      expire();
      co_return std::nullopt;
    }
    // take_message has already removed the complete frames, so leftover bytes are the start of a
    // message that was cut off.
    if (buffer_.size() > buffer_at_) {
      end_with(d::local(13, "the response ended inside a message"));
      co_return std::nullopt;
    }
    auto trailers = stream_->trailers();
    if (!trailers) {
      finish(d::local(2, "the response ended without trailers"));
      co_return std::nullopt;
    }
    trailers_ = collect_header_values(*trailers);
    transcript_.entries.push_back(channel_detail::Message::create(api_core::time::OffsetDateTime::now_utc(), d::Direction::received,
                                                  "trailers", d::Payload::text(pairs_text(trailers_))));
    auto status = status_from_headers(trailers_);
    finish(status ? std::move(*status) : d::local(2, "the trailers carry no grpc-status"));
    co_return std::nullopt;
  }
}

}  // namespace api_protocols::grpc
