// Routes from a collection's saved examples or from an OpenAPI definition: the engine's route list
// and the list the front end is shown, one entry each per route, same order. A route's id is its
// position written in decimal: the serving task reads it back to count hits per route.

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/text.hpp"
#include "api_openapi/parse.hpp"
#include "registry.hpp"

namespace api_app::commands::mocks {

namespace {

using api_mock::matcher::MatchMode;
namespace rule = api_mock::matcher::rule;

error::CommandError invalid_source(std::string text) {
  return error::CommandError(error::CommandErrorKind::invalid, std::move(text));
}

// Changes only the bytes a to z, whatever the locale, so "get" and "Get" both become "GET" and any
// other byte passes through as it is.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The names of the query pieces of a stored URL, as written, empty names skipped.
std::vector<std::string> query_names(std::string_view url) {
  std::vector<std::string> out;
  const std::size_t q = url.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = url.substr(q + 1);
  // Without a '#', find gives npos and substr keeps the whole query.
  query = query.substr(0, query.find('#'));
  std::size_t start = 0;
  // For "?a=1&&b#x" the pieces are "a=1", "" and "b", which gives the names a and b. A repeated
  // name is returned once per occurrence, and nothing is percent-decoded.
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    const std::string_view name = piece.substr(0, piece.find('='));
    if (!name.empty()) out.emplace_back(name);
    if (amp == std::string_view::npos) return out;
    // After a trailing '&' start equals query.size(). substr accepts that and yields an empty
    // piece, so the next pass adds nothing and returns.
    start = amp + 1;
  }
}

// `position` must be the index the matching Route is about to take in the shown list, because the
// hit counters are indexed by the number read back from the id.
api_mock::Mock engine_route(std::size_t position, std::string method, std::string path,
                            const std::vector<std::string>& queries, api_mock::Responses responses,
                            MatchMode mode) {
  api_mock::Mock m;
  m.id = std::to_string(position);
  m.rules.emplace_back(rule::Method{std::move(method)});
  m.rules.emplace_back(rule::Path{std::move(path), false});
  // The rule carries the name alone; the value saved in the URL is not passed on.
  for (const std::string& name : queries) m.rules.emplace_back(rule::Query{name, std::nullopt});
  m.responses = std::move(responses);
  m.mode = mode;
  return m;
}

// Judges a single response: the first whose status starts with '2', or the first listed if there
// is none. With 404, 201 and 200 in that order, 201 is chosen, and an example found only under 404
// still gives Schema.
RouteSource shown_source(const api_openapi::model::Operation& operation) {
  if (operation.responses.empty()) return source::Schema{};
  const api_openapi::model::OperationResponse* chosen = &operation.responses.front();
  for (const auto& r : operation.responses) {
    if (!r.status.empty() && r.status.starts_with('2')) {
      chosen = &r;
      break;
    }
  }
  for (const auto& media : chosen->content)
    if (media.example) return source::DefinitionExample{};
  return source::Schema{};
}

}  // namespace

std::expected<Prepared, error::CommandError> from_collection(
    const api_core::model::tree::Collection& collection, MatchMode mode) {
  Prepared out;
  out.name = collection.name;
  for (const api_core::model::tree::RequestNode* node : collection.requests_in_order()) {
    // Skipped requests take no position: ids come from the length of the routes built so far, so
    // they stay contiguous.
    if (node->examples.empty()) continue;
    std::string method = ascii_upper(node->request.method.as_str());
    std::string path = api_mock::matcher::path_of(node->request.url);
    source::Examples shown;
    for (const auto& e : node->examples) shown.names.push_back(e.name);
    // This push has to come before the one to out.routes, since the size read here is the new
    // route's own index: 0 for the first. Method and path are copied here and moved only
    // afterwards.
    out.mocks.push_back(engine_route(out.routes.size(), method, path,
                                     query_names(node->request.url),
                                     api_mock::Examples{node->examples}, mode));
    out.routes.push_back(Route{std::move(method), std::move(path), std::move(shown)});
  }
  if (out.routes.empty())
    return std::unexpected(invalid_source(fmt::format(
        "{} has no examples, so the mock server would answer nothing. Save a response as an "
        "example first.",
        collection.name)));
  return out;
}

std::expected<Prepared, error::CommandError> from_definition(std::string_view text, MatchMode mode) {
  auto value = api_openapi::parse::parse_text(text);
  if (!value)
    return std::unexpected(
        invalid_source(fmt::format("The definition can't be read: {}.", value.error().message())));
  auto document = api_openapi::parse::parse_value(std::move(*value));
  if (!document)
    return std::unexpected(invalid_source(
        fmt::format("The definition can't be read: {}.", document.error().message())));
  if (document->operations.empty())
    return std::unexpected(invalid_source(
        "The definition has no operations, so the mock server would answer nothing."));

  // Only the first server counts. A bare "/" is cleared so that joining it to "/pets" gives
  // "/pets" and not "//pets".
  std::string base;
  if (!document->servers.empty()) {
    base = api_mock::matcher::path_of(document->servers.front().url);
    if (base == "/") base.clear();
  }
  Prepared out;
  // Trimming comes before the empty check, so a title of white space alone also gets the fallback
  // name.
  out.name = std::string(api_core::text::trim_white_space(api_core::text::decode_lossy(document->title)));
  if (out.name.empty()) out.name = "OpenAPI definition";

  // The document is moved from here on, so later code must read `shared`. Each mock holds a
  // reference to this one copy and finds its operation by index, which is why the indices are
  // sorted below and the operations stay in place.
  auto shared = std::make_shared<const api_openapi::model::Document>(std::move(*document));
  // Literal paths before templated ones: fewest placeholders first, document order kept.
  std::vector<std::size_t> order(shared->operations.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto braces = [&](std::size_t i) {
    return std::count(shared->operations[i].path.begin(), shared->operations[i].path.end(), '{');
  };
  // std::sort is not stable, so the index breaks ties. Placeholder counts 1, 0, 1, 0 give the
  // order 1, 3, 0, 2.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto ba = braces(a);
    const auto bb = braces(b);
    return ba != bb ? ba < bb : a < b;  // the document's order among equals
  });
  for (const std::size_t index : order) {
    const api_openapi::model::Operation& operation = shared->operations[index];
    std::string method = ascii_upper(operation.method);
    std::string path = base + operation.path;
    std::vector<std::string> queries;
    // Parameters in other locations add no rule.
    for (const auto& p : operation.parameters)
      if (p.location == api_openapi::model::ParameterLocation::Query) queries.push_back(p.name);
    // Two numbers are in play: the id is the position after sorting, while `index` is the
    // operation's place in the document. In the order 1, 3, 0, 2 the first mock has id "0" and
    // index 1.
    out.mocks.push_back(engine_route(out.routes.size(), method, path, queries,
                                     api_mock::Definition{base, shared, index}, mode));
    out.routes.push_back(Route{std::move(method), std::move(path), shown_source(operation)});
  }
  return out;
}

}  // namespace api_app::commands::mocks
