#pragma once
// The records of the organisation server's shared-secrets answers, and their readers.
//
// The server keeps a workspace's data key wrapped for each key holder (a device or a recovery
// key) and the workspace's secret values sealed under that key; these records carry them as
// standard Base64 text, which the shared-secrets client decodes and only holders can open. Every
// record reads from an object (members in any order, unknown ones skipped, a repeated one refused)
// or from an array in declaration order, except `Approval`, whose holder members stand flattened
// beside its own and which reads from an object only. Readers over text carry the place where
// reading stopped.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api_core/json/error.hpp"
#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/uuid.hpp"

namespace api_app::crypto::client {

using api_core::uuid::Uuid;

struct Holder {
  Uuid holder;
  // Base64 of the holder's 32-byte X25519 public key, as the server sent it.
  std::string public_key;
  bool recovery = false;
  friend bool operator==(const Holder&, const Holder&) = default;
};

struct Wrapped {
  Uuid workspace;
  std::int64_t version = 0;
  Uuid holder;
  std::string wrapped;
  bool retiring = false;
  friend bool operator==(const Wrapped&, const Wrapped&) = default;
};

struct Sealed {
  Uuid environment;
  std::string name;
  std::string ciphertext;
  friend bool operator==(const Sealed&, const Sealed&) = default;
};

struct Rotation {
  Uuid workspace;
  std::int64_t version = 0;
  std::vector<Holder> holders;
  friend bool operator==(const Rotation&, const Rotation&) = default;
};

struct Approval {
  Uuid workspace;
  std::int64_t version = 0;
  Holder holder;
  friend bool operator==(const Approval&, const Approval&) = default;
};

// The answer of the keys route: this device's holder id and the account's recovery holder id in
// the organisation (each absent or null when there is none), and the keys wrapped for them.
struct Keys {
  std::optional<Uuid> holder;
  std::optional<Uuid> recovery;
  std::vector<Wrapped> items;
  friend bool operator==(const Keys&, const Keys&) = default;
};

// The answer of a workspace's values route: the current key version (absent or null while the
// workspace has no key), whether the server wants it replaced, and the sealed values.
struct Values {
  std::optional<std::int64_t> version;
  bool retiring = false;
  std::vector<Sealed> items;
  friend bool operator==(const Values&, const Values&) = default;
};

bool read_form(api_core::json::Reader& r, Holder& out);
bool read_form(api_core::json::Reader& r, Wrapped& out);
bool read_form(api_core::json::Reader& r, Sealed& out);
bool read_form(api_core::json::Reader& r, Rotation& out);
bool read_form(api_core::json::Reader& r, Approval& out);
// The forms write as they read (tests and fixtures write records to read back).
void write_form(api_core::json::Writer& w, const Holder& v);
void write_form(api_core::json::Writer& w, const Wrapped& v);
void write_form(api_core::json::Writer& w, const Sealed& v);
void write_form(api_core::json::Writer& w, const Rotation& v);
void write_form(api_core::json::Writer& w, const Approval& v);

}  // namespace api_app::crypto::client

namespace api_app::json {

template <class T>
using KeyResult = std::expected<T, api_core::json::Error>;
using Slice = std::span<const std::uint8_t>;

// Each reads one JSON array of its records; the first element that fails ends the reading.
KeyResult<std::vector<crypto::client::Holder>> read_holders_from_slice(Slice text);
KeyResult<std::vector<crypto::client::Sealed>> read_sealed_list_from_slice(Slice text);
KeyResult<std::vector<crypto::client::Wrapped>> read_wrapped_list_from_slice(Slice text);
KeyResult<std::vector<crypto::client::Approval>> read_approval_from_slice(Slice text);
KeyResult<std::vector<crypto::client::Rotation>> read_rotations_from_slice(Slice text);

// The whole answers of the four reading routes, strictly: only white space may follow the value.
KeyResult<crypto::client::Keys> read_keys_answer(Slice text);
KeyResult<crypto::client::Values> read_values_answer(Slice text);
KeyResult<std::vector<crypto::client::Approval>> read_approvals_answer(Slice text);
KeyResult<std::vector<crypto::client::Rotation>> read_rotations_answer(Slice text);

}  // namespace api_app::json
