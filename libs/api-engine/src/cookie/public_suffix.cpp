#include "public_suffix.hpp"

#include <string>

#include <libpsl.h>

namespace api_engine::cookie::public_suffix {
namespace {

constexpr const char* kListFile = "/usr/share/publicsuffix/public_suffix_list.dafsa";

// Never freed: a send still running while the process exits may be looking a name up.
const psl_ctx_t* load() {
  if (const psl_ctx_t* newest = psl_latest(nullptr)) return newest;
  if (const psl_ctx_t* file = psl_load_file(kListFile)) return file;
  return psl_builtin();
}

const psl_ctx_t* list() {
  static const psl_ctx_t* const loaded = load();
  return loaded;
}

}  // namespace

bool is_public_suffix(std::string_view domain) {
  const psl_ctx_t* psl = list();
  // A NUL would cut the name short on its way into the C interface.
  if (psl == nullptr || domain.find('\0') != std::string_view::npos) return true;
  const std::string text(domain);
  return psl_is_public_suffix2(psl, text.c_str(), PSL_TYPE_ANY) != 0;
}

std::string_view registrable_domain(std::string_view domain) {
  const psl_ctx_t* psl = list();
  if (psl == nullptr || domain.find('\0') != std::string_view::npos) return domain;
  const std::string text(domain);
  const char* found = psl_registrable_domain(psl, text.c_str());
  if (found == nullptr) return domain;
  return domain.substr(static_cast<std::size_t>(found - text.c_str()));
}

}  // namespace api_engine::cookie::public_suffix
