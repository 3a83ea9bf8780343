#include "api_core/json/names.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace api_core::json::names {

std::string struct_text(std::string_view name) {
  return fmt::format("struct {}", name);
}

std::string length_text(std::string_view name, std::size_t members) {
  if (members == 1) return fmt::format("struct {} with 1 element", name);
  return fmt::format("struct {} with {} elements", name, members);
}

std::string variant_text(std::string_view union_name, std::string_view variant) {
  return fmt::format("struct variant {}::{}", union_name, variant);
}

std::string variant_length_text(std::string_view union_name, std::string_view variant,
                                std::size_t members) {
  if (members == 1) return fmt::format("struct variant {}::{} with 1 element", union_name, variant);
  return fmt::format("struct variant {}::{} with {} elements", union_name, variant, members);
}

std::string internally_tagged_text(std::string_view union_name) {
  return fmt::format("internally tagged enum {}", union_name);
}

std::string adjacently_tagged_text(std::string_view union_name) {
  return fmt::format("adjacently tagged enum {}", union_name);
}

std::string untagged_text(std::string_view union_name) {
  return fmt::format("data did not match any variant of untagged enum {}", union_name);
}

std::string unit_variant_text(std::string_view union_name, std::string_view variant) {
  return fmt::format("unit variant {}::{}", union_name, variant);
}

std::string tag_or_content_text(std::string_view tag, std::string_view content) {
  return fmt::format("\"{}\", \"{}\", or other ignored fields", tag, content);
}

namespace {

constexpr RecordName kRecords[] = {
    // Arguments of the application commands. Commands of different areas share short names
    // such as UpdateArgs, each with its own member count.
    {"ClearArgs", {2}},
    {"AgentSetArgs", {1}},
    {"AgentRevokeArgs", {1}},
    {"ResolveArgs", {4}},
    {"ConflictArgs", {2, 3}},
    {"SwitchArgs", {1}},
    {"CreateArgs", {1, 2}},
    {"OrganisationCreateArgs", {1}},
    {"IdArgs", {1}},
    {"RenameArgs", {2, 3}},
    {"UpdateArgs", {1, 7, 9}},
    {"NodeCreateArgs", {6}},
    {"NodeUpdateArgs", {4}},
    {"NodeMoveArgs", {5}},
    {"NodeArgs", {3}},
    {"ExampleSaveArgs", {5}},
    {"ExampleArgs", {4}},
    {"ChangeArgs", {2}},
    {"UnlockArgs", {1}},
    {"AddArgs", {5}},
    {"ImportArgs", {3, 4}},
    {"SetActiveArgs", {1}},
    {"RevealArgs", {1, 2}},
    {"ExportArgs", {1, 2, 3}},
    {"SkipArgs", {1}},
    {"Args", {1}},
    {"CommitArgs", {2}},
    {"BranchArgs", {2}},
    {"LinkArgs", {4}},
    {"CheckArgs", {}},
    {"SaveArgs", {2, 3, 4}},
    {"SearchArgs", {2}},
    {"ReadArgs", {4}},
    {"DescribeArgs", {7}},
    {"StartArgs", {3, 11}},
    {"ResultArgs", {2, 3}},
    {"ListArgs", {1, 2}},
    {"SendArgs", {4, 10}},
    {"CancelArgs", {1}},
    {"SampleArgs", {5}},
    {"RunArgs", {2}},
    {"RunsListArgs", {1}},
    {"OpenArgs", {1, 6}},
    {"GetTokenArgs", {2}},
    {"ClearTokenArgs", {1}},
    {"RestoreArgs", {2}},
    {"RestoreFileArgs", {2}},
    {"EnvironmentArgs", {1}},
    {"InstallArgs", {1}},
    {"ChecksArgs", {1}},
    {"ChannelArgs", {1}},
    {"SignInArgs", {1}},
    {"DeviceArgs", {1}},
    {"KeyArgs", {3}},
    {"ApproveArgs", {2}},
    {"RecoveryArgs", {1}},
    {"SchemaArgs", {5}},
    {"SendMessageArgs", {6}},
    {"SubscribeArgs", {2}},
    {"UnsubscribeArgs", {2}},
    {"GetArgs", {3}},
    {"SetArgs", {1, 5}},
    {"SnippetArgs", {7}},
    {"LanguagesArgs", {}},
    {"CrashArgs", {3}},
    {"ScreenArgs", {1}},

    // Records nested in command arguments.
    {"VariableInput", {6}},
    {"ImportTarget", {2}},
    {"OnboardingPatch", {3}},
    {"SettingsPatch", {6}},
    {"LayoutPatch", {3}},
    {"ReportingPatch", {2}},

    // Collections, requests, exchanges and environments.
    {"RequestNode", {11}},
    {"Example", {6}},
    {"Request", {8}},
    {"Response", {10}},
    {"RequestSettings", {}},
    {"RetrySettings", {}},
    {"CertificateRef", {1}},
    {"Assertion", {4}},
    {"Part", {2}},
    {"Spool", {3}},
    {"Disabled", {4}},
    {"CertificateInfo", {6}},
    {"TlsInfo", {7}},
    {"TimingMark", {3}},
    {"Timing", {9}},
    {"RedirectHop", {6}},
    {"WireCapture", {}},
    {"TimelinePhase", {7}},
    {"PhaseFact", {2}},
    {"Timeline", {2}},
    {"SecretReference", {5}},
    {"EnvironmentVariable", {3}},
    {"Environment", {6}},
    {"AuthoredRequest", {8}},
    {"Exchange", {4}},
    {"Stored", {5}},
    {"CookieRow", {8}},
    // The id alone of any record kept as a file.
    {"Identified", {1}},

    // Protocol requests and live sessions.
    {"Message", {6}},
    {"Note", {2}},
    {"Transcript", {5}},
    {"MessageTemplate", {4}},
    {"GraphQlUpload", {4}},
    {"GrpcDescriptorSet", {2}},
    {"MqttWill", {}},
    {"MqttConnectProperties", {}},
    {"SoapSecurity", {}},

    // Runs, flows and performance tests.
    {"Flow", {4}},
    {"Assigned", {2}},
    {"Condition", {3}},
    {"Extract", {}},
    {"RunResult", {12}},
    {"AssertionResult", {5}},
    {"ScriptOutput", {5}},
    {"LatencyStats", {10}},
    {"TimelineBucket", {8}},
    {"RequestStats", {4}},
    {"ErrorCount", {2}},
    {"Threshold", {2}},
    {"ThresholdResult", {3}},
    {"RequestThreshold", {3}},
    {"Performance", {8}},

    // Accounts, devices, sharing and service status. This Saved is a record of the account
    // commands; the union of the same name is another type.
    {"SignedIn", {5}},
    {"Device", {6}},
    {"DeviceList", {1}},
    {"Saved", {}},
    {"Named", {3}},
    {"ListedWorkspace", {3}},
    {"List", {1}},
    {"Sharee", {2}},
    {"AccessShare", {3}},
    {"AccessWay", {3}},
    {"AccessPerson", {5}},
    {"AccessCandidate", {3}},
    {"AccessNamed", {2}},
    {"AccessCandidates", {3}},
    {"AccessList", {7}},
    {"ServiceIncident", {3}},
    {"ServiceStatus", {3}},

    // Shared-secret keys.
    {"Holder", {3}},
    {"Approval", {}},
    {"Rotation", {3}},
    {"Sealed", {3}},
    {"Values", {3}},
    {"Wrapped", {5}},
    {"Keys", {3}},
    {"Listed", {1}},

    // Settings, reports, updates, backups, mocks, tokens, secret connections, git and sync.
    {"Settings", {6}},
    {"Layout", {}},
    {"HistoryLimits", {}},
    {"Onboarding", {}},
    {"ReportingChoice", {}},
    {"Report", {5}},
    {"Manifest", {6}},
    {"Platform", {2}},
    {"Archive", {6}},
    {"MockSettings", {5}},
    {"MockFault", {2}},
    {"ScenarioStep", {6}},
    {"TokenMetadata", {}},
    {"Connection", {3}},
    {"Key", {4}},
    {"Pending", {3}},
    {"Link", {2}},
    {"DocumentKey", {2}},
    {"Conflict", {5}},
};

// A variant without a count has members but no length text: its array form cannot end early
// (every member has a default), or, in an untagged union, only its object form is read.
constexpr VariantName kAuthConfig[] = {
    {"Basic", {2}},  {"ApiKey", {3}},   {"Raw", {1}},  {"OAuth2", {}},
    {"Digest", {2}}, {"AwsSigV4", {5}}, {"Ntlm", {4}}, {"Bearer", {1}},
};
constexpr VariantName kOAuthGrant[] = {
    {"Code", {}}, {"Password", {}}, {"Refresh", {}}, {"Device", {}}, {"ClientCredentials", {}},
};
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
constexpr VariantName kCredentials[] = {
    {"VaultToken", {1}},           {"AwsAccessKey", {3}}, {"AzureClientSecret", {2}},
    {"GoogleServiceAccount", {1}}, {"VaultAppRole", {2}},
};
constexpr VariantName kVariableValue[] = {{"Text", {1}}, {"Reference", {1}}, {"Secret", {1}}};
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
constexpr VariantName kSaved[] = {{"Structed", {}}};
constexpr VariantName kPartValue[] = {{"Upload", {2}}};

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

const RecordName* find_record(std::string_view name) {
  const auto it = std::ranges::find(kRecords, name, &RecordName::name);
  return it == std::end(kRecords) ? nullptr : it;
}

}  // namespace

std::span<const RecordName> records() {
  return kRecords;
}
std::span<const UnionName> unions() {
  return kUnions;
}

bool is_record(std::string_view name) {
  return find_record(name) != nullptr;
}

std::span<const std::size_t> record_counts(std::string_view name) {
  const RecordName* record = find_record(name);
  return record == nullptr ? std::span<const std::size_t>{} : record->counts.list();
}

const UnionName* find_union(std::string_view name) {
  const auto it = std::ranges::find(kUnions, name, &UnionName::name);
  return it == std::end(kUnions) ? nullptr : it;
}

const VariantName* find_variant(const UnionName& u, std::string_view variant) {
  const auto it = std::ranges::find(u.variants, variant, &VariantName::name);
  return it == u.variants.end() ? nullptr : &*it;
}

}  // namespace api_core::json::names
