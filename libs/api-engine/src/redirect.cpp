#include "api_engine/redirect.hpp"

#include <utility>

namespace api_engine::redirect {

std::expected<std::optional<Plan>, api_core::error::Error> RedirectPolicy::plan(
    const api_core::url::Url& current, std::uint16_t status, std::string_view method,
    std::optional<std::string_view> location) const {
  if (std::holds_alternative<Off>(*this)) return std::nullopt;
  // 304 only says the cached copy is still good; every other 3xx, unassigned ones included,
  // points elsewhere.
  if (status == 304 || status < 300 || status > 399) return std::nullopt;
  // A 3xx that names no place to go (a 300 with a page of choices, say) is the answer itself.
  if (!location) return std::nullopt;
  auto next = current.resolve(*location);
  if (!next) {
    return std::unexpected(
        api_core::error::InvalidUrl{std::string(*location), next.error().message()});
  }
  NextRequest request = next_method_and_body(status, method);
  return Plan{std::move(*next),       std::move(request.method), request.keep_body,
              std::string(*location), std::string(method),       status};
}

NextRequest next_method_and_body(std::uint16_t status, std::string_view method) {
  // A POST answered by 301 or 302 becomes a GET, as browsers have always done it; 303 asks for
  // a GET whatever came before. Only the exact upper-case "POST" is a POST here.
  if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
    return NextRequest{"GET", false};
  }
  return NextRequest{std::string(method), true};
}

}  // namespace api_engine::redirect
