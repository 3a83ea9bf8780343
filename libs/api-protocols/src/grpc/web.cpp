/*
 * Performs one gRPC-Web call as a single HTTP POST. The method is looked up in the pool, the
 * request becomes headers plus one frame, and the reply body is read whole and cut into message
 * and trailer frames. The final status comes from the trailers, then from the headers, or is made
 * up locally when neither has one. A request that cannot be built and a failed transport return an
 * Error, whereas a passed deadline or a broken frame returns an Outcome whose transcript holds
 * what happened so far.
 */
#include "api_protocols/grpc/web.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/core.h>

#include "api_core/base64.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "api_protocols/grpc/codec.hpp"
#include "api_runtime/time.hpp"

namespace api_protocols::grpc::web {

namespace web_detail {

using api_core::protocol::Direction;
using api_core::protocol::Message;
using api_core::protocol::Payload;

// For calls whose end is decided on this side rather than by a grpc-status from the server. The
// callers use gRPC's codes: 2 unknown, 4 deadline exceeded, 8 resource exhausted, 13 internal.
Status local(std::uint32_t code, std::string message) {
  return Status{code, std::move(message), std::nullopt, true};
}

void note(api_core::protocol::Transcript& transcript, Direction direction, std::string_view kind, std::string text) {
  transcript.entries.emplace_back(
      Message::create(api_core::time::OffsetDateTime::now_utc(), direction, kind, Payload::text(std::move(text))));
}

// 5s, 1.5s, 250ms, 1.5ms, 10µs, 7ns: the largest unit the duration reaches, fraction without
// trailing zeros.
std::string compact(Duration d) {
  const std::uint64_t total = d.seconds * 1'000'000'000ull + d.nanos;
  const auto with_unit = [](std::uint64_t value, std::uint64_t unit, std::string_view name) {
    std::string out = std::to_string(value / unit);
    if (const std::uint64_t rest = value % unit; rest != 0) {
      // The remainder is padded with zeros to the width of the unit, or its leading zeros would be
      // lost. For 1.05ms the rest is 50000 of 1000000, padded to 050000 and trimmed to 05; without
      // padding it would read 1.5ms.
      std::string digits = fmt::format("{:0{}}", rest, std::to_string(unit).size() - 1);
      while (digits.ends_with('0')) digits.pop_back();
      out += "." + digits;
    }
    return out + std::string(name);
  };
  if (d.seconds >= 1) return with_unit(total, 1'000'000'000, "s");
  if (total >= 1'000'000) return with_unit(total, 1'000'000, "ms");
  if (total >= 1'000) return with_unit(total, 1'000, "\u00b5s");
  return fmt::format("{}ns", total);
}

// The header pairs in the order they go out, before a later name replaces an earlier one.
std::expected<HeaderPairs, Error> request_pairs(const CallOptions& options) {
  HeaderPairs out = {{"Content-Type", "application/grpc-web+proto"},
                     {"Accept", "application/grpc-web+proto"},
                     {"X-Grpc-Web", "1"},
                     {"X-User-Agent", "quenlade/0.1.0"}};
  if (options.compress) out.emplace_back("grpc-encoding", "gzip");
  out.emplace_back("grpc-accept-encoding", "gzip, identity");
  if (options.deadline) out.emplace_back("grpc-timeout", timeout_header(*options.deadline));
  for (const auto& [raw_name, value] : options.metadata) {
    // Lower-cased first, so the prefix and suffix tests below hold for whatever case the caller
    // used.
    const std::string name = api_core::text::ascii_lower(raw_name);
    // Keeps metadata from overriding headers that the protocol sets itself, such as grpc-timeout
    // or grpc-encoding.
    if (name.size() > 4 && name.starts_with("grpc-"))
      return std::unexpected(Error::build(fmt::format("the metadata key {} is reserved", name)));
    // By gRPC's convention a key ending in -bin carries binary data, which a header can hold just
    // as base64.
    if (name.size() >= 4 && name.ends_with("-bin"))
      out.emplace_back(name, api_core::base64::encode(value));
    else
      out.emplace_back(name, value);
  }
  return out;
}

}  // namespace web_detail

// Decodes the text form of a gRPC-Web body. White space is removed first, because the groups of
// four are counted over the remaining characters.
std::expected<std::vector<std::uint8_t>, std::string> decode_text(std::span<const std::uint8_t> body) {
  std::string text;
  text.reserve(body.size());
  for (const std::uint8_t b : body)
    if (b != '\t' && b != '\n' && b != '\f' && b != '\r' && b != ' ') text.push_back(static_cast<char>(b));
  std::vector<std::uint8_t> out;
  // Decoding group by group accepts padding in the middle of the body, which appears when a server
  // encodes its chunks separately and joins them: QQ==Qg== gives the bytes A and B. A shorter last
  // group is decoded as unpadded.
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const std::string_view group = std::string_view(text).substr(at, 4);
    auto decoded = group.size() == 4
                       ? api_core::base64::decode(group, api_core::base64::Alphabet::standard, api_core::base64::Padding::required)
                       : api_core::base64::decode(group, api_core::base64::Alphabet::standard, api_core::base64::Padding::none);
    if (!decoded) return std::unexpected(std::string("the response is not valid base64"));
    out.insert(out.end(), decoded->begin(), decoded->end());
  }
  return out;
}

// Reads a trailer frame, laid out as header lines separated by CRLF. Names are lower-cased because
// status_of compares them exactly; repeated names are kept in order.
HeaderPairs parse_trailers(std::span<const std::uint8_t> block) {
  const std::string text = api_core::text::decode_lossy(api_core::text::as_chars(block));
  HeaderPairs out;
  std::size_t at = 0;
  // The bound includes text.size(), so text ending in CRLF yields one last empty piece, dropped
  // for lack of a colon. The step past a missing separator then puts at beyond the size and ends
  // the loop.
  while (at <= text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string_view piece = std::string_view(text).substr(at, end - at);
    // Splits at the first colon, so a value may contain colons itself.
    if (const auto colon = piece.find(':'); colon != std::string_view::npos)
      out.emplace_back(api_core::text::ascii_lower(api_core::text::trim_white_space(piece.substr(0, colon))),
                       std::string(api_core::text::trim_white_space(piece.substr(colon + 1))));
    at = end + 2;
  }
  return out;
}

// Gives nothing when grpc-status is absent or is not a whole number that fits 32 bits, so the
// caller can look elsewhere. With repeated names the first one counts. The message is
// percent-decoded, while the details stay as they were received.
std::optional<Status> status_of(const HeaderPairs& pairs) {
  const auto first = [&](std::string_view name) -> const std::string* {
    for (const auto& [n, v] : pairs)
      if (n == name) return &v;
    return nullptr;
  };
  const std::string* code_text = first("grpc-status");
  if (code_text == nullptr) return std::nullopt;
  std::string_view digits = *code_text;
  // std::from_chars accepts no plus sign, so one is removed here: +5 reads as 5.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t code = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // The end pointer must reach the end of the text, otherwise a value such as 5x would pass as 5.
  if (digits.empty() || parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  Status status;
  status.code = code;
  if (const std::string* message = first("grpc-message")) status.message = percent_decode(*message);
  if (const std::string* details = first("grpc-status-details-bin")) status.details = *details;
  return status;
}

// Runs the call from method lookup to final status. The reply may hold several messages, since
// server streaming is allowed, and their texts are gathered in order of arrival.
boost::asio::awaitable<std::expected<Outcome, Error>> exchange(const api_engine::transport::Transport& transport,
                                                               const api_core::url::Url& address,
                                                               api_engine::transport::ConnectionOptions options,
                                                               proto::PoolRef pool, std::string service,
                                                               std::string method, nlohmann::json message,
                                                               CallOptions call) {
  namespace d = web_detail;
  auto found = pool->method(service, method);
  if (!found) co_return std::unexpected(Error::build(found.error()));
  // A copy, whose service is the full name. A caller who gave just Greeter still gets a path like
  // /pkg.Greeter/Hello.
  const proto::MethodDef def = **found;
  const std::string method_path = fmt::format("/{}/{}", def.service, def.name);
  if (def.client_streaming)
    co_return std::unexpected(Error::build(fmt::format("{} streams requests, which gRPC-Web cannot carry", method_path)));
  // Trailing slashes go because method_path starts with one: /api/ becomes /api/pkg.Greeter/Hello,
  // without a double slash.
  std::string path = address.path();
  while (path.ends_with('/')) path.pop_back();
  std::string target = fmt::format("{}://{}{}{}", address.scheme(), address.host().value_or(""),
                                   address.port() ? fmt::format(":{}", *address.port()) : std::string(), path + method_path);
  // The query of the address is put back after the method path, not between the two.
  if (address.query()) target += "?" + *address.query();
  auto url = api_core::url::Url::parse(target);
  if (!url) co_return std::unexpected(Error::build(fmt::format("{} is not a valid URI", target)));

  Outcome outcome;
  outcome.transcript = api_core::protocol::Transcript::create(api_core::http::message::WireProtocol::grpc_web, url->href(),
                                                              api_core::time::OffsetDateTime::now_utc());
  api_engine::transport::Outbound outbound;
  outbound.options = std::move(options);
  outbound.url = *url;
  outbound.method = "POST";
  auto pairs = d::request_pairs(call);
  if (!pairs) co_return std::unexpected(std::move(pairs.error()));
  for (const auto& [name, value] : *pairs) {
    // Names and values are checked here, before sending, so bad metadata is reported as a build
    // error and not as a transport failure.
    if (auto checked = api_core::http::headers::HeaderName::try_from(name); !checked)
      co_return std::unexpected(Error::build(checked.error().message()));
    if (auto checked = api_core::http::headers::HeaderValue::try_from(value); !checked)
      co_return std::unexpected(Error::build(checked.error().message()));
    // As a header map's `set`: a later name replaces an earlier one, whatever its case.
    std::erase_if(outbound.headers,
                  [&](const auto& h) { return api_core::text::equals_ignoring_ascii_case(h.first, name); });
    outbound.headers.emplace_back(name, value);
  }
  // Records the pairs as request_pairs built them, before the replacements made in the loop above.
  d::note(outcome.transcript, d::Direction::sent, "headers", pairs_text(*pairs));
  auto frame = encode_frame(*pool, def.input, message, call.compress);
  if (!frame) co_return std::unexpected(std::move(frame.error()));
  outbound.body = std::move(*frame);
  d::note(outcome.transcript, d::Direction::sent, "message", message.dump());

  auto sending = transport.send(std::move(outbound));
  // A placeholder, as the type has no empty state to start from. Both branches below overwrite it.
  std::expected<api_core::http::message::Response, api_core::error::Error> response =
      std::unexpected(api_core::error::Error(api_core::error::Transport{""}));
  // The server learns of the deadline through the grpc-timeout header; this wait enforces it
  // locally, even if the server ignores the header.
  if (call.deadline) {
    const auto until = api_runtime::clock()->now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(call.deadline->total());
    auto bounded = co_await api_runtime::deadline(until, std::move(sending));
    if (!bounded) {
      // The new outcome takes over the transcript, so the sent headers and message remain visible.
      // With a deadline of 1.5 seconds the status says that the deadline of 1.5s passed.
      Outcome expired;
      expired.transcript = std::move(outcome.transcript);
      expired.status = d::local(4, fmt::format("the deadline of {} passed", d::compact(*call.deadline)));
      expired.transcript.entries.emplace_back(
          api_core::protocol::Note{api_core::time::OffsetDateTime::now_utc(), expired.status.text()});
      co_return expired;
    }
    response = std::move(*bounded);
  } else {
    response = co_await std::move(sending);
  }
  if (!response) co_return std::unexpected(Error::failed(response.error().message()));

  for (const auto& header : response->headers) {
    const auto& bytes = header.value.bytes();
    // Lower-case names let the exact comparisons in header and status_of work. Bytes that are not
    // UTF-8 are decoded lossily instead of failing the call.
    outcome.headers.emplace_back(api_core::text::ascii_lower(header.name.as_str()),
                                 api_core::text::decode_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  {
    auto entry = d::Message::create(api_core::time::OffsetDateTime::now_utc(), d::Direction::received, "headers",
                                    d::Payload::text(pairs_text(outcome.headers)));
    entry.meta["status"] = std::to_string(response->status);
    outcome.transcript.entries.push_back(std::move(entry));
  }
  const auto header = [&](std::string_view name) -> const std::string* {
    for (const auto& [n, v] : outcome.headers)
      if (n == name) return &v;
    return nullptr;
  };
  // Closes the transcript and moves the outcome out, so nothing may use outcome afterwards; the
  // calls below stand directly in a co_return. The note is written first because status is moved
  // on the next step.
  const auto finish = [&](Status status) {
    outcome.transcript.entries.emplace_back(api_core::protocol::Note{api_core::time::OffsetDateTime::now_utc(), status.text()});
    outcome.status = std::move(status);
    return std::move(outcome);
  };
  // The body is not parsed as frames here. A grpc-status in the headers is preferred, being more
  // exact than a code derived from the HTTP status.
  if (response->status != 200) {
    auto status = status_of(outcome.headers);
    co_return finish(status ? std::move(*status)
                            : Status{code_for_http_status(response->status), fmt::format("HTTP status {}", response->status),
                                     std::nullopt, false});
  }
  auto read = response->body.read_all();
  // Comes after read_all, which needs the stored body, and before the error check, so the spool is
  // discarded when reading failed too.
  response->body.discard_spool();
  if (!read) co_return std::unexpected(Error::failed(read.error().message()));
  std::vector<std::uint8_t> body = std::move(*read);
  // A prefix test, so application/grpc-web-text+proto matches as well. The frames can be cut just
  // after this decoding.
  if (const std::string* type = header("content-type"); type && type->starts_with("application/grpc-web-text")) {
    auto decoded = decode_text(body);
    if (!decoded) co_return std::unexpected(Error::failed(std::move(decoded.error())));
    body = std::move(*decoded);
  }
  const std::string* encoding = header("grpc-encoding");
  const bool gzip = encoding != nullptr && *encoding == "gzip";
  std::size_t at = 0;
  // A frame is one flag byte, four length bytes with the highest first, then the payload: 00 00 00
  // 01 02 announces 258 bytes. An empty body skips the loop and leaves the status to the headers.
  while (at < body.size()) {
    if (body.size() - at < 5) co_return finish(d::local(13, "the response ends inside a frame header"));
    const std::uint8_t flag = body[at];
    const std::uint32_t length = (std::uint32_t{body[at + 1]} << 24) | (std::uint32_t{body[at + 2]} << 16) |
                                 (std::uint32_t{body[at + 3]} << 8) | std::uint32_t{body[at + 4]};
    // Tested before the remaining size, so an oversized frame reports code 8 even if the body was
    // also cut short.
    if (length > call.limit)
      co_return finish(d::local(8, fmt::format("a {} byte frame is larger than the limit", length)));
    // Cannot wrap below zero, because at least five bytes were found above. Written as a
    // subtraction, it also avoids adding to a length taken from the reply.
    if (body.size() - at - 5 < length) co_return finish(d::local(13, "the response ends inside a message"));
    std::span<const std::uint8_t> payload(body.data() + at + 5, length);
    at += 5 + std::size_t{length};
    // Declared outside the if because payload may point into it until the end of this pass.
    std::vector<std::uint8_t> plain;
    // The lowest flag bit marks a compressed payload. It is handled before the trailer bit, so
    // compressed trailers are unpacked as well.
    if ((flag & 0x01) != 0) {
      if (!gzip) co_return finish(d::local(13, "a compressed frame came without grpc-encoding gzip"));
      auto unpacked = gunzip(payload, call.limit);
      if (!unpacked) co_return finish(std::move(unpacked.error()));
      plain = std::move(*unpacked);
      payload = plain;
    }
    // The highest flag bit marks trailers instead of a message. Reading continues afterwards, and
    // a further trailer frame would replace these.
    if ((flag & 0x80) != 0) {
      outcome.trailers = parse_trailers(payload);
      d::note(outcome.transcript, d::Direction::received, "trailers", pairs_text(outcome.trailers));
      continue;
    }
    auto text = codec::decode_text(*pool, def.output, payload);
    // Messages decoded before this one stay in the outcome, so the caller gets them along with the
    // failure status.
    if (!text) co_return finish(d::local(13, fmt::format("the reply does not decode: {}", text.error())));
    d::note(outcome.transcript, d::Direction::received, "message", *text);
    outcome.texts.push_back(std::move(*text));
  }
  auto status = status_of(outcome.trailers);
  // A server that fails early may send no trailer frame and put grpc-status among the response
  // headers instead.
  if (!status) status = status_of(outcome.headers);
  co_return finish(status ? std::move(*status) : d::local(2, "the response carries no grpc-status"));
}

}  // namespace api_protocols::grpc::web
