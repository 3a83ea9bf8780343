#pragma once
// Insomnia exports in: the resource list (export formats 4 and 5) and the version 5 collection
// document, each as JSON or YAML. Environment template expressions become `{{name}}` references;
// credentials stay where the export has them, so no secrets are returned. What the model cannot
// hold (template tags, cookie jars, scripts written for Insomnia's own script API, folder headers)
// is named in the report rather than dropped or pasted in as if it were ours.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/model/auth.hpp"
#include "api_format/imported.hpp"

namespace api_format::insomnia {

// Folders nest at most this deep; deeper ones come to the top level, or (in the collection
// document) their contents are noted as lost.
inline constexpr std::size_t kMaxFolderDepth = 32;

struct Result {
  Imported imported;  // secrets always empty
  std::uint64_t export_format = 4;
};

std::expected<Result, std::string> import(std::string_view text);

// Rewrites every string of the value (members walked in name order) in place and lists the
// expressions it left as written, each once.
void rewrite_templates(nlohmann::json& value, std::vector<std::string>& left);

struct ConvertedResource {
  api_core::model::tree::RequestNode node;
  std::string container;
};
std::optional<ConvertedResource> convert_resource(const nlohmann::json& resource,
                                                  const nlohmann::json& resources,
                                                  report::Report& report);

// The scheme a block names, with its credentials as written. A block switched off, one of a scheme
// the model does not send, and an oauth2 block without a token endpoint all give none, never
// inherit: nothing switched off is switched on, and no parent's credentials reach a server that
// expects another scheme.
api_core::model::auth::AuthConfig read_auth(const nlohmann::json* value, report::Report& report);

// Form-encodes everything but `{{...}}` spans.
std::string form_encode(std::string_view text);

}  // namespace api_format::insomnia
