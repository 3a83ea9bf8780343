/*
 * Builds collections and environments as JSON, turns them into model values or flat documents, and
 * prints conflicts as text that a test can compare. The same small numbers feed the ids in the
 * JSON and the node keys, so a case can name an entry by the number it was built with. The reading
 * helpers report a bad case as a test failure and go on with an empty value.
 */
#pragma once
// Small documents for the merge tests, written in their stored JSON form so that a case reads like
// the document it stands for, and read through the model's own readers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/model/environment.hpp"
#include "api_core/model/tree.hpp"
#include "api_sync/flat.hpp"
#include "api_sync/log.hpp"
#include "api_sync/merge.hpp"

namespace api_core::model::document {
// Failures show keys as their JSON.
inline void PrintTo(const Node& node, std::ostream* os) { *os << node.to_json().dump(); }
}  // namespace api_core::model::document

namespace test_documents {

namespace json = api_core::json;
namespace document = api_core::model::document;
namespace tree = api_core::model::tree;
namespace environment = api_core::model::environment;
using api_core::uuid::Uuid;
using api_sync::merge::Node;
using nlohmann::json_literals::operator""_json;

// The id with number n: "00000000-0000-4000-8000-" and twelve decimal digits.
inline std::string id(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }
// Throws through value() if the text does not parse. Number 7 gives an id ending in 000000000007.
inline Uuid uuid(int n) { return Uuid::parse(id(n)).value(); }

inline Node doc() { return document::DocumentEntry{}; }
inline Node folder_key(int n) { return document::FolderEntry{uuid(n)}; }
inline Node request_key(int n) { return document::RequestEntry{uuid(n)}; }
inline Node example_key(int n) { return document::ExampleEntry{uuid(n)}; }
// The default occurrence 0 means the first item of that name. Passing nullopt gives the key of the
// whole group, as used in conflicts over contested groups. An absent owner stays absent in the
// key.
inline Node var_key(std::optional<int> owner, std::string name,
                    std::optional<std::uint64_t> occurrence = 0) {
  return document::VariableEntry{owner ? std::optional<Uuid>(uuid(*owner)) : std::nullopt,
                                 std::move(name), occurrence};
}
// Follows the same rule for occurrences as var_key, with the request as a required owner.
inline Node header_key(int request, std::string name, std::optional<std::uint64_t> occurrence = 0) {
  return document::HeaderEntry{uuid(request), std::move(name), occurrence};
}

// The cast keeps bytes above 127 positive where char is signed: byte 0xC3 becomes 195 and not -61.
inline nlohmann::json bytes(std::string_view text) {
  nlohmann::json out = nlohmann::json::array();
  for (const char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}
inline nlohmann::json text_value(std::string_view text) {
  return {{"kind", "text"}, {"value", std::string(text)}};
}
// Spelled as an array on purpose. nlohmann::json reads a brace list made up solely of such pairs
// as an object, so a list of them has to be wrapped in json::array as well.
inline nlohmann::json pair(std::string_view name, nlohmann::json value) {
  return nlohmann::json::array({std::string(name), std::move(value)});
}

// Goes through the model type and its writer, unlike the hand-written builders below, so members
// not set here come out with the model's defaults. A failure to write throws through value().
inline nlohmann::json example(int n, std::string_view name) {
  tree::Example e;
  e.id = uuid(n);
  e.name = std::string(name);
  e.request.name = std::string(name);
  e.request.url = "http://127.0.0.1/";
  return json::to_value(e).value();
}

// The name is used three times: for the entry, for the inner request and as the end of its url.
// Two calls that differ in name therefore differ in the url too, which matters when counting
// changed members.
inline nlohmann::json request(int n, std::string_view name, std::int64_t order = 0,
                              nlohmann::json headers = nlohmann::json::array(),
                              nlohmann::json examples = nlohmann::json::array()) {
  return {{"id", id(n)},
          {"name", std::string(name)},
          {"order", order},
          {"request",
           {{"name", std::string(name)},
            {"url", fmt::format("http://127.0.0.1/{}", name)},
            {"method", "GET"},
            {"headers", std::move(headers)},
            {"body", "empty"},
            {"description", nullptr}}},
          {"examples", std::move(examples)}};
}

// Children are nested here in the stored form; flat_of turns them into separate entries.
inline nlohmann::json folder(int n, std::string_view name, std::int64_t order = 0,
                             nlohmann::json folders = nlohmann::json::array(),
                             nlohmann::json requests = nlohmann::json::array(),
                             nlohmann::json variables = nlohmann::json::array()) {
  return {{"id", id(n)},           {"name", std::string(name)},   {"order", order},
          {"folders", std::move(folders)}, {"requests", std::move(requests)},
          {"variables", std::move(variables)}};
}

// Apart from the three lists the members are fixed, so base, mine and theirs built with it are
// forms of one document and differ just in what the case passes in. Number 1000 is taken by the
// collection's own id.
inline nlohmann::json collection_json(nlohmann::json folders = nlohmann::json::array(),
                                      nlohmann::json requests = nlohmann::json::array(),
                                      nlohmann::json variables = nlohmann::json::array()) {
  return {{"format", 2},
          {"id", id(1000)},
          {"name", "Shop"},
          {"order", 0},
          {"folders", std::move(folders)},
          {"requests", std::move(requests)},
          {"variables", std::move(variables)},
          {"revision", 7},
          {"origin", "git"}};
}

inline tree::Collection read_collection(const nlohmann::json& document) {
  // Reads through the model, so a case has to be a document that the model accepts.
  auto read = tree::Collection::from_document(document);
  if (!read) {
    // ADD_FAILURE is used because the fatal FAIL can stand only in functions that return void. The
    // test is marked as failed but runs on with an empty collection.
    ADD_FAILURE() << "unreadable case: " << tree::message(read.error());
    return {};
  }
  return std::move(*read);
}

inline api_sync::log::Document collection_doc(const nlohmann::json& document) {
  return api_sync::log::Document::of(read_collection(document));
}

inline environment::Environment read_environment(const nlohmann::json& document) {
  auto read = json::from_value<environment::Environment>(document);
  if (!read) {
    // Fails in the same way as read_collection: the test is marked and continues with a default
    // environment.
    ADD_FAILURE() << "unreadable case: " << read.error().message();
    return {};
  }
  return std::move(*read);
}

inline nlohmann::json env_var(std::string_view name, std::string_view value, bool enabled = true) {
  return {{"name", std::string(name)}, {"value", text_value(value)}, {"enabled", enabled}};
}

// The id is fixed at number 2000, so environments built here are forms of the same one, whatever
// their name.
inline nlohmann::json environment_json(nlohmann::json variables, std::string_view name = "Dev") {
  return {{"id", id(2000)}, {"name", std::string(name)}, {"variables", std::move(variables)}};
}

// An unreadable collection is reported by read_collection, while an error in flattening itself
// throws through value().
inline api_sync::flat::Flat flat_of(const nlohmann::json& collection) {
  return api_sync::flat::flatten_collection(read_collection(collection)).value();
}

// A conflict shown as one line of JSON: node, field, base, mine, theirs (absent as "-").
inline std::string shown(const api_sync::merge::Conflict& c) {
  // An absent side prints as a bare "-", which differs from a JSON null, shown as null, and from
  // the JSON string "-", shown in quotes.
  const auto side = [](const std::optional<nlohmann::json>& v) {
    return v ? json::compact(*v) : std::string("-");
  };
  return fmt::format("{} {} {} {} {}", json::compact(c.node.to_json()), c.field.value_or("-"),
                     side(c.base), side(c.mine), side(c.theirs));
}

inline std::vector<std::string> shown(const std::vector<api_sync::merge::Conflict>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(shown(c));
  return out;
}

// Goes through conflicts_of, so the lines stand in the order in which merge_or_conflicts would
// return the same conflicts.
inline std::vector<std::string> shown(const api_sync::merge::ConflictMap& map) {
  return shown(api_sync::merge::conflicts_of(map));
}

}  // namespace test_documents
