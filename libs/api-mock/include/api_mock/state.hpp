#pragma once
// Scenario state machines: in a given state, a request with a given method and path is answered
// with a given status and body and moves the machine to another state. The engine asks its
// machines before any route, so a step that applies wins over the routes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace api_mock::state {

struct Transition {
  std::string from;
  std::string path;  // a path template: `{name}` segments match any segment
  std::string to;    // empty: the state does not change
  std::string body;  // rendered as a template
  std::optional<std::string> method;  // none matches every method
  std::uint16_t status = 0;

  // A transition without a method.
  static Transition make(std::string from, std::string path, std::string to, std::uint16_t status,
                         std::string body);
  bool applies(std::string_view current, std::string_view method,
               std::string_view request_path) const;
};

struct StateMachine {
  std::string name;
  std::string initial;
  std::string current;
  std::vector<Transition> transitions;

  // The first transition that applies in the current state; changes nothing.
  const Transition* find(std::string_view method, std::string_view path) const;
  // The same transition, after moving to its target state when it has one.
  const Transition* advance(std::string_view method, std::string_view path);
};

}  // namespace api_mock::state
