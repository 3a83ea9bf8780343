/*
 * Defines the JSON form of flows: their steps, conditions, assigned values and the extractions
 * that take a value from a response. Most types are described by a record or a tagged union built
 * on first use, and their overloads just forward to it. Extract is the exception: it joins its own
 * "variable" and the members of its Source in one flat object, so its reader splits that object by
 * hand and its writer puts it together again, both relying on source_form for the tags.
 */
#include "api_core/model/flow.hpp"

#include <optional>
#include <utility>

#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::model::flow {

namespace {

// Words match Op by position, so a new operator has to go in at the same place as its enumerator.
const json::Words<Op>& op_words() {
  static const json::Words<Op> words{"equals",       "not-equals", "contains", "greater-than",
                                     "less-than",    "exists",     "missing"};
  return words;
}

// "value" may be left out, which suits operators that compare with nothing:
// {"variable":"token","op":"exists"} is complete.
const json::Record<Condition>& condition_form() {
  static const json::Record<Condition> form(json::names::record::Condition,
                                            {
                                                json::field<&Condition::variable>("variable"),
                                                json::field<&Condition::op>("op"),
                                                json::field<&Condition::value>("value",
                                                                               json::defaulted),
                                            });
  return form;
}

const json::Record<Assigned>& assigned_form() {
  static const json::Record<Assigned> form(json::names::record::Assigned,
                                           {
                                               json::field<&Assigned::name>("name"),
                                               json::field<&Assigned::value>("value"),
                                           });
  return form;
}

const json::Members& body_source_members() {
  static const json::Members members({json::field<&FromBody::pointer>("pointer")});
  return members;
}
const json::Members& header_source_members() {
  static const json::Members members({json::field<&FromHeader::name>("name")});
  return members;
}

// The order here must be that of the alternatives in Source: body 0, header 1, status 2. The
// writer for Extract looks up the tag by the variant's index, so a swap would write the wrong tag.
const json::Union<Source>& source_form() {
  static const json::Union<Source> form = json::Union<Source>::internal(
      "Source", "from",
      {
          json::variant<Source, FromBody>("body", "Body", body_source_members()),
          json::variant<Source, FromHeader>("header", "Header", header_source_members()),
          json::unit<Source, FromStatus>("status"),
      });
  return form;
}

// A request step has no "id" member, unlike the other steps; it is described by "node" and an
// optional "extract".
const json::Members& request_members() {
  static const json::Members members({
      json::field<&RequestStep::node>("node"),
      json::field<&RequestStep::extract>("extract", json::defaulted),
  });
  return members;
}
// Both branches are defaulted, so a step with just a condition can be read. The field for "else"
// has another name because else is a C++ keyword.
const json::Members& if_members() {
  static const json::Members members({
      json::field<&IfStep::id>("id", json::defaulted),
      json::field<&IfStep::condition>("condition"),
      json::field<&IfStep::then>("then", json::defaulted),
      json::field<&IfStep::otherwise>("else", json::defaulted),
  });
  return members;
}
// In contrast to the branches of an if step, "steps" has no default here.
const json::Members& for_each_members() {
  static const json::Members members({
      json::field<&ForEachStep::id>("id", json::defaulted),
      json::field<&ForEachStep::over>("over"),
      json::field<&ForEachStep::item>("item"),
      json::field<&ForEachStep::steps>("steps"),
  });
  return members;
}
const json::Members& set_variable_members() {
  static const json::Members members({
      json::field<&SetVariableStep::id>("id", json::defaulted),
      json::field<&SetVariableStep::name>("name"),
      json::field<&SetVariableStep::value>("value", json::defaulted),
  });
  return members;
}
// Both members are defaulted, so {"step":"delay"} is enough on its own.
const json::Members& delay_members() {
  static const json::Members members({
      json::field<&DelayStep::id>("id", json::defaulted),
      json::field<&DelayStep::duration_ms>("duration_ms", json::defaulted),
  });
  return members;
}

// The "step" member selects the alternative and sits beside that step's own members, as in
// {"step":"set-variable","name":"token"}.
const json::Union<Step>& step_form() {
  static const json::Union<Step> form = json::Union<Step>::internal(
      "Step", "step",
      {
          json::variant<Step, RequestStep>("request", "Request", request_members()),
          json::variant<Step, IfStep>("if", "If", if_members()),
          json::variant<Step, ForEachStep>("for-each", "ForEach", for_each_members()),
          json::variant<Step, SetVariableStep>("set-variable", "SetVariable",
                                               set_variable_members()),
          json::variant<Step, DelayStep>("delay", "Delay", delay_members()),
      });
  return form;
}

const json::Record<Flow>& flow_form() {
  static const json::Record<Flow> form(json::names::record::Flow,
                                       {
                                           json::field<&Flow::id>("id", json::defaulted),
                                           json::field<&Flow::name>("name"),
                                           json::field<&Flow::variables>("variables",
                                                                         json::defaulted),
                                           json::field<&Flow::steps>("steps"),
                                       });
  return form;
}

// A buffered key can hold text or raw bytes, and both are compared. A key of another kind gives
// false and so is passed on with the source's members.
bool is_variable(const json::Content& key) {
  const std::string* name = key.string();
  if (name != nullptr) return *name == "variable";
  const auto* bytes = std::get_if<json::Bytes>(&key.data());
  return bytes != nullptr && std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                              bytes->size()) == "variable";
}

}  // namespace

bool read_form(json::Reader& r, Op& out) { return op_words().read(r, out); }
void write_form(json::Writer& w, Op v) { op_words().write(w, v); }
bool read_form(json::Reader& r, Condition& out) { return condition_form().read(r, out); }
void write_form(json::Writer& w, const Condition& v) { condition_form().write(w, v); }
bool read_form(json::Reader& r, Assigned& out) { return assigned_form().read(r, out); }
void write_form(json::Writer& w, const Assigned& v) { assigned_form().write(w, v); }
bool read_form(json::Reader& r, Source& out) { return source_form().read(r, out); }
void write_form(json::Writer& w, const Source& v) { source_form().write(w, v); }
bool read_form(json::Reader& r, Step& out) { return step_form().read(r, out); }
void write_form(json::Writer& w, const Step& v) { step_form().write(w, v); }
bool read_form(json::Reader& r, Flow& out) { return flow_form().read(r, out); }
void write_form(json::Writer& w, const Flow& v) { flow_form().write(w, v); }

// The extraction's own member is taken out of the object first, so that a missing "variable" is
// named before anything about the source; the rest is the source, tagged by "from".
bool read_form(json::Reader& r, Extract& out) {
  // Just the object form is taken; an array is refused before anything is consumed.
  if (r.peek() != json::Token::map) return r.fail_invalid_type("struct Extract");
  json::Content content;
  if (!r.take_content(content)) return false;
  std::optional<std::string> variable;
  json::ContentMap rest;
  // Entries are moved out, so content must not be used after the loop. Those kept in rest stay in
  // input order, repeats included, which leaves duplicates among them to the source's own form.
  for (auto& [key, value] : std::get<json::ContentMap>(content.data())) {
    if (!is_variable(key)) {
      rest.emplace_back(std::move(key), std::move(value));
      continue;
    }
    // Checked before the type, so a second "variable" is reported as a duplicate even when its
    // value is not a string.
    if (variable) return r.fail_deferred(json::failure::duplicate_field("variable"));
    const std::string* text = value.string();
    if (text == nullptr) {
      return r.fail_deferred(
          json::failure::invalid_type(json::unexpected_of(value), json::names::kString));
    }
    // Copied, since text points to a const string that cannot be moved from.
    variable = *text;
  }
  // Tested after the loop, when all keys have been seen, and before the source is parsed: an empty
  // object is reported as lacking "variable", not "from".
  if (!variable) return r.fail_deferred(json::failure::missing_field("variable"));
  auto from = json::from_content<Source>(json::Content(std::move(rest)));
  if (!from) return r.fail_deferred(std::move(from.error()));
  // This is the one place where out is written, so a failed read leaves it unchanged.
  out = Extract{std::move(*variable), std::move(*from)};
  return true;
}

// Produces the flat shape that the reader splits: a body source with pointer "/id" becomes
// {"variable":"token","from":"body","pointer":"/id"}.
void write_form(json::Writer& w, const Extract& v) {
  w.begin_object();
  w.key("variable");
  w.string(v.variable);
  w.key("from");
  // The variant index selects the tag, so a header source, index 1, gives "header".
  w.string(source_form().desc().words()[v.from.index()]);
  // A status source matches neither branch and ends after its tag, because it carries no data.
  if (const auto* body = std::get_if<FromBody>(&v.from)) {
    w.key("pointer");
    w.string(body->pointer);
  } else if (const auto* header = std::get_if<FromHeader>(&v.from)) {
    w.key("name");
    w.string(header->name);
  }
  w.end_object();
}

}  // namespace api_core::model::flow
