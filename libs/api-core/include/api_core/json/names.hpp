#pragma once
// The names that reading failures quote as the thing they expected: one text per record, per
// union and per variant with members, and one per kind of plain value. Users meet these texts
// inside error messages (command arguments that do not fit, stored documents, server answers), so
// they are part of the interface and are kept here in one place, beside the member counts that
// their length texts carry. Record and union forms name themselves when they are declared; the
// tables let code and tests check those declarations against the names the system promises.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace api_core::json::names {

// --- expected texts of plain values ---------------------------------------------------------

inline constexpr std::string_view kUuid = "a formatted UUID string";
inline constexpr std::string_view kOffsetDateTime = "an `OffsetDateTime`";
inline constexpr std::string_view kRfc3339 = "an RFC3339-formatted `OffsetDateTime`";
inline constexpr std::string_view kDuration = "struct Duration";
inline constexpr std::string_view kDurationField = "`secs` or `nanos`";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kSequence = "a sequence";  // lists and byte lists
inline constexpr std::string_view kPair = "a tuple of size 2";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kPath = "path string";
inline constexpr std::string_view kUrl = "a string representing an URL";
inline constexpr std::string_view kSemver = "semver version";
inline constexpr std::string_view kAnyValue = "any valid JSON value";
inline constexpr std::string_view kStringKey = "a string key";
// The null a word needs beside it when it is given as a one-member object.
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kU16 = "u16";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kUsize = "usize";
inline constexpr std::string_view kI8 = "i8";
inline constexpr std::string_view kI32 = "i32";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kF64 = "f64";
// A member name, or a variant word, given as something other than a string.
inline constexpr std::string_view kFieldIdentifier = "field identifier";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";

// --- texts built from names -----------------------------------------------------------------

// "struct {name}"
std::string struct_text(std::string_view name);
// "struct {name} with {n} elements", "... with 1 element" for one member
std::string length_text(std::string_view name, std::size_t members);
// "struct variant {union}::{variant}"
std::string variant_text(std::string_view union_name, std::string_view variant);
// "struct variant {union}::{variant} with {n} elements" ("with 1 element")
std::string variant_length_text(std::string_view union_name, std::string_view variant,
                                std::size_t members);
std::string internally_tagged_text(std::string_view union_name);
std::string adjacently_tagged_text(std::string_view union_name);
// The whole failure text when no variant fits.
std::string untagged_text(std::string_view union_name);
std::string unit_variant_text(std::string_view union_name, std::string_view variant);
// `"type", "value", or other ignored fields`
std::string tag_or_content_text(std::string_view tag, std::string_view content);

// --- the tables -----------------------------------------------------------------------------

// The member counts an array form may carry under one name. Records of different commands share
// some names, so a name may have several counts; a name whose array form never ends early (or
// that has none) has no count.
class Counts {
 public:
  constexpr Counts() = default;
  constexpr Counts(std::initializer_list<std::size_t> counts) {
    // Evaluated while the tables are built, so a longer list stops the build.
    if (counts.size() > values_.size()) throw std::length_error("too many member counts");
    for (std::size_t c : counts) values_[size_++] = c;
  }
  constexpr std::span<const std::size_t> list() const { return {values_.data(), size_}; }

 private:
  std::array<std::size_t, 3> values_{};
  std::size_t size_ = 0;
};

struct RecordName {
  std::string_view name;
  Counts counts;
};

// Every record name, as the one table below lists it: record declarations name themselves with
// these, never with a text of their own.
namespace record {
inline constexpr RecordName ClearArgs{"ClearArgs", {2}};
inline constexpr RecordName AgentSetArgs{"AgentSetArgs", {1}};
inline constexpr RecordName AgentRevokeArgs{"AgentRevokeArgs", {1}};
inline constexpr RecordName ResolveArgs{"ResolveArgs", {4}};
inline constexpr RecordName ConflictArgs{"ConflictArgs", {2, 3}};
inline constexpr RecordName SwitchArgs{"SwitchArgs", {1}};
inline constexpr RecordName CreateArgs{"CreateArgs", {1, 2}};
inline constexpr RecordName OrganisationCreateArgs{"OrganisationCreateArgs", {1}};
inline constexpr RecordName IdArgs{"IdArgs", {1}};
inline constexpr RecordName RowsArgs{"RowsArgs", {4}};
inline constexpr RecordName RenameArgs{"RenameArgs", {2, 3}};
inline constexpr RecordName UpdateArgs{"UpdateArgs", {1, 7, 9}};
inline constexpr RecordName NodeCreateArgs{"NodeCreateArgs", {6}};
inline constexpr RecordName NodeUpdateArgs{"NodeUpdateArgs", {4}};
inline constexpr RecordName NodeMoveArgs{"NodeMoveArgs", {5}};
inline constexpr RecordName NodeArgs{"NodeArgs", {3}};
inline constexpr RecordName ExampleSaveArgs{"ExampleSaveArgs", {5}};
inline constexpr RecordName ExampleArgs{"ExampleArgs", {4}};
inline constexpr RecordName ChangeArgs{"ChangeArgs", {2}};
inline constexpr RecordName UnlockArgs{"UnlockArgs", {1}};
inline constexpr RecordName AddArgs{"AddArgs", {5}};
inline constexpr RecordName ImportArgs{"ImportArgs", {3, 4}};
inline constexpr RecordName SetActiveArgs{"SetActiveArgs", {1}};
inline constexpr RecordName RevealArgs{"RevealArgs", {1, 2}};
inline constexpr RecordName ExportArgs{"ExportArgs", {1, 2, 3}};
inline constexpr RecordName SkipArgs{"SkipArgs", {1}};
inline constexpr RecordName Args{"Args", {1}};
inline constexpr RecordName CommitArgs{"CommitArgs", {2}};
inline constexpr RecordName BranchArgs{"BranchArgs", {2}};
inline constexpr RecordName LinkArgs{"LinkArgs", {4}};
inline constexpr RecordName CheckArgs{"CheckArgs", {}};
inline constexpr RecordName SaveArgs{"SaveArgs", {2, 3, 4}};
inline constexpr RecordName SearchArgs{"SearchArgs", {2}};
inline constexpr RecordName ReadArgs{"ReadArgs", {4}};
inline constexpr RecordName DescribeArgs{"DescribeArgs", {7}};
inline constexpr RecordName StartArgs{"StartArgs", {3, 11}};
inline constexpr RecordName ResultArgs{"ResultArgs", {2, 3}};
inline constexpr RecordName ListArgs{"ListArgs", {1, 2}};
inline constexpr RecordName SendArgs{"SendArgs", {4, 10}};
inline constexpr RecordName CancelArgs{"CancelArgs", {1}};
inline constexpr RecordName SampleArgs{"SampleArgs", {5}};
inline constexpr RecordName RunArgs{"RunArgs", {2}};
inline constexpr RecordName RunsListArgs{"RunsListArgs", {1}};
inline constexpr RecordName OpenArgs{"OpenArgs", {1, 6}};
inline constexpr RecordName GetTokenArgs{"GetTokenArgs", {2}};
inline constexpr RecordName ClearTokenArgs{"ClearTokenArgs", {1}};
inline constexpr RecordName RestoreArgs{"RestoreArgs", {2}};
inline constexpr RecordName RestoreFileArgs{"RestoreFileArgs", {2}};
inline constexpr RecordName EnvironmentArgs{"EnvironmentArgs", {1}};
inline constexpr RecordName InstallArgs{"InstallArgs", {1}};
inline constexpr RecordName ChecksArgs{"ChecksArgs", {1}};
inline constexpr RecordName ChannelArgs{"ChannelArgs", {1}};
inline constexpr RecordName SignInArgs{"SignInArgs", {1}};
inline constexpr RecordName DeviceArgs{"DeviceArgs", {1}};
inline constexpr RecordName KeyArgs{"KeyArgs", {3}};
inline constexpr RecordName ApproveArgs{"ApproveArgs", {2}};
inline constexpr RecordName RecoveryArgs{"RecoveryArgs", {1}};
inline constexpr RecordName SchemaArgs{"SchemaArgs", {5}};
inline constexpr RecordName SendMessageArgs{"SendMessageArgs", {6}};
inline constexpr RecordName SubscribeArgs{"SubscribeArgs", {2}};
inline constexpr RecordName UnsubscribeArgs{"UnsubscribeArgs", {2}};
inline constexpr RecordName GetArgs{"GetArgs", {3}};
inline constexpr RecordName SetArgs{"SetArgs", {1, 5}};
inline constexpr RecordName SnippetArgs{"SnippetArgs", {7}};
inline constexpr RecordName LanguagesArgs{"LanguagesArgs", {}};
inline constexpr RecordName CrashArgs{"CrashArgs", {3}};
inline constexpr RecordName ScreenArgs{"ScreenArgs", {1}};
inline constexpr RecordName VariableInput{"VariableInput", {6}};
inline constexpr RecordName ImportTarget{"ImportTarget", {2}};
inline constexpr RecordName OnboardingPatch{"OnboardingPatch", {3}};
inline constexpr RecordName SettingsPatch{"SettingsPatch", {6}};
inline constexpr RecordName LayoutPatch{"LayoutPatch", {3}};
inline constexpr RecordName ReportingPatch{"ReportingPatch", {2}};
inline constexpr RecordName Collection{"Collection", {15}};
inline constexpr RecordName Folder{"Folder", {12}};
inline constexpr RecordName RequestNode{"RequestNode", {11}};
inline constexpr RecordName Example{"Example", {6}};
inline constexpr RecordName Request{"Request", {8}};
inline constexpr RecordName Response{"Response", {10}};
inline constexpr RecordName RequestSettings{"RequestSettings", {}};
inline constexpr RecordName RetrySettings{"RetrySettings", {}};
inline constexpr RecordName CertificateRef{"CertificateRef", {1}};
inline constexpr RecordName Assertion{"Assertion", {4}};
inline constexpr RecordName Part{"Part", {3}};
inline constexpr RecordName Spool{"Spool", {3}};
inline constexpr RecordName Disabled{"Disabled", {4}};
inline constexpr RecordName CertificateInfo{"CertificateInfo", {6}};
inline constexpr RecordName TlsInfo{"TlsInfo", {7}};
inline constexpr RecordName TimingMark{"TimingMark", {3}};
inline constexpr RecordName Timing{"Timing", {9}};
inline constexpr RecordName RedirectHop{"RedirectHop", {6}};
inline constexpr RecordName WireCapture{"WireCapture", {}};
inline constexpr RecordName TimelinePhase{"TimelinePhase", {7}};
inline constexpr RecordName PhaseFact{"PhaseFact", {2}};
inline constexpr RecordName Timeline{"Timeline", {2}};
inline constexpr RecordName SecretReference{"SecretReference", {5}};
inline constexpr RecordName EnvironmentVariable{"EnvironmentVariable", {3}};
inline constexpr RecordName Environment{"Environment", {6}};
inline constexpr RecordName AuthoredRequest{"AuthoredRequest", {8}};
inline constexpr RecordName Exchange{"Exchange", {4}};
inline constexpr RecordName Stored{"Stored", {5}};
inline constexpr RecordName CookieRow{"CookieRow", {8}};
inline constexpr RecordName Identified{"Identified", {1}};
inline constexpr RecordName Message{"Message", {6}};
inline constexpr RecordName Note{"Note", {2}};
inline constexpr RecordName Transcript{"Transcript", {5}};
inline constexpr RecordName MessageTemplate{"MessageTemplate", {4}};
inline constexpr RecordName GraphQlUpload{"GraphQlUpload", {4}};
inline constexpr RecordName GrpcDescriptorSet{"GrpcDescriptorSet", {2}};
inline constexpr RecordName MqttWill{"MqttWill", {}};
inline constexpr RecordName MqttConnectProperties{"MqttConnectProperties", {}};
inline constexpr RecordName SoapSecurity{"SoapSecurity", {}};
inline constexpr RecordName Flow{"Flow", {4}};
inline constexpr RecordName Assigned{"Assigned", {2}};
inline constexpr RecordName Condition{"Condition", {3}};
inline constexpr RecordName Extract{"Extract", {}};
inline constexpr RecordName RunResult{"RunResult", {13}};
inline constexpr RecordName AssertionResult{"AssertionResult", {5}};
inline constexpr RecordName ScriptOutput{"ScriptOutput", {5}};
inline constexpr RecordName LatencyStats{"LatencyStats", {10}};
inline constexpr RecordName TimelineBucket{"TimelineBucket", {8}};
inline constexpr RecordName RequestStats{"RequestStats", {4}};
inline constexpr RecordName ErrorCount{"ErrorCount", {2}};
inline constexpr RecordName Threshold{"Threshold", {2}};
inline constexpr RecordName ThresholdResult{"ThresholdResult", {3}};
inline constexpr RecordName RequestThreshold{"RequestThreshold", {3}};
inline constexpr RecordName Performance{"Performance", {8}};
inline constexpr RecordName SignedIn{"SignedIn", {5}};
inline constexpr RecordName Device{"Device", {6}};
inline constexpr RecordName DeviceList{"DeviceList", {1}};
inline constexpr RecordName Saved{"Saved", {}};
inline constexpr RecordName Named{"Named", {3}};
inline constexpr RecordName ListedWorkspace{"ListedWorkspace", {3}};
inline constexpr RecordName List{"List", {1}};
inline constexpr RecordName Sharee{"Sharee", {2}};
inline constexpr RecordName AccessShare{"AccessShare", {3}};
inline constexpr RecordName AccessWay{"AccessWay", {3}};
inline constexpr RecordName AccessPerson{"AccessPerson", {5}};
inline constexpr RecordName AccessCandidate{"AccessCandidate", {3}};
inline constexpr RecordName AccessNamed{"AccessNamed", {2}};
inline constexpr RecordName AccessCandidates{"AccessCandidates", {3}};
inline constexpr RecordName AccessList{"AccessList", {7}};
inline constexpr RecordName ServiceIncident{"ServiceIncident", {3}};
inline constexpr RecordName ServiceStatus{"ServiceStatus", {3}};
inline constexpr RecordName Holder{"Holder", {3}};
inline constexpr RecordName Approval{"Approval", {}};
inline constexpr RecordName Rotation{"Rotation", {3}};
inline constexpr RecordName Sealed{"Sealed", {3}};
inline constexpr RecordName Values{"Values", {3}};
inline constexpr RecordName Wrapped{"Wrapped", {5}};
inline constexpr RecordName Keys{"Keys", {3}};
inline constexpr RecordName Listed{"Listed", {1}};
inline constexpr RecordName Settings{"Settings", {6}};
inline constexpr RecordName Layout{"Layout", {}};
inline constexpr RecordName HistoryLimits{"HistoryLimits", {}};
inline constexpr RecordName Onboarding{"Onboarding", {}};
inline constexpr RecordName ReportingChoice{"ReportingChoice", {}};
inline constexpr RecordName Report{"Report", {5}};
inline constexpr RecordName Manifest{"Manifest", {6}};
inline constexpr RecordName Platform{"Platform", {2}};
inline constexpr RecordName Archive{"Archive", {6}};
inline constexpr RecordName MockSettings{"MockSettings", {5}};
inline constexpr RecordName MockFault{"MockFault", {2}};
inline constexpr RecordName ScenarioStep{"ScenarioStep", {6}};
inline constexpr RecordName TokenMetadata{"TokenMetadata", {}};
inline constexpr RecordName Connection{"Connection", {3}};
inline constexpr RecordName ConnectionItem{"ConnectionItem", {}};
inline constexpr RecordName Key{"Key", {4}};
inline constexpr RecordName Pending{"Pending", {3}};
inline constexpr RecordName Link{"Link", {2}};
inline constexpr RecordName DocumentKey{"DocumentKey", {2}};
inline constexpr RecordName Conflict{"Conflict", {5}};
}  // namespace record

// Fails (std::logic_error) unless `members` is one of the counts the table gives the name; a
// name without counts takes any. Record declarations call it once, when they are built.
void require_count(const RecordName& name, std::size_t members);

enum class Form : std::uint8_t {
  internally_tagged,
  adjacently_tagged,
  externally_tagged,
  untagged
};

// A variant with members of its own; variants without members have no text.
struct VariantName {
  std::string_view name;
  Counts counts;  // at most one
};

struct UnionName {
  std::string_view name;
  Form form;
  std::string_view tag;      // internally and adjacently tagged unions
  std::string_view content;  // adjacently tagged unions
  std::span<const VariantName> variants;
};

std::span<const RecordName> records();
std::span<const UnionName> unions();

bool is_record(std::string_view name);
// Empty both for a name without counts and for an unknown name; is_record tells them apart.
std::span<const std::size_t> record_counts(std::string_view name);
const UnionName* find_union(std::string_view name);
const VariantName* find_variant(const UnionName& u, std::string_view variant);

}  // namespace api_core::json::names
