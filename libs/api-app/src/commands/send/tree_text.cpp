#include "tree_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_core/text.hpp"

namespace api_app::commands::send {

namespace {

template <class Int>
void append_integer(std::string& out, Int v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

TreeText::TreeText(std::string& out) : Writer(api_core::json::Style::value), out_(out) {
  frames_.reserve(16);
  members_.reserve(32);
}

// An element's comma, or the start of a member's value; a value given in an object without a
// name is the tree's member under the empty name.
void TreeText::before_value() {
  if (frames_.empty()) return;
  Frame& f = frames_.back();
  if (f.array) {
    if (!f.empty) out_.push_back(',');
    f.empty = false;
    return;
  }
  f.empty = false;
  Member& m = members_.emplace_back();
  if (has_pending_) m.name = std::move(pending_);
  pending_.clear();
  has_pending_ = false;
  m.from = out_.size();
}

void TreeText::null() {
  before_value();
  out_ += "null";
}

void TreeText::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TreeText::u64(std::uint64_t v) {
  before_value();
  append_integer(out_, v);
}

void TreeText::i64(std::int64_t v) {
  before_value();
  append_integer(out_, v);
}

void TreeText::f64(double v) {
  before_value();
  api_core::json::append_tree_double(out_, v);
}

std::string* TreeText::tree_value() {
  if (tag_pending()) return nullptr;
  before_value();
  return &out_;
}

void TreeText::string(std::string_view s) {
  before_value();
  api_core::json::append_escaped_string(out_, s);
}

void TreeText::begin_object() {
  before_value();
  frames_.push_back(Frame{false, true, out_.size(), members_.size()});
  out_.push_back('{');
  write_pending_tag();
}

void TreeText::key(std::string_view name) {
  if (api_core::text::is_valid_utf8(name)) {
    pending_.assign(name);
  } else {
    pending_ = api_core::text::decode_lossy(name);
  }
  has_pending_ = true;
}

// The object's members, whose values were written one after another behind its brace, are laid
// out again by name; of a name given twice only the later value stays, as in a tree.
void TreeText::end_object() {
  const Frame f = frames_.back();
  frames_.pop_back();
  const std::size_t first = f.members;
  const std::size_t count = members_.size() - first;
  order_.resize(count);
  for (std::size_t i = 0; i < count; ++i) order_[i] = first + i;
  // By name, and by the order written within a name (a stable sort's temporary buffer is what
  // clang's build refuses).
  std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    const int by_name = members_[a].name.compare(members_[b].name);
    return by_name != 0 ? by_name < 0 : a < b;
  });
  sorted_.clear();
  sorted_.push_back('{');
  bool written = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = order_[i];
    if (i + 1 < count && members_[order_[i + 1]].name == members_[at].name) continue;
    const std::size_t to = at + 1 < members_.size() ? members_[at + 1].from : out_.size();
    if (written) sorted_.push_back(',');
    written = true;
    api_core::json::append_escaped_valid(sorted_, members_[at].name);
    sorted_.push_back(':');
    sorted_.append(out_, members_[at].from, to - members_[at].from);
  }
  sorted_.push_back('}');
  members_.resize(first);
  out_.resize(f.start);
  out_ += sorted_;
}

void TreeText::begin_array() {
  before_value();
  frames_.push_back(Frame{true, true, out_.size(), members_.size()});
  out_.push_back('[');
}

void TreeText::end_array() {
  frames_.pop_back();
  out_.push_back(']');
}

void TreeText::value(const nlohmann::json& v) {
  before_value();
  out_ += v.dump();
}

}  // namespace api_app::commands::send
