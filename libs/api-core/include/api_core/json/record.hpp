#pragma once
// Records declared once, read and written by generic code.
//
// A record lists its members in declaration order, each with its JSON name, whether it may be
// absent, and when it is left out on writing:
//
//   const json::Record<Assertion>& assertion_form() {
//     static const json::Record<Assertion> form("Assertion", {
//         json::field<&Assertion::target>("target"),
//         json::field<&Assertion::property>("property", json::defaulted),
//         json::field<&Assertion::expected>("expected", json::skip_if_none),
//     });
//     return form;
//   }
//
// Reading accepts the object form (members in any order; unknown names skipped unless the record
// refuses them; a name given twice refused) and the array form (values in declaration order;
// trailing members with a default may be left off). A member is required unless it is marked
// defaulted or its type is std::optional; a defaulted member that is absent keeps the value the
// record's own default constructor gave it. Writing puts the members in declaration order; a
// value tree then keeps them in name order.

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "api_core/json/forms.hpp"
#include "api_core/json/names.hpp"

namespace api_core::json {

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class>
struct member_pointer;
template <class R, class M>
struct member_pointer<M R::*> {
  using record = R;
  using member = M;
};

template <class T>
concept has_empty = requires(const T& t) {
  { t.empty() } -> std::convertible_to<bool>;
};
}  // namespace detail

// Member options, combined with |.
struct Opt {
  enum : std::uint16_t {
    kDefaulted = 1,     // absent: keeps the record's default; array form may end before it
    kRequired = 2,      // absent fails even for std::optional members
    kSkipIfNone = 4,    // left out on writing when std::optional is empty
    kSkipIfEmpty = 8,   // left out on writing when the container is empty
    kSkipIfFalse = 16,  // left out on writing when false
  };
  std::uint16_t bits = 0;
  std::string_view alias{};

  friend constexpr Opt operator|(Opt a, Opt b) {
    return Opt{static_cast<std::uint16_t>(a.bits | b.bits), a.alias.empty() ? b.alias : a.alias};
  }
};
inline constexpr Opt defaulted{Opt::kDefaulted};
inline constexpr Opt required{Opt::kRequired};
inline constexpr Opt skip_if_none{Opt::kSkipIfNone};
inline constexpr Opt skip_if_empty{Opt::kSkipIfEmpty};
inline constexpr Opt skip_if_false{Opt::kSkipIfFalse};
constexpr Opt alias(std::string_view name) { return Opt{0, name}; }

enum class Presence : std::uint8_t { required, optional, defaulted };

struct MemberDesc {
  std::string_view name;
  std::string_view alias;
  Presence presence = Presence::required;
  bool (*read)(Reader& r, void* record) = nullptr;
  void (*write)(Writer& w, const void* record) = nullptr;
  bool (*skip)(const void* record) = nullptr;  // null: always written
};

// The member list of a record, shared by the record's own form and by union variants that carry
// the same members under another name.
class Members {
 public:
  Members(std::initializer_list<MemberDesc> members, bool refuse_unknown = false);
  Members(std::vector<MemberDesc> members, bool refuse_unknown);

  std::span<const MemberDesc> list() const { return members_; }
  bool refuse_unknown() const { return refuse_unknown_; }
  // The names an unknown-member failure lists: each member's name, then its alias.
  std::span<const std::string_view> names() const { return names_; }
  // Index of the member with this name or alias, or -1.
  int find(std::string_view name) const;

 private:
  std::vector<MemberDesc> members_;
  std::vector<std::string_view> names_;
  bool refuse_unknown_;
};

// The texts a record's failures expect: "struct {}" and "struct {} with {} elements".
struct Names {
  std::string expecting;
  std::string length;

  static Names of_record(std::string_view name, std::size_t members);
  static Names of_variant(std::string_view union_name, std::string_view variant,
                          std::size_t members);
};

// Generic reading and writing of a record's members into the object at `record`.
bool read_members(Reader& r, const Members& members, const Names& names, void* record);
void write_members(Writer& w, const Members& members, const void* record);
// The members alone, into an object the caller has opened (for documents that put a member of
// their own first).
void write_member_list(Writer& w, const Members& members, const void* record);

template <auto Ptr, class Form = Default>
MemberDesc field(std::string_view name, Opt opt = {}) {
  using Traits = detail::member_pointer<decltype(Ptr)>;
  using R = typename Traits::record;
  using M = typename Traits::member;
  MemberDesc d;
  d.name = name;
  d.alias = opt.alias;
  if (opt.bits & Opt::kDefaulted) {
    d.presence = Presence::defaulted;
  } else if (detail::is_optional<M>::value && !(opt.bits & Opt::kRequired)) {
    d.presence = Presence::optional;
  } else {
    d.presence = Presence::required;
  }
  d.read = [](Reader& r, void* record) -> bool {
    return Form::read(r, static_cast<R*>(record)->*Ptr);
  };
  d.write = [](Writer& w, const void* record) {
    Form::write(w, static_cast<const R*>(record)->*Ptr);
  };
  if (opt.bits & Opt::kSkipIfNone) {
    if constexpr (detail::is_optional<M>::value) {
      d.skip = [](const void* record) { return !(static_cast<const R*>(record)->*Ptr).has_value(); };
    }
  } else if (opt.bits & Opt::kSkipIfEmpty) {
    if constexpr (detail::has_empty<M>) {
      d.skip = [](const void* record) { return (static_cast<const R*>(record)->*Ptr).empty(); };
    }
  } else if (opt.bits & Opt::kSkipIfFalse) {
    if constexpr (std::is_same_v<M, bool>) {
      d.skip = [](const void* record) { return !(static_cast<const R*>(record)->*Ptr); };
    }
  }
  return d;
}

// Leaves a member out on writing when `Pred(member)` holds.
template <auto Ptr, auto Pred, class Form = Default>
MemberDesc field_skipped_when(std::string_view name, Opt opt = {}) {
  using R = typename detail::member_pointer<decltype(Ptr)>::record;
  MemberDesc d = field<Ptr, Form>(name, opt);
  d.skip = [](const void* record) { return Pred(static_cast<const R*>(record)->*Ptr); };
  return d;
}

// A record's form: its members and its names.
template <class R>
class Record {
 public:
  // The system's records take their name from the name table, which also holds the member counts
  // their length texts may carry; a declaration whose count the table does not give fails when it
  // is built.
  Record(const names::RecordName& name, std::initializer_list<MemberDesc> members,
         bool refuse_unknown = false)
      : Record(name.name, members, refuse_unknown) {
    names::require_count(name, members.size());
  }
  // A record of a name outside the table: test fixtures and other local forms only.
  Record(std::string_view name, std::initializer_list<MemberDesc> members,
         bool refuse_unknown = false)
      : members_(members, refuse_unknown), names_(Names::of_record(name, members.size())) {}
  // A local form assembled from the member lists of other forms.
  Record(std::string_view name, std::vector<MemberDesc> members, bool refuse_unknown = false)
      : members_(std::move(members), refuse_unknown),
        names_(Names::of_record(name, members_.list().size())) {}

  bool read(Reader& r, R& out) const {
    R value{};
    if (!read_members(r, members_, names_, &value)) return false;
    out = std::move(value);
    return true;
  }
  void write(Writer& w, const R& v) const { write_members(w, members_, &v); }

  const Members& members() const { return members_; }
  const Names& names() const { return names_; }

 private:
  Members members_;
  Names names_;
};

}  // namespace api_core::json
