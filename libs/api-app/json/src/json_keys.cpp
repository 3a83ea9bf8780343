/*
 * Declares how the key client's records map to JSON and reads lists and answers made of them from
 * bytes. Each record has a form, a static table that pairs JSON names with C++ members, and the
 * read_form and write_form overloads pass their work to it. Approval is the exception, since it
 * nests a Holder in memory but is flat in JSON, so it goes through FlatApproval in both
 * directions. The readers at the end take either a bare array or an object; where the object only
 * wraps a list, the list is unwrapped before it is returned.
 */
#include "api_app/json_keys.hpp"

#include "api_core/json/document.hpp"
#include "api_core/json/names.hpp"
#include "api_core/json/record.hpp"

namespace api_app::crypto::client {

namespace {

namespace json = api_core::json;
namespace record_names = api_core::json::names::record;

// The approval as it stands on the wire, its holder's members beside its own.
struct FlatApproval {
  Uuid workspace;
  std::int64_t version = 0;
  // This is Approval::holder.holder in memory; the two members after it come from the same nested
  // Holder.
  Uuid holder;
  std::string public_key;
  bool recovery = false;
};

// The static local is built on the first call, which C++ makes thread-safe, and later calls share
// it. The other forms below work the same way, so the references they return stay valid until
// static objects are destroyed.
const json::Record<Holder>& holder_form() {
  static const json::Record<Holder> form(
      record_names::Holder,
      {json::field<&Holder::holder>("holder"), json::field<&Holder::public_key>("publicKey"),
       json::field<&Holder::recovery>("recovery")});
  return form;
}

const json::Record<Wrapped>& wrapped_form() {
  static const json::Record<Wrapped> form(
      record_names::Wrapped,
      {json::field<&Wrapped::workspace>("workspace"), json::field<&Wrapped::version>("version"),
       json::field<&Wrapped::holder>("holder"), json::field<&Wrapped::wrapped>("wrapped"),
       json::field<&Wrapped::retiring>("retiring")});
  return form;
}

const json::Record<Sealed>& sealed_form() {
  static const json::Record<Sealed> form(
      record_names::Sealed,
      {json::field<&Sealed::environment>("environment"), json::field<&Sealed::name>("name"),
       json::field<&Sealed::ciphertext>("ciphertext")});
  return form;
}

const json::Record<Rotation>& rotation_form() {
  static const json::Record<Rotation> form(
      record_names::Rotation,
      {json::field<&Rotation::workspace>("workspace"), json::field<&Rotation::version>("version"),
       json::field<&Rotation::holders>("holders")});
  return form;
}

// Declared in the order the missing members are reported: the approval's own, then the holder's.
const json::Record<FlatApproval>& approval_form() {
  static const json::Record<FlatApproval> form(
      record_names::Approval.name,
      {json::field<&FlatApproval::workspace>("workspace"),
       json::field<&FlatApproval::version>("version"), json::field<&FlatApproval::holder>("holder"),
       json::field<&FlatApproval::public_key>("publicKey"),
       json::field<&FlatApproval::recovery>("recovery")});
  return form;
}

}  // namespace

bool read_form(json::Reader& r, Holder& out) { return holder_form().read(r, out); }
bool read_form(json::Reader& r, Wrapped& out) { return wrapped_form().read(r, out); }
bool read_form(json::Reader& r, Sealed& out) { return sealed_form().read(r, out); }
bool read_form(json::Reader& r, Rotation& out) { return rotation_form().read(r, out); }

void write_form(json::Writer& w, const Holder& v) { holder_form().write(w, v); }
void write_form(json::Writer& w, const Wrapped& v) { wrapped_form().write(w, v); }
void write_form(json::Writer& w, const Sealed& v) { sealed_form().write(w, v); }
void write_form(json::Writer& w, const Rotation& v) { rotation_form().write(w, v); }
void write_form(json::Writer& w, const Approval& v) {
  // The braces fill FlatApproval by position, so the arguments must follow the order of its
  // fields. The version and the recovery flag would convert silently if they were swapped with
  // other numbers. The temporary lives until the write returns.
  approval_form().write(w, FlatApproval{v.workspace, v.version, v.holder.holder, v.holder.public_key, v.holder.recovery});
}

bool read_form(json::Reader& r, Approval& out) {
  // Only the object form: the flattened holder has no place in an array.
  if (r.peek() != json::Token::map) return r.fail_invalid_type("struct Approval");
  // Reading goes into a local first, so `out` keeps its old value when the read fails.
  FlatApproval flat;
  if (!approval_form().read(r, flat)) return false;
  // Rebuilds the nested Holder from the last three flat members. The key's string can be moved
  // because `flat` is not used again.
  out = Approval{flat.workspace, flat.version, Holder{flat.holder, std::move(flat.public_key), flat.recovery}};
  return true;
}

namespace {

// Stands for an object that wraps a list, {"items": [...]}. It serves only to let the engine read
// the wrapper; the answer readers hand back the inner vector.
template <class T>
struct ListOf {
  std::vector<T> items;
};

// Each T gets its own static table, but all of them carry the record name "Listed".
template <class T>
const json::Record<ListOf<T>>& list_form() {
  static const json::Record<ListOf<T>> form("Listed", {json::field<&ListOf<T>::items>("items")});
  return form;
}

const json::Record<Keys>& keys_form() {
  static const json::Record<Keys> form(
      "Keys", {json::field<&Keys::holder>("holder"), json::field<&Keys::recovery>("recovery"),
               json::field<&Keys::items>("items")});
  return form;
}

const json::Record<Values>& values_form() {
  static const json::Record<Values> form(
      "Values", {json::field<&Values::version>("version"),
                 json::field<&Values::retiring>("retiring"), json::field<&Values::items>("items")});
  return form;
}

// Found by argument lookup from the list readers, so beside the type.
template <class T>
bool read_form(json::Reader& r, ListOf<T>& out) {
  return list_form<T>().read(r, out);
}
template <class T>
void write_form(json::Writer& w, const ListOf<T>& v) {
  list_form<T>().write(w, v);
}

}  // namespace

// The overloads for Keys and Values sit outside the unnamed namespace, unlike those for ListOf, a
// type that exists only here.
bool read_form(json::Reader& r, Keys& out) { return keys_form().read(r, out); }
void write_form(json::Writer& w, const Keys& v) { keys_form().write(w, v); }
bool read_form(json::Reader& r, Values& out) { return values_form().read(r, out); }
void write_form(json::Writer& w, const Values& v) { values_form().write(w, v); }

}  // namespace api_app::crypto::client

namespace api_app::json {

namespace client = crypto::client;

// The slice readers expect the list itself at the top level, without an "items" wrapper, and the
// elements are read through the read_form overloads above.
KeyResult<std::vector<client::Holder>> read_holders_from_slice(Slice text) {
  return api_core::json::from_bytes<std::vector<client::Holder>>(text);
}
KeyResult<std::vector<client::Sealed>> read_sealed_list_from_slice(Slice text) {
  return api_core::json::from_bytes<std::vector<client::Sealed>>(text);
}
KeyResult<std::vector<client::Wrapped>> read_wrapped_list_from_slice(Slice text) {
  return api_core::json::from_bytes<std::vector<client::Wrapped>>(text);
}
// Reads a list of approvals, although the name is in the singular.
KeyResult<std::vector<client::Approval>> read_approval_from_slice(Slice text) {
  return api_core::json::from_bytes<std::vector<client::Approval>>(text);
}
KeyResult<std::vector<client::Rotation>> read_rotations_from_slice(Slice text) {
  return api_core::json::from_bytes<std::vector<client::Rotation>>(text);
}

KeyResult<client::Keys> read_keys_answer(Slice text) {
  return api_core::json::from_bytes<client::Keys>(text);
}
KeyResult<client::Values> read_values_answer(Slice text) {
  return api_core::json::from_bytes<client::Values>(text);
}
// Takes the wrapped form {"items": [...]}, where read_approval_from_slice takes the bare array.
KeyResult<std::vector<client::Approval>> read_approvals_answer(Slice text) {
  auto listed = api_core::json::from_bytes<client::ListOf<client::Approval>>(text);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // `items` is a member of a local and would be copied by a plain return, so the move is spelled
  // out.
  return std::move(listed->items);
}
KeyResult<std::vector<client::Rotation>> read_rotations_answer(Slice text) {
  auto listed = api_core::json::from_bytes<client::ListOf<client::Rotation>>(text);
  if (!listed) return std::unexpected(std::move(listed.error()));
  return std::move(listed->items);
}

}  // namespace api_app::json
