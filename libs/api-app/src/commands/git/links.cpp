// The "git_links" setting, the token, the link status and the error conversions.

#include <fmt/format.h>

#include "../document_gate.hpp"
#include "api_app/storage.hpp"
#include "api_core/json/document.hpp"
#include "git.hpp"
#include "jobs.hpp"

namespace api_app::commands::git {

using error::CommandError;
using error::CommandErrorKind;
namespace repo = api_git::repo;

std::string token_key(Uuid collection) { return fmt::format("git/{}", collection.to_string()); }

// Each link becomes {"<collection id>": {"folder": ..., "pending": null or an object}}. Choices
// are written as [document key, choice] pairs in an array. json::array is spelled out there
// because nlohmann may read a bare brace list as an object.
nlohmann::json links_to_value(const Links& links) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [id, link] : links) {
    nlohmann::json pending = nullptr;
    if (link.pending) {
      nlohmann::json choices = nlohmann::json::array();
      for (const auto& [key, choice] : link.pending->choices)
        choices.push_back(nlohmann::json::array(
            {api_core::json::to_value(key).value(), api_core::json::to_value(choice).value()}));
      pending = {{"ours", link.pending->ours},
                 {"theirs", link.pending->theirs},
                 {"choices", std::move(choices)}};
    }
    out[id.to_string()] = {{"folder", link.folder}, {"pending", std::move(pending)}};
  }
  return out;
}

namespace {

// The errors are fragments without a full stop, since read_links sets them into its own sentence:
// "The git_links setting could not be read: missing field `folder`."
std::expected<std::string, std::string> required_text(const nlohmann::json& object,
                                                      std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", name));
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string", name));
  return it->get<std::string>();
}

// All three fields are required, and one malformed choice fails the whole pending merge instead of
// being dropped.
std::expected<Pending, std::string> pending_from(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("`pending` is not an object");
  Pending out;
  auto ours = required_text(value, "ours");
  if (!ours) return std::unexpected(ours.error());
  auto theirs = required_text(value, "theirs");
  if (!theirs) return std::unexpected(theirs.error());
  out.ours = std::move(*ours);
  out.theirs = std::move(*theirs);
  const auto choices = value.find("choices");
  if (choices == value.end()) return std::unexpected("missing field `choices`");
  if (!choices->is_array()) return std::unexpected("`choices` is not an array");
  for (const auto& pair : *choices) {
    // The size is checked first, because pair[0] and pair[1] below rely on both elements being
    // there.
    if (!pair.is_array() || pair.size() != 2)
      return std::unexpected("a choice is not a pair of a document and a choice");
    auto key = api_core::json::from_value<DocumentKey>(pair[0]);
    if (!key) return std::unexpected(key.error().message());
    auto choice = api_core::json::from_value<Choice>(pair[1]);
    if (!choice) return std::unexpected(choice.error().message());
    out.choices.emplace_back(*key, *choice);
  }
  return out;
}

}  // namespace

// One bad entry fails the whole map. Skipping it would lose that link for good, because a later
// change writes the whole map back.
std::expected<Links, std::string> links_from_value(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("the setting is not an object");
  Links out;
  for (const auto& [name, item] : value.items()) {
    auto id = Uuid::parse(name);
    if (!id) return std::unexpected(fmt::format("UUID parsing failed: {}", id.error().message()));
    if (!item.is_object()) return std::unexpected("a link is not an object");
    Link link;
    auto folder = required_text(item, "folder");
    if (!folder) return std::unexpected(folder.error());
    link.folder = std::move(*folder);
    // A missing "pending" and a null one both mean that no merge is pending; links_to_value writes
    // null.
    if (const auto p = item.find("pending"); p != item.end() && !p->is_null()) {
      auto pending = pending_from(*p);
      if (!pending) return std::unexpected(pending.error());
      link.pending = std::move(*pending);
    }
    // If two names parse to the same id, emplace keeps the first one met.
    out.emplace(*id, std::move(link));
  }
  return out;
}

// A setting that was never written reads as an empty map, while one that cannot be parsed is a
// storage error. No gate is taken here, so a caller that means to write the map back has to hold
// the setting's gate before it reads.
Outcome<Links> read_links(const App& app) {
  auto reading = storage::setting(app.storage, "git_links");
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (!*stored) co_return Links{};
  auto links = links_from_value(**stored);
  if (!links)
    co_return std::unexpected(CommandError(
        CommandErrorKind::storage,
        fmt::format("The {} setting could not be read: {}.", "git_links", links.error())));
  co_return std::move(*links);
}

// Returns a copy of the link as it stood at the read. A collection without a link is an invalid
// command here, whereas in_repository answers the same case with an empty optional.
Outcome<Link> link_of(const App& app, Uuid collection) {
  auto reading = read_links(app);
  auto links = co_await std::move(reading);
  if (!links) co_return std::unexpected(std::move(links.error()));
  const auto it = links->find(collection);
  if (it == links->end())
    co_return std::unexpected(
        CommandError(CommandErrorKind::invalid, "Link the collection to a folder first."));
  co_return it->second;
}

// The gate is entered before the read and `turn` lives until the coroutine ends, so no other
// holder of the gate can change the map between the read and the write.
Outcome<void> write_links(const App& app, Uuid collection) {
  auto entering = gates::enter(gates::setting("git_links"));
  const auto turn = co_await std::move(entering);
  auto reading = read_links(app);
  auto links = co_await std::move(reading);
  if (!links) co_return std::unexpected(std::move(links.error()));
  const auto it = links->find(collection);
  // Without a link or a pending merge there is nothing to clear, which is a success and saves a
  // write.
  if (it == links->end() || !it->second.pending) co_return std::expected<void, CommandError>{};
  it->second.pending.reset();
  auto writing = settings::write_git_links(app, *links);
  // Awaited here, so that `turn` is still held while the setting is written.
  co_return co_await std::move(writing);
}

// The job captures its own handle to the secret store and the finished key, so it does not reach
// into `app` from the blocking pool. An empty optional is a success and means that no token is
// held.
Outcome<std::optional<std::string>> token(const App& app, Uuid collection) {
  auto reading = api_runtime::spawn_blocking(
      [secrets = app.secrets, key = token_key(collection)] { return secrets->read_secret(key); });
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(error::storage_failure(read.error()));
  co_return std::move(*read);
}

// The error's kind is used as an index, so this array must follow the order of that enum: 0 gives
// invalid, 3 gives conflict. There is no range check, so a new kind needs its entry here as well.
CommandError git_error(const repo::Error& e) {
  static constexpr CommandErrorKind kinds[] = {CommandErrorKind::invalid, CommandErrorKind::not_found,
                                               CommandErrorKind::denied, CommandErrorKind::conflict,
                                               CommandErrorKind::engine};
  return CommandError(kinds[static_cast<std::size_t>(e.kind)], e.message);
}

// Stored choices count only for the exact pair of sides they were made on. If `theirs` was "a1"
// when the user chose and the repository now reports "b2", the result is empty and not an error,
// so old answers are never applied to a different merge. The stored setting itself is not changed
// here.
repo::Result<api_git::merge::Choices> pending_choices(const repo::Repo& r,
                                                      const std::optional<Pending>& pending) {
  auto diverged = r.diverged();
  if (!diverged) return std::unexpected(std::move(diverged.error()));
  api_git::merge::Choices out;
  if (!pending || !*diverged) return out;
  if ((*diverged)->first != pending->ours || (*diverged)->second != pending->theirs) return out;
  // If a document is listed twice, the later choice wins.
  for (const auto& [key, choice] : pending->choices) out.insert_or_assign(key, choice);
  return out;
}

namespace {

// Prefers the name on the user's own side. The other side is used when `mine` is absent, and with
// neither there is no name.
std::optional<std::string> conflict_name(const api_git::merge::DocumentConflict& c) {
  if (c.mine) return api_git::merge::name_of(*c.mine);
  if (c.theirs) return api_git::merge::name_of(*c.theirs);
  return std::nullopt;
}

// Clamps instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t capped(std::uint64_t n) {
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

}  // namespace

// Collects the link, the stored contents and the token first, then asks the repository in a single
// job. A collection without a link gives an empty optional, not an error. The folder's gate is not
// entered, as the job only asks for status and conflicts.
Outcome<std::optional<LinkStatus>> in_repository(const App& app, Uuid collection) {
  using Out = std::optional<LinkStatus>;
  auto reading = read_links(app);
  auto links = co_await std::move(reading);
  if (!links) co_return std::unexpected(std::move(links.error()));
  const auto it = links->find(collection);
  if (it == links->end()) co_return Out();
  const Link link = it->second;
  auto files_op = collection_files(app, collection);
  auto stored = co_await std::move(files_op);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  auto token_op = token(app, collection);
  auto held = co_await std::move(token_op);
  if (!held) co_return std::unexpected(std::move(held.error()));
  // Carries both answers out of one job, so the repository is opened once for the two of them.
  struct Found {
    repo::Status status;
    std::vector<api_git::merge::DocumentConflict> conflicts;
  };
  // The pending merge and the contents are owned by the job, so it shares no data with this
  // coroutine while it runs.
  auto running = folder_job(link.folder, collection,
                            [pending = link.pending,
                             contents = std::move(*stored)](repo::Repo& r) -> repo::Result<Found> {
                              auto status = r.status(contents);
                              if (!status) return std::unexpected(std::move(status.error()));
                              // The choices are checked against the repository before the
                              // conflicts are listed, so outdated ones have no effect on the list.
                              auto choices = pending_choices(r, pending);
                              if (!choices) return std::unexpected(std::move(choices.error()));
                              auto conflicts = r.conflicts(*choices);
                              if (!conflicts) return std::unexpected(std::move(conflicts.error()));
                              return Found{std::move(*status), std::move(*conflicts)};
                            });
  auto found = co_await std::move(running);
  if (!found) co_return std::unexpected(std::move(found.error()));
  LinkStatus out;
  out.folder = link.folder;
  out.remote = found->status.remote;
  // Only whether a token exists is reported, never its text.
  out.token = held->has_value();
  out.branch = found->status.branch;
  out.changes = capped(found->status.changes);
  out.ahead = capped(found->status.ahead);
  out.behind = capped(found->status.behind);
  for (const auto& c : found->conflicts)
    out.conflicts.push_back(LinkConflict{c.key.kind, c.key.id, conflict_name(c)});
  co_return Out(std::move(out));
}

}  // namespace api_app::commands::git

namespace api_app::commands::settings {

// Replaces the whole setting with `links`. The caller must hold the setting's gate since before it
// read the map, as write_links does, or a link added in between would be lost.
git::Outcome<void> write_git_links(const App& app, const git::Links& links) {
  auto writing = storage::set_setting(app.storage, "git_links", git::links_to_value(links));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(error::CommandError::from_store(written.error()));
  co_return std::expected<void, error::CommandError>{};
}

}  // namespace api_app::commands::settings

namespace api_app::commands {

CommandOutcome encode_git_link_result(
    std::expected<std::optional<git::LinkStatus>, error::CommandError> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // No link is a normal answer, {"link": null}, so the reader can tell it from a failure.
  if (!*outcome) return Answer(nlohmann::json{{"link", nullptr}});
  const auto& s = **outcome;
  // An absent text is sent as null and its key stays in the answer, so the object has the same
  // keys for every link.
  auto text_or_null = [](const std::optional<std::string>& t) {
    return t ? nlohmann::json(*t) : nlohmann::json(nullptr);
  };
  nlohmann::json conflicts = nlohmann::json::array();
  // Any kind other than collection is written as "environment", so a new document kind would need
  // its own case here.
  for (const auto& c : s.conflicts)
    conflicts.push_back({{"kind", c.kind == api_core::model::document::DocumentKind::collection
                                      ? "collection"
                                      : "environment"},
                         {"id", c.id.to_string()},
                         {"name", text_or_null(c.name)}});
  return Answer(nlohmann::json{{"link",
                                {{"folder", s.folder},
                                 {"remote", text_or_null(s.remote)},
                                 {"token", s.token},
                                 {"branch", text_or_null(s.branch)},
                                 {"changes", s.changes},
                                 {"ahead", s.ahead},
                                 {"behind", s.behind},
                                 {"conflicts", std::move(conflicts)}}}});
}

}  // namespace api_app::commands
