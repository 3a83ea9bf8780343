#pragma once
// The send pipeline: every request the system sends, whatever its protocol, goes through one
// `Pipeline::run`. Request-side stages change the outgoing request (scripts, variables,
// authentication, cookies); the request goes out through the HTTP transport or, for the other
// protocols, through `ProtocolSend`; response-side stages work on the answer (cookies, scripts,
// assertions, redaction). Each stage is timed as one phase of the send's timeline.
//
// Guarantees of a run:
// - A stage that fails ends the send at once: no later stage of either list runs (redaction
//   included) and the response, if any, is dropped.
// - Every error leaving a run has had every known secret value, and every form in which such a
//   value leaves the system, replaced by "********"; the only exception is a certificate lookup
//   failure raised before anything is resolved.
// - On success the outcome's request, response, results, console, script error, protocol value
//   and timeline texts hold no secret value either (the redact stage and the run see to that).
//
// Stages are shared, immutable objects; everything a send changes lives in its `Context`, which
// exists only for the run.
//
// The stage classes other than `Redact` are declared in their own headers:
//   ResolveVariables        api_engine/pipeline/resolve.hpp   ResolveVariables(bool file_permission)
//   InjectAuth              api_engine/auth/inject.hpp        InjectAuth(assemble::AuthState)
//   AttachCookies           api_engine/pipeline/cookies.hpp   AttachCookies(SharedCookieJar)
//   UpdateCookies           api_engine/pipeline/cookies.hpp   UpdateCookies(SharedCookieJar)
//   CheckAssertions         api_engine/assertions/stage.hpp   CheckAssertions(std::vector<Assertion>)
//   RunScript               api_engine/pipeline/script.hpp    RunScript(script, limits, pre_request, level, interrupt, sender)
//   Redact                  api_engine/pipeline/redact.hpp    Redact()
// and the pipeline builds each with the constructor shown.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "api_core/error.hpp"
#include "api_core/http/message.hpp"
#include "api_core/http/response.hpp"
#include "api_core/http/timeline.hpp"
#include "api_core/model/assertion.hpp"
#include "api_core/protocol/request.hpp"
#include "api_core/run.hpp"
#include "api_core/time.hpp"
#include "api_core/vars/store.hpp"
#include "api_core/vars/value.hpp"
#include "api_engine/assemble.hpp"
#include "api_engine/cookie.hpp"
#include "api_engine/pipeline/boxed.hpp"
#include "api_engine/pipeline/script_facts.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/certificates.hpp"
#include "api_engine/transport/options.hpp"
#include "api_script/context/scopes.hpp"

namespace api_script::sender {
// Sends requests on behalf of scripts; implemented by the script-send worker.
class SendRequest;
}  // namespace api_script::sender

namespace api_engine::pipeline {

// What every script run of a send may use.
struct ScriptLimits {
  std::uint64_t memory_bytes = 16'777'216;
  // Of the whole send, all scripts together.
  std::uint64_t console_lines = 1000;
  std::uint64_t console_line_bytes = 8192;
  // Requests sent from scripts that send requests of their own.
  std::uint32_t nesting = 3;
  api_core::time::Duration time_limit{1, 0};
  friend bool operator==(const ScriptLimits&, const ScriptLimits&) = default;
};

// The console lines of a send's scripts, kept within the send's limits: a line longer than the
// per-line limit is cut at a UTF-8 character boundary and marked "... truncated"; lines past
// the maximum count are dropped.
class ConsoleCapture {
 public:
  ConsoleCapture() = default;
  ConsoleCapture(std::uint64_t max_lines, std::uint64_t max_line_bytes)
      : max_lines_(max_lines), max_line_bytes_(max_line_bytes) {}

  void push(std::string line);
  const std::vector<std::string>& lines() const { return lines_; }
  std::vector<std::string>& lines_mut() { return lines_; }

 private:
  std::uint64_t max_lines_ = 1000;
  std::uint64_t max_line_bytes_ = 8192;
  std::vector<std::string> lines_;
};

using cookie::GuardedCookieJar;
using cookie::SharedCookieJar;

// The certificate store: the client and CA certificates that requests may name or that the
// TLS layer may offer by host. A run copies the entries under the lock once.
struct CertificateStore {
  mutable std::mutex mutex;
  std::vector<transport::certificates::HostCertificate> entries;
};

// The expansion budget every send starts with: 256 MiB of bytes that variables may contribute.
inline constexpr std::uint64_t kExpansionBudget = 268'435'456;

// Everything one send reads and changes, handed mutably to each stage in turn.
struct Context {
  // Borrowed for the run.
  explicit Context(const api_core::vars::store::SecretSource& source) : secret_source(source) {}

  // How this send connects; stages may change it.
  transport::ConnectionOptions options;
  // Present: the request goes out through `ProtocolSend`, not the transport.
  std::optional<api_core::protocol::ProtocolRequest> protocol;
  // The outgoing request; after the run, the request as sent.
  api_core::http::message::Request request;
  ScriptFacts script_facts;
  // Test results of scripts and assertion results, in the order produced.
  std::vector<api_core::run::AssertionResult> results;
  ConsoleCapture console;
  // Every secret value this send used so far: never an empty text, never the same text twice.
  // Append through `add_secret` only.
  std::vector<std::string> secrets;
  Boxed<api_core::http::message::Response> response;
  // The first error of any script of this send.
  std::optional<std::string> script_error;
  // Left by inject-auth; moved into the outbound's options before an HTTP send.
  std::optional<transport::NtlmCredentials> ntlm_credentials;
  std::optional<transport::DigestCredentials> digest_credentials;
  // Names of the headers inject-auth wrote, for the transport to drop on leaving the origin.
  std::vector<std::string> auth_headers;
  // The instant of the send (UTC); "now" for inject-auth and attach-cookies.
  api_core::time::OffsetDateTime started_at;
  // What a protocol send returned beside its response: its tree, or only its text (the
  // protocol's `ProtocolReply::text`), never both.
  std::optional<nlohmann::json> protocol_value;
  std::optional<std::string> protocol_text;
  const api_core::vars::store::SecretSource& secret_source;
  api_script::context::Scopes scopes;
  SharedCookieJar cookie_jar;
  // Counted down by every variable substitution of the send.
  std::uint64_t expansion_budget = kExpansionBudget;

  // Adds a value to `secrets` unless it is empty or already there.
  void add_secret(std::string value);
};

// Adds the value of every secret-valued variable of the context's scopes (secret-store keys
// and secret-manager references alike) to its secrets; a key without a value and a read error
// are passed over. It may reach a keychain or a secret manager once per key, so the run calls
// it once per send, after the last script stage has run (and before anything is redacted), and
// only when the send has script stages; script stages do not call it themselves.
void add_scope_secrets(Context& context);

// One stage of the pipeline. Stages are shared and immutable: all per-send state is in the
// context. Both slots are synchronous.
class Stage {
 public:
  virtual ~Stage() = default;

  // A fixed literal.
  virtual std::string_view name() const = 0;
  // The timeline phase the stage is timed under.
  virtual api_core::http::timeline::PhaseKind phase() const = 0;
  // Work before the request is sent; the default does nothing.
  virtual std::expected<void, api_core::error::Error> before(Context& context) const;
  // Work after the response arrived; the default does nothing.
  virtual std::expected<void, api_core::error::Error> after(Context& context) const;
};

using SharedStage = std::shared_ptr<const Stage>;

// What a protocol send yields: the response and, for some protocols, a JSON value beside it.
struct ProtocolReply {
  api_core::http::message::Response response;
  std::optional<nlohmann::json> value;
  // In place of `value`, its compact text when the protocol wrote it straight (a large reply's
  // tree would cost more than the text): exactly what the value's tree dumps to, members in name
  // order.
  std::optional<std::string> text;
};

// Hands a non-HTTP request to the protocol clients. Shared by every send; implementations
// accept concurrent calls.
class ProtocolSend {
 public:
  virtual ~ProtocolSend() = default;

  // `request` is borrowed until the returned awaitable completes.
  virtual boost::asio::awaitable<std::expected<ProtocolReply, api_core::error::Error>> send(
      const api_core::http::message::Request& request,
      api_core::protocol::ProtocolRequest protocol,
      transport::ConnectionOptions options) const = 0;

  // The URL for a request whose URL is blank, when its protocol names one of its own (the
  // address in a SOAP request's WSDL); none when it does not. The run asks before
  // authentication, so that credentials are made for the address they are sent to. The default
  // names none.
  virtual boost::asio::awaitable<std::expected<std::optional<std::string>, api_core::error::Error>>
  address(const api_core::protocol::ProtocolRequest& protocol,
          transport::ConnectionOptions options) const;
};

// What a successful run returns.
struct Outcome {
  // After every request-side stage (and the redact stage).
  api_core::http::message::Request request;
  // Its timing carries the send's timeline.
  Boxed<api_core::http::message::Response> response;
  std::vector<api_core::run::AssertionResult> results;
  std::vector<std::string> console;
  std::optional<std::string> script_error;
  // As the context held them: the tree, or only its text.
  std::optional<nlohmann::json> protocol_value;
  std::optional<std::string> protocol_text;
  // Every secret value the send used; callers redact what they keep with it.
  std::vector<std::string> secrets;
  // The stages run, in order, with "transport" or "protocol" where the request went out; empty
  // unless the pipeline traces.
  std::vector<std::string> stages_run;
  // Environment variables the send added or changed, in name order.
  std::vector<std::pair<std::string, api_core::vars::value::VariableValue>> environment_changes;
};

// The outcome's protocol value as a tree, read from its text when the protocol wrote only that
// (both are moved out).
std::optional<nlohmann::json> take_protocol_value(Outcome& outcome);

// The two stage lists of one send, in the order they run.
struct StageLists {
  std::vector<SharedStage> request;
  std::vector<SharedStage> response;
};

// Long-lived: the application builds one and every send borrows it. Shared members accept
// concurrent use by all runs.
struct Pipeline {
  // Extra stages a caller adds: request-side ones run after the built-in request-side stages,
  // response-side ones after check-assertions and before redact.
  std::vector<SharedStage> request_stages;
  std::vector<SharedStage> response_stages;
  ScriptLimits script_limits;
  std::shared_ptr<const transport::Transport> transport;
  // Handed to every script run.
  std::shared_ptr<std::atomic<bool>> interrupt = std::make_shared<std::atomic<bool>>(false);
  // Present: the cookie stages run.
  SharedCookieJar cookie_jar;
  // Present: scripts can send requests.
  std::shared_ptr<api_script::sender::SendRequest> sender;
  // Absent: every non-HTTP request fails.
  std::shared_ptr<const ProtocolSend> protocols;
  std::shared_ptr<CertificateStore> certificates;
  // Record the names of the stages run in the outcome.
  bool trace = false;
  // Whether request bodies may read files from disk.
  bool file_permission = true;

  // The stage lists of one send: pre-request scripts first, in order, then resolution,
  // authentication and cookies; on the response side update-cookies, the post-response scripts
  // in reverse order (the request's own first), assertions, the caller's stages and redact.
  StageLists stages(const assemble::Scripts& pre_request_scripts,
                    const assemble::Scripts& post_response_scripts,
                    const std::vector<api_core::model::assertion::Assertion>& assertions,
                    std::optional<assemble::AuthState> auth) const;

  // The request side of a send as far as what goes out, for a caller that speaks to the
  // request's server itself: its variables resolved and its authentication added, as a send's
  // stages do, without scripts, cookies or the caller's extra stages.
  std::expected<void, api_core::error::Error> ready_request(Context& context,
                                                            std::optional<assemble::AuthState> auth) const;

  // One send. The pipeline and `secrets` are borrowed until the awaitable completes. What the
  // send is made from (its options, the certificate store's entries, its stage lists) is worked
  // out from `assembled` when it is called; the timeline recorder when it starts: the calling
  // task's is shared when it has one, else the run makes its own.
  // `capture` keeps the raw exchange's first bytes on the response.
  boost::asio::awaitable<std::expected<Outcome, api_core::error::Error>> run(
      assemble::Assembled assembled, const api_core::vars::store::SecretSource& secrets,
      bool capture) const;
};

// The marker every secret value is replaced by in what a send returns.
inline constexpr std::string_view kSecretMarker = "********";

// Every occurrence of every value replaced by "********", the longest value first (values of
// equal length in their list order), each value working on the result of the ones before it.
// With no values, or none occurring, the text comes back unchanged.
std::string scrub(std::string_view text, std::span<const std::string> secrets);

// The same error kind with every text it carries scrubbed; numbers and other members kept.
api_core::error::Error scrub_error(api_core::error::Error error,
                                   std::span<const std::string> secrets);

// The request-target exactly as typed, for sends with URL encoding off: from the first "/" or
// "?" after the authority to the end, without the fragment, a leading "?" given a "/" before it.
// None without a "://" or without a path or query.
std::optional<std::string> typed_target(std::string_view url_text);

// The name of a protocol request's kind as "protocol {} is not supported here" gives it.
std::string_view unsupported_protocol_name(const api_core::protocol::ProtocolRequest& protocol);

class RunScript;
class ResolveVariables;
class InjectAuth;
class AttachCookies;
class UpdateCookies;
class Redact;

}  // namespace api_engine::pipeline

namespace api_engine::assertions {
class CheckAssertions;
}  // namespace api_engine::assertions
