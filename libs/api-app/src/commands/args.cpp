// The JSON forms of the argument records, each declared once on the record descriptors.

#include "api_app/commands/args.hpp"

#include "api_core/json/forms.hpp"
#include "api_core/json/names.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

// A record's form: its name from the name table, whether it refuses members of other names, and
// its members in declared order.
#define RECORD(T, REFUSE, ...)                                                                   \
  const api_core::json::Record<T>& T##_form() {                                                  \
    static const api_core::json::Record<T> form(api_core::json::names::record::T, {__VA_ARGS__}, \
                                                REFUSE);                                         \
    return form;                                                                                 \
  }                                                                                              \
  bool read_form(api_core::json::Reader& r, T& out) {                                            \
    return T##_form().read(r, out);                                                              \
  }                                                                                              \
  void write_form(api_core::json::Writer& w, const T& v) {                                       \
    T##_form().write(w, v);                                                                      \
  }                                                                                              \
  const api_core::json::Members& members_of(const T*) {                                          \
    return T##_form().members();                                                                 \
  }

// Builds the form of an enum from its words alone. No enumerator is named, so position is all that
// ties a word to its value: the list has to keep the enum's declared order, and a word put into
// the middle of only one of the two shifts the meaning of those after it. The table is a
// function-local static, built once at first use even when threads race for it. E is pasted into
// the function name, so the macro has to run inside the enum's namespace with its bare name.
#define WORDS(E, ...)                                           \
  const api_core::json::Words<E>& E##_words() {                 \
    static const api_core::json::Words<E> words({__VA_ARGS__}); \
    return words;                                               \
  }                                                             \
  bool read_form(api_core::json::Reader& r, E& out) {           \
    return E##_words().read(r, out);                            \
  }                                                             \
  void write_form(api_core::json::Writer& w, E v) {             \
    E##_words().write(w, v);                                    \
  }

// Describes one member. #M makes the C++ member name the JSON name too, so renaming the member
// changes what callers have to send. F(IdArgs, id) becomes field<&IdArgs::id>("id"). __VA_OPT__
// adds the comma only when an option such as defaulted follows.
#define F(T, M, ...) api_core::json::field<&T::M>(#M __VA_OPT__(, ) __VA_ARGS__)
// As F, but with the JSON name spelt out, for a name that is a C++ keyword or is written
// differently from the member.
#define FN(T, M, NAME, ...) api_core::json::field<&T::M>(NAME __VA_OPT__(, ) __VA_ARGS__)
// As F, but with Usize given as the form, as for offset, limit and index. Not every number takes
// it: the limit in history and the times in perf go through F.
#define FU(T, M, ...) \
  api_core::json::field<&T::M, api_core::json::Usize>(#M __VA_OPT__(, ) __VA_ARGS__)

// A member whose name is not listed makes the read fail, so a misspelt name is reported rather
// than quietly lost.
constexpr bool kRefuse = true;
// Members that are not listed are passed over, so a caller that sends more than the record holds
// is still understood.
constexpr bool kSkip = false;

namespace api_app::commands {

namespace workspaces {
// Record types reuse short names, so each RECORD has to stand in the namespace of its type:
// CreateArgs_form exists here and again in collections, environments, flows and backup without a
// clash. The name table is not split that way. All five expand to names::record::CreateArgs and
// share that entry, and a type with a new name needs an entry there before it compiles.
RECORD(CreateArgs, kRefuse, F(CreateArgs, organisation), F(CreateArgs, name))
RECORD(SwitchArgs, kRefuse, F(SwitchArgs, id))
RECORD(OrganisationCreateArgs, kRefuse, F(OrganisationCreateArgs, name))
namespace {
// The members of one MoveArgs variant, which has no record name of its own. The function-local
// static keeps the returned reference valid after the call.
const api_core::json::Members& existing_members() {
  static const api_core::json::Members m({F(MoveExisting, workspace)}, kRefuse);
  return m;
}
// Refusal works per variant: workspace is not listed here, so sending it together with "new" is an
// error.
const api_core::json::Members& new_members() {
  static const api_core::json::Members m({F(MoveNew, organisation), F(MoveNew, name)}, kRefuse);
  return m;
}
// MoveArgs holds one of two variants, and the "into" member tells which: "new" goes with
// organisation and name, "existing" with workspace. The tag stands in neither member list, because
// the union form handles it.
const api_core::json::Union<MoveArgs>& move_form() {
  static const auto form = api_core::json::Union<MoveArgs>::internal(
      "MoveArgs", "into",
      {api_core::json::variant<MoveArgs, MoveExisting>("existing", "Existing", existing_members()),
       api_core::json::variant<MoveArgs, MoveNew>("new", "New", new_members())});
  return form;
}
}  // namespace
// RECORD suits a type with one fixed member list, so the union gets its read and write by hand,
// under the same names the macro generates. It has no members_of, since its members depend on the
// variant.
bool read_form(api_core::json::Reader& r, MoveArgs& out) {
  return move_form().read(r, out);
}
void write_form(api_core::json::Writer& w, const MoveArgs& v) {
  move_form().write(w, v);
}
}  // namespace workspaces

namespace sync {
// ClearArgs and ConflictArgs list the same members but stay separate types, each with a form of
// its own. The ResolveArgs here carries a revision; its namesake in git has a collection instead.
RECORD(ClearArgs, kRefuse, F(ClearArgs, kind), F(ClearArgs, id))
RECORD(ConflictArgs, kRefuse, F(ConflictArgs, kind), F(ConflictArgs, id))
RECORD(ResolveArgs, kRefuse, F(ResolveArgs, kind), F(ResolveArgs, id), F(ResolveArgs, revision),
       F(ResolveArgs, choice))
}  // namespace sync

namespace agent {
// Only the two agent commands that take arguments have a record; agent_get and agent_pair are
// decoded without one.
RECORD(AgentSetArgs, kRefuse, F(AgentSetArgs, enabled))
RECORD(AgentRevokeArgs, kRefuse, F(AgentRevokeArgs, id))
}  // namespace agent

namespace collections {
// In RowsArgs the offset is marked defaulted and the limit is not, so the two are not treated
// alike. From RenameArgs down, each record carries a revision beside the collection it names.
RECORD(CreateArgs, kRefuse, F(CreateArgs, name))
RECORD(IdArgs, kRefuse, F(IdArgs, id))
RECORD(RowsArgs, kRefuse, F(RowsArgs, id), F(RowsArgs, parent_id, api_core::json::defaulted),
       FU(RowsArgs, offset, api_core::json::defaulted), FU(RowsArgs, limit))
RECORD(RenameArgs, kRefuse, F(RenameArgs, id), F(RenameArgs, revision), F(RenameArgs, name))
RECORD(UpdateArgs, kRefuse, F(UpdateArgs, id), F(UpdateArgs, revision), F(UpdateArgs, description),
       F(UpdateArgs, variables), F(UpdateArgs, auth), F(UpdateArgs, settings),
       F(UpdateArgs, pre_request_script), F(UpdateArgs, post_response_script),
       F(UpdateArgs, disabled))
RECORD(NodeCreateArgs, kRefuse, F(NodeCreateArgs, collection_id), F(NodeCreateArgs, revision),
       F(NodeCreateArgs, parent_id), F(NodeCreateArgs, kind), F(NodeCreateArgs, name),
       F(NodeCreateArgs, protocol))
RECORD(NodeUpdateArgs, kRefuse, F(NodeUpdateArgs, collection_id), F(NodeUpdateArgs, revision),
       F(NodeUpdateArgs, node_id), F(NodeUpdateArgs, patch))
RECORD(NodeMoveArgs, kRefuse, F(NodeMoveArgs, collection_id), F(NodeMoveArgs, revision),
       F(NodeMoveArgs, node_id), F(NodeMoveArgs, new_parent_id), FU(NodeMoveArgs, index))
RECORD(NodeArgs, kRefuse, F(NodeArgs, collection_id), F(NodeArgs, revision), F(NodeArgs, node_id))
RECORD(ExampleSaveArgs, kRefuse, F(ExampleSaveArgs, collection_id), F(ExampleSaveArgs, revision),
       F(ExampleSaveArgs, request_id), F(ExampleSaveArgs, history_id), F(ExampleSaveArgs, name))
RECORD(ExampleArgs, kRefuse, F(ExampleArgs, collection_id), F(ExampleArgs, revision),
       F(ExampleArgs, request_id), F(ExampleArgs, example_id))
}  // namespace collections

namespace secret_file {
RECORD(ChangeArgs, kRefuse, F(ChangeArgs, current), F(ChangeArgs, next))
RECORD(UnlockArgs, kRefuse, F(UnlockArgs, passphrase))
}  // namespace secret_file

namespace certificates {
// By position, "client" is the first enumerator and "ca" the second. AddArgs lists a certificate
// and a key, ImportArgs a file and a passphrase, so a passphrase sent with AddArgs is refused.
WORDS(CertificateKind, "client", "ca")
RECORD(AddArgs, kRefuse, F(AddArgs, kind), F(AddArgs, name), F(AddArgs, host),
       F(AddArgs, certificate), F(AddArgs, key))
RECORD(ImportArgs, kRefuse, F(ImportArgs, name), F(ImportArgs, host), F(ImportArgs, file),
       F(ImportArgs, passphrase))
RECORD(IdArgs, kRefuse, F(IdArgs, id))
}  // namespace certificates

namespace environments {
// In UpdateArgs the JSON name "protected" is a C++ keyword, so the member is is_protected and FN
// joins the two; a caller that sends is_protected is refused. Colour, protected, shared and
// revision are marked defaulted there, while id, name and variables are not.
RECORD(CreateArgs, kRefuse, F(CreateArgs, name), F(CreateArgs, colour, api_core::json::defaulted))
RECORD(ExportArgs, kRefuse, F(ExportArgs, id))
RECORD(RevealArgs, kRefuse, F(RevealArgs, id), F(RevealArgs, name))
RECORD(UpdateArgs, kRefuse, F(UpdateArgs, id), F(UpdateArgs, name),
       F(UpdateArgs, colour, api_core::json::defaulted),
       FN(UpdateArgs, is_protected, "protected", api_core::json::defaulted),
       F(UpdateArgs, shared, api_core::json::defaulted), F(UpdateArgs, variables),
       F(UpdateArgs, revision, api_core::json::defaulted))
RECORD(SetActiveArgs, kRefuse, F(SetActiveArgs, id))
RECORD(IdArgs, kRefuse, F(IdArgs, id))
RECORD(SkipArgs, kRefuse, F(SkipArgs, key))
}  // namespace environments

namespace cookies {
// Name, domain and path together identify a cookie. Two cookies may share a name, so the name
// alone would not pick one out.
RECORD(KeyArgs, kRefuse, F(KeyArgs, name), F(KeyArgs, domain), F(KeyArgs, path))
}  // namespace cookies

namespace git {
// Args_form exists here and in search, and both take their record name from names::record::Args. A
// change to that entry reaches both.
RECORD(BranchArgs, kRefuse, F(BranchArgs, collection), F(BranchArgs, branch))
RECORD(CommitArgs, kRefuse, F(CommitArgs, collection), F(CommitArgs, message))
RECORD(ConflictArgs, kRefuse, F(ConflictArgs, collection), F(ConflictArgs, kind),
       F(ConflictArgs, id))
RECORD(ResolveArgs, kRefuse, F(ResolveArgs, collection), F(ResolveArgs, kind), F(ResolveArgs, id),
       F(ResolveArgs, choice))
RECORD(Args, kRefuse, F(Args, collection))
RECORD(LinkArgs, kRefuse, F(LinkArgs, collection), F(LinkArgs, folder), F(LinkArgs, remote),
       F(LinkArgs, token))
}  // namespace git

namespace secret_connections {
RECORD(IdArgs, kRefuse, F(IdArgs, id))
RECORD(SaveArgs, kRefuse, F(SaveArgs, id), F(SaveArgs, name), F(SaveArgs, settings),
       F(SaveArgs, credentials))
}  // namespace secret_connections

namespace send {
// The send_id comes in with the send itself, so CancelArgs can name a send that has not answered
// yet.
RECORD(SendArgs, kRefuse, F(SendArgs, collection_id), F(SendArgs, request_id), F(SendArgs, request),
       F(SendArgs, auth), F(SendArgs, settings), F(SendArgs, pre_request_script),
       F(SendArgs, post_response_script), F(SendArgs, protocol), F(SendArgs, assertions),
       F(SendArgs, send_id))
RECORD(CancelArgs, kRefuse, F(CancelArgs, send_id))
}  // namespace send

namespace body {
// The words follow the order of Align, so "containing" has to be its second enumerator. Offset and
// length in ReadArgs go through F, unlike the offset of the RowsArgs records, which uses FU.
WORDS(Align, "after", "containing", "tail")
RECORD(SearchArgs, kRefuse, F(SearchArgs, id), F(SearchArgs, query))
RECORD(ReadArgs, kRefuse, F(ReadArgs, id), F(ReadArgs, offset), F(ReadArgs, length),
       F(ReadArgs, align))
RECORD(SaveArgs, kRefuse, F(SaveArgs, id), F(SaveArgs, file_name))
}  // namespace body

namespace files {
RECORD(SaveArgs, kRefuse, F(SaveArgs, file_name), F(SaveArgs, content), F(SaveArgs, base64))
RECORD(RevealArgs, kRefuse, F(RevealArgs, path))
}  // namespace files

namespace grpc {
// Auth, settings and refresh are marked defaulted; the ids, the request and the protocol are not.
// The records in soap and graphql look alike but differ in members and marks, so a change here
// does not carry over to them.
RECORD(DescribeArgs, kRefuse, F(DescribeArgs, collection_id), F(DescribeArgs, request_id),
       F(DescribeArgs, request), F(DescribeArgs, auth, api_core::json::defaulted),
       F(DescribeArgs, settings, api_core::json::defaulted), F(DescribeArgs, protocol),
       F(DescribeArgs, refresh, api_core::json::defaulted))
}  // namespace grpc

namespace soap {
// Settings and refresh are not members here, so a caller that reuses the arguments of a gRPC
// describe is refused.
RECORD(SampleArgs, kRefuse, F(SampleArgs, collection_id), F(SampleArgs, request_id),
       F(SampleArgs, request), F(SampleArgs, auth, api_core::json::defaulted),
       F(SampleArgs, protocol))
}  // namespace soap

namespace graphql {
// Refresh has no defaulted mark here, although it has one in grpc. Settings and protocol are not
// listed and are refused.
RECORD(SchemaArgs, kRefuse, F(SchemaArgs, collection_id), F(SchemaArgs, request_id),
       F(SchemaArgs, request), F(SchemaArgs, auth, api_core::json::defaulted),
       F(SchemaArgs, refresh))
}  // namespace graphql

namespace oauth {
// Both records use auth_config_id, so the id given when getting a token is also the one that
// clears it.
RECORD(GetTokenArgs, kRefuse, F(GetTokenArgs, auth_config_id), F(GetTokenArgs, auth))
RECORD(ClearTokenArgs, kRefuse, F(ClearTokenArgs, auth_config_id))
}  // namespace oauth

namespace snippet {
// The JSON name "inline" is a C++ keyword, so the member is inline_values and FN gives the name
// that is sent.
RECORD(SnippetArgs, kRefuse, F(SnippetArgs, collection_id), F(SnippetArgs, request_id),
       F(SnippetArgs, request), F(SnippetArgs, auth, api_core::json::defaulted),
       F(SnippetArgs, language), FN(SnippetArgs, inline_values, "inline"),
       F(SnippetArgs, protocol, api_core::json::defaulted))
RECORD(LanguagesArgs, kRefuse, F(LanguagesArgs, protocol, api_core::json::defaulted))
}  // namespace snippet

namespace history {
RECORD(ListArgs, kRefuse, F(ListArgs, limit), F(ListArgs, before))
RECORD(IdArgs, kRefuse, F(IdArgs, id))
}  // namespace history

namespace session {
// Topic, qos and retain are MQTT notions and are marked defaulted, so that messages of other
// protocols need not carry them. The IdArgs here has session_id as its member, where the IdArgs of
// other namespaces has id; an id sent here is refused.
RECORD(OpenArgs, kRefuse, F(OpenArgs, collection_id), F(OpenArgs, request_id), F(OpenArgs, request),
       F(OpenArgs, auth, api_core::json::defaulted),
       F(OpenArgs, settings, api_core::json::defaulted), F(OpenArgs, protocol))
RECORD(SendMessageArgs, kRefuse, F(SendMessageArgs, session_id), F(SendMessageArgs, body),
       F(SendMessageArgs, encoding), F(SendMessageArgs, topic, api_core::json::defaulted),
       F(SendMessageArgs, qos, api_core::json::defaulted),
       F(SendMessageArgs, retain, api_core::json::defaulted))
RECORD(SubscribeArgs, kRefuse, F(SubscribeArgs, session_id), F(SubscribeArgs, subscriptions))
RECORD(UnsubscribeArgs, kRefuse, F(UnsubscribeArgs, session_id), F(UnsubscribeArgs, filters))
RECORD(IdArgs, kRefuse, F(IdArgs, session_id))
}  // namespace session

namespace perf {
// Strictness is set per record: RequestThreshold passes over names it does not know, while
// StartArgs refuses them. In StartArgs only request_thresholds is marked defaulted; the plain
// thresholds member is not.
WORDS(ExportFormat, "json", "html")
RECORD(RequestThreshold, kSkip, F(RequestThreshold, request_id), F(RequestThreshold, metric),
       F(RequestThreshold, value))
RECORD(ExportArgs, kRefuse, F(ExportArgs, id), F(ExportArgs, format))
RECORD(IdArgs, kRefuse, F(IdArgs, id))
RECORD(StartArgs, kRefuse, F(StartArgs, collection_id), F(StartArgs, folder_id),
       F(StartArgs, environment_id), F(StartArgs, request_ids), FU(StartArgs, virtual_users),
       F(StartArgs, ramp_up_ms), F(StartArgs, duration_ms), F(StartArgs, data_file),
       F(StartArgs, data), F(StartArgs, thresholds),
       F(StartArgs, request_thresholds, api_core::json::defaulted))
}  // namespace perf

namespace runs {
// "json" comes second here but first in perf, so the two ExportFormat enums need their own tables
// and their words cannot be swapped. In StartArgs keep_values and save_responses are marked
// defaulted, while bail is not.
WORDS(ExportFormat, "junit", "json", "html")
RECORD(ExportArgs, kRefuse, F(ExportArgs, id), F(ExportArgs, format))
RECORD(ResultArgs, kRefuse, F(ResultArgs, id), FU(ResultArgs, iteration), F(ResultArgs, request_id))
RECORD(IdArgs, kRefuse, F(IdArgs, id))
RECORD(RowsArgs, kRefuse, F(RowsArgs, id), FU(RowsArgs, offset, api_core::json::defaulted),
       FU(RowsArgs, limit), F(RowsArgs, whole, api_core::json::defaulted))
RECORD(ListArgs, kRefuse, F(ListArgs, collection_id))
RECORD(StartArgs, kRefuse, F(StartArgs, collection_id), F(StartArgs, folder_id),
       F(StartArgs, environment_id), FU(StartArgs, iterations), F(StartArgs, data_file),
       F(StartArgs, data), F(StartArgs, delay_ms), F(StartArgs, bail),
       F(StartArgs, keep_values, api_core::json::defaulted),
       F(StartArgs, save_responses, api_core::json::defaulted), F(StartArgs, request_ids))
}  // namespace runs

namespace flows {
// UpdateArgs has flow as its one member, so an id or a revision sent beside it is refused.
RECORD(CreateArgs, kRefuse, F(CreateArgs, name))
RECORD(IdArgs, kRefuse, F(IdArgs, id))
RECORD(UpdateArgs, kRefuse, F(UpdateArgs, flow))
RECORD(RunArgs, kRefuse, F(RunArgs, id), F(RunArgs, environment_id))
RECORD(RunsListArgs, kRefuse, F(RunsListArgs, flow_id))
RECORD(ResultArgs, kRefuse, F(ResultArgs, run_id), FU(ResultArgs, position))
RECORD(ExportArgs, kRefuse, F(ExportArgs, id), F(ExportArgs, format))
}  // namespace flows

namespace mocks {
RECORD(IdArgs, kRefuse, F(IdArgs, id))
RECORD(StartArgs, kRefuse, F(StartArgs, id), F(StartArgs, source), F(StartArgs, settings))
}  // namespace mocks

namespace import {
// A new kind has to go into the enum and into this list at the same place. "openapi" is third in
// the list, so it has to be the third enumerator. In ImportArgs only into is marked defaulted, so
// kind and text stand without it.
WORDS(ImportKind, "quenlade", "postman", "openapi", "curl", "har", "insomnia",
      "postman_environment", "bruno", "http")
RECORD(ImportTarget, kRefuse, F(ImportTarget, collection_id), F(ImportTarget, revision))
RECORD(ImportArgs, kRefuse, F(ImportArgs, kind), F(ImportArgs, text),
       F(ImportArgs, into, api_core::json::defaulted))
RECORD(EnvironmentArgs, kRefuse, F(EnvironmentArgs, text))
}  // namespace import

namespace export_ {
// The namespace ends in an underscore because export is a C++ keyword. The order differs from
// ImportKind, where "quenlade" comes before "postman", so a position in one list means nothing in
// the other.
WORDS(Format, "postman", "quenlade", "openapi")
RECORD(ExportArgs, kRefuse, F(ExportArgs, id), F(ExportArgs, folder_id, api_core::json::defaulted),
       F(ExportArgs, format))
}  // namespace export_

namespace search {
RECORD(Args, kRefuse, F(Args, query))
}  // namespace search

namespace backup {
// The two restore records are two ways in: RestoreArgs carries the backup's text itself,
// RestoreFileArgs only the name of a backup the store keeps. Both carry replace, which is passed
// on unchanged to the same restore step.
RECORD(CreateArgs, kRefuse, F(CreateArgs, include_cookies))
RECORD(RestoreArgs, kRefuse, F(RestoreArgs, content), F(RestoreArgs, replace))
RECORD(RestoreFileArgs, kRefuse, F(RestoreFileArgs, name), F(RestoreFileArgs, replace))
}  // namespace backup

namespace update {
// The three records here pass over unknown names, so a misspelt member is not reported as such.
WORDS(Channel, "stable", "beta")
RECORD(ChecksArgs, kSkip, F(ChecksArgs, automatic))
RECORD(ChannelArgs, kSkip, F(ChannelArgs, channel))
RECORD(InstallArgs, kSkip, F(InstallArgs, version))
}  // namespace update

namespace account {
RECORD(DeviceArgs, kRefuse, F(DeviceArgs, id))
RECORD(RenameArgs, kRefuse, F(RenameArgs, id), F(RenameArgs, name))
RECORD(SignInArgs, kRefuse, F(SignInArgs, server))
}  // namespace account

namespace devices {
RECORD(ApproveArgs, kRefuse, F(ApproveArgs, holder), F(ApproveArgs, code))
RECORD(RecoveryArgs, kRefuse, F(RecoveryArgs, key))
}  // namespace devices

namespace legal {
// OpenArgs takes one of these words, not an address, and refuses a member that would carry one.
WORDS(Document, "terms", "privacy", "security")
RECORD(OpenArgs, kRefuse, F(OpenArgs, document))
}  // namespace legal

namespace sharing {
// Sharee passes over unknown names, while SetArgs, which has a sharee member, refuses them at its
// own level.
WORDS(ShareeKind, "account", "group", "workspace")
WORDS(Access, "view", "edit")
RECORD(Sharee, kSkip, F(Sharee, kind), F(Sharee, id))
RECORD(GetArgs, kRefuse, F(GetArgs, organisation), F(GetArgs, kind), F(GetArgs, id))
RECORD(SetArgs, kRefuse, F(SetArgs, organisation), F(SetArgs, kind), F(SetArgs, id),
       F(SetArgs, sharee), F(SetArgs, access))
}  // namespace sharing

namespace settings {
// The patches refuse unknown names, so a misspelt setting is reported. HistoryLimits passes over
// them instead, and both its members are marked defaulted, so a misspelt days goes unreported.
WORDS(Appearance, "system", "light", "dark", "hc")
WORDS(Density, "compact", "comfortable")
WORDS(ResponsePlacement, "right", "bottom")
RECORD(LayoutPatch, kRefuse, F(LayoutPatch, response_placement), F(LayoutPatch, sidebar_width),
       F(LayoutPatch, split_ratio))
RECORD(HistoryLimits, kSkip, F(HistoryLimits, entries, api_core::json::defaulted),
       F(HistoryLimits, days, api_core::json::defaulted))
RECORD(SettingsPatch, kRefuse, F(SettingsPatch, appearance), F(SettingsPatch, density),
       F(SettingsPatch, layout), F(SettingsPatch, shortcuts), F(SettingsPatch, requests),
       F(SettingsPatch, history))
RECORD(ReportingPatch, kRefuse, F(ReportingPatch, crashes), F(ReportingPatch, usage))
}  // namespace settings

namespace samples {
RECORD(OnboardingPatch, kRefuse, F(OnboardingPatch, started), F(OnboardingPatch, answered),
       F(OnboardingPatch, toured))
}  // namespace samples

namespace webview {
// Has the same single member as AgentSetArgs, but an extra member is passed over here and refused
// there.
RECORD(SetArgs, kSkip, F(SetArgs, enabled))
}  // namespace webview

namespace reporting {
// Eight words, tied to Screen by position. They serve both the JSON form and screen_name, so
// changing one changes both.
WORDS(Screen, "request", "environment", "container", "settings", "run", "perf", "mock", "flow")
std::string_view screen_name(Screen screen) {
  // Looks the word up in the table the JSON form uses, so the two spellings cannot drift apart.
  return Screen_words().word(screen);
}
// A report with extra members is still read, and the extras are left out.
RECORD(CrashArgs, kSkip, F(CrashArgs, name), F(CrashArgs, stack), F(CrashArgs, component_stack))
RECORD(IdArgs, kSkip, F(IdArgs, id))
RECORD(ScreenArgs, kSkip, F(ScreenArgs, screen))
}  // namespace reporting

namespace support {
RECORD(SendArgs, kRefuse, F(SendArgs, subject), F(SendArgs, message), F(SendArgs, email),
       F(SendArgs, include_diagnostics))
}  // namespace support

namespace api_documents {
// The JSON name is "failOn", in the style of ruleSetVersion in the answer; a member sent as
// fail_on is refused. The form does not judge which of document, before and head go together:
// check does that after the read.
RECORD(CheckArgs, kRefuse, F(CheckArgs, document), F(CheckArgs, before), F(CheckArgs, head),
       F(CheckArgs, rules), FN(CheckArgs, fail_on, "failOn"))
}  // namespace api_documents

}  // namespace api_app::commands

#undef RECORD
#undef WORDS
#undef F
#undef FN
#undef FU
