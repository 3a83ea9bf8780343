#include "api_script/context/scopes.hpp"

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "api_core/vars/parse.hpp"

namespace api_script::context {
namespace {

namespace error = api_core::error;
namespace parse = api_core::vars::parse;
namespace value = api_core::vars::value;

constexpr std::array<std::string_view, kScopeCount> kScopeNames = {
    "localVariable", "request", "iterationData", "environment", "collectionVariables", "globals",
};

constexpr std::size_t index_of(Scope scope) {
  return static_cast<std::size_t>(scope);
}

// The key a secret source holds a secret-valued variable under; none for a text value.
std::optional<std::string> secret_key(const VariableValue& v) {
  if (const auto* secret = std::get_if<value::Secret>(&v)) return secret->key;
  if (const auto* reference = std::get_if<value::Reference>(&v)) {
    return value::reference_key(reference->reference);
  }
  return std::nullopt;
}

// One sending substitution. The expansion is a depth-first walk kept on an explicit stack of
// frames, so a long chain of variables costs heap, not call stack. Every view held here points
// into the caller's text or into the Scopes, both unchanged for the whole call.
class Expansion {
 public:
  Expansion(const Scopes& scopes, const api_core::vars::store::SecretSource& source,
            std::uint64_t& remaining)
      : scopes_(scopes), source_(source), remaining_(remaining) {}

  std::expected<Substituted, error::Error> run(std::string_view text) {
    out_.text.reserve(text.size());
    // Most texts of a request refer to nothing: they come back as they are, uncounted as the
    // caller's own text always is, without a frame to walk them.
    std::vector<parse::Reference> references = parse::find_references(text);
    if (references.empty()) {
      out_.text.append(text);
      return std::move(out_);
    }
    push(/*name=*/{}, text, std::move(references));
    while (!frames_.empty()) {
      if (auto failed = step(); !failed) return std::unexpected(std::move(failed.error()));
    }
    return std::move(out_);
  }

 private:
  // A text being expanded: the caller's (the bottom frame, which has no name) or a variable's.
  struct Frame {
    std::string_view name;
    std::string_view text;
    std::vector<parse::Reference> references;
    std::size_t next = 0;      // the reference to handle next
    std::size_t position = 0;  // where the text not yet copied starts
    std::size_t start = 0;     // where this frame's expansion starts in the output
  };

  // Where a variable's finished expansion sits in the output.
  struct Span {
    std::size_t start = 0;
    std::size_t length = 0;
  };

  // Bytes count only while a variable's value is being expanded, not in the caller's own text.
  bool counting() const { return frames_.size() > 1; }

  void push(std::string_view name, std::string_view text) {
    push(name, text, parse::find_references(text));
  }

  void push(std::string_view name, std::string_view text, std::vector<parse::Reference> references) {
    Frame frame;
    frame.name = name;
    frame.text = text;
    frame.references = std::move(references);
    frame.start = out_.text.size();
    frames_.push_back(std::move(frame));
    if (counting()) expanding_.insert(name);
  }

  std::expected<void, error::Error> take(std::size_t bytes, std::string_view name) {
    if (remaining_ < bytes)
      return std::unexpected(error::VariableTooLarge{std::string(name), kExpansionLimit});
    remaining_ -= bytes;
    return {};
  }

  // Copies a piece of the top frame's own text, counted when a variable's value is expanded.
  std::expected<void, error::Error> copy(std::string_view piece) {
    if (counting()) {
      if (auto taken = take(piece.size(), frames_.back().name); !taken) return taken;
    }
    out_.text.append(piece);
    return {};
  }

  std::expected<void, error::Error> step() {
    Frame& frame = frames_.back();
    if (frame.next == frame.references.size()) {
      if (auto copied = copy(frame.text.substr(frame.position)); !copied) return copied;
      if (counting()) {
        expanded_[frame.name] = Span{frame.start, out_.text.size() - frame.start};
        expanding_.erase(frame.name);
      }
      frames_.pop_back();
      return {};
    }

    const parse::Reference reference = frame.references[frame.next++];
    const std::string_view literal =
        frame.text.substr(frame.position, reference.start - frame.position);
    frame.position = reference.end;
    if (auto copied = copy(literal); !copied) return copied;

    const auto found = scopes_.resolve(reference.name);
    if (!found) {
      return copy(frame.text.substr(reference.start, reference.end - reference.start));
    }
    if (const auto* text = std::get_if<value::Text>(&found->value)) {
      return expand(reference.name, text->value);
    }
    return insert_secret(reference.name, found->value);
  }

  std::expected<void, error::Error> expand(std::string_view name, std::string_view text) {
    if (expanding_.contains(name)) return std::unexpected(cycle(name));
    // A variable expands to the same bytes wherever it is met again in one call (a value that
    // expanded once reaches no cycle), so a finished expansion is copied instead of walked again.
    // Without that, values that refer twice to one another down a chain would take time
    // exponential in its length even when they produce nothing that counts.
    if (const auto done = expanded_.find(name); done != expanded_.end()) {
      const Span span = done->second;
      if (span.length <= remaining_) {
        remaining_ -= span.length;
        out_.text.append(out_.text, span.start, span.length);
        return {};
      }
      // Too large this time: walk it again, so that the failure names the variable whose bytes
      // overflow, as the first walk would have.
    }
    push(name, text);
    return {};
  }

  std::expected<void, error::Error> insert_secret(std::string_view name, const VariableValue& v) {
    const auto read = source_.read_secret(*secret_key(v));
    if (!read || !*read) return std::unexpected(error::VariableUnavailable{std::string(name)});
    const std::string& secret = **read;
    if (auto taken = take(secret.size(), name); !taken) return taken;
    bool known = false;
    for (const std::string& used : out_.secrets) {
      if (used == secret) {
        known = true;
        break;
      }
    }
    if (!known) out_.secrets.push_back(secret);
    out_.text.append(secret);
    return {};
  }

  // The names on the stack from the first occurrence of `name` to the top, then `name` again.
  error::Error cycle(std::string_view name) const {
    std::size_t first = 1;
    while (frames_[first].name != name) ++first;
    std::string chain;
    for (std::size_t i = first; i < frames_.size(); ++i) {
      chain.append(frames_[i].name);
      chain.append(" -> ");
    }
    chain.append(name);
    return error::VariableCycle{std::move(chain)};
  }

  const Scopes& scopes_;
  const api_core::vars::store::SecretSource& source_;
  std::uint64_t& remaining_;
  Substituted out_;
  std::vector<Frame> frames_;
  // The names of frames_ above the bottom one, for the cycle check.
  std::unordered_set<std::string_view> expanding_;
  std::unordered_map<std::string_view, Span> expanded_;
};

}  // namespace

std::string_view scope_name(Scope scope) {
  return kScopeNames[index_of(scope)];
}

void ScopeStore::set(std::string name, VariableValue value) {
  variables_.insert_or_assign(std::move(name), std::move(value));
}

bool ScopeStore::unset(std::string_view name) {
  const auto found = variables_.find(name);
  if (found == variables_.end()) return false;
  variables_.erase(found);
  return true;
}

void ScopeStore::clear() {
  variables_.clear();
}

const VariableValue* ScopeStore::find(std::string_view name) const {
  const auto found = variables_.find(name);
  return found == variables_.end() ? nullptr : &found->second;
}

std::optional<Resolved> Scopes::resolve(std::string_view name) const {
  for (const Scope scope : kScopesInOrder) {
    const auto& level = levels_[index_of(scope)];
    if (!level) continue;
    if (const VariableValue* found = level->find(name)) return Resolved{scope, *found};
  }
  return std::nullopt;
}

std::optional<std::string_view> Scopes::script_text(std::string_view name) const {
  const auto found = resolve(name);
  if (!found) return std::nullopt;
  const auto* text = std::get_if<value::Text>(&found->value);
  if (!text) return std::nullopt;
  return std::string_view(text->value);
}

const ScopeStore* Scopes::store(Scope scope) const {
  const auto& level = levels_[index_of(scope)];
  return level ? &*level : nullptr;
}

ScopeStore& Scopes::store_mut(Scope scope) {
  auto& level = levels_[index_of(scope)];
  if (!level) level.emplace();
  return *level;
}

std::vector<std::string> Scopes::secret_keys() const {
  std::vector<std::string> keys;
  for (const auto& level : levels_) {
    if (!level) continue;
    for (const auto& [name, v] : *level) {
      if (auto key = secret_key(v)) keys.push_back(std::move(*key));
    }
  }
  return keys;
}

std::expected<Substituted, error::Error> Scopes::substitute_within(
    std::string_view text, const api_core::vars::store::SecretSource& source,
    std::uint64_t& remaining) const {
  return Expansion(*this, source, remaining).run(text);
}

bool operator==(const Scopes& a, const Scopes& b) {
  static const ScopeStore kEmpty;
  for (std::size_t i = 0; i < kScopeCount; ++i) {
    const ScopeStore& left = a.levels_[i] ? *a.levels_[i] : kEmpty;
    const ScopeStore& right = b.levels_[i] ? *b.levels_[i] : kEmpty;
    if (!(left == right)) return false;
  }
  return true;
}

std::string substitute(std::string_view text, const Lookup& lookup) {
  const auto references = parse::find_references(text);
  if (references.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  for (const parse::Reference& reference : references) {
    out.append(text.substr(position, reference.start - position));
    if (const auto replacement = lookup(reference.name)) {
      out.append(*replacement);
    } else {
      out.append(text.substr(reference.start, reference.end - reference.start));
    }
    position = reference.end;
  }
  out.append(text.substr(position));
  return out;
}

std::string substitute(std::string_view text, const Scopes& scopes) {
  return substitute(text, [&scopes](std::string_view name) { return scopes.script_text(name); });
}

}  // namespace api_script::context
