#pragma once
// Word sets and unions.
//
// A word set is an enum class whose values are written as words ("get", "post"). A union is a
// std::variant (or a class derived from one) of small structs, one per variant, in one of four
// JSON forms:
//   internal  {"type": "basic", "username": ...}, or ["basic", ...]: the tag beside the members
//   adjacent  {"type": "text", "value": ...}, or ["text", ...]: tag and content side by side
//   external  "empty" for a variant without data, {"bytes": [...]} for one with data
//   untagged  whatever the chosen variant's own form is; variants tried in declaration order
// Each variant is a unit (no data), a record variant (members listed with the union, named
// "struct variant Union::Variant" in failures), or a newtype (a value with a form of its own).

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "api_core/json/record.hpp"

namespace api_core::json {

// Reads a word of `words`: a string, or an object whose one member is named by the word and holds
// null (buffered content also takes `{}` there, and a word's index in place of the word).
bool read_word(Reader& r, std::span<const std::string_view> words, std::size_t& index);

template <class E>
class Words {
 public:
  // The words in the order of the enum's values, starting from 0.
  Words(std::initializer_list<std::string_view> words) : words_(words) {}

  bool read(Reader& r, E& out) const {
    std::size_t index = 0;
    if (!read_word(r, words_, index)) return false;
    out = static_cast<E>(index);
    return true;
  }
  void write(Writer& w, E v) const { w.string(word(v)); }
  std::string_view word(E v) const { return words_[static_cast<std::size_t>(v)]; }
  std::span<const std::string_view> words() const { return words_; }

 private:
  std::vector<std::string_view> words_;
};

enum class Tagging : std::uint8_t { internal, adjacent, external, untagged };
enum class AltKind : std::uint8_t { unit, record, newtype };

struct AltDesc {
  std::string_view word;
  AltKind kind = AltKind::unit;
  std::string_view variant_name;    // record variants: the name in failure texts
  const Members* members = nullptr;  // record variants
  Names names;                       // filled by the union
  std::size_t index = 0;             // the alternative's index in the variant type
  void* (*emplace)(void* u) = nullptr;
  const void* (*payload)(const void* u) = nullptr;
  bool (*read_newtype)(Reader& r, void* payload) = nullptr;
  void (*write_newtype)(Writer& w, const void* payload) = nullptr;
};

class UnionDesc {
 public:
  UnionDesc(std::string_view name, Tagging tagging, std::string_view tag,
            std::string_view content, std::initializer_list<AltDesc> alts);

  bool read(Reader& r, void* u) const;
  void write(Writer& w, const void* u, std::size_t variant_index) const;

  std::string_view name() const { return name_; }
  std::span<const std::string_view> words() const { return words_; }

 private:
  bool read_internal(Reader& r, void* u) const;
  bool read_adjacent(Reader& r, void* u) const;
  bool read_external(Reader& r, void* u) const;
  bool read_untagged(Reader& r, void* u) const;
  bool read_identifier(Reader& r, std::size_t& alt) const;
  bool read_tagged_payload(Reader& r, const AltDesc& alt, void* u) const;
  bool read_payload(Reader& r, const AltDesc& alt, void* u) const;

  std::string_view name_;
  Tagging tagging_;
  std::string_view tag_;
  std::string_view content_;
  std::string expecting_;
  std::vector<AltDesc> alts_;
  std::vector<std::string_view> words_;
  std::vector<std::size_t> by_index_;  // variant index -> position in alts_
};

namespace detail {
// The std::variant that a union type is or derives from.
template <class... Ts>
std::variant<Ts...>* as_variant(std::variant<Ts...>*);

// The index of alternative A among the variant's types.
template <class A, class... Ts>
constexpr std::size_t alternative_index(std::variant<Ts...>*) {
  constexpr bool matches[] = {std::is_same_v<A, Ts>...};
  for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
    if (matches[i]) return i;
  }
  return sizeof...(Ts);
}

template <class U, class A>
AltDesc alt_base(std::string_view word, AltKind kind) {
  AltDesc d;
  d.word = word;
  d.kind = kind;
  constexpr std::size_t index =
      alternative_index<A>(static_cast<decltype(as_variant(static_cast<U*>(nullptr)))>(nullptr));
  static_assert(index < std::variant_size_v<std::remove_pointer_t<decltype(as_variant(
                            static_cast<U*>(nullptr)))>>,
                "the alternative is not one of the union's types");
  d.index = index;
  d.emplace = [](void* u) -> void* { return &static_cast<U*>(u)->template emplace<A>(); };
  d.payload = [](const void* u) -> const void* { return &std::get<A>(*static_cast<const U*>(u)); };
  return d;
}
}  // namespace detail

// A variant without data.
template <class U, class A>
AltDesc unit(std::string_view word) {
  return detail::alt_base<U, A>(word, AltKind::unit);
}

// A variant whose members are listed with the union.
template <class U, class A>
AltDesc variant(std::string_view word, std::string_view variant_name, const Members& members) {
  AltDesc d = detail::alt_base<U, A>(word, AltKind::record);
  d.variant_name = variant_name;
  d.members = &members;
  return d;
}

// A variant holding one value with a form of its own.
template <class U, class A, class Form = Default>
AltDesc newtype(std::string_view word) {
  AltDesc d = detail::alt_base<U, A>(word, AltKind::newtype);
  d.read_newtype = [](Reader& r, void* p) -> bool { return Form::read(r, *static_cast<A*>(p)); };
  d.write_newtype = [](Writer& w, const void* p) { Form::write(w, *static_cast<const A*>(p)); };
  return d;
}

template <class U>
class Union {
 public:
  Union(std::string_view name, Tagging tagging, std::string_view tag, std::string_view content,
        std::initializer_list<AltDesc> alts)
      : desc_(name, tagging, tag, content, alts) {}

  static Union internal(std::string_view name, std::string_view tag,
                        std::initializer_list<AltDesc> alts) {
    return Union(name, Tagging::internal, tag, {}, alts);
  }
  static Union adjacent(std::string_view name, std::string_view tag, std::string_view content,
                        std::initializer_list<AltDesc> alts) {
    return Union(name, Tagging::adjacent, tag, content, alts);
  }
  static Union external(std::string_view name, std::initializer_list<AltDesc> alts) {
    return Union(name, Tagging::external, {}, {}, alts);
  }
  static Union untagged(std::string_view name, std::initializer_list<AltDesc> alts) {
    return Union(name, Tagging::untagged, {}, {}, alts);
  }

  bool read(Reader& r, U& out) const {
    U value{};
    if (!desc_.read(r, &value)) return false;
    out = std::move(value);
    return true;
  }
  void write(Writer& w, const U& v) const { desc_.write(w, &v, v.index()); }
  const UnionDesc& desc() const { return desc_; }

 private:
  UnionDesc desc_;
};

}  // namespace api_core::json
