// The stage lists of a send. Kept apart from the run so that the list and its order are the one
// place where every stage class is named.

#include <memory>
#include <utility>
#include <variant>

#include "api_engine/assertions/stage.hpp"
#include "api_engine/auth/inject.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/pipeline/cookies.hpp"
#include "api_engine/pipeline/redact.hpp"
#include "api_engine/pipeline/resolve.hpp"
#include "api_engine/pipeline/script.hpp"
#include "send_parts.hpp"

namespace api_engine::pipeline {

namespace {

// Fields that still hold references go through inject-auth to be expanded, whatever the scheme.
bool injects(const std::optional<assemble::AuthState>& auth) {
  // No auth state at all and an untemplated Auth::None are the two cases that need no stage.
  return auth && (auth->templated || !std::holds_alternative<auth::Auth::None>(auth->auth));
}

// The stages that hold nothing of their own beyond the pipeline's switch are made once and shared
// by every send: two allocations a send fewer.
const SharedStage& resolve_stage(bool file_permission) {
  // Function-local statics are made on the first call, and C++ guards that against concurrent
  // callers. As one object serves many sends, the stage must not keep anything of a single send.
  static const SharedStage with_files = std::make_shared<const ResolveVariables>(true);
  static const SharedStage without_files = std::make_shared<const ResolveVariables>(false);
  return file_permission ? with_files : without_files;
}

const SharedStage& redact_stage() {
  static const SharedStage redact = std::make_shared<const Redact>();
  return redact;
}

}  // namespace

// The order of the pushes is the order of the stages. `auth` comes by value because it is moved
// into its stage.
StageLists Pipeline::stages(const assemble::Scripts& pre_request_scripts,
                            const assemble::Scripts& post_response_scripts,
                            const std::vector<api_core::model::assertion::Assertion>& assertions,
                            std::optional<assemble::AuthState> auth) const {
  StageLists lists;
  // Texts and levels are matched by index, and the levels may be the shorter list: with three
  // texts and two levels, the script at index 2 gets no level.
  const auto level_of = [](const assemble::Scripts& scripts, std::size_t i) {
    return i < scripts.levels.size() ? std::optional(scripts.levels[i]) : std::nullopt;
  };
  auto& request = lists.request;
  // The 3 is room for the built-in stages that may join the scripts: resolve, inject-auth and
  // attach-cookies.
  request.reserve(pre_request_scripts.texts.size() + 3 + request_stages.size());
  for (std::size_t i = 0; i < pre_request_scripts.texts.size(); ++i)
    request.push_back(std::make_shared<const RunScript>(pre_request_scripts.texts[i], script_limits, true,
                                                        level_of(pre_request_scripts, i), interrupt, sender));
  // Placed after the pre-request scripts, so that references still in the request once they have
  // run are there to be expanded.
  request.push_back(resolve_stage(file_permission));
  if (injects(auth))
    request.push_back(std::make_shared<const InjectAuth>(std::move(*auth)));
  // UpdateCookies below gets the same jar, so what one response stores is there for the next send
  // to attach.
  if (cookie_jar) request.push_back(std::make_shared<const AttachCookies>(cookie_jar));
  request.insert(request.end(), request_stages.begin(), request_stages.end());

  auto& response = lists.response;
  // Here the 3 stands for update-cookies, the assertions and redact. The script loop below counts
  // down: three scripts run as 2, 1, 0, and testing before the decrement keeps the unsigned index
  // from wrapping inside the body.
  response.reserve(post_response_scripts.texts.size() + 3 + response_stages.size());
  if (cookie_jar) response.push_back(std::make_shared<const UpdateCookies>(cookie_jar));
  // The request's own script first, the collection's last.
  for (std::size_t i = post_response_scripts.texts.size(); i-- > 0;)
    response.push_back(std::make_shared<const RunScript>(post_response_scripts.texts[i], script_limits, false,
                                                         level_of(post_response_scripts, i), interrupt, sender));
  if (!assertions.empty())
    response.push_back(std::make_shared<const assertions::CheckAssertions>(assertions));
  response.insert(response.end(), response_stages.begin(), response_stages.end());
  // Last on purpose: it has to come after the scripts, the assertions and the pipeline's own
  // response stages to cover what they leave behind.
  response.push_back(redact_stage());
  return lists;
}

// The result refers either to a static list or to `storage`, so the caller must keep `storage`
// alive as long as it uses the lists. In the second case assembled.auth has been moved from.
const StageLists& send_stages(const Pipeline& pipeline, assemble::Assembled& assembled,
                              StageLists& storage) {
  // Each test mirrors a condition under which Pipeline::stages adds a stage. A new optional stage
  // there needs its test here too, or plain sends would go out without it.
  const bool plain = assembled.pre_request_scripts.texts.empty() &&
                     assembled.post_response_scripts.texts.empty() &&
                     assembled.assertions.empty() && !injects(assembled.auth) &&
                     !pipeline.cookie_jar && pipeline.request_stages.empty() &&
                     pipeline.response_stages.empty();
  if (plain) {
    static const StageLists with_files{{resolve_stage(true)}, {redact_stage()}};
    static const StageLists without_files{{resolve_stage(false)}, {redact_stage()}};
    return pipeline.file_permission ? with_files : without_files;
  }
  storage = pipeline.stages(assembled.pre_request_scripts, assembled.post_response_scripts,
                            assembled.assertions, std::move(assembled.auth));
  return storage;
}

// Runs resolve and inject-auth directly on the context, with no scripts, cookies or added stages.
// The first failure is returned and the injection is then not tried.
std::expected<void, api_core::error::Error> Pipeline::ready_request(
    Context& context, std::optional<assemble::AuthState> auth) const {
  if (auto resolved = ResolveVariables(file_permission).before(context); !resolved) return resolved;
  if (injects(auth)) return InjectAuth(std::move(*auth)).before(context);
  return {};
}

}  // namespace api_engine::pipeline
