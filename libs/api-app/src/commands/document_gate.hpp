#pragma once
// Turns for the commands that read a stored document, change it and write it back whole.
//
// The store writes a document in one statement, but a command's read and its write are two
// steps with waits between them; two such commands on one document would each write what they
// read plus their own change, and the later write would drop the earlier change. Every
// read-modify-write of a document therefore holds that document's gate from its read to its
// write. A gate is a first-in-first-out asynchronous lock per document key, so waiting costs no
// worker and nobody starves. Gates are never nested: a holder calls only code that takes no gate
// (such as `environments::globals_held`), so no command ever waits on a gate it holds, and a
// command that needs two documents takes their gates one after the other.

#include <memory>
#include <string>
#include <string_view>

#include "api_core/uuid.hpp"
#include "api_runtime/executor.hpp"
#include "api_runtime/sync.hpp"

namespace api_app::commands::gates {

// A turn at one document's gate; the next waiter goes when it is dropped.
class Turn {
 public:
  Turn() = default;
  Turn(std::shared_ptr<const api_runtime::Mutex> gate, api_runtime::Mutex::Guard guard)
      : gate_(std::move(gate)), guard_(std::move(guard)) {}

 private:
  // The guard goes first, then the gate it was taken from.
  std::shared_ptr<const api_runtime::Mutex> gate_;
  api_runtime::Mutex::Guard guard_;
};

// Waits for the gate of the document named by `key` (one of the key forms below).
api_runtime::Future<Turn> enter(std::string key);

// The key of an environment's document.
std::string environment(api_core::uuid::Uuid id);
// The key of a setting's value.
std::string setting(std::string_view name);
// The key of a git working folder: its jobs take turns, and a job holding it may then take the
// gate of the "git_links" setting (never the other way round).
std::string git_folder(std::string_view folder);

}  // namespace api_app::commands::gates
