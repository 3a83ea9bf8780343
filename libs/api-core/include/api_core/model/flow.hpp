#pragma once
// A flow: a named program of steps that the flow runner carries out in order. Request steps send
// a request and keep values taken from its response, if steps branch on a variable, for-each
// steps repeat their steps once per item of a JSON list, set-variable steps give a variable a
// value, and delay steps wait.
//
// JSON form. A flow is {"id", "name", "variables", "steps"}; a step is tagged by "step" with the
// words "request", "if", "for-each", "set-variable", "delay". Every record skips members it does
// not list. An id left out (of the flow or of a step that has one) is a new random id at every
// read; it becomes stable once the flow is written back. An extraction holds "variable" beside
// the members of its source, which is tagged by "from" inside the same object and has no list
// form.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "api_core/model/tree.hpp"
#include "api_core/uuid.hpp"

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::model::flow {

enum class Op : std::uint8_t {
  equals,
  not_equals,
  contains,
  greater_than,
  less_than,
  exists,   // looks only at whether the variable is set
  missing,  // likewise
};

struct Condition {
  std::string variable;
  Op op{};
  std::string value;
  friend bool operator==(const Condition&, const Condition&) = default;
};

// Where an extracted value comes from.
struct FromBody {
  std::string pointer;  // a JSON pointer into the response body
  friend bool operator==(const FromBody&, const FromBody&) = default;
};
struct FromHeader {
  std::string name;
  friend bool operator==(const FromHeader&, const FromHeader&) = default;
};
struct FromStatus {
  friend bool operator==(const FromStatus&, const FromStatus&) = default;
};
struct Source : std::variant<FromBody, FromHeader, FromStatus> {
  using variant::variant;
};

struct Extract {
  std::string variable;  // the flow variable that receives the value
  Source from;
  friend bool operator==(const Extract& a, const Extract& b) {
    return a.variable == b.variable &&
           static_cast<const Source::variant&>(a.from) == static_cast<const Source::variant&>(b.from);
  }
};

// A variable as a step left it; the flow-run traces carry these.
struct Assigned {
  std::string name;
  std::string value;
  friend bool operator==(const Assigned&, const Assigned&) = default;
};

struct Step;

struct RequestStep {
  tree::RequestNode node;
  std::vector<Extract> extract;
};
struct IfStep {
  uuid::Uuid id = uuid::Uuid::new_v4();
  Condition condition;
  std::vector<Step> then;
  std::vector<Step> otherwise;  // "else"
};
struct ForEachStep {
  uuid::Uuid id = uuid::Uuid::new_v4();
  std::string over;  // the variable holding the JSON list
  std::string item;  // the variable holding the current item
  std::vector<Step> steps;
};
struct SetVariableStep {
  uuid::Uuid id = uuid::Uuid::new_v4();
  std::string name;
  std::string value;
};
struct DelayStep {
  uuid::Uuid id = uuid::Uuid::new_v4();
  std::uint64_t duration_ms = 0;
};

struct Step : std::variant<RequestStep, IfStep, ForEachStep, SetVariableStep, DelayStep> {
  using variant::variant;
};

struct Flow {
  uuid::Uuid id = uuid::Uuid::new_v4();
  std::string name;
  std::map<std::string, std::string> variables;
  std::vector<Step> steps;
};

bool read_form(json::Reader& r, Op& out);
void write_form(json::Writer& w, Op v);
bool read_form(json::Reader& r, Condition& out);
void write_form(json::Writer& w, const Condition& v);
bool read_form(json::Reader& r, Source& out);
void write_form(json::Writer& w, const Source& v);
bool read_form(json::Reader& r, Extract& out);
void write_form(json::Writer& w, const Extract& v);
bool read_form(json::Reader& r, Assigned& out);
void write_form(json::Writer& w, const Assigned& v);
bool read_form(json::Reader& r, Step& out);
void write_form(json::Writer& w, const Step& v);
bool read_form(json::Reader& r, Flow& out);
void write_form(json::Writer& w, const Flow& v);

}  // namespace api_core::model::flow
