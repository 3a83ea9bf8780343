/*
 * Holds the names that appear in JSON failure texts, together with the functions that word them.
 * One table lists the records and the numbers of members they may have, another the tagged and
 * untagged unions with their variants. The tables are constants fixed at compile time, and the
 * lookups at the end search them in sequence and return pointers or spans into them, so nothing is
 * allocated or freed. require_count compares a record's real member count with the table and
 * throws when they disagree, which means that a change to a record's members has to be made in the
 * table too.
 */
#include "api_core/json/names.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace api_core::json::names {

// Wording for a record as a whole, used where no number of elements matters.
std::string struct_text(std::string_view name) {
  return fmt::format("struct {}", name);
}

// The singular needs its own wording: 1 gives with 1 element, while 0 and 2 give with 0 elements
// and with 2 elements.
std::string length_text(std::string_view name, std::size_t members) {
  if (members == 1) return fmt::format("struct {} with 1 element", name);
  return fmt::format("struct {} with {} elements", name, members);
}

std::string variant_text(std::string_view union_name, std::string_view variant) {
  return fmt::format("struct variant {}::{}", union_name, variant);
}

// GraphQl in ProtocolRequest with 6 members gives: struct variant ProtocolRequest::GraphQl with 6
// elements. As with plain records, a single member takes the singular.
std::string variant_length_text(std::string_view union_name, std::string_view variant,
                                std::size_t members) {
  if (members == 1) return fmt::format("struct variant {}::{} with 1 element", union_name, variant);
  return fmt::format("struct variant {}::{} with {} elements", union_name, variant, members);
}

// Names a union whose tag sits among the members of the variant itself.
std::string internally_tagged_text(std::string_view union_name) {
  return fmt::format("internally tagged enum {}", union_name);
}

// Names a union that keeps its tag and its value in two separate members.
std::string adjacently_tagged_text(std::string_view union_name) {
  return fmt::format("adjacently tagged enum {}", union_name);
}

// Unlike its neighbours, this is a complete failure sentence and not a phrase to put after the
// word expected.
std::string untagged_text(std::string_view union_name) {
  return fmt::format("data did not match any variant of untagged enum {}", union_name);
}

std::string unit_variant_text(std::string_view union_name, std::string_view variant) {
  return fmt::format("unit variant {}::{}", union_name, variant);
}

// The two names are put in double quotes: the tag type and the content value give "type", "value",
// or other ignored fields.
std::string tag_or_content_text(std::string_view tag, std::string_view content) {
  return fmt::format("\"{}\", \"{}\", or other ignored fields", tag, content);
}

namespace {

// Lookups by name stop at the first match, so a name should stand here once. Records that share a
// short name share one entry, whose list holds every member count that is allowed for it.
constexpr RecordName kRecords[] = {
    // Arguments of the application commands. Commands of different areas share short names
    // such as UpdateArgs, each with its own member count.
    record::ClearArgs,
    record::AgentSetArgs,
    record::AgentRevokeArgs,
    record::ResolveArgs,
    record::ConflictArgs,
    record::SwitchArgs,
    record::CreateArgs,
    record::OrganisationCreateArgs,
    record::IdArgs,
    record::RowsArgs,
    record::RenameArgs,
    record::UpdateArgs,
    record::NodeCreateArgs,
    record::NodeUpdateArgs,
    record::NodeMoveArgs,
    record::NodeArgs,
    record::ExampleSaveArgs,
    record::ExampleArgs,
    record::ChangeArgs,
    record::UnlockArgs,
    record::AddArgs,
    record::ImportArgs,
    record::SetActiveArgs,
    record::RevealArgs,
    record::ExportArgs,
    record::SkipArgs,
    record::Args,
    record::CommitArgs,
    record::BranchArgs,
    record::LinkArgs,
    record::CheckArgs,
    record::SaveArgs,
    record::SearchArgs,
    record::ReadArgs,
    record::DescribeArgs,
    record::StartArgs,
    record::ResultArgs,
    record::ListArgs,
    record::SendArgs,
    record::CancelArgs,
    record::SampleArgs,
    record::RunArgs,
    record::RunsListArgs,
    record::OpenArgs,
    record::GetTokenArgs,
    record::ClearTokenArgs,
    record::RestoreArgs,
    record::RestoreFileArgs,
    record::EnvironmentArgs,
    record::InstallArgs,
    record::ChecksArgs,
    record::ChannelArgs,
    record::SignInArgs,
    record::DeviceArgs,
    record::KeyArgs,
    record::ApproveArgs,
    record::RecoveryArgs,
    record::SchemaArgs,
    record::SendMessageArgs,
    record::SubscribeArgs,
    record::UnsubscribeArgs,
    record::GetArgs,
    record::SetArgs,
    record::SnippetArgs,
    record::LanguagesArgs,
    record::CrashArgs,
    record::ScreenArgs,

    // Records nested in command arguments.
    record::VariableInput,
    record::ImportTarget,
    record::OnboardingPatch,
    record::SettingsPatch,
    record::LayoutPatch,
    record::ReportingPatch,

    // Collections, requests, exchanges and environments.
    record::Collection,
    record::Folder,
    record::RequestNode,
    record::Example,
    record::Request,
    record::Response,
    record::RequestSettings,
    record::RetrySettings,
    record::CertificateRef,
    record::Assertion,
    record::Part,
    record::Spool,
    record::Disabled,
    record::CertificateInfo,
    record::TlsInfo,
    record::TimingMark,
    record::Timing,
    record::RedirectHop,
    record::WireCapture,
    record::TimelinePhase,
    record::PhaseFact,
    record::Timeline,
    record::SecretReference,
    record::EnvironmentVariable,
    record::Environment,
    record::AuthoredRequest,
    record::Exchange,
    record::Stored,
    record::CookieRow,
    // The id alone of any record kept as a file.
    record::Identified,

    // Protocol requests and live sessions.
    record::Message,
    record::Note,
    record::Transcript,
    record::MessageTemplate,
    record::GraphQlUpload,
    record::GrpcDescriptorSet,
    record::MqttWill,
    record::MqttConnectProperties,
    record::SoapSecurity,

    // Runs, flows and performance tests.
    record::Flow,
    record::Assigned,
    record::Condition,
    record::Extract,
    record::RunResult,
    record::AssertionResult,
    record::ScriptOutput,
    record::LatencyStats,
    record::TimelineBucket,
    record::RequestStats,
    record::ErrorCount,
    record::Threshold,
    record::ThresholdResult,
    record::RequestThreshold,
    record::Performance,

    // Accounts, devices, sharing and service status. This Saved is a record of the account
    // commands; the union of the same name is another type.
    record::SignedIn,
    record::Device,
    record::DeviceList,
    record::Saved,
    record::Named,
    record::ListedWorkspace,
    record::List,
    record::Sharee,
    record::AccessShare,
    record::AccessWay,
    record::AccessPerson,
    record::AccessCandidate,
    record::AccessNamed,
    record::AccessCandidates,
    record::AccessList,
    record::ServiceIncident,
    record::ServiceStatus,

    // Shared-secret keys.
    record::Holder,
    record::Approval,
    record::Rotation,
    record::Sealed,
    record::Values,
    record::Wrapped,
    record::Keys,
    record::Listed,

    // Settings, reports, updates, backups, mocks, tokens, secret connections, git and sync.
    record::Settings,
    record::Layout,
    record::HistoryLimits,
    record::Onboarding,
    record::ReportingChoice,
    record::Report,
    record::Manifest,
    record::Platform,
    record::Archive,
    record::MockSettings,
    record::MockFault,
    record::ScenarioStep,
    record::TokenMetadata,
    record::Connection,
    // Written only, into the list of connections: its name never reaches a failure text.
    record::ConnectionItem,
    record::Key,
    record::Pending,
    record::Link,
    record::DocumentKey,
    record::Conflict,
};

// A variant without a count has members but no length text: its array form cannot end early
// (every member has a default), or, in an untagged union, only its object form is read.
constexpr VariantName kAuthConfig[] = {
    {"Basic", {2}},  {"ApiKey", {3}},   {"Raw", {1}},  {"OAuth2", {}},
    {"Digest", {2}}, {"AwsSigV4", {5}}, {"Ntlm", {4}}, {"Bearer", {1}},
};
// None of these variants has a count, so the table offers no number for a length text. An empty
// list must not be read as a variant without members.
constexpr VariantName kOAuthGrant[] = {
    {"Code", {}}, {"Password", {}}, {"Refresh", {}}, {"Device", {}}, {"ClientCredentials", {}},
};
// Variants with and without counts stand side by side. A number is the variant's own member count
// and has to change when a member is added or removed.
constexpr VariantName kProtocolRequest[] = {
    {"WebSocket", {}}, {"GraphQl", {6}}, {"Grpc", {10}}, {"Mqtt", {}},
    {"Tcp", {}},       {"Udp", {}},      {"Soap", {5}},  {"Sse", {}},
};
constexpr VariantName kConnectionSettings[] = {
    {"Vault", {3}},
    {"AzureKeyVault", {3}},
    {"GoogleSecretManager", {2}},
    {"AwsSecretsManager", {2}},
};
// The names here are those of the variants in messages. The member that tells them apart is given
// once, in the union table below.
constexpr VariantName kCredentials[] = {
    {"VaultToken", {1}},           {"AwsAccessKey", {3}}, {"AzureClientSecret", {2}},
    {"GoogleServiceAccount", {1}}, {"VaultAppRole", {2}},
};
constexpr VariantName kVariableValue[] = {{"Text", {1}}, {"Reference", {1}}, {"Secret", {1}}};
// Variant names are unique only within their union. Request stands here with 2 members, in Traced
// with 4, in NodePatch with 8 and in Node with 1, which is why find_variant needs the union as
// well as the name.
constexpr VariantName kStep[] = {
    {"Request", {2}}, {"ForEach", {4}}, {"SetVariable", {3}}, {"Delay", {}}, {"If", {4}},
};
constexpr VariantName kTraced[] = {
    {"Request", {4}}, {"Loop", {5}},    {"Item", {4}},   {"Set", {3}},
    {"Delay", {3}},   {"Stopped", {1}}, {"Branch", {5}},
};
constexpr VariantName kEvent[] = {{"Crash", {4}}, {"Usage", {2}}};
constexpr VariantName kMockSource[] = {{"Collection", {1}}, {"Openapi", {1}}};
constexpr VariantName kMockFaultKind[] = {{"Status", {1}}};
constexpr VariantName kMoveArgs[] = {{"Existing", {1}}, {"New", {2}}};
constexpr VariantName kNodePatch[] = {{"Request", {8}}, {"Folder", {8}}};
constexpr VariantName kNode[] = {
    {"Folder", {1}}, {"Example", {1}}, {"Variable", {3}}, {"Header", {3}}, {"Request", {1}},
};
// This list belongs to the untagged union Saved. The record Saved stands in the other table, and
// the two never clash because each lookup searches one table only.
constexpr VariantName kSaved[] = {{"Structed", {}}};
// Upload is the one variant here with a text of its own. Others in the union would need an entry
// only if they had members to count.
constexpr VariantName kPartValue[] = {{"Upload", {2}}};

// Short name for the form that most rows below share. Such a row names the member that holds the
// tag and leaves the content name empty. An adjacently tagged row fills in both, as Payload does
// with encoding and data, and untagged or externally tagged rows leave both empty.
constexpr Form kInternal = Form::internally_tagged;

// Unions whose variants carry no text of their own (only unit variants, or variants holding a
// record or a value with a name of its own) list no variants.
constexpr UnionName kUnions[] = {
    {"AuthConfig", kInternal, "type", {}, kAuthConfig},
    {"OAuthGrant", kInternal, "kind", {}, kOAuthGrant},
    {"TransportConfig", kInternal, "type", {}, {}},
    {"ProtocolRequest", kInternal, "protocol", {}, kProtocolRequest},
    {"ConnectionSettings", kInternal, "provider", {}, kConnectionSettings},
    {"Credentials", kInternal, "kind", {}, kCredentials},
    {"VariableValue", kInternal, "kind", {}, kVariableValue},
    {"Step", kInternal, "step", {}, kStep},
    {"Traced", kInternal, "kind", {}, kTraced},
    // Not "kind": that is a member of the Message the variant holds.
    {"Entry", kInternal, "entry", {}, {}},
    {"Event", kInternal, "kind", {}, kEvent},
    {"MockSource", kInternal, "kind", {}, kMockSource},
    {"MockFaultKind", kInternal, "type", {}, kMockFaultKind},
    {"MoveArgs", kInternal, "into", {}, kMoveArgs},
    {"NodePatch", kInternal, "kind", {}, kNodePatch},
    {"Node", kInternal, "kind", {}, kNode},
    {"Payload", Form::adjacently_tagged, "encoding", "data", {}},
    {"FactValue", Form::adjacently_tagged, "type", "value", {}},
    {"Saved", Form::untagged, {}, {}, kSaved},
    {"Raw", Form::untagged, {}, {}, {}},
    {"PartValue", Form::externally_tagged, {}, {}, kPartValue},
};

// A plain search from the front, comparing only the names. The result points into the constant
// table, so it stays valid for the whole run and must not be freed. An unknown name gives null.
const RecordName* find_record(std::string_view name) {
  const auto it = std::ranges::find(kRecords, name, &RecordName::name);
  // The table is a plain array, so the iterator already is a pointer and can be returned as it is.
  return it == std::end(kRecords) ? nullptr : it;
}

}  // namespace

// Guards against a record and its table entry drifting apart. A mismatch is a programming error
// and not bad input, hence the logic_error in place of a returned failure.
void require_count(const RecordName& name, std::size_t members) {
  const auto counts = name.counts.list();
  // An entry without counts accepts any number. With several counts one match is enough, so a
  // shared name passes if any of its records has this many members.
  if (counts.empty() || std::ranges::find(counts, members) != counts.end()) return;
  throw std::logic_error(fmt::format(
      "record {} is declared with {} members, not as the name table says", name.name, members));
}

// A view of the whole table in its written order. It refers to constant storage, so callers may
// keep it.
std::span<const RecordName> records() {
  return kRecords;
}
std::span<const UnionName> unions() {
  return kUnions;
}

bool is_record(std::string_view name) {
  return find_record(name) != nullptr;
}

// The span is empty both for an unknown name and for a record listed without counts. Use is_record
// to tell the two apart.
std::span<const std::size_t> record_counts(std::string_view name) {
  const RecordName* record = find_record(name);
  return record == nullptr ? std::span<const std::size_t>{} : record->counts.list();
}

// Looks only at unions, so a name that is known solely as a record gives null. The caller must
// test for that before using the result.
const UnionName* find_union(std::string_view name) {
  const auto it = std::ranges::find(kUnions, name, &UnionName::name);
  return it == std::end(kUnions) ? nullptr : it;
}

// Null does not prove that the union lacks the variant: unions such as Payload list none, because
// their variants have no text of their own.
const VariantName* find_variant(const UnionName& u, std::string_view variant) {
  const auto it = std::ranges::find(u.variants, variant, &VariantName::name);
  // The variants are held in a span, whose iterator need not be a pointer, so the address of the
  // element is taken. The end must be tested first, as it may not be dereferenced.
  return it == u.variants.end() ? nullptr : &*it;
}

}  // namespace api_core::json::names
