/*
 * Keeps a named state and moves it along transitions chosen by current state, method and path;
 * find only looks, while advance also changes the state.
 */
#include "api_mock/state.hpp"

#include "api_core/text.hpp"
#include "api_mock/matcher.hpp"

namespace api_mock::state {

// The method stays unset, so the transition answers any method until the caller sets one.
Transition Transition::make(std::string from, std::string path, std::string to,
                            std::uint16_t status, std::string body) {
  Transition t;
  t.from = std::move(from);
  t.path = std::move(path);
  t.to = std::move(to);
  t.status = status;
  t.body = std::move(body);
  return t;
}

bool Transition::applies(std::string_view current, std::string_view request_method,
                         std::string_view request_path) const {
  if (from != current) return false;
  if (method && !api_core::text::equals_ignoring_ascii_case(*method, request_method)) return false;
  return matcher::path_matches(request_path, path, false, matcher::MatchMode::Normal);
}

// The first fitting transition wins, so list order matters.
const Transition* StateMachine::find(std::string_view method, std::string_view path) const {
  for (const Transition& t : transitions)
    if (t.applies(current, method, path)) return &t;
  return nullptr;
}

const Transition* StateMachine::advance(std::string_view method, std::string_view path) {
  const Transition* t = find(method, path);
  // An empty target keeps the current state.
  if (t != nullptr && !t->to.empty()) current = t->to;
  return t;
}

}  // namespace api_mock::state
