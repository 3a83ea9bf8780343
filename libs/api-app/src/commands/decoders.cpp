// What the rows' decoders share: the not-built answer and keeping secrets out of failure texts.

#include <algorithm>
#include <vector>


#include "api_core/redact.hpp"
#include "row.hpp"

namespace api_app::commands::table {

namespace {

void collect_leaves(const nlohmann::json& v, std::vector<api_core::redact::Secret>& out) {
  using api_core::redact::Form;
  if (v.is_object() || v.is_array()) {
    for (const auto& item : v) collect_leaves(item, out);
  } else if (!v.is_null()) {
    if (v.is_string()) {
      // Quoted as the text shows a string; the bare text too, in case it is escaped otherwise,
      // unless it is so short that it would stand for pieces of the sentence itself.
      const std::string& text = v.get_ref<const std::string&>();
      out.push_back({text, text.size() >= 4 ? Form::json_string | Form::plain : Form::json_string});
    } else {
      out.push_back({v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), Form::ticked});
    }
  }
}

}  // namespace

// A failure text may quote the value it found; for the members that carry secrets every value
// they hold is shown as "[redacted]" instead. The whole argument value counts as such a member
// when it is neither object nor array, since the text then quotes it.
std::string redact(std::span<const SecretMember> secrets, const nlohmann::json& args,
                   std::string text) {
  if (secrets.empty()) return text;
  std::vector<api_core::redact::Secret> values;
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
  api_core::redact::Scrubber(values, "[redacted]").scrub(text);
  return text;
}

}  // namespace api_app::commands::table
