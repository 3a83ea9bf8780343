// The checks of a flow document and the evaluation of a condition.

#include <charconv>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api_core/text.hpp"
#include "api_test/flow.hpp"

namespace api_test::flow {

namespace {

bool blank(std::string_view text) { return api_core::text::trim_white_space(text).empty(); }

api_core::uuid::Uuid id_of_step(const Step& step) {
  return std::visit(
      [](const auto& s) -> api_core::uuid::Uuid {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, RequestStep>) {
          return s.node.id;
        } else {
          return s.id;
        }
      },
      static_cast<const Step::variant&>(step));
}

struct UuidHash {
  std::size_t operator()(const api_core::uuid::Uuid& id) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(
        reinterpret_cast<const char*>(id.bytes().data()), id.bytes().size()));
  }
};

// The first failure of one step in document order, numbering from `number`; advances it past the
// step and everything nested in it.
std::optional<std::string> check_step(const Step& step, std::uint64_t& number) {
  const std::uint64_t n = number++;
  if (const auto* request = std::get_if<RequestStep>(&step)) {
    const std::string label = blank(request->node.name)
                                  ? fmt::format("Step {}", n)
                                  : fmt::format("Step {}, {},", n, request->node.name);
    if (blank(request->node.request.url)) return fmt::format("{} has no URL.", label);
    for (const Extract& extract : request->extract) {
      if (blank(extract.variable))
        return fmt::format("{} keeps a value in a variable with no name.", label);
      if (const auto* header = std::get_if<FromHeader>(&extract.from); header && blank(header->name))
        return fmt::format("{} reads a header with no name.", label);
      if (const auto* body = std::get_if<FromBody>(&extract.from);
          body && !body->pointer.empty() && body->pointer.front() != '/')
        return fmt::format("{} reads the body at {}, which is not a JSON pointer. Start it with /.",
                           label, body->pointer);
    }
    return std::nullopt;
  }
  if (const auto* branch = std::get_if<IfStep>(&step)) {
    if (blank(branch->condition.variable))
      return fmt::format("Step {}, a condition, has no variable to test.", n);
    for (const Step& inner : branch->then)
      if (auto failed = check_step(inner, number)) return failed;
    for (const Step& inner : branch->otherwise)
      if (auto failed = check_step(inner, number)) return failed;
    return std::nullopt;
  }
  if (const auto* loop = std::get_if<ForEachStep>(&step)) {
    if (blank(loop->over)) return fmt::format("Step {}, a loop, has no variable holding its list.", n);
    if (blank(loop->item))
      return fmt::format("Step {}, a loop over {}, has no variable for its item.", n, loop->over);
    if (loop->steps.empty()) return fmt::format("Step {}, a loop over {}, has no steps.", n, loop->over);
    for (const Step& inner : loop->steps)
      if (auto failed = check_step(inner, number)) return failed;
    return std::nullopt;
  }
  if (const auto* set = std::get_if<SetVariableStep>(&step)) {
    if (blank(set->name)) return fmt::format("Step {}, a variable, has no name to set.", n);
    return std::nullopt;
  }
  const auto& delay = std::get<DelayStep>(step);
  if (delay.duration_ms > kMaxDelayMs)
    return fmt::format("Step {}, a delay, waits longer than {} ms.", n, kMaxDelayMs);
  return std::nullopt;
}

// Decimal with optional sign, fraction and exponent, or an infinity or NaN spelling; the whole
// text or nothing.
std::optional<double> number_of(std::string_view text) {
  text = api_core::text::trim_white_space(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string thousands(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::expected<void, std::string> check_shape(const Flow& flow) {
  if (blank(flow.name)) return std::unexpected("The flow has no name.");
  // An explicit stack, so a hostile document cannot recurse the check off the end of ours.
  std::vector<std::pair<const Step*, std::uint64_t>> stack;
  for (const Step& step : flow.steps) stack.emplace_back(&step, 1);
  std::unordered_set<api_core::uuid::Uuid, UuidHash> seen;
  std::uint64_t taken = 0;
  while (!stack.empty()) {
    const auto [step, level] = stack.back();
    stack.pop_back();
    if (taken == kMaxFlowSteps)
      return std::unexpected(fmt::format("The flow has more than {} steps, the most a flow holds.",
                                         thousands(kMaxFlowSteps)));
    ++taken;
    if (level > kMaxNesting)
      return std::unexpected(fmt::format(
          "The flow nests steps more than {} deep, the most a flow nests.", kMaxNesting));
    const api_core::uuid::Uuid id = id_of_step(*step);
    if (!seen.insert(id).second)
      return std::unexpected(fmt::format("Two steps share the id {}.", id.to_string()));
    if (const auto* branch = std::get_if<IfStep>(step)) {
      for (const Step& inner : branch->then) stack.emplace_back(&inner, level + 1);
      for (const Step& inner : branch->otherwise) stack.emplace_back(&inner, level + 1);
    } else if (const auto* loop = std::get_if<ForEachStep>(step)) {
      for (const Step& inner : loop->steps) stack.emplace_back(&inner, level + 1);
    }
  }
  return {};
}

std::expected<void, std::string> check_runnable(const Flow& flow) {
  if (auto shape = check_shape(flow); !shape) return shape;
  if (flow.steps.empty()) return std::unexpected("The flow has no steps. Add a request to run it.");
  // The shape check bounded the nesting, so this walk may recurse.
  std::uint64_t number = 1;
  for (const Step& step : flow.steps)
    if (auto failed = check_step(step, number)) return std::unexpected(std::move(*failed));
  return {};
}

bool holds(const Condition& condition, std::optional<std::string_view> actual) {
  switch (condition.op) {
    case Op::exists:
      return actual.has_value();
    case Op::missing:
      return !actual.has_value();
    default:
      break;
  }
  // A variable that is not set is neither equal nor unequal to anything.
  if (!actual) return false;
  switch (condition.op) {
    case Op::equals:
      return *actual == condition.value;
    case Op::not_equals:
      return *actual != condition.value;
    case Op::contains:
      return actual->find(condition.value) != std::string_view::npos;
    case Op::greater_than:
    case Op::less_than: {
      const auto left = number_of(*actual);
      const auto right = number_of(condition.value);
      if (!left || !right) return false;
      return condition.op == Op::greater_than ? *left > *right : *left < *right;
    }
    default:
      return false;
  }
}

}  // namespace api_test::flow
