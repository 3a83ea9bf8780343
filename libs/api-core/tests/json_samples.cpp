/*
 * Binds the sample types to JSON by building one description per record, word set or union and
 * sending both reading and writing through it. A read_form or write_form call fetches the
 * description from its function, which builds it on first use, and hands it the reader or writer
 * along with the value. Types that wrap a single value skip this step and pass that value straight
 * to the engine. Since both directions share one description, a member name or flag changed here
 * changes what is read and what is written together.
 */
#include "json_samples.hpp"

namespace samples {

namespace {

// The function-local static is built on the first call, under the language's thread-safe
// initialisation, and later calls return a reference to the same object. No order between global
// constructors is relied on.
const json::Record<Three>& three_form() {
  static const json::Record<Three> form("Three", {
                                                     json::field<&Three::a>("a"),
                                                     json::field<&Three::b>("b"),
                                                     json::field<&Three::c>("c"),
                                                 });
  return form;
}

const json::Record<Query>& query_form() {
  // The last argument is a bare bool, so its position is what counts. With it set, reading
  // {"id":"1","query":"q","x":0} is refused because of x.
  static const json::Record<Query> form("Query",
                                        {
                                            json::field<&Query::id>("id"),
                                            json::field<&Query::query>("query"),
                                        },
                                        /*refuse_unknown=*/true);
  return form;
}

const json::Record<Defaults>& defaults_form() {
  // Flags are per member and combine with |, as for pairs. The members id and name carry none, so
  // an input without tags can be read while one without id cannot.
  static const json::Record<Defaults> form(
      "Defaults", {
                      json::field<&Defaults::id>("id"),
                      json::field<&Defaults::tags>("tags", json::defaulted),
                      json::field<&Defaults::name>("name"),
                      json::field<&Defaults::on>("on", json::defaulted),
                      json::field<&Defaults::limit>("limit", json::skip_if_none),
                      json::field<&Defaults::pairs>("pairs", json::defaulted | json::skip_if_empty),
                  });
  return form;
}

const json::Words<Comparator>& comparator_words() {
  // The words stand without their enumerators, so they must follow the declaration order of
  // Comparator: not_equals has value 1 and is the second word. Reordering one list alone would
  // pair words with the wrong values.
  static const json::Words<Comparator> words{"equals", "not_equals", "contains"};
  return words;
}

const json::Record<Note>& note_form() {
  static const json::Record<Note> form("Note", {
                                                   json::field<&Note::text>("text"),
                                                   json::field<&Note::at_ms>("at_ms"),
                                               });
  return form;
}

const json::Union<AuthConfig>& auth_form() {
  // These member lists are static like the form, and declared before it because its initialiser
  // uses them. They are therefore destroyed after it.
  static const json::Members basic{
      json::field<&Basic::username>("username"),
      json::field<&Basic::password>("password"),
  };
  static const json::Members raw{json::field<&RawAuth::value>("value")};
  // The tag sits among the variant's own members, as in
  // {"type":"basic","username":"u","password":"p"}. A variant added here must not have a member
  // called type, and a newtype must hold something written as an object, as Note is.
  static const json::Union<AuthConfig> form = json::Union<AuthConfig>::internal(
      "AuthConfig", "type",
      {
          json::unit<AuthConfig, Inherit>("inherit"),
          json::variant<AuthConfig, Basic>("basic", "Basic", basic),
          json::variant<AuthConfig, RawAuth>("raw", "Raw", raw),
          json::newtype<AuthConfig, Note>("note"),
      });
  return form;
}

const json::Union<FactValue>& fact_form() {
  // The payload has its own key beside the tag, as in {"type":"number","value":2.5}, so a variant
  // can hold a bare string or number that has no room for a tag inside it.
  static const json::Union<FactValue> form = json::Union<FactValue>::adjacent(
      "FactValue", "type", "value",
      {
          json::newtype<FactValue, FactText>("text"),
          json::newtype<FactValue, FactNumber>("number"),
          json::unit<FactValue, FactNone>("none"),
      });
  return form;
}

const json::Union<Body>& body_form() {
  static const json::Members spooled{
      json::field<&Spooled::path>("path"),
      json::field<&Spooled::length>("length"),
  };
  // The variant's name is the key around its payload, as in {"spooled":{"path":"p","length":3}}.
  // Spooled is described by its member list, while InMemory goes through its own read_form and
  // write_form below.
  static const json::Union<Body> form =
      json::Union<Body>::external("Body", {
                                              json::unit<Body, Empty>("empty"),
                                              json::newtype<Body, InMemory>("bytes"),
                                              json::variant<Body, Spooled>("spooled", "Spooled",
                                                                           spooled),
                                          });
  return form;
}

const json::Union<Raw>& raw_form() {
  // No variant name is written, so only the shape of the value can tell the two apart when
  // reading. Another variant would need a shape that differs from both.
  static const json::Union<Raw> form = json::Union<Raw>::untagged(
      "Raw", {
                 json::newtype<Raw, RawText>("text"),
                 json::newtype<Raw, RawBytes>("bytes"),
             });
  return form;
}

const json::Record<Holder>& holder_form() {
  // The nested members rely on the forms of their own types, so a change to one of those also
  // changes how a Holder looks in JSON. Only facts and comparator may be missing.
  static const json::Record<Holder> form(
      "Holder", {
                    json::field<&Holder::name>("name"),
                    json::field<&Holder::auth>("auth"),
                    json::field<&Holder::facts>("facts", json::defaulted),
                    json::field<&Holder::body>("body"),
                    json::field<&Holder::comparator>("comparator", json::defaulted),
                });
  return form;
}

}  // namespace

bool read_form(json::Reader& r, Three& out) { return three_form().read(r, out); }
void write_form(json::Writer& w, const Three& v) { three_form().write(w, v); }
bool read_form(json::Reader& r, Query& out) { return query_form().read(r, out); }
void write_form(json::Writer& w, const Query& v) { query_form().write(w, v); }
bool read_form(json::Reader& r, Defaults& out) { return defaults_form().read(r, out); }
void write_form(json::Writer& w, const Defaults& v) { defaults_form().write(w, v); }
bool read_form(json::Reader& r, Comparator& out) { return comparator_words().read(r, out); }
void write_form(json::Writer& w, Comparator v) { comparator_words().write(w, v); }
bool read_form(json::Reader& r, Note& out) { return note_form().read(r, out); }
void write_form(json::Writer& w, const Note& v) { note_form().write(w, v); }
// AuthConfig is an alias of std::variant, yet argument-dependent lookup still finds this overload,
// because the alternatives' types belong to this namespace.
bool read_form(json::Reader& r, AuthConfig& out) { return auth_form().read(r, out); }
void write_form(json::Writer& w, const AuthConfig& v) { auth_form().write(w, v); }
bool read_form(json::Reader& r, FactValue& out) { return fact_form().read(r, out); }
void write_form(json::Writer& w, const FactValue& v) { fact_form().write(w, v); }
// The wrapper adds no object of its own: FactText holding "x" is written as just "x". The json::
// prefix picks the engine's overload for the inner type instead of searching the overloads here.
bool read_form(json::Reader& r, FactText& out) { return json::read_form(r, out.value); }
void write_form(json::Writer& w, const FactText& v) { json::write_form(w, v.value); }
bool read_form(json::Reader& r, FactNumber& out) { return json::read_form(r, out.value); }
void write_form(json::Writer& w, const FactNumber& v) { json::write_form(w, v.value); }
bool read_form(json::Reader& r, Body& out) { return body_form().read(r, out); }
void write_form(json::Writer& w, const Body& v) { body_form().write(w, v); }
bool read_form(json::Reader& r, InMemory& out) { return json::read_form(r, out.bytes); }
void write_form(json::Writer& w, const InMemory& v) { json::write_form(w, v.bytes); }
bool read_form(json::Reader& r, Raw& out) { return raw_form().read(r, out); }
void write_form(json::Writer& w, const Raw& v) { raw_form().write(w, v); }
bool read_form(json::Reader& r, RawText& out) { return json::read_form(r, out.text); }
void write_form(json::Writer& w, const RawText& v) { json::write_form(w, v.text); }
bool read_form(json::Reader& r, RawBytes& out) { return json::read_form(r, out.bytes); }
void write_form(json::Writer& w, const RawBytes& v) { json::write_form(w, v.bytes); }
bool read_form(json::Reader& r, Holder& out) { return holder_form().read(r, out); }
void write_form(json::Writer& w, const Holder& v) { holder_form().write(w, v); }

}  // namespace samples
