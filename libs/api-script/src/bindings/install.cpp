// `pm` and `console`: the installation order, the console methods, the variable-scope objects
// and the run facts.

#include <fmt/format.h>
#include <map>

#include "../engine.hpp"

namespace api_script::bindings {

using namespace api_script::engine;
using context::Scope;

namespace console {
namespace {

// One instance for each console method: a native is a bare function pointer and cannot carry a
// level, so the level is a template argument that picks the word. console.warn('a', 'b') runs
// log_line<2>, which starts the line with "WARN " and adds the previews with one space between
// them. Without arguments the line is just the word and a space. Level has to be below 6, the
// number of words.
template <std::size_t Level>
bool log_line(JSContext* cx, unsigned argc, JS::Value* vp) {
  static constexpr const char* kWords[] = {"LOG", "INFO", "WARN", "ERROR", "DEBUG", "TRACE"};
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string line = kWords[Level];
  line += ' ';
  for (unsigned i = 0; i < args.length(); ++i) {
    if (i != 0) line += ' ';
    line += preview(cx, args[i]);
  }
  // Asked once for all arguments: if one of them could not be previewed, the whole line is
  // dropped, not pushed in part.
  if (conversion_failed(cx)) return false;
  auto host = enter_host(cx);
  if (!host) return false;
  (*host)->console.push(std::move(line));
  args.rval().setUndefined();
  return true;
}

}  // namespace

// The numbers are indexes into kWords in log_line, so the two lists have to change together. The
// chain stops at the first failure, and since the object is attached last, the global does not get
// a console with only some of its methods.
bool install(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject console(cx, JS_NewPlainObject(cx));
  return console != nullptr && define_function(cx, console, "log", &log_line<0>, 0) &&
         define_function(cx, console, "info", &log_line<1>, 0) &&
         define_function(cx, console, "warn", &log_line<2>, 0) &&
         define_function(cx, console, "error", &log_line<3>, 0) &&
         define_function(cx, console, "debug", &log_line<4>, 0) &&
         define_function(cx, console, "trace", &log_line<5>, 0) && define_object(cx, global, "console", console);
}

}  // namespace console

namespace scopes {
namespace {

// Gives null for a value that is not text, which the readers below treat as nothing to show. The
// pointer leads into the value passed in, so it holds only while the store is unchanged; the
// callers copy the text while they still have the host.
const api_core::vars::value::Text* text_of(const api_core::vars::value::VariableValue& value) {
  return std::get_if<api_core::vars::value::Text>(&static_cast<const api_core::vars::value::VariableValue::variant&>(value));
}

// Level 6 stands for the merged view, `pm.variables`.
constexpr int kMerged = 6;

// Properties are defined, not assigned, so a variable named __proto__ becomes an ordinary member
// instead of reaching the setter on Object.prototype. `out` is written only once the object is
// complete.
bool text_object(JSContext* cx, const std::vector<std::pair<std::string, std::string>>& members,
                 JS::MutableHandleValue out) {
  JS::RootedObject obj(cx, JS_NewPlainObject(cx));
  if (obj == nullptr) return false;
  for (const auto& [name, value] : members) {
    JS::RootedValue v(cx);
    if (!set_string(cx, &v, value)) return false;
    JS::RootedString key(cx, new_string(cx, name));
    if (key == nullptr) return false;
    // Going through an id made from the string matters for names such as "12": the engine keeps
    // those as integer keys, and the conversion takes care of it.
    JS::RootedId id(cx);
    if (!JS_StringToId(cx, key, &id) || !JS_DefinePropertyById(cx, obj, id, v, JSPROP_ENUMERATE)) return false;
  }
  out.setObject(*obj);
  return true;
}

// Copies in the store's own order and leaves out values that are not text. A null store gives an
// empty list, so a scope without a store reads in script as an empty object and not as an error.
std::vector<std::pair<std::string, std::string>> texts_of(const context::ScopeStore* store) {
  std::vector<std::pair<std::string, std::string>> out;
  if (store == nullptr) return out;
  for (const auto& [name, value] : *store)
    if (const auto* text = text_of(value)) out.emplace_back(name, text->value);
  return out;
}

// L is the number of a Scope, or kMerged. The result is undefined for an unknown name, for a scope
// without a store and for a value that is not text. On a single scope, `get` can thus give
// undefined where `has` gives true.
template <int L>
bool get(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string name;
  if (!string_argument(cx, args, name)) return false;
  std::optional<std::string> text;
  {
    auto host = enter_host(cx);
    if (!host) return false;
    if constexpr (L == kMerged) {
      if (auto found = (*host)->scopes.script_text(name)) text = std::string(*found);
    } else if (const auto* store = (*host)->scopes.store(static_cast<Scope>(L))) {
      if (const auto* value = store->find(name))
        if (const auto* t = text_of(*value)) text = t->value;
    }
  }
  if (!text) {
    args.rval().setUndefined();
    return true;
  }
  return set_string(cx, args.rval(), *text);
}

// Stores the value as text, whatever its type in script, and charges growth to the run's memory
// limit. There are two tests: a cheap one on the string's length before anything is copied, then
// one on the byte sizes of name and value after the conversion. A missing name or value becomes an
// empty string.
template <int L>
bool set(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::uint64_t memory = 0;
  std::uint64_t handed = 0;
  {
    auto host = enter_host(cx);
    if (!host) return false;
    memory = (*host)->limits.memory;
    handed = (*host)->handed;
  }
  // A string that alone passes the limit is refused before it is copied out of the engine.
  if (args.length() > 1 && args[1].isString() &&
      over_limit(memory, handed, JS::GetStringLength(args[1].toString())))
    return stop_at_memory_limit();
  std::string name = args.length() > 0 ? as_text(cx, args[0]) : std::string();
  std::string value = args.length() > 1 ? as_text(cx, args[1]) : std::string();
  if (conversion_failed(cx)) return false;
  auto host = enter_host(cx);
  if (!host) return false;
  // kMerged is not a Scope and must not be cast to one. Writing through pm.variables goes to the
  // local variables and leaves the other levels as they are.
  constexpr Scope level = L == kMerged ? Scope::local_variable : static_cast<Scope>(L);
  context::ScopeStore& store = (*host)->scopes.store_mut(level);
  // Stays 0 when the name is new or its old value is not text; the new entry is then charged in
  // full.
  std::uint64_t replaced = 0;
  if (const auto* old = store.find(name))
    if (const auto* text = std::get_if<api_core::vars::value::Text>(old)) replaced = name.size() + text->value.size();
  const std::uint64_t size = name.size() + value.size();
  // Only growth is charged. With a name of 5 bytes, going from a value of 10 to one of 30 makes 35
  // against 15, so 20 is added. Going down to 4 makes 9 against 15: nothing is added and nothing
  // given back. The comparison also keeps the unsigned subtraction from wrapping round.
  if (size > replaced) {
    // Tested before the store is touched, so a refused call leaves the old value and the count as
    // they were. `handed` is read afresh here, after the conversions.
    if (over_limit(memory, (*host)->handed, size - replaced)) return stop_at_memory_limit();
    (*host)->handed += size - replaced;
  }
  store.set(std::move(name), api_core::vars::value::Text{std::move(value)});
  args.rval().setUndefined();
  return true;
}

// Asks whether the name is there, not whether it holds text. A single scope without a store
// answers false.
template <int L>
bool has(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string name;
  if (!string_argument(cx, args, name)) return false;
  auto host = enter_host(cx);
  if (!host) return false;
  bool found = false;
  if constexpr (L == kMerged) {
    found = (*host)->scopes.resolve(name).has_value();
  } else if (const auto* store = (*host)->scopes.store(static_cast<Scope>(L))) {
    found = store->contains(name);
  }
  args.rval().setBoolean(found);
  return true;
}

// On pm.variables this reaches further than `set`: the name goes from each level in
// kScopesInOrder, not just from the local variables. Removing it only from the strongest level
// would let a value from a weaker one show through.
template <int L>
bool unset(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string name;
  if (!string_argument(cx, args, name)) return false;
  auto host = enter_host(cx);
  if (!host) return false;
  if constexpr (L == kMerged) {
    for (Scope level : context::kScopesInOrder) (*host)->scopes.store_mut(level).unset(name);
  } else {
    (*host)->scopes.store_mut(static_cast<Scope>(L)).unset(name);
  }
  args.rval().setUndefined();
  return true;
}

// As with `unset`, the merged form empties each level in kScopesInOrder, the environment and
// globals included if they are listed there, and not only what the script set itself.
template <int L>
bool clear(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto host = enter_host(cx);
  if (!host) return false;
  if constexpr (L == kMerged) {
    for (Scope level : context::kScopesInOrder) (*host)->scopes.store_mut(level).clear();
  } else {
    (*host)->scopes.store_mut(static_cast<Scope>(L)).clear();
  }
  args.rval().setUndefined();
  return true;
}

// The map holds pointers into the stores, so this has to run while the caller has the host; what
// it returns are copies. The map also sorts, so the members come out ordered by name, whereas a
// single scope gives them in its store's order.
std::vector<std::pair<std::string, std::string>> merged_texts(const context::Scopes& scopes) {
  // Laid over one another from globals up; the winner decides, and only a winning text shows.
  std::map<std::string, const api_core::vars::value::VariableValue*, std::less<>> merged;
  // Walking backwards lets the strongest level write last. If x is 9 in the last level of
  // kScopesInOrder and 1 in the first, the map gets 9 and then 1, and 1 stays.
  for (auto it = context::kScopesInOrder.rbegin(); it != context::kScopesInOrder.rend(); ++it)
    if (const auto* store = scopes.store(*it))
      for (const auto& [name, value] : *store) merged[name] = &value;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : merged)
    if (const auto* text = text_of(*value)) out.emplace_back(name, text->value);
  return out;
}

// Gives a snapshot: a later `set` does not change the object, and writing to the object does not
// change the scope. The members are copied out first, and the engine's object is built after the
// host's block has ended.
template <int L>
bool to_object(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::vector<std::pair<std::string, std::string>> members;
  {
    auto host = enter_host(cx);
    if (!host) return false;
    if constexpr (L == kMerged) {
      members = merged_texts((*host)->scopes);
    } else {
      members = texts_of((*host)->scopes.store(static_cast<Scope>(L)));
    }
  }
  return text_object(cx, members, args.rval());
}

// L plays no part in the body. The substitution runs over all the scopes together, so
// pm.globals.replaceIn gives the same as pm.variables.replaceIn.
template <int L>
bool replace_in(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string text;
  if (!string_argument(cx, args, text)) return false;
  std::string replaced;
  {
    auto host = enter_host(cx);
    if (!host) return false;
    replaced = context::substitute(text, (*host)->scopes);
  }
  return set_string(cx, args.rval(), replaced);
}

// Attaches the object to pm only after its methods are in place. The methods take no scope from
// `this`; the level is fixed in each instance by L, so a method taken off its object still works
// on the same scope.
template <int L>
bool scope_object(JSContext* cx, JS::HandleObject pm, const char* name) {
  JS::RootedObject obj(cx, JS_NewPlainObject(cx));
  return obj != nullptr && define_function(cx, obj, "get", &get<L>, 1) && define_function(cx, obj, "set", &set<L>, 0) &&
         define_function(cx, obj, "has", &has<L>, 1) && define_function(cx, obj, "unset", &unset<L>, 1) &&
         define_function(cx, obj, "clear", &clear<L>, 0) && define_function(cx, obj, "toObject", &to_object<L>, 0) &&
         define_function(cx, obj, "replaceIn", &replace_in<L>, 1) && define_object(cx, pm, name, obj);
}

// An int32 holds up to 2147483647; 2147483648 would turn negative in the cast and goes out as a
// double instead. Doubles are exact up to 2^53, and larger counts are rounded. The return value is
// true in both cases, so that a caller can return it directly.
bool number_value(std::uint64_t n, JS::MutableHandleValue out) {
  if (n <= 0x7fffffffu) {
    out.setInt32(static_cast<std::int32_t>(n));
  } else {
    out.setDouble(static_cast<double>(n));
  }
  return true;
}

// A read-only fact of the context, read at the moment of the read.
template <auto Read>
bool fact(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto host = enter_host(cx);
  if (!host) return false;
  auto value = Read(**host);
  // `value` takes its type from Read and cannot be declared ahead of a block as in the other
  // functions, so the host is let go by hand here. Read returns by value, and nothing below may
  // use the host.
  host->release();
  using T = decltype(value);
  // The type of the context's field picks the conversion: a string as it is, an optional string as
  // undefined when unset, and anything else as an unsigned whole number. A field of another
  // arithmetic type would land in that last branch and be converted without notice.
  if constexpr (std::is_same_v<T, std::string>) {
    return set_string(cx, args.rval(), value);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (!value) {
      args.rval().setUndefined();
      return true;
    }
    return set_string(cx, args.rval(), *value);
  } else {
    return number_value(value, args.rval());
  }
}

// Builds a new object at each read, so pm.info.iterationData is not equal to itself under === and
// changes made to it are lost. pm.iterationData is a different thing: the scope object, with its
// get and set.
bool iteration_data(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::vector<std::pair<std::string, std::string>> members;
  {
    auto host = enter_host(cx);
    if (!host) return false;
    members = texts_of((*host)->scopes.store(Scope::iteration_data));
  }
  return text_object(cx, members, args.rval());
}

using Ctx = context::ScriptContext;

}  // namespace

// Each number is cast to Scope inside the methods, and nothing here ties it to the name beside it.
// A change to the order of the enum has to be carried over to this list.
bool install(JSContext* cx, JS::HandleObject pm) {
  if (!scope_object<3>(cx, pm, "environment") || !scope_object<5>(cx, pm, "globals") ||
      !scope_object<4>(cx, pm, "collectionVariables") || !scope_object<2>(cx, pm, "iterationData") ||
      !scope_object<0>(cx, pm, "localVariable") || !scope_object<kMerged>(cx, pm, "variables"))
    return false;
  JS::RootedObject info(cx, JS_NewPlainObject(cx));
  if (info == nullptr ||
      !define_accessor(cx, info, "eventName", &fact<[](const Ctx& c) { return c.event_name; }>) ||
      !define_accessor(cx, info, "requestName", &fact<[](const Ctx& c) { return c.request_name; }>) ||
      !define_accessor(cx, info, "requestId", &fact<[](const Ctx& c) { return c.request_id; }>) ||
      !define_accessor(cx, info, "iterationName", &fact<[](const Ctx& c) { return c.iteration_name; }>) ||
      !define_accessor(cx, info, "iterationIndex", &fact<[](const Ctx& c) { return c.iteration_index; }>) ||
      !define_accessor(cx, info, "iterationCount", &fact<[](const Ctx& c) { return c.iteration_count; }>) ||
      !define_accessor(cx, info, "iterationData", &iteration_data) || !define_object(cx, pm, "info", info))
    return false;
  // The request name and id here come from the context's execution_request_name and
  // execution_request_id, which are separate from the fields behind pm.info.
  JS::RootedObject execution(cx, JS_NewPlainObject(cx));
  return execution != nullptr &&
         define_accessor(cx, execution, "location", &fact<[](const Ctx& c) { return c.location; }>) &&
         define_accessor(cx, execution, "requestName", &fact<[](const Ctx& c) { return c.execution_request_name; }>) &&
         define_accessor(cx, execution, "requestId", &fact<[](const Ctx& c) { return c.execution_request_id; }>) &&
         define_object(cx, pm, "execution", execution);
}

}  // namespace scopes

// Gives nothing on success, otherwise the text of the first step that failed; the steps after it
// are not run. pm is put on the global while still empty and then filled, so a failure can leave
// it there with only some of its members.
std::optional<std::string> install(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject pm(cx, JS_NewPlainObject(cx));
  if (pm == nullptr || !define_object(cx, global, "pm", pm)) {
    JS::RootedValue exc(cx);
    std::string why = JS_GetPendingException(cx, &exc) ? exception_text(cx, exc) : "the engine refused";
    JS_ClearPendingException(cx);
    return why;
  }
  std::string expect_failure;
  // The installation itself has already run when this is called, as its result is the argument
  // `ok`; the lambda only turns a failure into text. The text from expect::install comes first
  // because that function clears its exception once it has filled it, leaving nothing pending to
  // read.
  const auto step = [&](const char* name, bool ok) -> std::optional<std::string> {
    if (ok) return std::nullopt;
    std::string why;
    if (!expect_failure.empty()) {
      why = expect_failure;
    } else {
      JS::RootedValue exc(cx);
      why = JS_GetPendingException(cx, &exc) ? exception_text(cx, exc) : "the engine refused";
    }
    // Clears after the text is taken, so the caller gets the reason as a string and no exception
    // stays pending in the context.
    JS_ClearPendingException(cx);
    return conversion_text("pm", "could not install the pm object", fmt::format("{}: {}", name, why));
  };
  if (auto e = step("console", console::install(cx, global))) return e;
  if (auto e = step("scopes", scopes::install(cx, pm))) return e;
  if (auto e = step("message", message::install(cx, pm))) return e;
  if (auto e = step("expect", expect::install(cx, pm, expect_failure))) return e;
  if (auto e = step("send", send::install(cx, pm))) return e;
  return std::nullopt;
}

}  // namespace api_script::bindings
