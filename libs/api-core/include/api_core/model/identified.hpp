#pragma once
// The id alone of whatever record a JSON file holds: a collection, folder, request or
// environment file all read as Identified, every member but "id" passed over. Code that keeps
// records as files reads it to learn which item a file holds without reading the whole record.
//
// JSON form: {"id": UUID text}, or the array [id]; "struct Identified" / "struct Identified with
// 1 element".

#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/uuid.hpp"

namespace api_core::model::identified {

struct Identified {
  uuid::Uuid id;
  friend bool operator==(const Identified&, const Identified&) = default;
};

bool read_form(json::Reader& r, Identified& out);
void write_form(json::Writer& w, const Identified& v);

}  // namespace api_core::model::identified
