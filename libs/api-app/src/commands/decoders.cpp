// What the rows' decoders share: the not-built answer and keeping secrets out of failure texts.

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "row.hpp"

namespace api_app::commands::table {

namespace {

void collect_leaves(const nlohmann::json& v, std::vector<std::string>& out) {
  if (v.is_object() || v.is_array()) {
    for (const auto& item : v) collect_leaves(item, out);
  } else if (!v.is_null()) {
    const std::string shown = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (v.is_string()) {
      // Quoted as the text shows a string; the bare text too, in case it is escaped otherwise,
      // unless it is so short that it would stand for pieces of the sentence itself.
      out.push_back(shown);
      const std::string& text = v.get_ref<const std::string&>();
      if (text.size() >= 4) out.push_back(text);
    } else {
      out.push_back("`" + shown + "`");
    }
  }
}

}  // namespace

error::CommandError not_built_error(std::string_view name) {
  return error::CommandError(
      error::CommandErrorKind::invalid,
      fmt::format("The command {} is not available in this build of Quenlade.", name));
}

// A failure text may quote the value it found; for the members that carry secrets every value
// they hold is shown as "[redacted]" instead. The whole argument value counts as such a member
// when it is neither object nor array, since the text then quotes it.
std::string redact(std::span<const SecretMember> secrets, const nlohmann::json& args,
                   std::string text) {
  if (secrets.empty()) return text;
  std::vector<std::string> values;
  if (args.is_object()) {
    for (const SecretMember& m : secrets) {
      if (auto it = args.find(m.name); it != args.end()) collect_leaves(*it, values);
    }
  } else if (args.is_array()) {
    for (const SecretMember& m : secrets) {
      // A member the record does not list has no place: every value may be it.
      if (!m.position) {
        collect_leaves(args, values);
      } else if (*m.position < args.size()) {
        collect_leaves(args[*m.position], values);
      }
    }
  } else {
    collect_leaves(args, values);
  }
  // Longest first, so that a value inside another is not left half shown.
  std::sort(values.begin(), values.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& value : values) {
    if (value.empty()) continue;
    for (std::size_t at = text.find(value); at != std::string::npos;
         at = text.find(value, at + 10)) {
      const bool ticked = value.front() == '`';
      text.replace(at, value.size(), ticked ? "`[redacted]`" : "[redacted]");
    }
  }
  return text;
}

}  // namespace api_app::commands::table
