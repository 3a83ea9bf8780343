#pragma once
// Runs the repository work of a command as one job on the blocking pool: its repository error
// becomes the command error of its kind, and a job that throws ends as "Git stopped: {}.". Most
// commands share one shape, which `linked_job` carries: the link, the folder's turn, what the
// work needs from the store, and the job over the link's repository.

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "../document_gate.hpp"
#include "api_runtime/runtime.hpp"
#include "git.hpp"

namespace api_app::commands::git {

template <class F>
auto run_job(F job) -> Outcome<typename std::invoke_result_t<F&>::value_type> {
  using R = std::invoke_result_t<F&>;
  using T = typename R::value_type;
  auto guarded = [job = std::move(job)]() mutable -> std::expected<R, std::string> {
    try {
      return job();
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    } catch (...) {
      return std::unexpected(std::string("the job failed"));
    }
  };
  auto running = api_runtime::spawn_blocking(std::move(guarded));
  auto done = co_await std::move(running);
  if (!done)
    co_return std::unexpected(error::CommandError(error::CommandErrorKind::engine,
                                                  fmt::format("Git stopped: {}.", done.error())));
  if (!*done) co_return std::unexpected(git_error(done->error()));
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, error::CommandError>{};
  } else {
    co_return std::move(**done);
  }
}

// `work`(repo) as one job over the repository of `folder`, opened first.
template <class F>
auto folder_job(std::string folder, Uuid collection, F work) {
  using R = std::invoke_result_t<F&, api_git::repo::Repo&>;
  return run_job([folder = std::move(folder), collection, work = std::move(work)]() mutable -> R {
    auto r = api_git::repo::Repo::open(folder, collection);
    if (!r) return R(std::unexpected(std::move(r.error())));
    return work(*r);
  });
}

// What a command reads for its repository work, and keeps for bringing the result into the store.
struct Given {
  Uuid collection;
  Link link;
  Contents stored;                   // with `Needs::stored`
  std::optional<std::string> token;  // with `Needs::token`
};

struct Needs {
  bool stored = false;  // the collection and environments as the store holds them
  bool token = false;   // the access token
  bool turn = true;     // the folder's turn; only work that just reads goes without it
};

template <class T>
struct Worked {
  Given given;
  gates::Turn turn;  // the next command on the folder waits until this goes
  T value;
};

template <class F>
using WorkResult = std::invoke_result_t<F&, api_git::repo::Repo&, const Given&>;
template <class T>
using Kept = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The link (or invalid "Link the collection to a folder first."), the folder's turn, the stored
// contents, the token, in that order and each as `needs` asks, then `work`(repo, given) as one job
// over the link's repository. The job reads the command's `given` in place: a command waits for
// its job to return even when it is cancelled.
template <class F>
auto linked_job(const App& app, Uuid collection, Needs needs, F work)
    -> Outcome<Worked<Kept<typename WorkResult<F>::value_type>>> {
  using T = typename WorkResult<F>::value_type;
  auto link_op = link_of(app, collection);
  auto link = co_await std::move(link_op);
  if (!link) co_return std::unexpected(std::move(link.error()));
  Given given{collection, std::move(*link), {}, std::nullopt};
  gates::Turn turn;
  if (needs.turn) {
    auto entering = gates::enter(gates::git_folder(given.link.folder));
    turn = co_await std::move(entering);
  }
  if (needs.stored) {
    auto files_op = collection_files(app, collection);
    auto stored = co_await std::move(files_op);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    given.stored = std::move(*stored);
  }
  if (needs.token) {
    auto token_op = token(app, collection);
    auto held = co_await std::move(token_op);
    if (!held) co_return std::unexpected(std::move(held.error()));
    given.token = std::move(*held);
  }
  auto running = folder_job(given.link.folder, collection,
                            [&given, work = std::move(work)](api_git::repo::Repo& r) mutable {
                              return work(r, std::as_const(given));
                            });
  auto done = co_await std::move(running);
  if (!done) co_return std::unexpected(std::move(done.error()));
  if constexpr (std::is_void_v<T>) {
    co_return Worked<std::monostate>{std::move(given), std::move(turn), {}};
  } else {
    co_return Worked<T>{std::move(given), std::move(turn), std::move(*done)};
  }
}

}  // namespace api_app::commands::git
