/*
 * Reads and writes the JSON form of a value described by its "id" alone, through one shared
 * record.
 */
#include "api_core/model/identified.hpp"

#include "api_core/json/record.hpp"

namespace api_core::model::identified {
namespace {

// Built on the first call; later calls return the same object. "id" has no default.
const json::Record<Identified>& identified_form() {
  static const json::Record<Identified> form(json::names::record::Identified, {
                                                               json::field<&Identified::id>("id"),
                                                           });
  return form;
}

}  // namespace

bool read_form(json::Reader& r, Identified& out) {
  return identified_form().read(r, out);
}
void write_form(json::Writer& w, const Identified& v) {
  identified_form().write(w, v);
}

}  // namespace api_core::model::identified
