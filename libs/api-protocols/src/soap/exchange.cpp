/*
 * Carries out a SOAP call from a WSDL: loads the document with its imports, picks the operation,
 * takes or generates an envelope, adds a WS-Security token when asked, posts it and reads the
 * answer. load_named and wsdl_address serve both endpoint_address, which just reports the target,
 * and send_soap, which posts to it, so the two agree on the WSDL's address and on when it is
 * refused. Loading helpers return plain strings as errors, which become Error values before they
 * leave the public calls. In send_soap the credentials must be read before the Authorization
 * header is dropped, and the token is spliced into the finished envelope.
 */
#include "api_protocols/soap/exchange.hpp"

#include <openssl/rand.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_protocols/soap/envelope.hpp"

namespace api_protocols::dispatch {

// Gives the user name and password from a Basic Authorization header. A first Authorization header
// with another scheme, bad Base64, invalid UTF-8 or no colon gives nothing, even if a usable one
// follows.
std::optional<std::pair<std::string, std::string>> credentials(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!api_core::text::equals_ignoring_ascii_case(name, "authorization")) continue;
    // Only the first Authorization header counts.
    const auto space = value.find(' ');
    if (space == std::string::npos) return std::nullopt;
    if (!api_core::text::equals_ignoring_ascii_case(std::string_view(value).substr(0, space),
                                                    "basic")) {
      return std::nullopt;
    }
    const auto encoded =
        api_core::text::trim_white_space(std::string_view(value).substr(space + 1));
    auto decoded = api_core::base64::decode(encoded);
    if (!decoded || !api_core::text::is_valid_utf8(*decoded)) return std::nullopt;
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    // Splits at the first colon, so a password may contain more of them: "user:a:b" gives "user"
    // and "a:b".
    return std::pair{decoded->substr(0, colon), decoded->substr(colon + 1)};
  }
  return std::nullopt;
}

}  // namespace api_protocols::dispatch

namespace api_protocols::soap {

using api_core::error::Error;
using api_engine::pipeline::ProtocolReply;

// SOAP 1.2 carries the action as a parameter of the content type and leaves it out when empty.
// SOAP 1.1 has a separate SOAPAction header, which is sent even for an empty action, as a pair of
// quotes.
HeaderList request_headers(wsdl::SoapVersion version, std::string_view action) {
  if (version == wsdl::SoapVersion::v1_2) {
    if (action.empty()) return {{"Content-Type", "application/soap+xml; charset=utf-8"}};
    return {{"Content-Type",
             fmt::format("application/soap+xml; charset=utf-8; action=\"{}\"", action)}};
  }
  return {{"Content-Type", "text/xml; charset=utf-8"},
          {"SOAPAction", fmt::format("\"{}\"", action)}};
}

// Decides between fetching and reading a file. The comparison is case-sensitive and expects a full
// scheme prefix.
bool is_network_location(std::string_view location) {
  return location.starts_with("http://") || location.starts_with("https://");
}

// The size is compared before the text is built, so a spooled body over the limit is not pulled
// into memory. A body of exactly cap bytes passes. The spool is left in place for the caller to
// discard.
std::expected<std::string, std::string> capped_text(const api_core::http::body::Body& body,
                                                    std::uint64_t cap) {
  std::uint64_t size = 0;
  if (const auto* bytes = std::get_if<api_core::http::body::Bytes>(&body))
    size = bytes->bytes.size();
  else if (const auto* spool = std::get_if<api_core::http::body::Spool>(&body))
    size = spool->len;
  if (size > cap)
    return std::unexpected(fmt::format("the document is larger than the {} byte limit", cap));
  auto text = body.to_text_full();
  if (!text) return std::unexpected(text.error().message());
  return std::move(*text);
}

// The loader says which document it needs next and is handed its text, until it asks for nothing
// more. The url and options are taken by value because the coroutine is suspended during each
// fetch; transport is a reference and must stay alive until it finishes.
boost::asio::awaitable<std::expected<wsdl::Wsdl, std::string>> load_url(
    const api_engine::transport::Transport& transport,
    api_engine::transport::ConnectionOptions options, std::string url,
    bool first_import_next) {
  wsdl::Loader loader(url, first_import_next);
  while (true) {
    auto next = loader.next();
    if (!next) co_return std::unexpected(std::move(next.error()));
    // An empty request means every needed document has been read. The loader is given up here,
    // since take moves the model out of it.
    if (!*next) co_return std::move(loader).take();
    const auto& location = (*next)->location;
    std::expected<api_core::url::Url, api_core::url::ParseError> target =
        api_core::url::Url::parse(location);
    // A location that is not a full http or https URL is resolved against the URL the load began
    // with, so "types.xsd" is looked up beside the main WSDL. The result replaces the first parse,
    // which fails for a relative location.
    if (!is_network_location(location)) {
      auto base = api_core::url::Url::parse(url);
      if (!base) co_return std::unexpected(fmt::format("{}: {}", location, base.error().message()));
      target = api_core::url::Url::parse(location, *base);
    }
    if (!target)
      co_return std::unexpected(fmt::format("{}: {}", location, target.error().message()));
    api_engine::transport::Outbound outbound;
    outbound.options = options;
    outbound.url = std::move(*target);
    outbound.method = "GET";
    auto response = co_await transport.send(std::move(outbound));
    if (!response)
      co_return std::unexpected(fmt::format("{}: {}", location, response.error().message()));
    // Nothing but 200 is accepted, so an error page or an empty 204 reply is not handed to the
    // loader as a document.
    if (response->status != 200)
      co_return std::unexpected(fmt::format("{}: status {}", location, response->status));
    auto text = capped_text(response->body, wsdl::MAX_DOCUMENT_BYTES);
    // Discarded before the text is checked, so the spool goes away whether or not reading it
    // worked.
    response->body.discard_spool();
    if (!text) co_return std::unexpected(fmt::format("{}: {}", location, text.error()));
    // Reading a document can bring up further imports, which the next round then asks for. The
    // text must go back together with the request it answers.
    if (auto ok = loader.read(**next, *text); !ok) co_return std::unexpected(std::move(ok.error()));
  }
}

namespace {

Error transport_failure(std::string message) {
  return Error(api_core::error::Transport{std::move(message)});
}

// Writes the same six keys for each fault, with null where an optional part is absent, so a reader
// need not test whether a key exists.
nlohmann::json fault_json(const envelope::Fault& fault) {
  auto optional = [](const std::optional<std::string>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  nlohmann::json out = nlohmann::json::object();
  out["actor"] = optional(fault.actor);
  out["code"] = fault.code;
  out["detail"] = optional(fault.detail);
  out["reason"] = fault.reason;
  out["role"] = optional(fault.role);
  out["subcodes"] = fault.subcodes;
  return out;
}

std::string same_origin_refusal(std::string_view wsdl, std::string_view endpoint) {
  return fmt::format(
      "the WSDL at {} names the address {} on another host; give that address as the request's URL "
      "to "
      "send there",
      wsdl, endpoint);
}

// The WSDL the request names, read from the network or from a file.
boost::asio::awaitable<std::expected<wsdl::Wsdl, Error>> load_named(
    const dispatch::Protocols& protocols, const api_core::protocol::ProtocolRequest::Soap& soap) {
  std::expected<wsdl::Wsdl, std::string> model;
  if (is_network_location(soap.wsdl)) {
    model = co_await load_url(*protocols.transport, protocols.options, soap.wsdl);
  } else {
    // A leading slash marks an absolute path; other paths are taken from the base directory, not
    // from the process's working directory.
    const std::filesystem::path path = soap.wsdl.starts_with('/')
                                           ? std::filesystem::path(soap.wsdl)
                                           : protocols.base_directory / soap.wsdl;
    model = wsdl::Wsdl::load_path(path);
  }
  if (!model) co_return std::unexpected(transport_failure(std::move(model.error())));
  co_return std::move(*model);
}

// The operation's soap:address as the URL to post to. A downloaded document may not send the
// request's credentials to a host the user did not name, so a WSDL fetched over the network
// must name an address of its own origin.
std::expected<api_core::url::Url, Error> wsdl_address(
    const api_core::protocol::ProtocolRequest::Soap& soap, const wsdl::Operation& operation) {
  auto parsed = api_core::url::Url::parse(operation.endpoint);
  if (!parsed) {
    return std::unexpected(transport_failure(fmt::format(
        "the address {} is not a URL: {}", operation.endpoint, parsed.error().message())));
  }
  // A WSDL read from a file skips this check and may name any host. For a fetched one, scheme,
  // host and port must all match, so a document loaded over https cannot direct the call to http
  // on the same host.
  if (is_network_location(soap.wsdl)) {
    auto origin = api_core::url::Url::parse(soap.wsdl);
    // Addresses without a host-based origin are refused as well, since they offer nothing
    // meaningful to compare.
    if (!origin || origin->origin() != parsed->origin() || !parsed->has_tuple_origin()) {
      return std::unexpected(transport_failure(same_origin_refusal(soap.wsdl, operation.endpoint)));
    }
  }
  return std::move(*parsed);
}

}  // namespace

// Loads the WSDL and reports the address without posting anything. It fails in the same way as
// send_soap would when that has to use the WSDL's address.
boost::asio::awaitable<std::expected<std::string, Error>> endpoint_address(
    const dispatch::Protocols& protocols, const api_core::protocol::ProtocolRequest::Soap& soap) {
  auto model = co_await load_named(protocols, soap);
  if (!model) co_return std::unexpected(std::move(model.error()));
  auto operation = model->operation(soap.operation, soap.version);
  if (!operation) co_return std::unexpected(transport_failure(std::move(operation.error())));
  auto address = wsdl_address(soap, *operation);
  if (!address) co_return std::unexpected(std::move(address.error()));
  co_return address->href();
}

// Nothing is posted unless all the steps before the POST succeed; the first failure is returned at
// once. The headers are taken by value because the list is changed on the way.
boost::asio::awaitable<std::expected<ProtocolReply, Error>> send_soap(
    const dispatch::Protocols& protocols, const api_core::http::message::Request& request,
    HeaderList headers, const api_core::protocol::ProtocolRequest::Soap& soap) {
  // 1. The WSDL.
  auto model = co_await load_named(protocols, soap);
  if (!model) co_return std::unexpected(std::move(model.error()));
  // 2. The operation.
  auto operation = model->operation(soap.operation, soap.version);
  if (!operation) co_return std::unexpected(transport_failure(std::move(operation.error())));
  // 3. The envelope: the user's as written unless it is blank.
  std::string body = api_core::text::trim_white_space(soap.envelope).empty()
                         ? envelope::sample_envelope(*model, *operation)
                         : soap.envelope;
  // 4. The request's own URL.
  const std::string url_text(api_core::text::trim_white_space(request.url));
  // A URL given with the request takes precedence over the WSDL's address, and the origin check in
  // wsdl_address is then not applied. A bad URL is an error and does not fall back to the WSDL.
  std::optional<api_core::url::Url> address;
  if (!url_text.empty()) {
    auto parsed = api_core::url::Url::parse(url_text);
    if (!parsed)
      co_return std::unexpected(
          Error(api_core::error::InvalidUrl{url_text, parsed.error().message()}));
    address = std::move(*parsed);
  }
  // 5. Credentials for the token; the Authorization header then stays behind.
  std::optional<envelope::Security> security;
  // With security off, an Authorization header stays in the list and is sent like the others.
  if (soap.security.enabled) {
    auto user = dispatch::credentials(headers);
    if (!user) {
      co_return std::unexpected(Error(api_core::error::Invalid{
          "auth", "the WS-Security token needs the request's Basic auth"}));
    }
    // With the timestamp on, the token expires 300 seconds after it is created, so one made at
    // 12:00:00 ends at 12:05:00.
    security = envelope::Security{
        std::move(user->first), std::move(user->second),
        soap.security.timestamp ? std::optional<std::chrono::nanoseconds>(std::chrono::seconds(300))
                                : std::nullopt,
        soap.security.digest};
    // Removes every Authorization header, not just the first one that was read. Otherwise the
    // password would also travel as Basic auth beside the token.
    std::erase_if(headers, [](const auto& h) {
      return api_core::text::equals_ignoring_ascii_case(h.first, "authorization");
    });
  }
  // 6. The WSDL's address when the request names none.
  if (!address) {
    auto endpoint = wsdl_address(soap, *operation);
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    address = std::move(*endpoint);
  }
  // 7. The token.
  if (security) {
    envelope::Nonce nonce{};
    // RAND_bytes returns 1 on success. The nonce starts out as zeros, so going on after a failure
    // would send a predictable value.
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
      co_return std::unexpected(transport_failure("no random bytes for the WS-Security nonce"));
    }
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    // The envelope is parsed only on this path, so a malformed one written by the user fails here
    // but is posted as it stands when security is off.
    auto spliced = security->apply(body, now, nonce);
    if (!spliced) co_return std::unexpected(transport_failure(std::move(spliced.error())));
    body = std::move(*spliced);
  }
  // 8. The request: generated headers first, so the user's own of the same name replace them.
  api_core::http::headers::Headers set;
  // Version and action come from the operation found in the WSDL, not from the request.
  auto generated = request_headers(operation->version, operation->action);
  for (const auto* list : {&generated, &headers}) {
    for (const auto& [name, value] : *list) {
      auto n = api_core::http::headers::HeaderName::try_from(name);
      // An invalid header name or value stops the call instead of being skipped, so no request
      // goes out with a header missing.
      if (!n) co_return std::unexpected(transport_failure(n.error().message()));
      auto v = api_core::http::headers::HeaderValue::try_from(value);
      if (!v) co_return std::unexpected(transport_failure(v.error().message()));
      set.set(std::move(*n), std::move(*v));
    }
  }
  api_engine::transport::Outbound outbound;
  outbound.options = protocols.options;
  // Always set by now: step 4 stored the request's URL, or step 6 stored the WSDL's address or
  // returned.
  outbound.url = std::move(*address);
  outbound.method = "POST";
  for (const auto& h : set)
    outbound.headers.emplace_back(std::string(h.name.as_str()), std::string(h.value.as_byte_str()));
  outbound.body.assign(body.begin(), body.end());
  // 9. The POST.
  auto response = co_await protocols.transport->send(std::move(outbound));
  if (!response) co_return std::unexpected(transport_failure(response.error().message()));
  // 10. The answer, read as an envelope when it fits the cap.
  ProtocolReply reply;
  reply.response = std::move(*response);
  reply.response.status_text.clear();
  nlohmann::json detail = nlohmann::json::object();
  detail["action"] = operation->action;
  // Both start as null and stay so when the answer is too large or is not a SOAP envelope, so the
  // keys are present either way.
  detail["body"] = nullptr;
  detail["fault"] = nullptr;
  detail["operation"] = operation->name;
  auto text = capped_text(reply.response.body, wsdl::MAX_DOCUMENT_BYTES);
  // An unreadable or oversized answer is not a failure: the reply keeps its original body. The
  // HTTP status is not tested either, since SOAP faults usually arrive with an error status and
  // should still be parsed.
  if (text) {
    // The text is already a copy, so the spool can go. The reply then gets the same content back
    // as bytes in memory, because its old body no longer has anything behind it.
    reply.response.body.discard_spool();
    if (auto parsed = envelope::parse_response(*text)) {
      detail["body"] = parsed->body;
      // A fault is reported inside a successful reply, not as an Error, so callers have to look at
      // this key.
      if (parsed->fault) detail["fault"] = fault_json(*parsed->fault);
    }
    reply.response.body =
        api_core::http::body::Bytes{std::vector<std::uint8_t>(text->begin(), text->end())};
  }
  reply.value = std::move(detail);
  co_return reply;
}

}  // namespace api_protocols::soap
