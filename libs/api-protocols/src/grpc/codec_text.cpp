// Protobuf bytes straight to the text of their proto3 JSON form.
//
// The text is the one the decoded value dumps to, byte for byte, failures included: a message is
// read once in wire order (so the first fault met is the one the value decoder reports), each
// value's text goes to a scratch buffer of the message's depth, and the object is then put
// together from those pieces in member-name order. A later value of a singular field, a oneof
// member set after another and a repeated map key are settled there as the value decoder settles
// them. The few types whose JSON form is computed from their members (Duration, Timestamp,
// FieldMask) and pools the pieces cannot mirror (two fields sharing a JSON name) go through the
// value decoder; they are small or odd, not what a large reply is made of.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_protocols/grpc/codec.hpp"
#include "codec_internal.hpp"

namespace api_protocols::grpc::codec {

namespace text_detail {

using proto::Scalar;

enum class Form : std::uint8_t { object, value, struct_, list, wrapper, tree };

Form form_of(std::string_view type) {
  if (!type.starts_with("google.protobuf.")) return Form::object;
  const std::string_view name = type.substr(16);
  if (name == "Value") return Form::value;
  if (name == "Struct") return Form::struct_;
  if (name == "ListValue") return Form::list;
  if (name == "Duration" || name == "Timestamp" || name == "FieldMask") return Form::tree;
  static constexpr std::string_view wrappers[] = {"DoubleValue", "FloatValue",  "Int64Value",
                                                  "UInt64Value", "Int32Value",  "UInt32Value",
                                                  "BoolValue",   "StringValue", "BytesValue"};
  for (auto w : wrappers)
    if (w == name) return Form::wrapper;
  return Form::object;
}

bool shares_json_names(const proto::MessageDef& def) {
  for (std::size_t i = 0; i < def.fields.size(); ++i)
    for (std::size_t j = i + 1; j < def.fields.size(); ++j)
      if (def.fields[i].json_name == def.fields[j].json_name) return true;
  return false;
}

// An object's members, a map entry's pair included, are assembled from pieces only when the
// message shows as a plain object and every member name is its own field's.
bool plain(const proto::MessageDef& def) {
  return form_of(def.full_name) == Form::object && !shares_json_names(def);
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  append_escaped(out, text);
  out += '"';
}

// The string a quoted text of `append_quoted` holds.
void append_unquoted(std::string& out, std::string_view quoted) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\') {
      out += inner[i];
      continue;
    }
    const char c = inner[++i];
    switch (c) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned v = 0;
        std::from_chars(inner.data() + i + 1, inner.data() + i + 5, v, 16);
        out += static_cast<char>(v);
        i += 4;
        break;
      }
      default: out += c;
    }
  }
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

template <class Integer>
void append_integer_string(std::string& out, Integer value) {
  out += '"';
  append_integer(out, value);
  out += '"';
}

void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "\"NaN\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
    append_integer(out, static_cast<std::int64_t>(value));
  } else {
    // The value tree's own number writer, so a double reads the same either way.
    char buffer[64];
    const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
  }
}

// A decoded value's compact text, as `dump` writes it: the values a decode makes are objects,
// arrays, valid UTF-8 strings, booleans, null and numbers, each written here as `dump` writes it,
// and anything else by `dump` itself. The text goes straight into the string's own storage, grown
// ahead of each piece, so a piece costs one check of the room rather than one per character.
class ValueWriter {
 public:
  explicit ValueWriter(std::string& out, std::size_t expected) : out_(out), at_(out.size()) {
    out_.resize(at_ + std::max<std::size_t>(expected, 64));
  }
  ValueWriter(const ValueWriter&) = delete;
  ValueWriter& operator=(const ValueWriter&) = delete;
  ~ValueWriter() { out_.resize(at_); }

  void value(const nlohmann::json& v) {
    using nlohmann::json;
    switch (v.type()) {
      case json::value_t::object: {
        put('{');
        bool first = true;
        for (const auto& [name, member] : v.get_ref<const json::object_t&>()) {
          if (!first) put(',');
          first = false;
          quoted(name);
          put(':');
          value(member);
        }
        put('}');
        return;
      }
      case json::value_t::array: {
        put('[');
        bool first = true;
        for (const json& element : v.get_ref<const json::array_t&>()) {
          if (!first) put(',');
          first = false;
          value(element);
        }
        put(']');
        return;
      }
      case json::value_t::string: quoted(v.get_ref<const std::string&>()); return;
      case json::value_t::boolean: put(v.get<bool>() ? std::string_view("true") : std::string_view("false")); return;
      case json::value_t::number_integer: integer(v.get<std::int64_t>()); return;
      case json::value_t::number_unsigned: integer(v.get<std::uint64_t>()); return;
      case json::value_t::number_float: {
        const double number = v.get<double>();
        if (!std::isfinite(number)) {
          put("null");
          return;
        }
        char* at = room(64);
        at_ += static_cast<std::size_t>(nlohmann::detail::to_chars(at, at + 64, number) - at);
        return;
      }
      case json::value_t::null: put("null"); return;
      default: put(v.dump());
    }
  }

 private:
  // Room for `n` more characters at `at_`; growing is the rare case, kept out of line.
  char* room(std::size_t n) {
    if (out_.size() - at_ < n) [[unlikely]]
      grow(n);
    return out_.data() + at_;
  }
  [[gnu::noinline]] void grow(std::size_t n) { out_.resize(std::max(out_.size() * 2, at_ + n)); }
  void put(char c) {
    *room(1) = c;
    ++at_;
  }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    at_ += text.size();
  }
  template <class Integer>
  void integer(Integer number) {
    char* at = room(24);
    at_ += static_cast<std::size_t>(std::to_chars(at, at + 24, number).ptr - at);
  }

  // A string as `append_quoted` writes it. Room for the longest escape of every character is
  // made at once for the short strings a reply is mostly made of; a long one goes run by run.
  void quoted(std::string_view text) {
    if (text.size() > 4096) {
      std::string piece;
      append_quoted(piece, text);
      put(piece);
      return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    char* at = room(text.size() * 6 + 2);
    char* const begin = at;
    *at++ = '"';
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x20 && c != '"' && c != '\\') {
        *at++ = ch;
        continue;
      }
      *at++ = '\\';
      switch (c) {
        case '"': *at++ = '"'; break;
        case '\\': *at++ = '\\'; break;
        case '\b': *at++ = 'b'; break;
        case '\f': *at++ = 'f'; break;
        case '\n': *at++ = 'n'; break;
        case '\r': *at++ = 'r'; break;
        case '\t': *at++ = 't'; break;
        default:
          *at++ = 'u';
          *at++ = '0';
          *at++ = '0';
          *at++ = hex[c >> 4];
          *at++ = hex[c & 15];
      }
    }
    *at++ = '"';
    at_ += static_cast<std::size_t>(at - begin);
  }

  std::string& out_;
  std::size_t at_;
};

using detail::FieldPlan;

struct Plan {
  Form form = Form::object;
  const detail::Layout* layout = nullptr;
  std::span<const FieldPlan> fields;   // the layout's, declaration order
  std::vector<std::string> members;    // per field: the quoted JSON name and its colon
  std::size_t members_size = 0;        // their lengths with a comma each
  std::vector<std::uint32_t> by_name;  // field indices in ascending order of JSON name
  int special = -1;  // the field a special form shows ("value", "fields", "values")
};

// One value a field contributed (a packed run's values, comma-separated, count as one), with
// its place in wire order; `key_*` hold a map entry's key text.
struct Piece {
  std::uint32_t field;
  std::uint32_t seq;
  std::size_t begin;
  std::size_t end;
  std::size_t key_begin;
  std::size_t key_end;
};

struct Scratch {
  std::string text;
  std::vector<Piece> pieces;
  std::vector<std::uint32_t> cuts;    // per oneof: 1 + seq of its last singular value, 0 for none
  std::vector<std::uint32_t> starts;  // per field: where its pieces begin in `order`
  std::vector<std::uint32_t> order;   // piece indices grouped by field, wire order within
  std::string key;
  std::vector<std::uint32_t> entries;
};

class Writer {
 public:
  // `top` is the depth the decode starts at, where the scratch of the outermost message is.
  Writer(const proto::Pool& pool, int top) : pool_(pool), layouts_(pool), top_(top) {}

  std::expected<void, std::string> message(std::string_view type, const proto::MessageDef* def,
                                           std::span<const std::uint8_t> bytes, int depth, std::string& out) {
    if (depth > MAX_DEPTH) return std::unexpected(fmt::format("{}: nested too deep", type));
    if (def == nullptr) return std::unexpected(fmt::format("the message {} is not defined", type));
    const Plan& p = plan(*def);
    if (p.form == Form::tree) return through_tree(type, bytes, depth, out);
    Scratch& s = scratch(depth);
    auto scanned = scan(p, type, bytes, depth, s);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    if (!*scanned) return through_tree(type, bytes, depth, out);
    group(p, s);
    write_form(p, type, s, out);
    return {};
  }

 private:
  std::expected<void, std::string> through_tree(std::string_view type, std::span<const std::uint8_t> bytes, int depth,
                                                std::string& out) {
    auto value = decode(pool_, type, bytes, depth);
    if (!value) return std::unexpected(std::move(value.error()));
    out += value->dump();
    return {};
  }

  Scratch& scratch(int depth) {
    const auto at = static_cast<std::size_t>(depth - top_);
    while (scratch_.size() <= at) scratch_.push_back(std::make_unique<Scratch>());
    return *scratch_[at];
  }

  // The last type's plan is kept at hand, as the layouts keep theirs.
  const Plan& plan(const proto::MessageDef& def) {
    if (&def != last_def_) {
      last_plan_ = &make_plan(def);
      last_def_ = &def;
    }
    return *last_plan_;
  }

  const Plan& make_plan(const proto::MessageDef& def) {
    auto& slot = plans_[&def];
    if (slot) return *slot;
    slot = std::make_unique<Plan>();
    Plan& p = *slot;
    p.form = shares_json_names(def) ? Form::tree : form_of(def.full_name);
    p.layout = &layouts_.of(def);
    p.fields = p.layout->fields;
    p.members.reserve(def.fields.size());
    for (const proto::Field& f : def.fields) {
      std::string& member = p.members.emplace_back();
      member.reserve(f.json_name.size() + 3);
      append_quoted(member, f.json_name);
      member += ':';
      p.members_size += member.size() + 1;
    }
    p.by_name.resize(def.fields.size());
    for (std::uint32_t i = 0; i < p.by_name.size(); ++i) p.by_name[i] = i;
    std::sort(p.by_name.begin(), p.by_name.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int order = def.fields[a].json_name.compare(def.fields[b].json_name);
      return order < 0 || (order == 0 && a < b);
    });
    const char* special = p.form == Form::wrapper ? "value" : p.form == Form::struct_ ? "fields" : p.form == Form::list ? "values" : nullptr;
    if (special != nullptr)
      for (std::size_t i = 0; i < def.fields.size(); ++i)
        if (def.fields[i].json_name == special) p.special = static_cast<int>(i);
    return p;
  }

  // Reads every field in wire order into pieces. False when the message has a map whose entries
  // the pieces cannot mirror, so the value decoder takes the whole message.
  std::expected<bool, std::string> scan(const Plan& p, std::string_view type, std::span<const std::uint8_t> bytes,
                                        int depth, Scratch& s) {
    s.text.clear();
    // A message's text is about twice its bytes; the scratch of a depth keeps its room for the
    // next message there.
    s.text.reserve(bytes.size() * 2);
    s.pieces.clear();
    s.cuts.assign(p.layout->oneofs, 0);
    Reader r(bytes);
    for (;;) {
      std::uint32_t wire = 0;
      auto next = detail::next_field(r, *p.layout, type, wire);
      if (!next) return std::unexpected(std::move(next.error()));
      if (*next == nullptr) break;
      const FieldPlan* fp = *next;
      const proto::Field& f = *fp->field;
      const auto index = static_cast<std::uint32_t>(fp - p.fields.data());
      const auto seq = static_cast<std::uint32_t>(s.pieces.size());
      const std::size_t begin = s.text.size();
      if (wire == 2 && f.repeated && fp->wire != 2) {
        auto length = r.varint();
        if (!length) return std::unexpected(std::move(length.error()));
        auto run = r.bytes(*length);
        if (!run) return std::unexpected(std::move(run.error()));
        Reader packed(*run);
        for (bool first = true; !packed.at_end(); first = false) {
          if (!first) s.text += ',';
          auto v = value(*fp, packed, depth, s.text);
          if (!v) return std::unexpected(std::move(v.error()));
        }
        s.pieces.push_back({index, seq, begin, s.text.size(), 0, 0});
        continue;
      }
      if (wire != fp->wire)
        return std::unexpected(fmt::format("{}.{}: wire type {} where {} was expected", type, f.name, wire, fp->wire));
      if (fp->map) {
        if (!plain(*fp->message)) return false;
        auto length = r.varint();
        if (!length) return std::unexpected(std::move(length.error()));
        auto run = r.bytes(*length);
        if (!run) return std::unexpected(std::move(run.error()));
        Piece piece{index, seq, 0, 0, 0, 0};
        auto e = entry(*fp->message, *run, depth + 1, s.text, piece);
        if (!e) return std::unexpected(std::move(e.error()));
        if (!*e) return false;
        s.pieces.push_back(piece);
        continue;
      }
      auto v = value(*fp, r, depth, s.text);
      if (!v) return std::unexpected(std::move(v.error()));
      s.pieces.push_back({index, seq, begin, s.text.size(), 0, 0});
      if (!f.repeated && fp->oneof >= 0) s.cuts[static_cast<std::size_t>(fp->oneof)] = seq + 1;
    }
    return true;
  }

  // A map entry decoded at `depth`: its key's text and its value's text, each after the other in
  // `out`, the key as the plain string the map's member name is.
  std::expected<bool, std::string> entry(const proto::MessageDef& def, std::span<const std::uint8_t> bytes, int depth,
                                         std::string& out, Piece& piece) {
    if (depth > MAX_DEPTH) return std::unexpected(fmt::format("{}: nested too deep", def.full_name));
    const Plan& p = plan(def);
    Scratch& s = scratch(depth);
    auto scanned = scan(p, def.full_name, bytes, depth, s);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    if (!*scanned) return false;
    group(p, s);
    piece.key_begin = out.size();
    if (!def.fields.empty() && present(p, s, 0)) {
      s.key.clear();
      write_member(p, s, 0, s.key);
      if (s.key.front() == '"') append_unquoted(out, s.key);
      else out += s.key;
    } else if (!def.fields.empty() && def.fields[0].kind == proto::Kind(Scalar::bool_)) {
      out += "false";
    } else if (def.fields.empty() || def.fields[0].kind != proto::Kind(Scalar::string)) {
      out += '0';
    }
    piece.key_end = out.size();
    piece.begin = out.size();
    if (def.fields.size() > 1 && present(p, s, 1)) write_member(p, s, 1, out);
    else if (def.fields.size() > 1) write_default(p.fields[1], out);
    else out += '0';
    piece.end = out.size();
    return true;
  }

  // The value a map entry shows for an absent value field.
  static void write_default(const FieldPlan& fp, std::string& out) {
    const proto::Field& f = *fp.field;
    if (std::holds_alternative<proto::EnumType>(f.kind)) {
      if (fp.enum_ == nullptr || fp.enum_->values.empty()) out += '0';
      else append_quoted(out, fp.enum_->values.front().name);
      return;
    }
    if (std::holds_alternative<proto::MessageType>(f.kind)) {
      out += "{}";
      return;
    }
    switch (std::get<Scalar>(f.kind)) {
      case Scalar::int64:
      case Scalar::uint64:
      case Scalar::sint64:
      case Scalar::fixed64:
      case Scalar::sfixed64: out += "\"0\""; break;
      case Scalar::string:
      case Scalar::bytes: out += "\"\""; break;
      case Scalar::bool_: out += "false"; break;
      default: out += '0';
    }
  }

  std::expected<void, std::string> value(const FieldPlan& fp, Reader& r, int depth, std::string& out) {
    const proto::Kind& kind = fp.field->kind;
    if (const auto* m = std::get_if<proto::MessageType>(&kind)) {
      auto length = r.varint();
      if (!length) return std::unexpected(std::move(length.error()));
      auto run = r.bytes(*length);
      if (!run) return std::unexpected(std::move(run.error()));
      return message(m->full_name, fp.message, *run, depth + 1, out);
    }
    if (std::holds_alternative<proto::EnumType>(kind)) {
      auto v = r.varint();
      if (!v) return std::unexpected(std::move(v.error()));
      const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
      if (fp.enum_ != nullptr)
        for (const auto& named : fp.enum_->values)
          if (named.number == number) {
            append_quoted(out, named.name);
            return {};
          }
      append_integer(out, number);
      return {};
    }
    const Scalar s = std::get<Scalar>(kind);
    switch (s) {
      case Scalar::double_: {
        auto v = r.fixed64();
        if (!v) return std::unexpected(std::move(v.error()));
        append_float(out, std::bit_cast<double>(*v));
        return {};
      }
      case Scalar::float_: {
        auto v = r.fixed32();
        if (!v) return std::unexpected(std::move(v.error()));
        append_float(out, static_cast<double>(std::bit_cast<float>(*v)));
        return {};
      }
      case Scalar::fixed32:
      case Scalar::sfixed32: {
        auto v = r.fixed32();
        if (!v) return std::unexpected(std::move(v.error()));
        if (s == Scalar::fixed32) append_integer(out, *v);
        else append_integer(out, static_cast<std::int32_t>(*v));
        return {};
      }
      case Scalar::fixed64:
      case Scalar::sfixed64: {
        auto v = r.fixed64();
        if (!v) return std::unexpected(std::move(v.error()));
        if (s == Scalar::fixed64) append_integer_string(out, *v);
        else append_integer_string(out, static_cast<std::int64_t>(*v));
        return {};
      }
      case Scalar::string:
      case Scalar::bytes: {
        auto length = r.varint();
        if (!length) return std::unexpected(std::move(length.error()));
        auto run = r.bytes(*length);
        if (!run) return std::unexpected(std::move(run.error()));
        const std::string_view text = api_core::text::as_chars(*run);
        if (s == Scalar::bytes) {
          out += '"';
          out += api_core::base64::encode(text);
          out += '"';
          return {};
        }
        if (!api_core::text::is_valid_utf8(text))
          return std::unexpected(std::string("a string field holds bytes that are not UTF-8"));
        append_quoted(out, text);
        return {};
      }
      default: break;
    }
    auto v = r.varint();
    if (!v) return std::unexpected(std::move(v.error()));
    const std::uint64_t n = *v;
    const auto low = static_cast<std::uint32_t>(n);
    switch (s) {
      case Scalar::int32: append_integer(out, static_cast<std::int32_t>(low)); break;
      case Scalar::uint32: append_integer(out, low); break;
      case Scalar::sint32: append_integer(out, static_cast<std::int32_t>((low >> 1) ^ (0u - (low & 1)))); break;
      case Scalar::int64: append_integer_string(out, static_cast<std::int64_t>(n)); break;
      case Scalar::uint64: append_integer_string(out, n); break;
      case Scalar::sint64: append_integer_string(out, static_cast<std::int64_t>((n >> 1) ^ (0 - (n & 1)))); break;
      case Scalar::bool_: out += n != 0 ? "true" : "false"; break;
      default: out += "null";  // every kind is handled above
    }
    return {};
  }

  // Groups the pieces by field, keeping wire order within a field.
  static void group(const Plan& p, Scratch& s) {
    const std::size_t n = p.fields.size();
    s.starts.assign(n + 1, 0);
    for (const Piece& piece : s.pieces) ++s.starts[piece.field + 1];
    for (std::size_t i = 0; i < n; ++i) s.starts[i + 1] += s.starts[i];
    s.order.resize(s.pieces.size());
    std::vector<std::uint32_t>& next = s.entries;
    next.assign(s.starts.begin(), s.starts.end() - 1);
    for (std::uint32_t i = 0; i < s.pieces.size(); ++i) s.order[next[s.pieces[i].field]++] = i;
  }

  // Whether a piece survives: a oneof member set later removed every member set before it.
  static bool kept(const Plan& p, const Scratch& s, const Piece& piece) {
    const int oneof = p.fields[piece.field].oneof;
    if (oneof < 0) return true;
    const std::uint32_t cut = s.cuts[static_cast<std::size_t>(oneof)];
    return cut == 0 || piece.seq + 1 >= cut;
  }

  static bool present(const Plan& p, const Scratch& s, std::uint32_t field) {
    for (std::uint32_t i = s.starts[field]; i < s.starts[field + 1]; ++i)
      if (kept(p, s, s.pieces[s.order[i]])) return true;
    return false;
  }

  // The JSON value of one present member.
  void write_member(const Plan& p, Scratch& s, std::uint32_t field, std::string& out) {
    const FieldPlan& fp = p.fields[field];
    const std::uint32_t from = s.starts[field];
    const std::uint32_t to = s.starts[field + 1];
    const auto text = [&](std::size_t b, std::size_t e) { return std::string_view(s.text).substr(b, e - b); };
    if (fp.map) {
      std::vector<std::uint32_t> entries;
      for (std::uint32_t i = from; i < to; ++i)
        if (kept(p, s, s.pieces[s.order[i]])) entries.push_back(s.order[i]);
      const auto key = [&](std::uint32_t i) { return text(s.pieces[i].key_begin, s.pieces[i].key_end); };
      // By key, and in wire order among entries of one key.
      std::sort(entries.begin(), entries.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int order = key(a).compare(key(b));
        return order < 0 || (order == 0 && a < b);
      });
      out += '{';
      bool first = true;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // A later entry with the same key replaces the earlier one.
        if (i + 1 < entries.size() && key(entries[i + 1]) == key(entries[i])) continue;
        if (!first) out += ',';
        first = false;
        append_quoted(out, key(entries[i]));
        out += ':';
        out += text(s.pieces[entries[i]].begin, s.pieces[entries[i]].end);
      }
      out += '}';
      return;
    }
    if (fp.field->repeated) {
      out += '[';
      bool first = true;
      for (std::uint32_t i = from; i < to; ++i) {
        const Piece& piece = s.pieces[s.order[i]];
        if (piece.begin == piece.end || !kept(p, s, piece)) continue;
        if (!first) out += ',';
        first = false;
        out += text(piece.begin, piece.end);
      }
      out += ']';
      return;
    }
    const Piece& last = s.pieces[s.order[to - 1]];
    out += text(last.begin, last.end);
  }

  void write_form(const Plan& p, std::string_view type, Scratch& s, std::string& out) {
    switch (p.form) {
      case Form::value: {
        for (std::uint32_t field : p.by_name) {
          if (!present(p, s, field)) continue;
          if (p.fields[field].field->json_name == "nullValue") out += "null";
          else write_member(p, s, field, out);
          return;
        }
        out += "null";
        return;
      }
      case Form::struct_:
      case Form::list:
      case Form::wrapper: {
        const auto field = static_cast<std::uint32_t>(p.special);
        if (p.special >= 0 && present(p, s, field)) write_member(p, s, field, out);
        else if (p.form == Form::struct_) out += "{}";
        else if (p.form == Form::list) out += "[]";
        else out += wrapper_default(type).dump();
        return;
      }
      default: break;
    }
    // The members' texts with their names, commas and a map key's quotes: the whole reply's text
    // is put together here once, so it gets its room at once.
    out.reserve(out.size() + s.text.size() + p.members_size + 4 * s.pieces.size() + 2);
    out += '{';
    bool first = true;
    for (std::uint32_t field : p.by_name) {
      if (!present(p, s, field)) continue;
      if (!first) out += ',';
      first = false;
      out += p.members[field];
      write_member(p, s, field, out);
    }
    out += '}';
  }

  const proto::Pool& pool_;
  detail::Layouts layouts_;
  std::unordered_map<const proto::MessageDef*, std::unique_ptr<Plan>> plans_;
  const proto::MessageDef* last_def_ = nullptr;
  const Plan* last_plan_ = nullptr;
  int top_;
  std::vector<std::unique_ptr<Scratch>> scratch_;  // by depth below `top_`
};

}  // namespace text_detail

std::expected<std::string, std::string> decode_text(const proto::Pool& pool, std::string_view type,
                                                    std::span<const std::uint8_t> bytes, int depth) {
  text_detail::Writer writer(pool, depth);
  std::string out;
  auto written = writer.message(type, pool.message(type), bytes, depth, out);
  if (!written) return std::unexpected(std::move(written.error()));
  return out;
}

std::expected<nlohmann::json, std::string> decode_with_text(const proto::Pool& pool, std::string_view type,
                                                            std::span<const std::uint8_t> bytes, std::string& text,
                                                            int depth) {
  auto value = decode(pool, type, bytes, depth);
  if (!value) return value;
  std::string out;
  {
    // A reply's text is about twice its bytes or a little more.
    text_detail::ValueWriter writer(out, bytes.size() * 9 / 4);
    writer.value(*value);
  }
  // The text is kept as long as the reply is, so room far beyond it is given back.
  if (out.capacity() > out.size() + out.size() / 2) out.shrink_to_fit();
  text = std::move(out);
  return value;
}

}  // namespace api_protocols::grpc::codec
