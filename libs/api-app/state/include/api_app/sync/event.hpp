/*
 * Two kinds of message share one variant: a list of document keys for one workspace, or a complete
 * status. Every type compares by value, so a whole status can be tested against an earlier one in
 * a single step.
 */
#pragma once
// What the sync engine tells the page: which documents another device changed, and where sync
// stands.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api_core/model/document_key.hpp"
#include "api_core/uuid.hpp"

namespace api_app::sync {

using api_core::model::document::DocumentKey;
using api_core::model::document::DocumentKind;

enum class State : std::uint8_t { syncing, idle, offline, stopped, update_required };

// A document the server would not take, and why.
struct Refusal {
  DocumentKind kind = DocumentKind::collection;
  api_core::uuid::Uuid id;
  std::optional<std::string> name;
  std::string reason;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// A default-made status is stopped, with no workspace, nothing pending or refused, and no error.
struct SyncStatus {
  std::optional<api_core::uuid::Uuid> workspace;
  State state = State::stopped;
  std::vector<DocumentKey> pending;
  std::uint32_t conflicts = 0;
  std::vector<Refusal> refused;
  bool read_only = false;
  std::optional<std::string> error;
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

struct DocumentsChanged {
  api_core::uuid::Uuid workspace;
  std::vector<DocumentKey> documents;
  friend bool operator==(const DocumentsChanged&, const DocumentsChanged&) = default;
};
struct StatusChanged {
  SyncStatus status;
  friend bool operator==(const StatusChanged&, const StatusChanged&) = default;
};

struct SyncEvent : std::variant<DocumentsChanged, StatusChanged> {
  using variant::variant;
  friend bool operator==(const SyncEvent& a, const SyncEvent& b) {
    // The casts select the variant's own comparison; a plain a == b here would call this operator
    // again without end. Events holding different alternatives are unequal.
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

}  // namespace api_app::sync
