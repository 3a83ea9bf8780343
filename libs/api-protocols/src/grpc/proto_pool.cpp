// Resolution of a Raw into a Pool, and the pool's lookups.

#include <array>

#include <fmt/core.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "api_core/text.hpp"
#include "api_protocols/grpc/proto.hpp"

namespace api_protocols::grpc::proto {

namespace pool_detail {

// Scalar values index this table directly, and scalar_named casts an index back to Scalar, so the
// entries must stay in the order of the enumerators. Moving one without the other would give wrong
// names with no error.
constexpr std::array<std::string_view, 15> SCALAR_NAMES = {
    "double",  "float",   "int32",    "int64",    "uint32", "uint64", "sint32", "sint64",
    "fixed32", "fixed64", "sfixed32", "sfixed64", "bool",   "string", "bytes",
};

// Tells resolve which repeated fields may be packed. Enums count as numbers, and among the scalars
// just string and bytes do not, since their values carry a length of their own.
bool is_numeric(const Kind& kind) {
  if (std::holds_alternative<EnumType>(kind)) return true;
  const auto* s = std::get_if<Scalar>(&kind);
  return s != nullptr && *s != Scalar::string && *s != Scalar::bytes;
}

// The Unicode upper-case mapping of one code point, which may give several.
void append_upper(std::string& out, UChar32 c) {
  // ASCII is mapped by hand, so ordinary field names skip the ICU call.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    return;
  }
  UChar in[2] = {0, 0};
  int32_t in_len = 0;
  UBool error = false;
  // A code point above U+FFFF takes two UTF-16 units, hence the two-element input. The output has
  // room for more because a mapping can grow: ß becomes SS.
  U16_APPEND(in, in_len, 2, c, error);
  UChar upper[8] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(upper, 8, in, in_len, "", &status);
  // When the mapping fails, the code point is written unchanged, so the name keeps the character.
  if (U_FAILURE(status) || error) {
    api_core::text::append_utf8(out, static_cast<char32_t>(c));
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 u;
    U16_NEXT(upper, i, n, u);
    api_core::text::append_utf8(out, static_cast<char32_t>(u));
  }
}

}  // namespace pool_detail

std::string_view scalar_name(Scalar s) { return pool_detail::SCALAR_NAMES[static_cast<std::size_t>(s)]; }

// The comparison is exact and case-sensitive. No match is an ordinary result: resolve takes it to
// mean that the type names a message or an enum.
std::optional<Scalar> scalar_named(std::string_view name) {
  for (std::size_t i = 0; i < pool_detail::SCALAR_NAMES.size(); ++i)
    if (pool_detail::SCALAR_NAMES[i] == name) return static_cast<Scalar>(i);
  return std::nullopt;
}

const Field* MessageDef::field_numbered(std::int32_t number) const {
  for (const Field& f : fields)
    if (f.number == number) return &f;
  return nullptr;
}

// One shared pool, built on the first call; initialisation of a function-local static is
// thread-safe. It is const, so callers can share it without locking.
PoolRef Pool::empty() {
  static const PoolRef none = std::make_shared<const Pool>();
  return none;
}

// Expects the full name without a leading dot. The pointer refers into this pool's map, so it must
// not outlive the pool; null means the name is unknown.
const MessageDef* Pool::message(std::string_view full_name) const {
  auto it = messages.find(full_name);
  return it == messages.end() ? nullptr : &it->second;
}

const EnumDef* Pool::enum_(std::string_view full_name) const {
  auto it = enums.find(full_name);
  return it == enums.end() ? nullptr : &it->second;
}

// An exact full name wins. Otherwise the name is compared with the part after the last dot of each
// service, so Greeter finds a.Greeter, but b.Greeter does not find a.b.Greeter. The returned
// pointer belongs to the pool.
std::expected<const MethodDef*, std::string> Pool::method(std::string_view service,
                                                          std::string_view method) const {
  const ServiceDef* found = nullptr;
  if (auto it = services.find(service); it != services.end()) {
    found = &it->second;
  } else {
    for (const auto& [name, def] : services) {
      const auto dot = name.rfind('.');
      const std::string_view short_name =
          dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
      if (short_name != service) continue;
      // The scan goes on after a first hit to detect this case: with a.Greeter and b.Greeter,
      // picking either would depend on map order.
      if (found != nullptr) return std::unexpected(fmt::format("{} is ambiguous; give the package too", service));
      found = &def;
    }
    if (found == nullptr) return std::unexpected(fmt::format("no service named {}", service));
  }
  for (const MethodDef& m : found->methods)
    if (m.name == method) return &m;
  return std::unexpected(fmt::format("{} has no method {}", found->full_name, method));
}

// Drops underscores and upper-cases the character after them: foo_bar gives fooBar, _foo gives
// Foo, and foo__bar also gives fooBar. A trailing underscore just disappears. Used where a field
// declares no JSON name.
std::string json_name(std::string_view field_name) {
  std::string out;
  out.reserve(field_name.size());
  bool upper_next = false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(field_name.data());
  const auto length = static_cast<int32_t>(field_name.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    // Advances i past the whole sequence, so start to i spans the bytes of one character and can
    // be copied without encoding it again.
    U8_NEXT(s, i, length, c);
    if (c == '_') {
      upper_next = true;
      continue;
    }
    if (c < 0) {  // not UTF-8: the bytes go through as they are
      out.append(field_name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      upper_next = false;
      continue;
    }
    if (upper_next) {
      pool_detail::append_upper(out, c);
      upper_next = false;
    } else {
      out.append(field_name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

// Tries the innermost scope first and drops one trailing part per round. Reference Inner in scope
// a.Outer is tried as a.Outer.Inner, a.Inner and Inner. A leading dot means the name is already
// full, so it gets one try and no search.
std::optional<std::string> resolve_reference(std::string_view reference, std::string_view scope,
                                             const std::function<bool(std::string_view)>& exists) {
  if (reference.starts_with('.')) {
    const std::string_view rest = reference.substr(1);
    if (exists(rest)) return std::string(rest);
    return std::nullopt;
  }
  std::string candidate;
  for (;;) {
    if (scope.empty()) {
      candidate.assign(reference);
    } else {
      candidate.assign(scope);
      candidate.push_back('.');
      candidate.append(reference);
    }
    if (exists(candidate)) return candidate;
    // The bare reference was the last candidate; without this exit the loop would repeat it
    // forever.
    if (scope.empty()) return std::nullopt;
    const auto dot = scope.rfind('.');
    scope = dot == std::string_view::npos ? std::string_view() : scope.substr(0, dot);
  }
}

// Turns written type names into full names and fills in the derived field settings. The Raw stays
// unchanged, and the first name that cannot be resolved ends the work with an error, so callers do
// not get a partial pool.
std::expected<Pool, std::string> Raw::resolve() const {
  Pool pool;
  const auto type_exists = [this](std::string_view name) {
    return messages.contains(name) || enums.contains(name);
  };
  for (const auto& [full_name, raw] : messages) {
    MessageDef def;
    def.full_name = full_name;
    def.map_entry = raw.map_entry;
    def.fields.reserve(raw.fields.size());
    for (const RawField& rf : raw.fields) {
      Field f;
      // Scalar names are tested first, so a field type such as string means the scalar even if a
      // message of that name exists.
      if (auto scalar = scalar_named(rf.type)) {
        f.kind = *scalar;
      } else {
        // The message's own full name is the scope, which lets its nested types hide types of the
        // same name further out.
        auto resolved = resolve_reference(rf.type, full_name, type_exists);
        if (!resolved)
          return std::unexpected(
              fmt::format("{}.{}: the type {} is not defined", full_name, rf.name, rf.type));
        if (messages.contains(*resolved))
          f.kind = MessageType{std::move(*resolved)};
        else
          f.kind = EnumType{std::move(*resolved)};
      }
      // An explicit packed option beats the default of the message. A repeated int32 without the
      // option follows packed_default, while a repeated string stays unpacked whatever is
      // declared.
      f.packed = rf.repeated && pool_detail::is_numeric(f.kind) && rf.packed.value_or(raw.packed_default);
      f.json_name = rf.json_name ? *rf.json_name : json_name(rf.name);
      f.name = rf.name;
      f.oneof = rf.oneof;
      f.number = rf.number;
      f.repeated = rf.repeated;
      def.fields.push_back(std::move(f));
    }
    pool.messages.emplace(full_name, std::move(def));
  }
  pool.enums = enums;
  // Method types must be messages. An enum with a matching name does not stop the search, which
  // continues outwards.
  const auto message_exists = [this](std::string_view name) { return messages.contains(name); };
  for (const auto& [full_name, raw] : services) {
    ServiceDef def;
    def.full_name = full_name;
    for (const RawMethod& rm : raw.methods) {
      MethodDef m;
      m.service = full_name;
      m.name = rm.name;
      for (auto [reference, target] : {std::pair{&rm.input, &m.input}, std::pair{&rm.output, &m.output}}) {
        // The scope here is the package, not the service name, because a service contains no
        // types.
        auto resolved = resolve_reference(*reference, raw.package, message_exists);
        if (!resolved)
          return std::unexpected(
              fmt::format("{}.{}: the message {} is not defined", full_name, rm.name, *reference));
        *target = std::move(*resolved);
      }
      m.client_streaming = rm.client_streaming;
      m.server_streaming = rm.server_streaming;
      def.methods.push_back(std::move(m));
    }
    pool.services.emplace(full_name, std::move(def));
  }
  return pool;
}

}  // namespace api_protocols::grpc::proto
