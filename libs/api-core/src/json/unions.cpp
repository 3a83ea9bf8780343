#include "api_core/json/unions.hpp"

#include <fmt/format.h>

#include "api_core/json/readers.hpp"
#include "api_core/text.hpp"

namespace api_core::json {
namespace {

Error unknown_index(std::uint64_t index, std::size_t count) {
  return failure::invalid_value(Unexpected::of_unsigned(index),
                                fmt::format("variant index 0 <= i < {}", count));
}

// Matches a variant name against the words; buffered content may give the index instead.
bool match_word(Reader& r, const Key& key, std::span<const std::string_view> words,
                std::size_t& index) {
  if (key.kind == Key::Kind::index) {
    if (key.index >= words.size()) return r.fail_here(unknown_index(key.index, words.size()));
    index = static_cast<std::size_t>(key.index);
    return true;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == key.text) {
      index = i;
      return true;
    }
  }
  const std::string word =
      key.kind == Key::Kind::bytes ? text::decode_lossy(key.text) : std::string(key.text);
  return r.fail_here(failure::unknown_variant(word, words));
}

Content key_content(const Key& key) {
  switch (key.kind) {
    case Key::Kind::string:
      return Content(std::string(key.text));
    case Key::Kind::bytes:
      return Content(Bytes(key.text.begin(), key.text.end()));
    case Key::Kind::index:
      return Content(key.index);
    case Key::Kind::other:
      return *key.content;
  }
  return Content();
}

}  // namespace

bool read_word(Reader& r, std::span<const std::string_view> words, std::size_t& index) {
  Key key;
  bool payload = false;
  if (!r.begin_enum(key, payload)) return false;
  if (!match_word(r, key, words, index)) return false;
  if (payload) {
    if (!r.begin_value()) return false;
    if (!read_unit(r)) return false;
  }
  return r.end_enum(payload);
}

UnionDesc::UnionDesc(std::string_view name, Tagging tagging, std::string_view tag,
                     std::string_view content, std::initializer_list<AltDesc> alts)
    : name_(name), tagging_(tagging), tag_(tag), content_(content), alts_(alts) {
  switch (tagging) {
    case Tagging::internal:
      expecting_ = fmt::format("internally tagged enum {}", name);
      break;
    case Tagging::adjacent:
      expecting_ = fmt::format("adjacently tagged enum {}", name);
      break;
    default:
      break;
  }
  std::size_t max_index = 0;
  for (auto& alt : alts_) {
    words_.push_back(alt.word);
    if (alt.kind == AltKind::record) {
      alt.names = Names::of_variant(name, alt.variant_name, alt.members->list().size());
    }
    max_index = std::max(max_index, alt.index);
  }
  by_index_.assign(max_index + 1, 0);
  for (std::size_t i = 0; i < alts_.size(); ++i) by_index_[alts_[i].index] = i;
}

bool UnionDesc::read(Reader& r, void* u) const {
  switch (tagging_) {
    case Tagging::internal:
      return read_internal(r, u);
    case Tagging::adjacent:
      return read_adjacent(r, u);
    case Tagging::external:
      return read_external(r, u);
    case Tagging::untagged:
      return read_untagged(r, u);
  }
  return false;
}

// A tag value names a variant by its word; buffered content may give its index.
bool UnionDesc::read_identifier(Reader& r, std::size_t& alt) const {
  const Token t = r.peek();
  if (t == Token::string || t == Token::bytes) {
    std::string_view word;
    if (!r.take_string_view(word)) return false;
    return match_word(r, Key{Key::Kind::string, word, 0}, words_, alt);
  }
  if (t == Token::number && r.source() == Source::content) {
    Number n;
    if (!r.take_number(n)) return false;
    if (n.kind == Number::Kind::u64) return match_word(r, Key{Key::Kind::index, {}, n.u}, words_, alt);
  }
  return r.fail_invalid_type("variant identifier");
}

// The members gathered beside an internal tag, read as the chosen variant.
bool UnionDesc::read_tagged_payload(Reader& r, const AltDesc& alt, void* u) const {
  void* payload = alt.emplace(u);
  switch (alt.kind) {
    case AltKind::unit:
      if (r.peek() == Token::seq) {
        if (!r.begin_seq()) return false;
        return r.end_seq();
      }
      return true;
    case AltKind::record:
      return read_members(r, *alt.members, alt.names, payload);
    case AltKind::newtype:
      return alt.read_newtype(r, payload);
  }
  return false;
}

bool UnionDesc::read_internal(Reader& r, void* u) const {
  std::size_t alt = 0;
  bool have_tag = false;
  Content rest;
  const Token t = r.peek();
  if (t == Token::map) {
    if (!r.begin_map()) return false;
    ContentMap members;
    for (;;) {
      bool more = false;
      Key key;
      if (!r.next_key(more, key)) return false;
      if (!more) break;
      if ((key.kind == Key::Kind::string || key.kind == Key::Kind::bytes) && key.text == tag_) {
        if (have_tag) return r.fail_in_container(failure::duplicate_field(tag_), true);
        if (!r.begin_value()) return false;
        if (!read_identifier(r, alt)) return r.settle(true);
        have_tag = true;
        continue;
      }
      Content name = key_content(key);
      if (!r.begin_value()) return false;
      Content value;
      if (!r.take_content(value)) return r.settle(true);
      members.emplace_back(std::move(name), std::move(value));
    }
    if (!have_tag) return r.fail_in_container(failure::missing_field(tag_), true);
    if (!r.end_map()) return false;
    rest = Content(std::move(members));
  } else if (t == Token::seq) {
    if (!r.begin_seq()) return false;
    bool more = false;
    if (!r.next_element(more)) return false;
    if (!more) return r.fail_in_container(failure::missing_field(tag_), false);
    if (!read_identifier(r, alt)) return r.settle(false);
    ContentSeq elements;
    for (;;) {
      if (!r.next_element(more)) return false;
      if (!more) break;
      elements.emplace_back();
      if (!r.take_content(elements.back())) return r.settle(false);
    }
    if (!r.end_seq()) return false;
    rest = Content(std::move(elements));
  } else {
    return r.fail_invalid_type(expecting_);
  }
  ContentReader inner(rest);
  if (!read_tagged_payload(inner, alts_[alt], u)) return r.fail_deferred(inner.take_error());
  return true;
}

// A payload that follows its word directly: externally and adjacently tagged variants.
bool UnionDesc::read_payload(Reader& r, const AltDesc& alt, void* u) const {
  void* payload = alt.emplace(u);
  switch (alt.kind) {
    case AltKind::unit:
      return read_unit(r);
    case AltKind::record:
      if (tagging_ == Tagging::external) {
        const Token t = r.peek();
        if ((r.source() == Source::value && t != Token::map) ||
            (r.source() == Source::content && t != Token::map && t != Token::seq)) {
          return r.fail_invalid_type("struct variant");
        }
      }
      return read_members(r, *alt.members, alt.names, payload);
    case AltKind::newtype:
      return alt.read_newtype(r, payload);
  }
  return false;
}

bool UnionDesc::read_external(Reader& r, void* u) const {
  Key key;
  bool has_payload = false;
  if (!r.begin_enum(key, has_payload)) return false;
  std::size_t index = 0;
  if (!match_word(r, key, words_, index)) return false;
  const AltDesc& alt = alts_[index];
  if (!has_payload) {
    switch (alt.kind) {
      case AltKind::unit:
        alt.emplace(u);
        return true;
      case AltKind::record:
        return r.fail_deferred(
            failure::invalid_type(Unexpected::of(Unexpected::Kind::unit_variant), "struct variant"));
      case AltKind::newtype:
        return r.fail_deferred(failure::invalid_type(
            Unexpected::of(Unexpected::Kind::unit_variant), "newtype variant"));
    }
  }
  if (!r.begin_value()) return false;
  if (!read_payload(r, alt, u)) return false;
  return r.end_enum(true);
}

bool UnionDesc::read_adjacent(Reader& r, void* u) const {
  const Token t = r.peek();
  if (t == Token::seq) {
    if (!r.begin_seq()) return false;
    bool more = false;
    if (!r.next_element(more)) return false;
    if (!more) return r.fail_in_container(failure::invalid_length(0, expecting_), false);
    std::size_t index = 0;
    if (!read_word(r, words_, index)) return r.settle(false);
    if (!r.next_element(more)) return false;
    if (!more) return r.fail_in_container(failure::invalid_length(1, expecting_), false);
    if (!read_payload(r, alts_[index], u)) return r.settle(false);
    return r.end_seq();
  }
  if (t != Token::map) return r.fail_invalid_type(expecting_);
  if (!r.begin_map()) return false;
  std::optional<std::size_t> index;
  std::optional<Content> early;  // content met before the tag
  bool have_content = false;
  for (;;) {
    bool more = false;
    Key key;
    if (!r.next_key(more, key)) return false;
    if (!more) break;
    if (key.kind == Key::Kind::index || key.kind == Key::Kind::other) {
      return r.fail_in_container(
          failure::invalid_type(
              key.kind == Key::Kind::index ? Unexpected::of_unsigned(key.index)
                                           : unexpected_of(*key.content),
              fmt::format("\"{}\", \"{}\", or other ignored fields", tag_, content_)),
          true);
    }
    const bool is_tag = key.text == tag_;
    const bool is_content = key.text == content_;
    if (is_tag) {
      if (index) return r.fail_in_container(failure::duplicate_field(tag_), true);
      if (!r.begin_value()) return false;
      std::size_t i = 0;
      if (!read_word(r, words_, i)) return r.settle(true);
      index = i;
      if (early) {
        ContentReader inner(*early);
        if (!read_payload(inner, alts_[i], u)) {
          return r.fail_in_container(inner.take_error(), true);
        }
      }
    } else if (is_content) {
      if (have_content) return r.fail_in_container(failure::duplicate_field(content_), true);
      have_content = true;
      if (!r.begin_value()) return false;
      if (index) {
        if (!read_payload(r, alts_[*index], u)) return r.settle(true);
      } else {
        early.emplace();
        if (!r.take_content(*early)) return r.settle(true);
      }
    } else {
      if (!r.begin_value() || !r.skip()) return r.settle(true);
    }
  }
  if (!index) return r.fail_in_container(failure::missing_field(tag_), true);
  if (!have_content) {
    const AltDesc& alt = alts_[*index];
    if (alt.kind != AltKind::unit) {
      return r.fail_in_container(failure::missing_field(content_), true);
    }
    alt.emplace(u);
  }
  return r.end_map();
}

bool UnionDesc::read_untagged(Reader& r, void* u) const {
  Content buffered;
  if (!r.take_content(buffered)) return false;
  for (const AltDesc& alt : alts_) {
    if (alt.kind == AltKind::record && buffered.map() == nullptr) continue;
    ContentReader inner(buffered);
    bool ok = false;
    void* payload = alt.emplace(u);
    switch (alt.kind) {
      case AltKind::unit:
        ok = buffered.is_unit();
        break;
      case AltKind::record:
        ok = read_members(inner, *alt.members, alt.names, payload);
        break;
      case AltKind::newtype:
        ok = alt.read_newtype(inner, payload);
        break;
    }
    if (ok) return true;
  }
  return r.fail_deferred(
      failure::custom(fmt::format("data did not match any variant of untagged enum {}", name_)));
}

void UnionDesc::write(Writer& w, const void* u, std::size_t variant_index) const {
  const AltDesc& alt = alts_[by_index_[variant_index]];
  const void* payload = alt.payload(u);
  auto write_payload = [&] {
    switch (alt.kind) {
      case AltKind::unit:
        w.null();
        break;
      case AltKind::record:
        write_members(w, *alt.members, payload);
        break;
      case AltKind::newtype:
        alt.write_newtype(w, payload);
        break;
    }
  };
  switch (tagging_) {
    case Tagging::internal:
      switch (alt.kind) {
        case AltKind::unit:
          w.begin_object();
          w.key(tag_);
          w.string(alt.word);
          w.end_object();
          return;
        case AltKind::record:
          w.tag_next_object(tag_, alt.word);
          write_members(w, *alt.members, payload);
          return;
        case AltKind::newtype:
          w.tag_next_object(tag_, alt.word);
          alt.write_newtype(w, payload);
          return;
      }
      return;
    case Tagging::adjacent:
      w.begin_object();
      w.key(tag_);
      w.string(alt.word);
      if (alt.kind != AltKind::unit) {
        w.key(content_);
        write_payload();
      }
      w.end_object();
      return;
    case Tagging::external:
      if (alt.kind == AltKind::unit) {
        w.string(alt.word);
        return;
      }
      w.begin_object();
      w.key(alt.word);
      write_payload();
      w.end_object();
      return;
    case Tagging::untagged:
      write_payload();
      return;
  }
}

}  // namespace api_core::json
