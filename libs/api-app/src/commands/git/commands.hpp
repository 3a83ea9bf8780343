#pragma once
// The commands of git-linked collections (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/git.hpp"

namespace api_app::commands::table {

inline constexpr Row kGitRows[] = {
    {.name = "git_branch_create", .decode = &decoder::not_built<git::BranchArgs>},
    {.name = "git_branches", .decode = &decoder::not_built<git::Args>},
    {.name = "git_commit", .decode = &decoder::not_built<git::CommitArgs>},
    {.name = "git_conflict_get", .decode = &decoder::not_built<git::ConflictArgs>},
    {.name = "git_conflict_resolve", .decode = &decoder::not_built<git::ResolveArgs>},
    {.name = "git_link", .decode = &decoder::not_built<git::LinkArgs>, .secrets = {"token"}},
    {.name = "git_pull", .decode = &decoder::not_built<git::Args>},
    {.name = "git_push", .decode = &decoder::not_built<git::Args>},
    {.name = "git_status", .decode = &decoder::not_built<git::Args>},
    {.name = "git_switch", .decode = &decoder::not_built<git::BranchArgs>},
    {.name = "git_unlink", .decode = &decoder::not_built<git::Args>},
};

}  // namespace api_app::commands::table
