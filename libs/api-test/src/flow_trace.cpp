// The JSON form of a flow run's trace entries.

#include <string_view>
#include <type_traits>
#include <variant>

#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"
#include "api_test/flow.hpp"

namespace api_test::flow {

namespace {

namespace json = api_core::json;

// Ties each JSON name to the field it is read into and written from, so renaming a key here
// changes both directions. Like the tables below, it is a function-local static: built on first
// use, once even with several threads, and kept for the rest of the program, so returning a
// reference is fine.
const json::Members& traced_request_members() {
  static const json::Members members({
      json::field<&traced::Request::step>("step"),
      json::field<&traced::Request::depth>("depth"),
      json::field<&traced::Request::result>("result"),
      json::field<&traced::Request::set>("set"),
  });
  return members;
}
const json::Members& traced_branch_members() {
  static const json::Members members({
      json::field<&traced::Branch::step>("step"),
      json::field<&traced::Branch::depth>("depth"),
      json::field<&traced::Branch::condition>("condition"),
      json::field<&traced::Branch::held>("held"),
      json::field<&traced::Branch::actual>("actual"),
  });
  return members;
}
// Holds the loop as a whole, with its item count; the value of each visit is in the separate Item
// entries.
const json::Members& traced_loop_members() {
  static const json::Members members({
      json::field<&traced::Loop::step>("step"),
      json::field<&traced::Loop::depth>("depth"),
      json::field<&traced::Loop::over>("over"),
      json::field<&traced::Loop::item>("item"),
      json::field<&traced::Loop::count>("count"),
  });
  return members;
}
const json::Members& traced_item_members() {
  static const json::Members members({
      json::field<&traced::Item::step>("step"),
      json::field<&traced::Item::depth>("depth"),
      json::field<&traced::Item::index>("index"),
      json::field<&traced::Item::set>("set"),
  });
  return members;
}
const json::Members& traced_set_members() {
  static const json::Members members({
      json::field<&traced::Set::step>("step"),
      json::field<&traced::Set::depth>("depth"),
      json::field<&traced::Set::set>("set"),
  });
  return members;
}
const json::Members& traced_delay_members() {
  static const json::Members members({
      json::field<&traced::Delay::step>("step"),
      json::field<&traced::Delay::depth>("depth"),
      json::field<&traced::Delay::duration_ms>("duration_ms"),
  });
  return members;
}
// A stop belongs to no step and has no depth, which is why step_of and depth_of treat it apart.
const json::Members& traced_stopped_members() {
  static const json::Members members({json::field<&traced::Stopped::message>("message")});
  return members;
}

// Joins the tables into one form in which "kind" tells which alternative an entry holds, so a
// delay is marked "delay". Keep the list in the order of Traced's alternatives, since kind_word
// looks up the word by the variant's index.
const json::Union<Traced>& traced_form() {
  static const json::Union<Traced> form = json::Union<Traced>::internal(
      "Traced", "kind",
      {
          json::variant<Traced, traced::Request>("request", "Request", traced_request_members()),
          json::variant<Traced, traced::Branch>("branch", "Branch", traced_branch_members()),
          json::variant<Traced, traced::Loop>("loop", "Loop", traced_loop_members()),
          json::variant<Traced, traced::Item>("item", "Item", traced_item_members()),
          json::variant<Traced, traced::Set>("set", "Set", traced_set_members()),
          json::variant<Traced, traced::Delay>("delay", "Delay", traced_delay_members()),
          json::variant<Traced, traced::Stopped>("stopped", "Stopped", traced_stopped_members()),
      });
  return form;
}

}  // namespace

// Reading and writing go through the same form, so the two can't drift apart.
bool read_form(api_core::json::Reader& r, Traced& out) { return traced_form().read(r, out); }
void write_form(api_core::json::Writer& w, const Traced& v) { traced_form().write(w, v); }

// Relies on the order in traced_form: an entry with index 2 gets the third word, "loop". A kind
// inserted in only one of the two places would shift the words after it.
std::string_view kind_word(const Traced& entry) {
  return traced_form().desc().words()[entry.index()];
}

// Gives the id of the step behind an entry, or nothing for a stop. Every other kind must have a
// step field, or this doesn't compile.
std::optional<api_core::uuid::Uuid> step_of(const Traced& entry) {
  return std::visit(
      [](const auto& e) -> std::optional<api_core::uuid::Uuid> {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, traced::Stopped>) {
          return std::nullopt;
        } else {
          return e.step;
        }
      },
      static_cast<const Traced::variant&>(entry));
}

// Nesting as run_steps counted it: a branch or loop carries its own list's depth, and the entries
// of the steps inside carry one more. A stop reports 0 however deep it happened.
std::uint64_t depth_of(const Traced& entry) {
  return std::visit(
      [](const auto& e) -> std::uint64_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, traced::Stopped>) {
          return 0;
        } else {
          return e.depth;
        }
      },
      static_cast<const Traced::variant&>(entry));
}

}  // namespace api_test::flow
