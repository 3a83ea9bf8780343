// The access lists of shared collections and environments, read from the organisation server and
// changed there.

#include "api_app/commands/sharing.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../account/commands.hpp"
#include "api_app/app.hpp"
#include "api_app/commands/refusal.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/names.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_app::commands::sharing {

namespace json = api_core::json;
namespace record = json::names::record;

// The words are matched to the enumerators by position, so they must stay in the order
// AccessWayKind declares. One table serves the reader, the writer and to_value.
const json::Words<AccessWayKind>& access_way_kind_words() {
  static const json::Words<AccessWayKind> words({"role", "group", "workspace", "direct"});
  return words;
}
bool read_form(json::Reader& r, AccessWayKind& out) { return access_way_kind_words().read(r, out); }
void write_form(json::Writer& w, AccessWayKind v) { access_way_kind_words().write(w, v); }

// Each record's members once, in declaration order; the readers and the array forms follow them.
#define SHARING_RECORD(T, ...)                                                     \
  const json::Record<T>& T##_form() {                                              \
    static const json::Record<T> form(record::T, {__VA_ARGS__});                   \
    return form;                                                                   \
  }                                                                                \
  bool read_form(json::Reader& r, T& out) { return T##_form().read(r, out); }      \
  void write_form(json::Writer& w, const T& v) { T##_form().write(w, v); }

// The JSON names are given as text, apart from the C++ names, which is how can_share travels as
// canShare. Unlike the settings forms, no member here is marked defaulted. Each use defines three
// functions: the form, built once on the first call, and a reader and a writer that share it.
SHARING_RECORD(AccessShare, json::field<&AccessShare::sharee>("sharee"),
               json::field<&AccessShare::name>("name"), json::field<&AccessShare::access>("access"))
SHARING_RECORD(AccessWay, json::field<&AccessWay::kind>("kind"), json::field<&AccessWay::name>("name"),
               json::field<&AccessWay::access>("access"))
SHARING_RECORD(AccessPerson, json::field<&AccessPerson::id>("id"),
               json::field<&AccessPerson::name>("name"), json::field<&AccessPerson::email>("email"),
               json::field<&AccessPerson::access>("access"),
               json::field<&AccessPerson::through>("through"))
SHARING_RECORD(AccessCandidate, json::field<&AccessCandidate::id>("id"),
               json::field<&AccessCandidate::name>("name"),
               json::field<&AccessCandidate::email>("email"))
SHARING_RECORD(AccessNamed, json::field<&AccessNamed::id>("id"), json::field<&AccessNamed::name>("name"))
SHARING_RECORD(AccessCandidates, json::field<&AccessCandidates::people>("people"),
               json::field<&AccessCandidates::groups>("groups"),
               json::field<&AccessCandidates::workspace>("workspace"))
SHARING_RECORD(AccessList, json::field<&AccessList::kind>("kind"), json::field<&AccessList::id>("id"),
               json::field<&AccessList::name>("name"),
               json::field<&AccessList::can_share>("canShare"),
               json::field<&AccessList::shares>("shares"),
               json::field<&AccessList::people>("people"),
               json::field<&AccessList::candidates>("candidates"))

#undef SHARING_RECORD

std::expected<AccessList, api_core::json::Error> read_access_list(std::string_view body) {
  return json::from_text<AccessList>(body);
}

// Builds a path without a leading slash, such as api/v1/organisations/O/collections/C/access for
// collection C of organisation O. A kind other than collection gives environments. Reading and
// changing a list use the same path and differ in method and body.
std::string access_route(const Uuid& organisation, DocumentKind kind, const Uuid& id) {
  return fmt::format("api/v1/organisations/{}/{}/{}/access", organisation.to_string(),
                     kind == DocumentKind::collection ? "collections" : "environments",
                     id.to_string());
}

// Turns what a server call gave into an access list or one error. Three failures are told apart,
// in this order: the call itself failed, the status is not 200, or the body is not a list the app
// can read. The outcome is taken by value, so reply, which refers into it, stays valid while the
// refusal is awaited.
api_runtime::Future<std::expected<AccessList, CommandError>> access_list(const App& app,
                                                                         account::Outcome outcome) {
  // This has to come first, because std::get below throws when the outcome doesn't hold a Reply.
  if (const auto* e = account::outcome_error(outcome)) co_return std::unexpected(*e);
  const auto& reply = std::get<account::Reply>(outcome);
  // Other success codes, such as 204, take the refusal path too, since a list is expected in the
  // body.
  if (reply.status != 200) {
    auto refusing = account::refusal_of(app, reply);
    error::CommandError refused = co_await std::move(refusing);
    co_return std::unexpected(std::move(refused));
  }
  auto read = read_access_list(reply.body);
  if (!read) {
    co_return std::unexpected(CommandError(
        error::CommandErrorKind::engine,
        fmt::format("The server sent an access list the app can't read: {}.", read.error().message())));
  }
  co_return std::move(*read);
}

namespace {

std::string_view access_word(Access access) { return access == Access::view ? "view" : "edit"; }

nlohmann::json named_value(const AccessNamed& named) {
  // In nlohmann::json a braced list of pairs that each start with a string becomes an object, not
  // an array. The other literals in these functions rely on the same rule.
  return {{"id", named.id.to_string()}, {"name", named.name}};
}

}  // namespace

nlohmann::json write_sharee_to_value(const Sharee& sharee) {
  // Indexed by the value of sharee.kind, so the words must stand in the order of the enumerators,
  // and a kind added to the enum needs a word here.
  static constexpr std::string_view kKinds[] = {"account", "group", "workspace"};
  return {{"id", sharee.id.to_string()}, {"kind", kKinds[static_cast<std::size_t>(sharee.kind)]}};
}

// Builds the answer by hand, beside the record forms, so a member added to AccessList has to be
// added here as well to reach the caller. nlohmann::json keeps object members sorted by name, and
// the keys are listed in that order.
nlohmann::json to_value(const AccessList& list) {
  nlohmann::json shares = nlohmann::json::array();
  for (const auto& share : list.shares) {
    shares.push_back({{"access", access_word(share.access)},
                      {"name", share.name},
                      {"sharee", write_sharee_to_value(share.sharee)}});
  }
  nlohmann::json people = nlohmann::json::array();
  for (const auto& person : list.people) {
    // One person can have access in several ways. Each way becomes an entry with its own access,
    // beside the access given for the person.
    nlohmann::json through = nlohmann::json::array();
    for (const auto& way : person.through) {
      // A way without a name carries null, so the name member is present in both cases.
      through.push_back({{"access", access_word(way.access)},
                         {"kind", access_way_kind_words().word(way.kind)},
                         {"name", way.name ? nlohmann::json(*way.name) : nlohmann::json(nullptr)}});
    }
    people.push_back({{"access", access_word(person.access)},
                      {"email", person.email},
                      {"id", person.id.to_string()},
                      {"name", person.name},
                      {"through", std::move(through)}});
  }
  // Stays null when the list came without candidates, so the member is still in the answer. That
  // differs from candidates with no people or groups, which give empty arrays.
  nlohmann::json candidates = nullptr;
  if (list.candidates) {
    nlohmann::json candidate_people = nlohmann::json::array();
    for (const auto& c : list.candidates->people)
      candidate_people.push_back({{"email", c.email}, {"id", c.id.to_string()}, {"name", c.name}});
    nlohmann::json groups = nlohmann::json::array();
    for (const auto& g : list.candidates->groups) groups.push_back(named_value(g));
    candidates = {{"groups", std::move(groups)},
                  {"people", std::move(candidate_people)},
                  {"workspace", named_value(list.candidates->workspace)}};
  }
  return {{"canShare", list.can_share},
          {"candidates", std::move(candidates)},
          {"id", list.id.to_string()},
          {"kind", list.kind == DocumentKind::collection ? "collection" : "environment"},
          {"name", list.name},
          {"people", std::move(people)},
          {"shares", std::move(shares)}};
}

}  // namespace api_app::commands::sharing

namespace api_app::commands::bodies {

// call_server gives an outcome, access_list makes it a list or an error, and to_value makes the
// JSON. Nothing is checked between the first two steps because access_list deals with a failed
// call itself.
Body sharing_get(const App& app, sharing::GetArgs args) {
  auto calling = account::call_server(app, "GET", sharing::access_route(args.organisation, args.kind, args.id));
  account::Outcome outcome = co_await std::move(calling);
  auto reading = sharing::access_list(app, std::move(outcome));
  auto list = co_await std::move(reading);
  if (!list) co_return std::unexpected(std::move(list.error()));
  co_return sharing::to_value(*list);
}

// Sends the access of one sharee and answers with the list from the server's reply, so the caller
// needs no second read. The reply is handled just as in sharing_get, refusals included.
Body sharing_set(const App& app, sharing::SetArgs args) {
  // Indexed by the Access value, so view must be 0 and edit 1.
  static constexpr std::string_view kAccess[] = {"view", "edit"};
  // Without args.access the member is sent as null, not left out of the body.
  nlohmann::json body = {
      {"access", args.access ? nlohmann::json(kAccess[static_cast<std::size_t>(*args.access)])
                             : nlohmann::json(nullptr)},
      {"sharee", sharing::write_sharee_to_value(args.sharee)}};
  auto calling = account::call_server(app, "PUT", sharing::access_route(args.organisation, args.kind, args.id),
                                      std::move(body));
  account::Outcome outcome = co_await std::move(calling);
  auto reading = sharing::access_list(app, std::move(outcome));
  auto list = co_await std::move(reading);
  if (!list) co_return std::unexpected(std::move(list.error()));
  co_return sharing::to_value(*list);
}

}  // namespace api_app::commands::bodies
