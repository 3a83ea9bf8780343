/*
 * Checks a parsed document against a schema and returns the problems in source order. A Validator
 * indexes the fragments by name, checks each fragment body once against its own type condition,
 * then checks each operation from its root type down. Spreads are not entered during those type
 * checks; they are followed only when looking for fragment cycles and for the variables an
 * operation uses. Checks append to one shared problem list and carry on, so one run can report
 * several mistakes.
 */
#include "api_protocols/graphql/validate.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include <fmt/format.h>

namespace api_protocols::graphql::validate {
namespace checking {
namespace {

using document::Directive;
using document::Document;
using document::Fragment;
using document::Problem;
using document::Selection;
using document::Value;

// Types whose fields can be selected. The answer is used three ways: fragments may only condition
// on these, fields of these types need a selection set, and variables may not have them.
bool is_composite(TypeKind kind) {
  return kind == TypeKind::object || kind == TypeKind::interface || kind == TypeKind::union_type;
}

// Decodes UTF-8 into code points, so that the distance below counts characters and not bytes. The
// lead byte gives the length: for C3 89, n is 2 and c becomes (3 << 6) | 9 = C9. Only A to Z are
// lowered.
std::u32string lower_scalars(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // The second bound stops at the end of the text when the last sequence is cut short.
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    out.push_back(c);
    i += n;
  }
  return out;
}

// Optimal string alignment: insertions, deletions, substitutions and adjacent transpositions.
std::size_t alignment_distance(const std::u32string& a, const std::u32string& b) {
  // d[i][j] is the cost of turning the first i characters of `a` into the first j of `b`. The
  // first row and column are pure insertions and deletions, and the answer ends up in the last
  // cell.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two swapped neighbours cost 1 instead of 2: for "nmae" and "name" at i = j = 3, the "ma"
      // and "am" pairs match crosswise and d[1][1] + 1 gives 1. Both indexes must exceed 1, or i -
      // 2 would wrap around.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Finds the closest field name, ignoring ASCII case, or nothing if none is near enough. The
// allowance is a third of the queried length but at least 1: "nmae" allows one edit, so "name" is
// offered, while a nine-letter name allows three.
std::optional<std::string> suggestion(const Type& type, std::string_view queried) {
  const std::size_t threshold = std::max<std::size_t>(1, queried.size() / 3);
  const auto wanted = lower_scalars(queried);
  std::optional<std::string> best;
  std::size_t best_distance = threshold + 1;
  for (const auto& [name, field] : type.fields) {
    const std::size_t distance = alignment_distance(wanted, lower_scalars(name));
    // Strictly less, so among equally close names the first one visited is kept.
    if (distance <= threshold && distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

// One use of a variable. The position is that of the field, spread, inline fragment or operation
// around it, since values are passed along without a position of their own.
struct Usage {
  std::string name;
  std::uint64_t line, column;
};

// Collects variables at any depth, so {a: [$x, {b: $y}]} adds x and then y. Other values add
// nothing.
void variables_in(const Value& value, std::uint64_t line, std::uint64_t column, std::vector<Usage>& out) {
  if (const auto* v = std::get_if<Value::Variable>(&value.kind)) {
    out.push_back({v->name, line, column});
  } else if (const auto* list = std::get_if<Value::List>(&value.kind)) {
    for (const auto& item : list->values) variables_in(item, line, column, out);
  } else if (const auto* object = std::get_if<Value::Object>(&value.kind)) {
    for (const auto& field : object->fields) variables_in(field.value, line, column, out);
  }
}

void variables_in(const std::vector<Directive>& directives, std::uint64_t line, std::uint64_t column,
                  std::vector<Usage>& out) {
  for (const auto& d : directives)
    for (const auto& a : d.arguments) variables_in(a.value, line, column, out);
}

class Validator {
 public:
  // Keeps references only, and fragments_ will point into the document, so both arguments must
  // outlive the validator.
  Validator(const Schema& schema, const Document& doc) : schema_(schema), doc_(doc) {}

  std::vector<Problem> run() {
    // Must come first: the fragment checks, the spread lookups and the variable walk all read the
    // index it fills.
    fragment_names();
    operation_names();
    // Goes through the index and not the document, so when a name is repeated only the kept
    // definition has its body checked.
    for (const auto& [name, fragment] : fragments_) check_fragment(*fragment);
    for (const auto& op : doc_.operations) check_operation(op);
    // Stable by position: the index found breaks ties (std::stable_sort's buffer is deprecated
    // under clang with this standard library).
    std::vector<std::size_t> order(problems_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
      return std::tuple(problems_[a].line, problems_[a].column, a) < std::tuple(problems_[b].line, problems_[b].column, b);
    });
    std::vector<Problem> sorted;
    sorted.reserve(order.size());
    // Moves the problems out, which leaves problems_ with emptied entries; run() is meant to be
    // called once per validator.
    for (const std::size_t i : order) sorted.push_back(std::move(problems_[i]));
    return sorted;
  }

 private:
  void add(std::string message, std::uint64_t line, std::uint64_t column) {
    problems_.push_back({std::move(message), line, column});
  }
  const Type* type_named(const std::string& name) const {
    auto it = schema_.types.find(name);
    return it == schema_.types.end() ? nullptr : &it->second;
  }

  void fragment_names() {
    for (const auto& f : doc_.fragments) {
      auto [it, fresh] = fragments_.try_emplace(f.name, &f);
      if (!fresh) {
        add(fmt::format("There can be only one fragment named \"{}\".", f.name), f.line, f.column);
        it->second = &f;  // the later definition is the one kept
      }
    }
  }

  // Each repetition of a name is reported at its own position. An unnamed operation is fine alone
  // but is reported as soon as the document has a second one.
  void operation_names() {
    std::set<std::string> seen;
    for (const auto& op : doc_.operations) {
      if (op.name) {
        if (!seen.insert(*op.name).second)
          add(fmt::format("There can be only one operation named \"{}\".", *op.name), op.line, op.column);
      } else if (doc_.operations.size() > 1) {
        add("This anonymous operation must be the only defined operation.", op.line, op.column);
      }
    }
  }

  void check_fragment(const Fragment& f) {
    const Type* type = type_named(f.type_condition);
    if (!type) {
      add(fmt::format("Unknown type \"{}\".", f.type_condition), f.line, f.column);
    } else if (!is_composite(type->kind)) {
      add(fmt::format("Fragment \"{}\" cannot condition on non composite type \"{}\".", f.name, f.type_condition),
          f.line, f.column);
    } else {
      check_selections(f.selections, f.type_condition);
    }
    // Runs whatever the type check found, so a fragment on an unknown type is still tested for a
    // cycle.
    if (spreads_itself(f)) add(fmt::format("Cannot spread fragment \"{}\" within itself.", f.name), f.line, f.column);
  }

  // Whether the fragment's selections reach a spread of itself, each fragment followed once.
  bool spreads_itself(const Fragment& f) const {
    // Fragments already entered. Without this, a cycle that does not include `f` would never end:
    // if A spreads B and B spreads itself, the walk from A enters B once and answers false, and B
    // is reported by its own check.
    std::set<std::string> followed;
    // A list of pending sets instead of recursion, because chains of spreads can be longer than
    // the nesting limit the parser enforces.
    std::vector<const std::vector<Selection>*> pending{&f.selections};
    while (!pending.empty()) {
      const auto* set = pending.back();
      pending.pop_back();
      for (const auto& s : *set) {
        if (const auto* field = std::get_if<document::Field>(&s.kind)) {
          pending.push_back(&field->selections);
        } else if (const auto* inline_fragment = std::get_if<document::InlineFragment>(&s.kind)) {
          pending.push_back(&inline_fragment->selections);
        } else {
          const auto& spread = std::get<document::FragmentSpread>(s.kind);
          // With A spreading B and B spreading A, the walk from A enters B and finds A here. The
          // walk from B does the same, so both are reported.
          if (spread.name == f.name) return true;
          auto it = fragments_.find(spread.name);
          if (it != fragments_.end() && followed.insert(spread.name).second) pending.push_back(&it->second->selections);
        }
      }
    }
    return false;
  }

  void check_selections(const std::vector<Selection>& selections, const std::string& type_name) {
    const Type* type = type_named(type_name);
    // A name the schema lacks ends the check with no problem added. The fragment and field checks
    // have looked their type up before calling, so this matters for an operation's root type.
    if (!type) return;
    for (const auto& s : selections) {
      if (const auto* spread = std::get_if<document::FragmentSpread>(&s.kind)) {
        // Only the name is checked. The fragment's body is covered by check_fragment(), so its
        // mistakes are reported once however often it is spread, and cyclic spreads cannot cause
        // endless recursion here.
        if (!fragments_.contains(spread->name))
          add(fmt::format("Unknown fragment \"{}\".", spread->name), spread->line, spread->column);
      } else if (const auto* inline_fragment = std::get_if<document::InlineFragment>(&s.kind)) {
        check_inline(*inline_fragment, type_name);
      } else {
        check_field(std::get<document::Field>(s.kind), *type, type_name);
      }
    }
  }

  void check_inline(const document::InlineFragment& f, const std::string& type_name) {
    // Without a condition, the selections apply to the type around the fragment.
    if (!f.type_condition) return check_selections(f.selections, type_name);
    const Type* condition = type_named(*f.type_condition);
    if (!condition) {
      add(fmt::format("Unknown type \"{}\".", *f.type_condition), f.line, f.column);
    } else if (!is_composite(condition->kind)) {
      add(fmt::format("Fragment cannot condition on non composite type \"{}\".", *f.type_condition), f.line, f.column);
    } else {
      check_selections(f.selections, *f.type_condition);
    }
  }

  void check_field(const document::Field& f, const Type& type, const std::string& type_name) {
    // Available on every composite type without being listed in its fields, so it has to be
    // handled before the lookup.
    if (f.name == "__typename") {
      if (!f.selections.empty())
        add("Field \"__typename\" must not have a selection since type \"String!\" has no subfields.", f.line,
            f.column);
      return;
    }
    // The introspection entry points exist only on the query root, and their arguments and
    // selections are accepted unchecked. If the schema does list them as fields, they go through
    // the ordinary checks.
    if ((f.name == "__schema" || f.name == "__type") && type_name == schema_.query_type &&
        !type.fields.contains(f.name)) {
      return;
    }
    auto found = type.fields.find(f.name);
    if (found == type.fields.end()) {
      std::string message = fmt::format("Cannot query field \"{}\" on type \"{}\".", f.name, type_name);
      if (auto better = suggestion(type, f.name)) message += fmt::format(" Did you mean \"{}\"?", *better);
      return add(std::move(message), f.line, f.column);
    }
    const Field& field = found->second;
    for (const auto& given : f.arguments) {
      if (!field.arguments.contains(given.name))
        add(fmt::format("Unknown argument \"{}\" on field \"{}.{}\".", given.name, type_name, f.name), f.line,
            f.column);
    }
    for (const auto& [name, argument] : field.arguments) {
      // An argument is required only if its type is non-null and it has no default: "first: Int!"
      // must be given, while "first: Int! = 10" and "first: Int" may be left out.
      if (argument.type.kind != document::TypeRef::Kind::non_null || argument.has_default) continue;
      const bool given = std::ranges::any_of(f.arguments, [&](const auto& a) { return a.name == name; });
      if (!given)
        add(fmt::format("Field \"{}\" argument \"{}\" of type \"{}\" is required, but it was not provided.", f.name,
                        name, argument.type.display()),
            f.line, f.column);
    }
    // Looks through lists and non-null, so a field of type "[User!]!" is checked against User.
    const Type* named = type_named(field.type.named());
    if (named && is_composite(named->kind)) {
      if (!f.selections.empty()) {
        check_selections(f.selections, field.type.named());
      } else {
        // Doubled braces are how fmt prints a literal one, so for a field `author` the hint reads
        // "author { ... }".
        add(fmt::format("Field \"{}\" of type \"{}\" must have a selection of subfields. Did you mean \"{} {{ ... }}\"?",
                        f.name, field.type.display(), f.name),
            f.line, f.column);
      }
    } else if (!f.selections.empty()) {
      add(fmt::format("Field \"{}\" must not have a selection since type \"{}\" has no subfields.", f.name,
                      field.type.display()),
          f.line, f.column);
    }
  }

  void check_operation(const document::Operation& op) {
    // Queries start at the query type, which is always set; the other two roots are optional in
    // the schema.
    std::string root = schema_.query_type;
    if (op.kind != document::OperationKind::query) {
      const bool mutation = op.kind == document::OperationKind::mutation;
      const auto& configured = mutation ? schema_.mutation_type : schema_.subscription_type;
      if (!configured) {
        add(fmt::format("Schema is not configured to execute {} operation.", mutation ? "mutation" : "subscription"),
            op.line, op.column);
        // With no root type there is nothing to check the selections against, so the variables of
        // this operation are not checked either.
        return;
      }
      root = *configured;
    }
    // A variable's type must exist and be usable as input, so object, interface and union types
    // are reported, also when wrapped, as in "[User!]".
    for (const auto& v : op.variables) {
      const Type* type = type_named(v.type.named());
      if (!type) {
        add(fmt::format("Unknown type \"{}\".", v.type.named()), v.line, v.column);
      } else if (is_composite(type->kind)) {
        add(fmt::format("Variable \"${}\" cannot be non-input type \"{}\".", v.name, v.type.display()), v.line,
            v.column);
      }
    }
    check_selections(op.selections, root);
    // Includes uses inside the fragments the operation spreads, so a variable used only there
    // still counts as used. Both loops below rely on that.
    const auto usages = usages_of(op);
    std::set<std::string> reported;
    for (const auto& u : usages) {
      const bool defined = std::ranges::any_of(op.variables, [&](const auto& v) { return v.name == u.name; });
      // The name is inserted only when the variable is undefined, and each such name is reported
      // once per operation, at its first use in walk order.
      if (defined || !reported.insert(u.name).second) continue;
      add(op.name ? fmt::format("Variable \"${}\" is not defined by operation \"{}\".", u.name, *op.name)
                  : fmt::format("Variable \"${}\" is not defined.", u.name),
          u.line, u.column);
    }
    for (const auto& v : op.variables) {
      const bool used = std::ranges::any_of(usages, [&](const auto& u) { return u.name == v.name; });
      if (used) continue;
      add(op.name ? fmt::format("Variable \"${}\" is never used in operation \"{}\".", v.name, *op.name)
                  : fmt::format("Variable \"${}\" is never used.", v.name),
          v.line, v.column);
    }
  }

  // The operation's directives, then a depth-first walk in document order, following each
  // spread into its fragment once; the walk keeps its own stack.
  std::vector<Usage> usages_of(const document::Operation& op) const {
    std::vector<Usage> out;
    variables_in(op.directives, op.line, op.column, out);
    // A selection list and the index of the next entry to visit, so that a list can be resumed
    // after its children are done.
    struct Frame {
      const std::vector<Selection>* set;
      std::size_t next;
    };
    std::vector<Frame> stack{{&op.selections, 0}};
    std::set<std::string> followed;
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.set->size()) {
        stack.pop_back();
        continue;
      }
      // `next` is advanced before anything is pushed, because push_back can reallocate the stack
      // and leave `top` dangling. `s` stays valid, as it refers to the document.
      const Selection& s = (*top.set)[top.next++];
      if (const auto* field = std::get_if<document::Field>(&s.kind)) {
        for (const auto& a : field->arguments) variables_in(a.value, field->line, field->column, out);
        variables_in(field->directives, field->line, field->column, out);
        if (!field->selections.empty()) stack.push_back({&field->selections, 0});
      } else if (const auto* inline_fragment = std::get_if<document::InlineFragment>(&s.kind)) {
        variables_in(inline_fragment->directives, inline_fragment->line, inline_fragment->column, out);
        stack.push_back({&inline_fragment->selections, 0});
      } else {
        const auto& spread = std::get<document::FragmentSpread>(s.kind);
        variables_in(spread.directives, spread.line, spread.column, out);
        auto it = fragments_.find(spread.name);
        // Each fragment is entered once per operation, which ends cycles. Directives on a later
        // spread of the same fragment are still collected, since that happens before this test.
        if (it != fragments_.end() && followed.insert(spread.name).second)
          stack.push_back({&it->second->selections, 0});
      }
    }
    return out;
  }

  const Schema& schema_;
  const Document& doc_;
  // Filled by fragment_names(). The pointers refer to fragments inside doc_, and a repeated name
  // maps to its last definition.
  std::map<std::string, const Fragment*> fragments_;
  std::vector<Problem> problems_;
};

}  // namespace
}  // namespace checking

// An empty result means that none of these checks found a problem.
std::vector<document::Problem> validate(const Schema& schema, const document::Document& document) {
  return checking::Validator(schema, document).run();
}

}  // namespace api_protocols::graphql::validate
