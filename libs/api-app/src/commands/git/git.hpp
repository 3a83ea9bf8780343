#pragma once
// The git-linked collections: the links kept in the setting "git_links", the access token kept in
// the secret store under "git/{collection id}", the repository work run as one job on the
// blocking pool per command, and bringing a working folder's contents into the store.
//
// Concurrency: every command that uses a link's folder holds that folder's gate for its whole
// run, so the jobs on one folder (and what they bring into the store) go one after the other;
// every change of "git_links" is a read, change and write of the whole map under the setting's
// gate, so two commands never drop each other's link or pending merge. The folder's gate is
// always taken before the setting's, never the other way round.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/error.hpp"
#include "api_app/pending.hpp"
#include "api_app/secrets.hpp"
#include "api_git/files.hpp"
#include "api_git/merge.hpp"
#include "api_git/repo.hpp"

namespace api_app::commands::git {

using api_core::uuid::Uuid;
using Contents = api_git::files::Contents;
using DocumentKey = api_git::merge::DocumentKey;
using Choice = api_git::merge::Choice;
template <class T>
using Outcome = api_runtime::Future<std::expected<T, error::CommandError>>;

struct Pending {
  std::string ours;
  std::string theirs;
  std::vector<std::pair<DocumentKey, Choice>> choices;
  friend bool operator==(const Pending&, const Pending&) = default;
};

struct Link {
  std::string folder;
  std::optional<Pending> pending;
  friend bool operator==(const Link&, const Link&) = default;
};

using Links = std::map<Uuid, Link>;

struct LinkConflict {
  api_core::model::document::DocumentKind kind{};
  Uuid id;
  std::optional<std::string> name;
};

struct LinkStatus {
  std::string folder;
  std::optional<std::string> remote;
  bool token = false;
  std::optional<std::string> branch;
  std::uint32_t changes = 0;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<LinkConflict> conflicts;
};

// The setting's JSON form, both ways.
nlohmann::json links_to_value(const Links& links);
std::expected<Links, std::string> links_from_value(const nlohmann::json& value);

Outcome<Links> read_links(const App& app);
Outcome<Link> link_of(const App& app, Uuid collection);
// Clears the collection's pending merge; writes only when there was one.
Outcome<void> write_links(const App& app, Uuid collection);
Outcome<std::optional<LinkStatus>> in_repository(const App& app, Uuid collection);
Outcome<Contents> collection_files(const App& app, Uuid collection);
Outcome<void> apply_folder(const App& app, Uuid collection, Contents incoming,
                           std::vector<api_git::merge::Document> copies, Contents base,
                           Contents local);
Outcome<void> finish_pull(const App& app, Uuid collection, api_git::repo::Outcome outcome,
                          Contents base, Contents local);
Outcome<std::optional<std::string>> token(const App& app, Uuid collection);

error::CommandError git_error(const api_git::repo::Error& e);
api_git::repo::Result<api_git::merge::Choices> pending_choices(const api_git::repo::Repo& repo,
                                                               const std::optional<Pending>& pending);

// "git/{collection id}".
std::string token_key(Uuid collection);

}  // namespace api_app::commands::git

namespace api_app::commands::settings {
git::Outcome<void> write_git_links(const App& app, const git::Links& links);
}  // namespace api_app::commands::settings

namespace api_app::commands {
CommandOutcome encode_git_link_result(
    std::expected<std::optional<git::LinkStatus>, error::CommandError> outcome);
}  // namespace api_app::commands
