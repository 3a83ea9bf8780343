/*
 * Gives a command's JSON arguments a typed C++ shape on their way in and out. Inside each area's
 * namespace the structs and enums come first, then a list of macro lines that declare the
 * functions turning those types from and to JSON. Large values such as Request, AuthConfig and
 * ProtocolRequest are api_core types held as members, so their layout is not restated here. The
 * records are plain data without checks of their own: they can hold combinations of members that
 * make no sense together, and judging those is left to the code that receives the record.
 */
#pragma once
// The argument records of the commands, one per command area, in the declared member order that
// their array form and their failure texts follow. Each has a JSON form declared once on the
// record descriptors (read_form/write_form, found by argument-dependent lookup). Records of
// different commands may share a name (IdArgs, CreateArgs, ...) and still differ: each area's
// namespace holds its own. Members: a plain type is required; std::optional may be null or
// absent; the defaults written here are those of members that may be left out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_app/commands/collections.hpp"
#include "api_core/http/message.hpp"
#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/model/assertion.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/model/document_key.hpp"
#include "api_core/model/environment.hpp"
#include "api_core/model/flow.hpp"
#include "api_core/model/mock.hpp"
#include "api_core/model/node.hpp"
#include "api_core/model/secret_manager.hpp"
#include "api_core/model/settings.hpp"
#include "api_core/protocol/records.hpp"
#include "api_core/protocol/request.hpp"
#include "api_core/protocol/transcript.hpp"
#include "api_core/uuid.hpp"
#include "api_core/vars/value.hpp"

// Both declarations carry their own semicolon, so a use is written without one. T is pasted as it
// stands, so a use belongs after the type and inside the type's own namespace, where
// argument-dependent lookup searches: QUENLADE_ARGS_FORM(KeyArgs) within cookies declares
// cookies::read_form(Reader&, KeyArgs&) and its writer.
#define QUENLADE_ARGS_FORM(T)                             \
  bool read_form(api_core::json::Reader& r, T& out);      \
  void write_form(api_core::json::Writer& w, const T& v);
// The enum counterpart, whose writer takes the value by copy. The header lists enumerators only;
// the JSON word of each is settled where these functions are defined, so a new enumerator needs
// attention there too.
#define QUENLADE_ARGS_WORDS(E)                         \
  bool read_form(api_core::json::Reader& r, E& out); \
  void write_form(api_core::json::Writer& w, E v);

namespace api_app::commands {

using api_core::uuid::Uuid;
using DocumentKind = api_core::model::document::DocumentKind;
using MergeChoice = api_core::model::document::Choice;
using Request = api_core::http::message::Request;
using AuthConfig = api_core::model::auth::AuthConfig;
using TransportConfig = api_core::model::settings::TransportConfig;
using ProtocolRequest = api_core::protocol::ProtocolRequest;
using ProtocolKind = collections::ProtocolKind;

// --- workspaces, organisations, the browser agent, sync ------------------------------------

namespace workspaces {
struct CreateArgs {
  Uuid organisation;
  std::string name;
};
struct SwitchArgs {
  Uuid id;
};
struct OrganisationCreateArgs {
  std::string name;
};
// Tagged on "into".
struct MoveExisting {
  Uuid workspace;
};
struct MoveNew {
  Uuid organisation;
  std::string name;
};
// Holds one of the two targets, never both; a default-made MoveArgs holds MoveExisting, the first
// alternative. Thanks to the inherited constructors a MoveNew converts to MoveArgs implicitly and
// then sits at index 1.
struct MoveArgs : std::variant<MoveExisting, MoveNew> {
  using std::variant<MoveExisting, MoveNew>::variant;
};
// MoveExisting and MoveNew get no form of their own in this list: their JSON goes through
// MoveArgs, because the tag that tells them apart belongs to the pair as a whole.
QUENLADE_ARGS_FORM(CreateArgs)
QUENLADE_ARGS_FORM(SwitchArgs)
QUENLADE_ARGS_FORM(OrganisationCreateArgs)
QUENLADE_ARGS_FORM(MoveArgs)
}  // namespace workspaces

namespace sync {
// A document is addressed by kind and id together. The records of the same names in git add the
// collection, so the two areas' types are not interchangeable.
struct ClearArgs {
  DocumentKind kind{};
  Uuid id;
};
struct ConflictArgs {
  DocumentKind kind{};
  Uuid id;
};
struct ResolveArgs {
  DocumentKind kind{};
  Uuid id;
  // Unsigned here, while the revisions in collections and environments are signed 64-bit numbers;
  // passing one on as the other needs a deliberate conversion.
  std::uint64_t revision = 0;
  MergeChoice choice{};
};
QUENLADE_ARGS_FORM(ClearArgs)
QUENLADE_ARGS_FORM(ConflictArgs)
QUENLADE_ARGS_FORM(ResolveArgs)
}  // namespace sync

namespace agent {
struct AgentSetArgs {
  bool enabled = false;
};
struct AgentRevokeArgs {
  Uuid id;
};
QUENLADE_ARGS_FORM(AgentSetArgs)
QUENLADE_ARGS_FORM(AgentRevokeArgs)
}  // namespace agent

// --- collections, nodes, examples ----------------------------------------------------------

namespace collections {
// This namespace is shared with commands/collections.hpp, which supplies ProtocolKind, so a type
// added here must not reuse a name declared there.
struct CreateArgs {
  std::string name;
};
struct IdArgs {
  Uuid id;
};
struct RenameArgs {
  Uuid id;
  // The records here that change an existing collection carry its id and a revision side by side;
  // CreateArgs and IdArgs have no revision.
  std::int64_t revision = 0;
  std::string name;
};
// The name is not among the members, since RenameArgs carries it. The optional members can be told
// apart as given or not given, but variables is a plain list: an empty one cannot be distinguished
// from one that was never filled in.
struct UpdateArgs {
  Uuid id;
  std::int64_t revision = 0;
  std::optional<std::string> description;
  // A list of pairs rather than a map: it keeps the order given and can itself hold one name
  // twice, so ("a", 1), ("a", 2) stays two entries.
  std::vector<std::pair<std::string, api_core::vars::value::VariableValue>> variables;
  AuthConfig auth;
  std::optional<TransportConfig> settings;
  std::optional<std::string> pre_request_script;
  std::optional<std::string> post_response_script;
  // Three states are possible: no value, an empty list and a filled list. Testing only for
  // emptiness of the list would merge the first two.
  std::optional<std::vector<api_core::http::message::Disabled>> disabled;
};
struct NodeCreateArgs {
  Uuid collection_id;
  std::int64_t revision = 0;
  // Without a value no parent node is named. NodeMoveArgs expresses the same through
  // new_parent_id.
  std::optional<Uuid> parent_id;
  api_core::model::tree::NodeCreateKind kind{};
  std::string name;
  std::optional<ProtocolKind> protocol;
};
// The changes travel as one NodePatch from api_core, so a new editable node property is added to
// that type and not to this record.
struct NodeUpdateArgs {
  Uuid collection_id;
  std::int64_t revision = 0;
  Uuid node_id;
  api_core::model::tree::NodePatch patch;
};
struct NodeMoveArgs {
  Uuid collection_id;
  std::int64_t revision = 0;
  Uuid node_id;
  std::optional<Uuid> new_parent_id;
  std::uint64_t index = 0;
};
struct NodeArgs {
  Uuid collection_id;
  std::int64_t revision = 0;
  Uuid node_id;
};
// No response content is passed in: the record names a history entry by history_id and a request
// by request_id, and name is the only text it brings along.
struct ExampleSaveArgs {
  Uuid collection_id;
  std::int64_t revision = 0;
  Uuid request_id;
  Uuid history_id;
  std::string name;
};
struct ExampleArgs {
  Uuid collection_id;
  std::int64_t revision = 0;
  Uuid request_id;
  Uuid example_id;
};
QUENLADE_ARGS_FORM(CreateArgs)
QUENLADE_ARGS_FORM(IdArgs)
QUENLADE_ARGS_FORM(RenameArgs)
QUENLADE_ARGS_FORM(UpdateArgs)
QUENLADE_ARGS_FORM(NodeCreateArgs)
QUENLADE_ARGS_FORM(NodeUpdateArgs)
QUENLADE_ARGS_FORM(NodeMoveArgs)
QUENLADE_ARGS_FORM(NodeArgs)
QUENLADE_ARGS_FORM(ExampleSaveArgs)
QUENLADE_ARGS_FORM(ExampleArgs)
}  // namespace collections

// --- the secret file, certificates, environments, cookies ----------------------------------

namespace secret_file {
struct ChangeArgs {
  std::string current;
  std::string next;
};
struct UnlockArgs {
  std::string passphrase;
};
QUENLADE_ARGS_FORM(ChangeArgs)
QUENLADE_ARGS_FORM(UnlockArgs)
}  // namespace secret_file

namespace certificates {
// The value-initialised kind in AddArgs is client, because that enumerator has the value 0;
// putting another one first would change it.
enum class CertificateKind : std::uint8_t { client, ca };
// Nothing here ties key to kind: a client certificate without a key and a ca certificate with one
// both fit the record.
struct AddArgs {
  CertificateKind kind{};
  std::string name;
  std::string host;
  std::string certificate;
  std::optional<std::string> key;
};
// There is no separate key member as in AddArgs, because a PKCS#12 container can hold the
// certificate and its private key together. Base64 is needed since JSON strings carry text, not
// raw bytes, and it makes the text a third longer: 3000 bytes become 4000 characters.
struct ImportArgs {
  std::string name;
  std::string host;
  std::string file;  // the PKCS#12 bytes in base64
  std::string passphrase;
};
struct IdArgs {
  Uuid id;
};
QUENLADE_ARGS_WORDS(CertificateKind)
QUENLADE_ARGS_FORM(AddArgs)
QUENLADE_ARGS_FORM(ImportArgs)
QUENLADE_ARGS_FORM(IdArgs)
}  // namespace certificates

namespace environments {
using Colour = api_core::model::environment::Colour;
struct CreateArgs {
  std::string name;
  std::optional<Colour> colour;
};
struct ExportArgs {
  Uuid id;
};
struct RevealArgs {
  Uuid id;
  std::string name;
};
struct UpdateArgs {
  Uuid id;
  std::string name;
  std::optional<Colour> colour;
  // The member cannot bear its JSON name, as protected is a reserved word in C++. Being optional,
  // it keeps "not mentioned" apart from an explicit false.
  std::optional<bool> is_protected;  // "protected"
  std::optional<bool> shared;
  std::vector<api_core::model::environment::VariableInput> variables;
  // Optional, unlike the revision in the collections records, so code reading it has to handle an
  // update that names no revision.
  std::optional<std::int64_t> revision;
};
// An absent id is the one way to name no environment at all.
struct SetActiveArgs {
  std::optional<Uuid> id;
};
struct IdArgs {
  Uuid id;
};
struct SkipArgs {
  std::string key;
};
QUENLADE_ARGS_FORM(CreateArgs)
QUENLADE_ARGS_FORM(ExportArgs)
QUENLADE_ARGS_FORM(RevealArgs)
QUENLADE_ARGS_FORM(UpdateArgs)
QUENLADE_ARGS_FORM(SetActiveArgs)
QUENLADE_ARGS_FORM(IdArgs)
QUENLADE_ARGS_FORM(SkipArgs)
}  // namespace environments

namespace cookies {
// A cookie is identified by all three values together: "sid" on one domain with path "/" and "sid"
// with path "/admin" are two different cookies.
struct KeyArgs {
  std::string name;
  std::string domain;
  std::string path;
};
QUENLADE_ARGS_FORM(KeyArgs)
}  // namespace cookies

// --- git and secret connections ------------------------------------------------------------

namespace git {
struct BranchArgs {
  Uuid collection;
  std::string branch;
};
struct CommitArgs {
  Uuid collection;
  std::string message;
};
struct ConflictArgs {
  Uuid collection;
  DocumentKind kind{};
  Uuid id;
};
// Matches sync::ResolveArgs except that the collection is added and no revision is passed.
struct ResolveArgs {
  Uuid collection;
  DocumentKind kind{};
  Uuid id;
  MergeChoice choice{};
};
struct Args {
  Uuid collection;
};
// remote and token are independent of each other in the type, so a token without a remote can
// arrive.
struct LinkArgs {
  Uuid collection;
  std::string folder;
  std::optional<std::string> remote;
  std::optional<std::string> token;
};
QUENLADE_ARGS_FORM(BranchArgs)
QUENLADE_ARGS_FORM(CommitArgs)
QUENLADE_ARGS_FORM(ConflictArgs)
QUENLADE_ARGS_FORM(ResolveArgs)
QUENLADE_ARGS_FORM(Args)
QUENLADE_ARGS_FORM(LinkArgs)
}  // namespace git

namespace secret_connections {
struct IdArgs {
  Uuid id;
};
struct SaveArgs {
  std::optional<Uuid> id;
  std::string name;
  api_core::model::secret_manager::ConnectionSettings settings;
  // Kept apart from settings and optional, so a save that brings no credentials can be recognised
  // as such instead of looking like one with blank credentials.
  std::optional<api_core::model::secret_manager::Credentials> credentials;
};
QUENLADE_ARGS_FORM(IdArgs)
QUENLADE_ARGS_FORM(SaveArgs)
}  // namespace secret_connections

// --- sending, kept bodies, describing, files ------------------------------------------------

namespace send {
// The full request travels in the record even when the ids are given, and both ids may be missing,
// so a request that belongs to no collection can be sent as well.
struct SendArgs {
  std::optional<Uuid> collection_id;
  std::optional<Uuid> request_id;
  Request request;
  // Optional here, whereas the describe, sample, schema, snippet and session records hold a plain
  // AuthConfig. Code shared between them must first settle what a missing value becomes.
  std::optional<AuthConfig> auth;
  std::optional<TransportConfig> settings;
  std::optional<std::string> pre_request_script;
  std::optional<std::string> post_response_script;
  std::optional<ProtocolRequest> protocol;
  std::optional<std::vector<api_core::model::assertion::Assertion>> assertions;
  // Supplied by the caller as part of the arguments, so CancelArgs can name a send whose answer
  // has not come back yet.
  Uuid send_id;
};
struct CancelArgs {
  Uuid send_id;
};
QUENLADE_ARGS_FORM(SendArgs)
QUENLADE_ARGS_FORM(CancelArgs)
}  // namespace send

namespace body {
// The order matters to ReadArgs, whose value-initialised align is after, the enumerator with value
// 0.
enum class Align : std::uint8_t { after, containing, tail };
struct SearchArgs {
  Uuid id;
  std::string query;
};
struct ReadArgs {
  Uuid id;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  Align align{};
};
struct SaveArgs {
  Uuid id;
  std::string file_name;
};
QUENLADE_ARGS_WORDS(Align)
QUENLADE_ARGS_FORM(SearchArgs)
QUENLADE_ARGS_FORM(ReadArgs)
QUENLADE_ARGS_FORM(SaveArgs)
}  // namespace body

namespace files {
struct SaveArgs {
  std::string file_name;
  std::string content;
  // Tells how content is to be taken, since a JSON string cannot hold arbitrary bytes. With true,
  // "SGk=" stands for the two bytes of "Hi"; with false it is just those four characters.
  bool base64 = false;
};
struct RevealArgs {
  std::string path;
};
QUENLADE_ARGS_FORM(SaveArgs)
QUENLADE_ARGS_FORM(RevealArgs)
}  // namespace files

// The request as the describe, sample, session and snippet commands take it.
namespace grpc {
struct DescribeArgs {
  std::optional<Uuid> collection_id;
  std::optional<Uuid> request_id;
  Request request;
  AuthConfig auth;  // absent: inherit
  std::optional<TransportConfig> settings;
  ProtocolRequest protocol;
  bool refresh = false;
};
QUENLADE_ARGS_FORM(DescribeArgs)
}  // namespace grpc

namespace soap {
using grpc::DescribeArgs;
struct SampleArgs {
  std::optional<Uuid> collection_id;
  std::optional<Uuid> request_id;
  Request request;
  AuthConfig auth;  // absent: inherit
  ProtocolRequest protocol;
};
// DescribeArgs is not listed: the using line makes it the very type from grpc, and
// argument-dependent lookup finds its functions in that namespace. Declaring them again here would
// make calls ambiguous wherever both sets are visible.
QUENLADE_ARGS_FORM(SampleArgs)
}  // namespace soap

namespace graphql {
struct SchemaArgs {
  std::optional<Uuid> collection_id;
  std::optional<Uuid> request_id;
  Request request;
  AuthConfig auth;  // absent: inherit
  bool refresh = false;
};
QUENLADE_ARGS_FORM(SchemaArgs)
}  // namespace graphql

namespace oauth {
// The id stands beside the configuration instead of being taken from it. ClearTokenArgs needs the
// id alone.
struct GetTokenArgs {
  Uuid auth_config_id;
  AuthConfig auth;
};
struct ClearTokenArgs {
  Uuid auth_config_id;
};
QUENLADE_ARGS_FORM(GetTokenArgs)
QUENLADE_ARGS_FORM(ClearTokenArgs)
}  // namespace oauth

namespace snippet {
struct SnippetArgs {
  std::optional<Uuid> collection_id;
  std::optional<Uuid> request_id;
  Request request;
  AuthConfig auth;  // absent: inherit
  std::string language;
  // Renamed because inline is a reserved word in C++; the JSON member keeps the short name.
  bool inline_values = false;  // "inline"
  std::optional<ProtocolRequest> protocol;
};
struct LanguagesArgs {
  std::optional<ProtocolKind> protocol;
};
QUENLADE_ARGS_FORM(SnippetArgs)
QUENLADE_ARGS_FORM(LanguagesArgs)
}  // namespace snippet

namespace history {
// The starting point is the id of an entry, not a page number or an offset. An absent limit can be
// told apart from a limit of 0.
struct ListArgs {
  std::optional<std::uint32_t> limit;
  std::optional<Uuid> before;
};
struct IdArgs {
  Uuid id;
};
QUENLADE_ARGS_FORM(ListArgs)
QUENLADE_ARGS_FORM(IdArgs)
}  // namespace history

namespace session {
// Carries no session id, in contrast to SendArgs with its send_id, so the caller does not choose
// it here. The records that follow all name their session by session_id.
struct OpenArgs {
  std::optional<Uuid> collection_id;
  std::optional<Uuid> request_id;
  Request request;
  AuthConfig auth;  // absent: inherit
  std::optional<TransportConfig> settings;
  ProtocolRequest protocol;
};
// topic, qos and retain are MQTT notions and stay absent for messages that have no use for them.
// MQTT knows the qos levels 0, 1 and 2, but the 8-bit type admits values up to 255.
struct SendMessageArgs {
  Uuid session_id;
  std::string body;
  api_core::protocol::Encoding encoding{};
  std::optional<std::string> topic;
  std::optional<std::uint8_t> qos;
  std::optional<bool> retain;
};
struct SubscribeArgs {
  Uuid session_id;
  std::vector<api_core::protocol::Saved> subscriptions;
};
// Takes bare filter strings, while SubscribeArgs takes whole Saved entries.
struct UnsubscribeArgs {
  Uuid session_id;
  std::vector<std::string> filters;
};
struct IdArgs {
  Uuid session_id;
};
QUENLADE_ARGS_FORM(OpenArgs)
QUENLADE_ARGS_FORM(SendMessageArgs)
QUENLADE_ARGS_FORM(SubscribeArgs)
QUENLADE_ARGS_FORM(UnsubscribeArgs)
QUENLADE_ARGS_FORM(IdArgs)
}  // namespace session

// --- runs, flows, performance runs, mocks --------------------------------------------------

namespace perf {
enum class ExportFormat : std::uint8_t { json, html };
enum class ThresholdMetric : std::uint8_t {
  p50, p90, p95, p99, max, mean, error_rate, requests_per_second,
};
// Both skip members of other names.
struct Threshold {
  ThresholdMetric metric{};
  // A bare number whose meaning depends on metric: the same 200 says something different for p95
  // than for requests_per_second.
  double value = 0;
};
// A type of its own and not derived from Threshold, so a member added to one has to be added to
// the other by hand.
struct RequestThreshold {
  Uuid request_id;
  ThresholdMetric metric{};
  double value = 0;
};
struct ExportArgs {
  Uuid id;
  ExportFormat format{};
};
struct IdArgs {
  Uuid id;
};
// thresholds has no request id in its entries, whereas each entry of request_thresholds names its
// request. Both are plain lists, so "none" is an empty list, while request_ids can also be absent
// altogether. Times are in milliseconds: 30000 is half a minute.
struct StartArgs {
  Uuid collection_id;
  std::optional<Uuid> folder_id;
  std::optional<Uuid> environment_id;
  std::optional<std::vector<Uuid>> request_ids;
  std::uint64_t virtual_users = 0;
  std::uint64_t ramp_up_ms = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> data_file;
  std::optional<std::string> data;
  std::vector<Threshold> thresholds;
  std::vector<RequestThreshold> request_thresholds;
};
QUENLADE_ARGS_WORDS(ExportFormat)
QUENLADE_ARGS_WORDS(ThresholdMetric)
QUENLADE_ARGS_FORM(Threshold)
QUENLADE_ARGS_FORM(RequestThreshold)
QUENLADE_ARGS_FORM(ExportArgs)
QUENLADE_ARGS_FORM(IdArgs)
QUENLADE_ARGS_FORM(StartArgs)
}  // namespace perf

namespace runs {
// Separate from perf::ExportFormat because of junit, which shifts the numbers: json is 1 here and
// 0 there. A cast between the two enums would therefore pick the wrong format.
enum class ExportFormat : std::uint8_t { junit, json, html };
struct ExportArgs {
  Uuid id;
  ExportFormat format{};
};
// A request can run once in every iteration, so its id alone does not single out a result: 2
// requests over 3 iterations can give 6 results.
struct ResultArgs {
  Uuid id;
  std::uint64_t iteration = 0;
  Uuid request_id;
};
struct IdArgs {
  Uuid id;
};
struct ListArgs {
  std::optional<Uuid> collection_id;
};
struct StartArgs {
  Uuid collection_id;
  std::optional<Uuid> folder_id;
  std::optional<Uuid> environment_id;
  std::uint64_t iterations = 0;
  std::optional<std::string> data_file;
  std::optional<std::string> data;
  std::uint64_t delay_ms = 0;
  bool bail = false;
  bool keep_values = false;
  // The one flag in these records that starts as true; leaving it out therefore means yes, while
  // leaving out bail or keep_values means no.
  bool save_responses = true;
  std::optional<std::vector<Uuid>> request_ids;
};
QUENLADE_ARGS_WORDS(ExportFormat)
QUENLADE_ARGS_FORM(ExportArgs)
QUENLADE_ARGS_FORM(ResultArgs)
QUENLADE_ARGS_FORM(IdArgs)
QUENLADE_ARGS_FORM(ListArgs)
QUENLADE_ARGS_FORM(StartArgs)
}  // namespace runs

namespace flows {
using ExportFormat = perf::ExportFormat;
struct CreateArgs {
  std::string name;
};
struct IdArgs {
  Uuid id;
};
struct RunArgs {
  Uuid id;
  std::optional<Uuid> environment_id;
};
struct RunsListArgs {
  Uuid flow_id;
};
// A result is picked by its position within the run, not by iteration and request id as in
// runs::ResultArgs.
struct ResultArgs {
  Uuid run_id;
  std::uint64_t position = 0;
};
struct ExportArgs {
  Uuid id;
  ExportFormat format{};
};
// The whole flow as edited.
struct UpdateArgs {
  api_core::model::flow::Flow flow;
};
// ExportFormat is missing from this list because it is an alias of the perf enum, whose functions
// are found in perf. For the same reason flows have no junit format.
QUENLADE_ARGS_FORM(CreateArgs)
QUENLADE_ARGS_FORM(IdArgs)
QUENLADE_ARGS_FORM(UpdateArgs)
QUENLADE_ARGS_FORM(RunArgs)
QUENLADE_ARGS_FORM(RunsListArgs)
QUENLADE_ARGS_FORM(ResultArgs)
QUENLADE_ARGS_FORM(ExportArgs)
}  // namespace flows

namespace mocks {
struct IdArgs {
  Uuid id;
};
// A mock server started again from `id`, or a new one from `source`; which of them is needed is
// the body's rule.
struct StartArgs {
  std::optional<Uuid> id;
  std::optional<api_core::model::mock::MockSource> source;
  // Not optional, so settings go with a restart by id just as with a new server.
  api_core::model::mock::MockSettings settings;
};
QUENLADE_ARGS_FORM(IdArgs)
QUENLADE_ARGS_FORM(StartArgs)
}  // namespace mocks

// --- import, export, search, backups, updates, account, devices, legal ----------------------

namespace import {
enum class ImportKind : std::uint8_t {
  quenlade, postman, openapi, curl, har, insomnia, postman_environment, bruno, http,
};
// Joins collection and revision in one struct so that ImportArgs can make them optional together:
// a target without a revision cannot be expressed.
struct ImportTarget {
  Uuid collection_id;
  std::int64_t revision = 0;
};
struct ImportArgs {
  ImportKind kind{};
  std::string text;
  std::optional<ImportTarget> into;
};
struct EnvironmentArgs {
  std::string text;
};
QUENLADE_ARGS_WORDS(ImportKind)
QUENLADE_ARGS_FORM(ImportTarget)
QUENLADE_ARGS_FORM(ImportArgs)
QUENLADE_ARGS_FORM(EnvironmentArgs)
}  // namespace import

namespace export_ {
// The namespace ends in an underscore because export is a reserved word in C++; import is not
// reserved and needs none.
enum class Format : std::uint8_t { postman, quenlade, openapi };
struct ExportArgs {
  Uuid id;
  std::optional<Uuid> folder_id;
  Format format{};
};
QUENLADE_ARGS_WORDS(Format)
QUENLADE_ARGS_FORM(ExportArgs)
}  // namespace export_

namespace search {
struct Args {
  std::string query;
};
QUENLADE_ARGS_FORM(Args)
}  // namespace search

namespace backup {
struct CreateArgs {
  bool include_cookies = false;
};
struct RestoreArgs {
  std::string content;
  // Starts as false, so replacing has to be asked for. RestoreFileArgs follows the same rule but
  // gives a name in place of the content.
  bool replace = false;
};
struct RestoreFileArgs {
  std::string name;
  bool replace = false;
};
QUENLADE_ARGS_FORM(CreateArgs)
QUENLADE_ARGS_FORM(RestoreArgs)
QUENLADE_ARGS_FORM(RestoreFileArgs)
}  // namespace backup

// The three skip members of other names.
namespace update {
enum class Channel : std::uint8_t { stable, beta };
struct ChecksArgs {
  bool automatic = false;
};
struct ChannelArgs {
  Channel channel{};
};
struct InstallArgs {
  std::string version;
};
QUENLADE_ARGS_WORDS(Channel)
QUENLADE_ARGS_FORM(ChecksArgs)
QUENLADE_ARGS_FORM(ChannelArgs)
QUENLADE_ARGS_FORM(InstallArgs)
}  // namespace update

namespace account {
struct DeviceArgs {
  Uuid id;
};
struct RenameArgs {
  Uuid id;
  std::string name;
};
struct SignInArgs {
  std::string server;
};
QUENLADE_ARGS_FORM(DeviceArgs)
QUENLADE_ARGS_FORM(RenameArgs)
QUENLADE_ARGS_FORM(SignInArgs)
}  // namespace account

namespace devices {
struct ApproveArgs {
  Uuid holder;
  std::string code;
};
struct RecoveryArgs {
  std::string key;
};
QUENLADE_ARGS_FORM(ApproveArgs)
QUENLADE_ARGS_FORM(RecoveryArgs)
}  // namespace devices

namespace legal {
enum class Document : std::uint8_t { terms, privacy, security };
struct OpenArgs {
  Document document{};
};
QUENLADE_ARGS_WORDS(Document)
QUENLADE_ARGS_FORM(OpenArgs)
}  // namespace legal

namespace sharing {
enum class ShareeKind : std::uint8_t { account, group, workspace };
enum class Access : std::uint8_t { view, edit };
// Skips members of other names.
struct Sharee {
  ShareeKind kind{};
  Uuid id;
};
struct GetArgs {
  Uuid organisation;
  DocumentKind kind{};
  Uuid id;
};
struct SetArgs {
  Uuid organisation;
  DocumentKind kind{};
  Uuid id;
  Sharee sharee;
  // Access offers only view and edit, so the absent value is a third state that neither word
  // covers and has to be handled separately.
  std::optional<Access> access;
};
QUENLADE_ARGS_WORDS(ShareeKind)
QUENLADE_ARGS_WORDS(Access)
QUENLADE_ARGS_FORM(Sharee)
QUENLADE_ARGS_FORM(GetArgs)
QUENLADE_ARGS_FORM(SetArgs)
}  // namespace sharing

// --- settings, reporting, support, API documents --------------------------------------------

namespace settings {
enum class Appearance : std::uint8_t { system, light, dark, hc };
enum class Density : std::uint8_t { compact, comfortable };
enum class ResponsePlacement : std::uint8_t { right, bottom };
// Nested inside an optional member of SettingsPatch, which gives two levels: the layout may be
// missing, or present with just some of its values set.
struct LayoutPatch {
  std::optional<ResponsePlacement> response_placement;
  std::optional<std::uint32_t> sidebar_width;
  std::optional<double> split_ratio;
};
// Skips members of other names.
struct HistoryLimits {
  // Plain members with defaults, not a patch: a history object that gives only days as 30 leaves
  // entries at 5000 in the record, whatever limit was in force before.
  std::uint32_t entries = 5000;
  std::uint32_t days = 90;
};
struct SettingsPatch {
  std::optional<Appearance> appearance;
  std::optional<Density> density;
  std::optional<LayoutPatch> layout;
  // A map holds each key once and runs through them in sorted order, so the order of the JSON
  // object is not kept.
  std::optional<std::map<std::string, std::string>> shortcuts;
  std::optional<api_core::model::settings::RequestSettings> requests;
  std::optional<HistoryLimits> history;
};
// For each switch "leave it" and "turn it off" are different: the first is an absent value, the
// second an explicit false.
struct ReportingPatch {
  std::optional<bool> crashes;
  std::optional<bool> usage;
};
QUENLADE_ARGS_WORDS(Appearance)
QUENLADE_ARGS_WORDS(Density)
QUENLADE_ARGS_WORDS(ResponsePlacement)
QUENLADE_ARGS_FORM(LayoutPatch)
QUENLADE_ARGS_FORM(HistoryLimits)
QUENLADE_ARGS_FORM(SettingsPatch)
QUENLADE_ARGS_FORM(ReportingPatch)
}  // namespace settings

namespace samples {
struct OnboardingPatch {
  std::optional<bool> started;
  std::optional<bool> answered;
  std::optional<bool> toured;
};
QUENLADE_ARGS_FORM(OnboardingPatch)
}  // namespace samples

namespace webview {
// Skips members of other names.
struct SetArgs {
  bool enabled = false;
};
QUENLADE_ARGS_FORM(SetArgs)
}  // namespace webview

// The four skip members of other names.
namespace reporting {
// Two mappings depend on this list, screen_name and the JSON words, so a new screen has to be made
// known to both.
enum class Screen : std::uint8_t { request, environment, container, settings, run, perf, mock, flow };
struct CrashArgs {
  std::string name;
  std::string stack;
  std::string component_stack;
};
struct IdArgs {
  Uuid id;
};
struct ScreenArgs {
  Screen screen{};
};
// The word of a screen, as the usage tally counts it.
std::string_view screen_name(Screen screen);
QUENLADE_ARGS_WORDS(Screen)
QUENLADE_ARGS_FORM(CrashArgs)
QUENLADE_ARGS_FORM(IdArgs)
QUENLADE_ARGS_FORM(ScreenArgs)
}  // namespace reporting

namespace support {
struct SendArgs {
  std::string subject;
  std::string message;
  std::optional<std::string> email;
  // Diagnostics go along only on request, as a record that does not mention them says false.
  bool include_diagnostics = false;
};
QUENLADE_ARGS_FORM(SendArgs)
}  // namespace support

namespace api_documents {
// Since all members are optional, the record accepts one document, a before and head pair, both or
// nothing. rules and fail_on are free text and not enums, so an unknown word gets through the type
// and has to be caught by the check itself.
struct CheckArgs {
  std::optional<std::string> document;
  std::optional<std::string> before;
  std::optional<std::string> head;
  std::optional<std::string> rules;
  std::optional<std::string> fail_on;  // "failOn"
};
QUENLADE_ARGS_FORM(CheckArgs)
}  // namespace api_documents

}  // namespace api_app::commands

#undef QUENLADE_ARGS_FORM
#undef QUENLADE_ARGS_WORDS
