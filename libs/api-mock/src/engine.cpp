/*
 * Answers each request in a fixed order: scenario machines first, then the first route whose rules
 * accept it, then a 404. `handle` numbers the request and shapes its URL, then hands both to a
 * builder that picks a saved example or works from an API definition. The route's count, its
 * faults and the log entry follow, in that order. The request number feeds both the random seed
 * and the rotation between tied examples, so moving the point where it advances changes the
 * generated answers. The two builders are const and leave all counters, machine states and the log
 * to `handle`.
 */
#include "api_mock/engine.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_mock/schema.hpp"
#include "api_mock/template.hpp"

namespace api_mock {

namespace {

namespace body = api_core::http::body;
namespace headers = api_core::http::headers;
using api_core::http::message::Request;
using api_core::http::message::Response;

// Empty text becomes `Empty`, not zero-length `Bytes`, so an empty answer has one form whichever
// path built it.
body::Body text_body(std::string_view text) {
  if (text.empty()) return body::Empty{};
  return body::Bytes{{text.begin(), text.end()}};
}

// Text equal after trimming is enough, which also lets bodies that are not JSON agree. Otherwise
// both must parse and be equal as values: `{"a":1}` and `{ "a": 1 }` differ as text but agree
// here. One side failing to parse means no agreement.
bool bodies_agree(const body::Body& stored, const body::Body& sent) {
  const std::string a = stored.to_text();
  const std::string b = sent.to_text();
  if (api_core::text::trim_white_space(a) == api_core::text::trim_white_space(b)) return true;
  // The reader caps nesting, so a deep body cannot exhaust the stack here.
  auto left = api_core::json::parse_value(a);
  if (!left) return false;
  auto right = api_core::json::parse_value(b);
  return right && api_core::json::strict_equal(*left, *right);
}

bool body_is_empty(const body::Body& b) {
  if (std::holds_alternative<body::Empty>(b)) return true;
  if (const auto* bytes = std::get_if<body::Bytes>(&b)) return bytes->bytes.empty();
  // Other kinds, a spooled body among them, count as present without being read.
  return false;
}

// A decimal status of at most 16 bits with an optional "+"; 200 otherwise.
std::uint16_t status_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint16_t value = 0;
  // The whole text must be consumed: "+201" gives 201, while "2XX" stops after the 2, "default"
  // has no digit and "70000" overflows 16 bits, so those three give 200. A number such as 999
  // passes here and is turned into 500 by `keep_status_in_range`.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 200;
  return value;
}

// HTTP has no final status outside 100 to 599; a definition or a saved example that names one
// is answered as a server fault rather than put on the wire.
void keep_status_in_range(Response& response) {
  if (response.status >= 100 && response.status <= 599) return;
  response.status = 500;
  response.status_text = "Internal Server Error";
}

// `handle` sets the route afterwards, so a refused body still raises the route's count and can
// still meet a fault.
Answer bad_request(std::string text) {
  Answer a;
  a.response.status = 400;
  a.response.status_text = "Bad Request";
  mark_plain_text(a.response.headers);
  a.response.body = text_body(text);
  return a;
}

bool holds_line_break(std::string_view text) {
  // The explicit length 3 is needed: built from the bare literal, the view would end at the
  // leading NUL and the search set would be empty.
  return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

}  // namespace

void mark_plain_text(headers::Headers& h) {
  h.set(headers::HeaderName::literal("content-type"),
        headers::HeaderValue::literal_bytes(std::string_view("text/plain; charset=utf-8")));
  h.set(headers::HeaderName::literal("x-content-type-options"),
        headers::HeaderValue::literal_bytes(std::string_view("nosniff")));
}

Answer Answer::not_found(const Request& request, std::optional<std::string> reason) {
  Answer a;
  a.response.status = 404;
  a.response.status_text = "Not Found";
  mark_plain_text(a.response.headers);
  // The body reads `reason`, so it has to be built before the move below.
  a.response.body = text_body(not_found_body(request, reason));
  a.reason = std::move(reason);
  return a;
}

// `mocks_` is declared before `counts_` and so is initialised first; `counts_` must take its size
// from the member, as the parameter has been moved from by then. `counts_`, `prepared_` and
// `mocks_` share one index per route, so routes cannot be added or reordered later without
// breaking that link.
MockEngine::MockEngine(std::vector<Mock> mocks,
                       std::vector<std::pair<std::string, state::StateMachine>> machines,
                       std::uint64_t seed)
    : mocks_(std::move(mocks)),
      machines_(std::move(machines)),
      counts_(mocks_.size(), 0),
      seed_(seed) {
  prepared_.resize(mocks_.size());
  for (std::size_t i = 0; i < mocks_.size(); ++i) {
    const auto* examples = std::get_if<Examples>(&mocks_[i].responses);
    if (examples == nullptr) continue;
    for (const auto& example : examples->examples) {
      Prepared p{matcher::Shape::of(example.request), !body_is_empty(example.request.body), false};
      if (const auto* bytes = std::get_if<body::Bytes>(&example.response.body)) {
        const std::string_view text(reinterpret_cast<const char*>(bytes->bytes.data()), bytes->bytes.size());
        // Only `Bytes` bodies can become plain; every other kind keeps false and goes through the
        // checks in `from_examples`.
        p.plain = text.find("{{") == std::string_view::npos;
      }
      prepared_[i].push_back(std::move(p));
    }
  }
}

// The cache is keyed by URL text alone, so a GET and a POST to one URL share an entry. Once eight
// are held, new URLs replace entries in turn: the ninth takes entry 0, the tenth entry 1. A hit
// does not renew an entry. The pointer is taken after the insertion because `push_back` may move
// the entries.
matcher::Shape MockEngine::shape_of(const Request& request) {
  const KnownUrl* known = nullptr;
  for (const KnownUrl& k : known_) {
    if (k.url == request.url) {
      known = &k;
      break;
    }
  }
  if (known == nullptr) {
    KnownUrl fresh{request.url, matcher::Shape::of(std::string_view(), request.url)};
    if (known_.size() < kKnownUrls) {
      known_.push_back(std::move(fresh));
      known = &known_.back();
    } else {
      known_[next_known_] = std::move(fresh);
      known = &known_[next_known_];
      next_known_ = (next_known_ + 1) % kKnownUrls;
    }
  }
  // The method goes into a copy, so the cached entry stays free of it.
  matcher::Shape shape = known->shape;
  shape.method = std::string(request.method.as_str());
  return shape;
}

std::uint64_t MockEngine::render_seed(std::uint64_t n) const {
  // Unsigned addition wraps, and a zero state would make xorshift give only zeros. With the
  // default seed, request 1 starts from 24302.
  const std::uint64_t sum = seed_ + n;
  return sum == 0 ? kZeroSeed : sum;
}

Answer MockEngine::handle(const Request& request) {
  // Numbers start at 1 and are used up by 404s and scenario answers too; `from_examples` relies on
  // n being at least 1.
  const std::uint64_t n = ++requests_;
  const matcher::Shape shape = shape_of(request);

  for (auto& [name, machine] : machines_) {
    // `advance` moves the machine at once, so `machine.current` below is already the target state.
    // The first machine with a fitting step ends the request: later machines do not move, no route
    // count rises and no fault applies.
    const state::Transition* t = machine.advance(shape.method, shape.path);
    if (t == nullptr) continue;
    std::uint64_t random = render_seed(n);
    Answer a;
    a.response.status = t->status;
    a.response.body = text_body(template_::render_with(t->body, random, {}));
    a.route = "state: " + name;
    a.state = machine.current;
    log_.record(n, request, a);
    return a;
  }

  std::optional<std::size_t> matched;
  std::optional<std::string> closest;
  for (std::size_t i = 0; i < mocks_.size(); ++i) {
    // Routes are tried in order and the first acceptance wins, so a broad route placed early hides
    // later ones. The reason kept for the 404 is that of the first route to refuse.
    std::optional<matcher::Mismatch> refused =
        matcher::check(mocks_[i].rules, mocks_[i].mode, shape, request);
    if (!refused) {
      matched = i;
      break;
    }
    if (!closest) closest = matcher::display(*refused);
  }
  if (!matched) {
    Answer a = Answer::not_found(request, std::move(closest));
    log_.record(n, request, a);
    return a;
  }

  // This has to be a reference into `mocks_`, not a copy: `from_examples` works out the route's
  // index from its address.
  const Mock& mock = mocks_[*matched];
  Answer a = std::visit(
      [&](const auto& responses) -> Answer {
        if constexpr (std::is_same_v<std::decay_t<decltype(responses)>, Examples>)
          return from_examples(mock, request, shape, n);
        else
          return from_definition(responses, request, shape, n);
      },
      mock.responses);

  a.route = mock.id;
  const std::uint64_t c = ++counts_[*matched];
  const fault::Fault* applied = nullptr;
  for (const fault::Fault& f : mock.faults) {
    // Zero is read as 1, which also avoids a modulo by zero. The loop runs on after a hit, so the
    // last due fault wins: with cadences 2 and 3 in that order, count 6 applies the second, count
    // 4 the first.
    const std::uint64_t every = f.every == 0 ? 1 : f.every;
    if (c % every == 0) applied = &f;
  }
  if (applied != nullptr) {
    // Applied before logging, so the hit records the status after the fault.
    a.response = fault::apply(applied->kind, std::move(a.response));
    a.fault = *applied;
  }
  log_.record(n, request, a);
  return a;
}

Answer MockEngine::from_examples(const Mock& mock, const Request& request,
                                 const matcher::Shape& shape, std::uint64_t n) const {
  const auto& examples = std::get<Examples>(mock.responses).examples;
  if (examples.empty()) return Answer::not_found(request, fmt::format("{} has no examples", mock.id));
  const std::vector<Prepared>& prepared = prepared_[static_cast<std::size_t>(&mock - mocks_.data())];

  std::vector<std::uint64_t> scores;
  scores.reserve(examples.size());
  for (std::size_t i = 0; i < examples.size(); ++i) {
    const auto& example = examples[i];
    const matcher::Shape& stored = prepared[i].shape;
    // Path and body weigh 4 each, the method 2, and each stored query pair found in the request 1.
    // Same path and method with one shared pair gives 7. Nothing has to match: if all score 0, all
    // tie and one is still served.
    std::uint64_t score = 0;
    if (stored.path == shape.path) score += 4;
    if (api_core::text::equals_ignoring_ascii_case(stored.method, shape.method)) score += 2;
    for (const auto& pair : stored.query) {
      for (const auto& sent : shape.query) {
        if (pair == sent) {
          ++score;
          break;
        }
      }
    }
    if (prepared[i].request_body && bodies_agree(example.request.body, request.body)) score += 4;
    scores.push_back(score);
  }
  std::uint64_t best = 0;
  for (const std::uint64_t s : scores) best = std::max(best, s);
  std::size_t ties = 0;
  for (const std::uint64_t s : scores) ties += s == best ? 1 : 0;
  // The tie taken rotates with the request number: the k-th of the best, in example order.
  std::size_t pick = (n - 1) % ties;
  // `ties` is at least 1 because the examples are not empty. With scores 7, 4, 7 and request 4,
  // pick is 3 % 2 = 1: index 0 lowers it to 0, index 1 is skipped and index 2 is taken.
  std::size_t index = 0;
  for (; index < scores.size(); ++index) {
    if (scores[index] != best) continue;
    if (pick == 0) break;
    --pick;
  }
  const auto& chosen = examples[index];

  Answer a;
  a.response = chosen.response;
  // Templates render text: a body that is not UTF-8 is served as its bytes, and a spooled one is
  // left for the server to read from its file. Bytes without a placeholder render to themselves.
  if (prepared[index].plain) {
    // `plain` is set only for `Bytes`, so this `std::get` cannot throw.
    if (std::get<body::Bytes>(a.response.body).bytes.empty()) a.response.body = body::Empty{};
  } else if (!std::holds_alternative<body::Spool>(a.response.body)) {
    if (std::optional<std::string> text = a.response.body.to_text_strict()) {
      std::uint64_t random = render_seed(n);
      a.response.body = text_body(template_::render_with(*text, random, {}));
    } else if (!std::holds_alternative<body::Bytes>(a.response.body)) {
      a.response.body = body::Empty{};
    }
  }
  keep_status_in_range(a.response);
  a.example = chosen.name;
  return a;
}

Answer MockEngine::from_definition(const Definition& definition, const Request& request,
                                   matcher::Shape shape, std::uint64_t n) const {
  const api_openapi::model::Document& document = *definition.document;
  if (!definition.base_path.empty() && shape.path.starts_with(definition.base_path))
    shape.path.erase(0, definition.base_path.size());

  const api_openapi::model::Operation* operation = nullptr;
  // A route tied to an operation never falls back to a lookup: an index past the end leaves null
  // and ends in the 404 below.
  if (definition.operation) {
    if (*definition.operation < document.operations.size())
      operation = &document.operations[*definition.operation];
  } else {
    operation = document.find(shape.method, shape.path);
    if (operation == nullptr) {
      // The second try goes through the operations in document order, letting `{name}` segments
      // match, so the first fitting template wins.
      for (const auto& candidate : document.operations) {
        if (api_core::text::equals_ignoring_ascii_case(candidate.method, shape.method) &&
            matcher::path_matches(shape.path, candidate.path, false, matcher::MatchMode::Normal)) {
          operation = &candidate;
          break;
        }
      }
    }
  }
  if (operation == nullptr)
    return Answer::not_found(request,
                             fmt::format("the API definition has no {} {}", shape.method, shape.path));

  std::uint64_t random = render_seed(n);
  const bool sent_body = !body_is_empty(request.body);
  if (operation->request_body && operation->request_body->required && !sent_body)
    return bad_request("the API definition requires a request body\n");

  // The first status starting with 2 is preferred, else the first one declared: "404", "201" gives
  // 201, and "404", "default" gives 404.
  std::string status_text = operation->responses.empty() ? "200" : operation->responses.front().status;
  for (const auto& r : operation->responses) {
    if (r.status.starts_with('2')) {
      status_text = r.status;
      break;
    }
  }

  if (operation->request_body && sent_body) {
    const api_openapi::model::MediaContent* with_schema = nullptr;
    for (const auto& media : operation->request_body->content) {
      if (media.schema) {
        with_schema = &media;
        break;
      }
    }
    // The first media entry with a schema decides the check. A body that does not parse is refused
    // before validation, and all validation errors are joined into one 400.
    if (with_schema != nullptr) {
      auto value = api_core::json::parse_value(request.body.to_text());
      if (!value)
        return bad_request("the request body is not the json the schema describes: " +
                           value.error().message());
      std::vector<schema::SchemaError> errors;
      schema::validate(*with_schema->schema, *value, "$", errors, &document.root());
      if (!errors.empty()) {
        std::string text = "the request body does not match the schema: ";
        for (std::size_t i = 0; i < errors.size(); ++i) {
          if (i > 0) text += "; ";
          text += errors[i].path + ": " + errors[i].message;
        }
        return bad_request(std::move(text));
      }
    }
  }

  const api_openapi::model::OperationResponse* declared = nullptr;
  // Compared as declared text, before `status_of` makes it a number; otherwise "2XX" would not
  // find its own entry.
  for (const auto& r : operation->responses) {
    if (r.status == status_text) {
      declared = &r;
      break;
    }
  }
  std::string text = "{}";
  if (declared != nullptr) {
    const api_openapi::model::MediaContent* with_example = nullptr;
    const api_openapi::model::MediaContent* with_schema = nullptr;
    for (const auto& media : declared->content) {
      if (with_example == nullptr && media.example) with_example = &media;
      if (with_schema == nullptr && media.schema) with_schema = &media;
    }
    // A written example beats a built one even when its media entry comes later. With neither, the
    // answer is `{}`.
    if (with_example != nullptr) {
      text = *with_example->example;
    } else if (with_schema != nullptr) {
      std::uint64_t count = 0;
      text = api_core::json::compact(schema::build_example(*with_schema->schema, 0, count, &document.root()));
    }
  }

  Answer a;
  a.response.status = status_of(status_text);
  a.response.status_text = "OK";
  // A NUL or line break cannot stand in a header value, so such a content type is left out.
  if (declared != nullptr && !declared->content.empty() &&
      !holds_line_break(declared->content.front().content_type))
    a.response.headers.set(
        headers::HeaderName::literal("content-type"),
        headers::HeaderValue::literal_bytes(std::string_view(declared->content.front().content_type)));
  a.response.body = text_body(template_::render_with(text, random, {}));
  keep_status_in_range(a.response);
  return a;
}

}  // namespace api_mock
