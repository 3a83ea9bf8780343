/*
 * Sends a GraphQL request over HTTP and folds the answer into one reply with a JSON body, an error
 * list and a success flag. send_graphql reads the variables, then run takes one of three paths: a
 * batch with one entry per operation, a multipart upload, or a single JSON post that may be
 * repeated once for a persisted query. All of them post through Post, which gives back status,
 * parsed JSON and protocol. Failures travel as plain texts inside run and become a Transport error
 * only in send_graphql.
 */
#include "api_protocols/graphql/exchange.hpp"

#include <openssl/rand.h>

#include <fmt/format.h>

#include "api_core/http/headers.hpp"
#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_protocols/graphql/request.hpp"

namespace api_protocols::graphql {
namespace exchanging {
namespace {

using api_engine::pipeline::ProtocolReply;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What is left of an HTTP response once its body has been parsed; the response headers are not
// kept.
struct Posted {
  std::uint16_t status = 0;
  nlohmann::json body;
  api_core::http::message::WireProtocol protocol = api_core::http::message::WireProtocol::http1;
};

// Holds references only, so the protocols, URL and headers must outlive every post made through
// it. One object can post several times, because the URL is copied into each outbound request and
// the headers are read, not moved.
struct Post {
  const dispatch::Protocols& protocols;
  const api_core::url::Url& url;
  const HeaderList& headers;

  boost::asio::awaitable<std::expected<Posted, Error>> operator()(std::string body, std::string content_type) const {
    api_engine::transport::Outbound outbound;
    outbound.options = protocols.options;
    outbound.url = url;
    outbound.method = "POST";
    // Each header replaces an earlier one of its name, so the request's own headers may replace
    // the content type and the accept header.
    auto set = [&](std::string name, std::string value) {
      // The erase has to come before the append, or it would remove the new entry as well, and
      // before name is moved away. Case is ignored, so a request header "content-type" replaces
      // "Content-Type".
      std::erase_if(outbound.headers, [&](const auto& h) { return api_core::text::equals_ignoring_ascii_case(h.first, name); });
      outbound.headers.emplace_back(std::move(name), std::move(value));
    };
    set("Content-Type", std::move(content_type));
    set("Accept", "application/graphql-response+json, application/json");
    // Runs after the two defaults so that the request's headers win. The first name or value that
    // fails its check ends the post before anything is sent.
    for (const auto& [name, value] : headers) {
      if (auto checked = api_core::http::headers::HeaderName::try_from(name); !checked)
        co_return std::unexpected(Error::request_failed(checked.error().message()));
      if (auto checked = api_core::http::headers::HeaderValue::try_from(value); !checked)
        co_return std::unexpected(Error::request_failed(checked.error().message()));
      set(name, value);
    }
    outbound.body.assign(body.begin(), body.end());
    auto response = co_await protocols.transport->send(std::move(outbound));
    if (!response) co_return std::unexpected(Error::request_failed(response.error().message()));
    auto text = response->body.to_text_full();
    // Comes after the text has been read and before its error is looked at, so the spool is
    // dropped on both paths.
    response->body.discard_spool();
    if (!text) co_return std::unexpected(Error::request_failed(text.error().message()));
    // The HTTP status is not judged here: a 400 or 500 with a JSON body goes on like a 200, since
    // GraphQL errors may be in it. Only a body that does not parse is refused.
    auto parsed = api_core::json::parse_value(*text);
    if (!parsed)
      co_return std::unexpected(Error::not_usable(fmt::format("status {}: the body is not JSON", response->status)));
    co_return Posted{response->status, std::move(*parsed), response->protocol};
  }

  boost::asio::awaitable<std::expected<Posted, Error>> json(const nlohmann::json& value) const {
    std::string text = api_core::json::compact(value);
    std::string type = "application/json";
    co_return co_await (*this)(std::move(text), std::move(type));
  }
};

// Looks for the signal in either of two places, the message itself or a string "code" in the
// error's extensions. One matching error among several is enough.
bool asks_for_the_query(const Reply& reply) {
  return std::ranges::any_of(reply.errors, [](const ResponseError& e) {
    if (e.message == "PersistedQueryNotFound") return true;
    if (!e.extensions || !e.extensions->is_object()) return false;
    auto code = e.extensions->find("code");
    return code != e.extensions->end() && code->is_string() && *code == "PERSISTED_QUERY_NOT_FOUND";
  });
}

// Data next to errors does not count as success, and neither does an answer with no errors and no
// data. The HTTP status plays no part.
bool succeeded(const Reply& reply) { return reply.errors.empty() && reply.data.has_value(); }

// The body is written anew from JSON, so it need not match the server's bytes, and content-type is
// the only header set. The value is an object, which lets Protocols::send add "protocol" to it
// later.
ProtocolReply reply_of(std::uint16_t status, api_core::http::message::WireProtocol protocol, const nlohmann::json& body,
                       nlohmann::json errors, bool success) {
  ProtocolReply out;
  out.response.status = status;
  out.response.protocol = protocol;
  out.response.headers.append(api_core::http::headers::HeaderName::literal("content-type"),
                              api_core::http::headers::HeaderValue::literal_bytes(std::string_view("application/json")));
  const std::string text = api_core::json::compact(body);
  out.response.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
  nlohmann::json detail = nlohmann::json::object();
  detail["errors"] = std::move(errors);
  detail["success"] = success;
  out.value = std::move(detail);
  return out;
}

ProtocolReply single_reply(const Reply& reply, api_core::http::message::WireProtocol protocol) {
  auto [body, errors] = dispatch::reply_body(reply);
  return reply_of(reply.status, protocol, body, nlohmann::json(errors), succeeded(reply));
}

std::string fresh_boundary() {
  unsigned char random[12];
  RAND_bytes(random, sizeof random);
  std::string out = "quenlade-";
  // Two digits per byte keep leading zeros, so 0x0a becomes "0a" and the 12 bytes always give 24
  // characters.
  for (const unsigned char b : random) out += fmt::format("{:02x}", b);
  return out;
}

// Failures are display texts: the GraphQL error's, or the batch and upload texts that stand alone.
boost::asio::awaitable<std::expected<ProtocolReply, std::string>> run(const Post& post,
                                                              const api_core::protocol::ProtocolRequest::GraphQl& graphql,
                                                              std::optional<nlohmann::json> variables) {
  // A batch always sends the query text, even for persisted requests, so it needs no second round.
  // The chosen operation name is not used: every operation in the document is sent.
  if (graphql.batch) {
    if (!graphql.uploads.empty())
      co_return std::unexpected(std::string("a batch cannot carry files; send the upload on its own"));
    auto parsed = document::parse(graphql.query);
    if (!parsed) {
      const auto& p = parsed.error();
      co_return std::unexpected(fmt::format("{}:{}: {}", p.line, p.column, p.message));
    }
    nlohmann::json bodies = nlohmann::json::array();
    for (const auto& op : parsed->operations) {
      // Each entry carries the whole document and a copy of the same variables; only the operation
      // name differs.
      Request request{graphql.query, op.name, variables, graphql.persisted};
      if (auto checked = check(request); !checked) co_return std::unexpected(checked.error().message());
      bodies.push_back(request.body(true));
    }
    auto posted = co_await post.json(bodies);
    if (!posted) co_return std::unexpected(posted.error().message());
    if (!posted->body.is_array())
      co_return std::unexpected(Error::not_usable(
          fmt::format("status {}: a batch was answered with something other than a list", posted->status)).message());
    // Answers are matched to operations by position, so the counts must agree before index i can
    // stand for operation i.
    if (posted->body.size() != bodies.size())
      co_return std::unexpected(Error::not_usable(
          fmt::format("{} operations were sent and {} answers came back", bodies.size(), posted->body.size())).message());
    nlohmann::json body = nlohmann::json::array();
    nlohmann::json errors = nlohmann::json::array();
    bool success = true;
    for (std::size_t i = 0; i < posted->body.size(); ++i) {
      auto reply = Reply::from_json(posted->status, posted->body[i]);
      if (!reply) co_return std::unexpected(reply.error().message());
      auto [one, its_errors] = dispatch::reply_body(*reply);
      body.push_back(std::move(one));
      for (auto& e : its_errors) {
        // The index counts from 0: with three operations of which the second fails, its errors get
        // "operation": 1.
        e["operation"] = i;
        errors.push_back(std::move(e));
      }
      // One failed operation makes the whole batch unsuccessful, while the bodies of the others
      // are still returned.
      success = success && succeeded(*reply);
    }
    // A document without operations reports 200, whatever status the server gave.
    const std::uint16_t status = bodies.empty() ? 200 : posted->status;
    co_return reply_of(status, posted->protocol, body, std::move(errors), success);
  }

  // The variables can be moved now, because the batch path, which copies them for each operation,
  // has already returned.
  Request request{graphql.query, graphql.operation_name, std::move(variables), graphql.persisted};
  if (!graphql.uploads.empty()) {
    // The uploads are read before the request is checked, so a problem with them is reported
    // first. The query always goes along here, so this path has no persisted retry.
    auto uploads = read_uploads(graphql.uploads);
    if (!uploads) co_return std::unexpected(std::move(uploads.error()));
    if (auto checked = check(request); !checked) co_return std::unexpected(checked.error().message());
    auto operation = with_nulls(request.body(true), *uploads);
    if (!operation) co_return std::unexpected(operation.error().message());
    // The same boundary must appear in the body and in the content type, or the server could not
    // split the parts.
    const std::string boundary = fresh_boundary();
    std::string body = multipart(boundary, *operation, *uploads);
    std::string type = fmt::format("multipart/form-data; boundary={}", boundary);
    auto posted = co_await post(std::move(body), std::move(type));
    if (!posted) co_return std::unexpected(posted.error().message());
    auto reply = Reply::from_json(posted->status, posted->body);
    if (!reply) co_return std::unexpected(reply.error().message());
    co_return single_reply(*reply, posted->protocol);
  }

  if (auto checked = check(request); !checked) co_return std::unexpected(checked.error().message());
  // A persisted request leaves the query out at first; any other sends it straight away.
  const nlohmann::json first = request.body(!request.persisted);
  auto posted = co_await post.json(first);
  if (!posted) co_return std::unexpected(posted.error().message());
  auto reply = Reply::from_json(posted->status, posted->body);
  if (!reply) co_return std::unexpected(reply.error().message());
  // The server did not know the hash: once more with the query beside it, and no further.
  if (request.persisted && asks_for_the_query(*reply)) {
    const nlohmann::json second = request.body(true);
    // The second answer replaces the first entirely, status and protocol included. If it asks for
    // the query again, it is returned like any other reply.
    posted = co_await post.json(second);
    if (!posted) co_return std::unexpected(posted.error().message());
    reply = Reply::from_json(posted->status, posted->body);
    if (!reply) co_return std::unexpected(reply.error().message());
  }
  co_return single_reply(*reply, posted->protocol);
}

}  // namespace
}  // namespace exchanging

boost::asio::awaitable<std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error>> send_graphql(
    const dispatch::Protocols& protocols, api_core::url::Url url, std::vector<std::pair<std::string, std::string>> headers,
    const api_core::protocol::ProtocolRequest::GraphQl& graphql) {
  auto failure = [](std::string text) { return std::unexpected(api_core::error::Error(api_core::error::Transport{std::move(text)})); };
  // The variables come first: a mistake there is reported before the document is looked at.
  auto variables = read_variables(graphql.variables);
  if (!variables) co_return failure(std::move(variables.error()));
  // Refers to this coroutine's own url and headers parameters, which stay alive while run is
  // awaited.
  const exchanging::Post post{protocols, url, headers};
  auto reply = co_await exchanging::run(post, graphql, std::move(*variables));
  if (!reply) co_return failure(std::move(reply.error()));
  co_return std::move(*reply);
}

}  // namespace api_protocols::graphql
