/*
 * Reads and writes exchanges and the authored requests inside them. The streaming overloads expect
 * the current shape, while Exchange::read takes a whole JSON document, first fills in what an
 * older response lacks, and then parses it.
 */
#include "api_core/model/exchange.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"
#include "api_core/model/format.hpp"

namespace api_core::model::exchange {

namespace {

// Empty optional members are written as null, so a reader sees every member; only "protocol" may
// be left off the end of the array form.
const json::Record<AuthoredRequest>& authored_form() {
  // "protocol" comes last because a value in the array form is known by its position, so a member
  // can be left off there just when nothing follows it.
  static const json::Record<AuthoredRequest> form(
      json::names::record::AuthoredRequest,
      {
          json::field<&AuthoredRequest::collection_id>("collection_id"),
          json::field<&AuthoredRequest::request_id>("request_id"),
          json::field<&AuthoredRequest::request>("request"),
          json::field<&AuthoredRequest::auth>("auth"),
          json::field<&AuthoredRequest::settings>("settings"),
          json::field<&AuthoredRequest::pre_request_script>("pre_request_script"),
          json::field<&AuthoredRequest::post_response_script>("post_response_script"),
          json::field<&AuthoredRequest::protocol>("protocol", json::defaulted),
      });
  return form;
}

// An empty transcript is left out on writing and may be missing on reading, unlike the empty
// members of an authored request, which appear as null.
const json::Record<Exchange>& exchange_form() {
  static const json::Record<Exchange> form(
      json::names::record::Exchange,
      {
          json::field<&Exchange::request>("request"),
          json::field<&Exchange::authored>("authored"),
          json::field<&Exchange::response>("response"),
          json::field<&Exchange::transcript>("transcript", json::defaulted | json::skip_if_none),
      });
  return form;
}

}  // namespace

std::span<const std::string_view> authored_member_names() {
  return authored_form().members().names();
}

bool read_form(json::Reader& r, AuthoredRequest& out) {
  return authored_form().read(r, out);
}
void write_form(json::Writer& w, const AuthoredRequest& v) {
  authored_form().write(w, v);
}
bool read_form(json::Reader& r, Exchange& out) {
  return exchange_form().read(r, out);
}
void write_form(json::Writer& w, const Exchange& v) {
  exchange_form().write(w, v);
}

// The document is taken by value, so the changes below do not reach a caller's copy.
std::expected<Exchange, json::Error> Exchange::read(nlohmann::json document) {
  if (document.is_object()) {
    // A missing response is left for the parse to judge, and one that is not an object passes
    // through response_from_1 unchanged.
    if (auto response = document.find("response"); response != document.end()) {
      format::response_from_1(*response);
    }
  }
  return json::from_value<Exchange>(document);
}

}  // namespace api_core::model::exchange
