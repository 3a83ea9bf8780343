#pragma once
// One mock server's engine: its routes, scenario machines, per-route counts and hit log, and the
// one operation that answers a request. The engine never fails: a request no route accepts gets
// a 404 that says why, a body a definition refuses gets a 400.
//
// Determinism: generated data comes from `seed` plus the request's number, ties between saved
// examples rotate with the number of requests, and faults follow each route's own count, so a
// fresh engine answers the same requests the same way. `handle` needs the engine exclusively;
// the server holds it behind a mutex for the whole call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/http/message.hpp"
#include "api_core/http/response.hpp"
#include "api_core/model/tree.hpp"
#include "api_mock/fault.hpp"
#include "api_mock/log.hpp"
#include "api_mock/matcher.hpp"
#include "api_mock/state.hpp"
#include "api_openapi/model.hpp"

namespace api_mock {

inline constexpr std::uint64_t kSeed = 24301;
// The random state used when seed plus request number wraps to 0 (xorshift never leaves 0).
inline constexpr std::uint64_t kZeroSeed = 0x9E3779B97F4A7C15ULL;

struct Examples {
  std::vector<api_core::model::tree::Example> examples;
};

struct Definition {
  std::string base_path;  // empty when the first server's path is "/"
  std::shared_ptr<const api_openapi::model::Document> document;
  // The operation the route was made for; a route answers from its own operation. None for a
  // route made by hand: the operation is then looked up from the request.
  std::optional<std::size_t> operation;
};

using Responses = std::variant<Examples, Definition>;

struct Mock {
  std::string id;
  std::vector<matcher::Rule> rules;
  std::vector<fault::Fault> faults;
  Responses responses;
  matcher::MatchMode mode = matcher::MatchMode::Normal;
};

struct Answer {
  api_core::http::message::Response response;
  std::optional<std::string> route;
  std::optional<std::string> reason;
  std::optional<std::string> state;
  std::optional<std::string> example;
  std::optional<fault::Fault> fault;

  static Answer not_found(const api_core::http::message::Request& request,
                          std::optional<std::string> reason);
};

// Adds the headers every plain-text answer of the engine carries: its bodies echo request text,
// so a browser must never read them as HTML on the loopback origin.
void mark_plain_text(api_core::http::headers::Headers& headers);

class MockEngine {
 public:
  explicit MockEngine(std::vector<Mock> mocks,
                      std::vector<std::pair<std::string, state::StateMachine>> machines = {},
                      std::uint64_t seed = kSeed);

  Answer handle(const api_core::http::message::Request& request);

  const std::vector<Mock>& mocks() const { return mocks_; }
  const std::vector<std::uint64_t>& counts() const { return counts_; }
  const log::MockLog& log() const { return log_; }
  std::uint64_t requests() const { return requests_; }
  const std::vector<std::pair<std::string, state::StateMachine>>& machines() const {
    return machines_;
  }

 private:
  Answer from_examples(const Mock& mock, const api_core::http::message::Request& request,
                       const matcher::Shape& shape, std::uint64_t n) const;
  Answer from_definition(const Definition& definition,
                         const api_core::http::message::Request& request, matcher::Shape shape,
                         std::uint64_t n) const;
  std::uint64_t render_seed(std::uint64_t n) const;
  // The request's shape. Shapes of the last few URLs are kept: a server under load mostly sees
  // the same few URLs again, and a shape depends on nothing else than the method and the URL.
  matcher::Shape shape_of(const api_core::http::message::Request& request);

  // What every saved example's request and body come to, worked out once at construction: the
  // examples never change while the engine lives, and matching reads them on every request.
  struct Prepared {
    matcher::Shape shape;
    bool request_body = false;  // the saved request has a body to compare
    bool plain = false;         // the response body is bytes with no placeholder to render
  };

  std::vector<Mock> mocks_;
  std::vector<std::vector<Prepared>> prepared_;  // per mock, per example (Examples routes only)
  struct KnownUrl {
    std::string url;
    matcher::Shape shape;  // with the method left empty
  };
  static constexpr std::size_t kKnownUrls = 8;
  std::vector<KnownUrl> known_;
  std::size_t next_known_ = 0;  // the entry the next new URL replaces, once all are taken
  log::MockLog log_;
  std::vector<std::pair<std::string, state::StateMachine>> machines_;
  std::vector<std::uint64_t> counts_;
  std::uint64_t seed_ = kSeed;
  std::uint64_t requests_ = 0;
};

}  // namespace api_mock
