/*
 * Reads and writes records through a table of member descriptions. read_members looks at the next
 * token and takes either the object form, matched by name, alias or index, or the array form,
 * matched by position. The descriptions' read, write and skip functions get the record as an
 * untyped pointer, so table and record must belong together. Failures travel up as false, with the
 * details left in the Reader. Writing uses the object form only.
 */
#include "api_core/json/record.hpp"

#include <fmt/format.h>

#include "api_core/text.hpp"

namespace api_core::json {

Members::Members(std::initializer_list<MemberDesc> members, bool refuse_unknown)
    : Members(std::vector<MemberDesc>(members), refuse_unknown) {}

Members::Members(std::vector<MemberDesc> members, bool refuse_unknown)
    : members_(std::move(members)), refuse_unknown_(refuse_unknown) {
  // Walks members_ because the parameter has been moved from by now. An alias follows its own name
  // in names_, the list an unknown-field failure reports.
  for (const auto& m : members_) {
    names_.push_back(m.name);
    if (!m.alias.empty()) names_.push_back(m.alias);
  }
}

// Returns the position in the table, or -1. The first match wins, and an empty alias is passed
// over so that an empty key cannot match through it.
int Members::find(std::string_view name) const {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].name == name || (!members_[i].alias.empty() && members_[i].alias == name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

namespace {
std::string with_elements(std::string prefix, std::size_t n) {
  return n == 1 ? prefix + " with 1 element" : fmt::format("{} with {} elements", prefix, n);
}
}  // namespace

// For "Point" with 2 members this gives "struct Point" and "struct Point with 2 elements"; the
// second is used when an array is too short.
Names Names::of_record(std::string_view name, std::size_t members) {
  std::string expecting = fmt::format("struct {}", name);
  return Names{expecting, with_elements(expecting, members)};
}

Names Names::of_variant(std::string_view union_name, std::string_view variant,
                        std::size_t members) {
  std::string expecting = fmt::format("struct variant {}::{}", union_name, variant);
  return Names{expecting, with_elements(expecting, members)};
}

namespace {

// Which members were given; records are small, but nothing here limits their size.
class Seen {
 public:
  explicit Seen(std::size_t n) {
    // Up to 64 members fit in bits_, where every shift stays below 64. From 65 on the vector is
    // used, and its being non-empty is what test and set go by.
    if (n > 64) more_.resize(n);
  }
  bool test(std::size_t i) const { return more_.empty() ? (bits_ >> i) & 1 : more_[i]; }
  void set(std::size_t i) {
    if (more_.empty()) {
      bits_ |= std::uint64_t{1} << i;
    } else {
      more_[i] = true;
    }
  }

 private:
  std::uint64_t bits_ = 0;
  std::vector<bool> more_;
};

bool read_object_form(Reader& r, const Members& members, void* record) {
  if (!r.begin_map()) return false;
  const auto list = members.list();
  Seen seen(list.size());
  for (;;) {
    bool more = false;
    Key key;
    if (!r.next_key(more, key)) return false;
    if (!more) break;
    int index = -1;
    if (key.kind == Key::Kind::other) {
      return r.fail_in_container(
          failure::invalid_type(unexpected_of(*key.content), "field identifier"), true);
    }
    if (key.kind == Key::Kind::index) {
      if (key.index < list.size()) {
        index = static_cast<int>(key.index);
      } else if (members.refuse_unknown()) {
        return r.fail_in_container(
            failure::invalid_value(Unexpected::of_unsigned(key.index),
                                   fmt::format("field index 0 <= i < {}", list.size())),
            true);
      }
    } else {
      index = members.find(key.text);
    }
    if (index < 0) {
      if (members.refuse_unknown()) {
        const std::string name = key.kind == Key::Kind::bytes ? text::decode_lossy(key.text)
                                                              : std::string(key.text);
        return r.fail_in_container(failure::unknown_field(name, members.names()), true);
      }
      if (!r.begin_value() || !r.skip()) return r.settle(true);
      continue;
    }
    const auto i = static_cast<std::size_t>(index);
    // Checked by table position, so giving a member once by name and once by alias is also a
    // duplicate.
    if (seen.test(i)) return r.fail_in_container(failure::duplicate_field(list[i].name), true);
    seen.set(i);
    if (!r.begin_value()) return false;
    if (!list[i].read(r, record)) return r.settle(true);
  }
  // Runs in table order, so the first required member not given is the one reported.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!seen.test(i) && list[i].presence == Presence::required) {
      return r.fail_in_container(failure::missing_field(list[i].name), true);
    }
  }
  return r.end_map();
}

bool read_array_form(Reader& r, const Members& members, const Names& names, void* record) {
  if (!r.begin_seq()) return false;
  const auto list = members.list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    bool more = false;
    if (!r.next_element(more)) return false;
    if (!more) {
      // The next pass calls next_element again after it has said no, so a Reader must keep saying
      // no at the end of the array.
      if (list[i].presence == Presence::defaulted) continue;
      return r.fail_in_container(failure::invalid_length(i, names.length), false);
    }
    if (!list[i].read(r, record)) return r.settle(false);
  }
  return r.end_seq();
}

}  // namespace

bool read_members(Reader& r, const Members& members, const Names& names, void* record) {
  switch (r.peek()) {
    case Token::map:
      return read_object_form(r, members, record);
    case Token::seq:
      return read_array_form(r, members, names, record);
    default:
      return r.fail_invalid_type(names.expecting);
  }
}

// Writes no braces, so the members can also go into an object the caller has already opened.
void write_member_list(Writer& w, const Members& members, const void* record) {
  for (const auto& m : members.list()) {
    if (m.skip != nullptr && m.skip(record)) continue;
    w.key(m.name);
    m.write(w, record);
  }
}

void write_members(Writer& w, const Members& members, const void* record) {
  w.begin_object();
  write_member_list(w, members, record);
  w.end_object();
}

}  // namespace api_core::json
