/*
 * Binds command names to the code that runs them: a row pairs a name with a decoder, and the
 * decoder is instantiated with an argument type and the body to call with it. The two lists work
 * as a pair, so a body declared here can be found by name only once it has a row in the table.
 * Bodies that need nothing beyond the collection's link share git::Args, while the others take a
 * type of their own.
 */
#pragma once
// The commands of git-linked collections.

#include "../row.hpp"
#include "api_app/commands/args/git.hpp"

namespace api_app::commands::bodies {

Body git_branch_create(const App& app, git::BranchArgs args);
Body git_branches(const App& app, git::Args args);
Body git_commit(const App& app, git::CommitArgs args);
Body git_conflict_get(const App& app, git::ConflictArgs args);
Body git_conflict_resolve(const App& app, git::ResolveArgs args);
// The token goes to the secret store; it never shows in an answer or a failure text.
Body git_link(const App& app, git::LinkArgs args);
Body git_pull(const App& app, git::Args args);
Body git_push(const App& app, git::Args args);
Body git_status(const App& app, git::Args args);
Body git_switch(const App& app, git::BranchArgs args);
Body git_unlink(const App& app, git::Args args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

// The argument type in a row has to match its body's parameter. Only git_link fills `secrets`,
// naming "token".
inline constexpr Row kGitRows[] = {
    {.name = "git_branch_create",
     .decode = &decoder::with_body<git::BranchArgs, &bodies::git_branch_create>},
    {.name = "git_branches", .decode = &decoder::with_body<git::Args, &bodies::git_branches>},
    {.name = "git_commit", .decode = &decoder::with_body<git::CommitArgs, &bodies::git_commit>},
    {.name = "git_conflict_get",
     .decode = &decoder::with_body<git::ConflictArgs, &bodies::git_conflict_get>},
    {.name = "git_conflict_resolve",
     .decode = &decoder::with_body<git::ResolveArgs, &bodies::git_conflict_resolve>},
    {.name = "git_link",
     .decode = &decoder::with_body<git::LinkArgs, &bodies::git_link>,
     .secrets = {"token"}},
    {.name = "git_pull", .decode = &decoder::with_body<git::Args, &bodies::git_pull>},
    {.name = "git_push", .decode = &decoder::with_body<git::Args, &bodies::git_push>},
    {.name = "git_status", .decode = &decoder::with_body<git::Args, &bodies::git_status>},
    {.name = "git_switch", .decode = &decoder::with_body<git::BranchArgs, &bodies::git_switch>},
    {.name = "git_unlink", .decode = &decoder::with_body<git::Args, &bodies::git_unlink>},
};

}  // namespace api_app::commands::table
