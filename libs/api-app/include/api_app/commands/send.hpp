#pragma once
// The running sends, by send id, so that `cancel` can reach one from another command's task.
// A send registers its id as soon as it holds the workspace, so a cancel that arrives while the
// request is still being located or prepared is not lost: the send then ends cancelled without
// sending anything.

#include <expected>
#include <map>
#include <memory>
#include <mutex>

#include "api_app/error.hpp"
#include "api_core/uuid.hpp"

namespace api_app::commands::send {

// Shared by the registry and the one send it belongs to: an aborted flag and the means to wake
// the send while it waits. Defined where the send waits on it.
struct CancelHandle;

class Registration;

class InFlight : public std::enable_shared_from_this<InFlight> {
 public:
  // Kind invalid, "A send with this id is already running.", when the id is taken; the running
  // send is left as it is.
  std::expected<Registration, error::CommandError> enter(api_core::uuid::Uuid id);

  // Flags the send with that id and wakes it; false when no running send has the id. The entry
  // stays until the send itself ends.
  bool cancel(api_core::uuid::Uuid id);

  [[nodiscard]] bool running(api_core::uuid::Uuid id) const;

 private:
  friend class Registration;
  void leave(api_core::uuid::Uuid id);

  mutable std::mutex lock_;
  std::map<api_core::uuid::Uuid, std::shared_ptr<CancelHandle>> sends_;
};

// Proof that a send id is in the registry; releasing it, on every way out of the send, takes the
// id out again.
class Registration {
 public:
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

  [[nodiscard]] const std::shared_ptr<CancelHandle>& handle() const { return handle_; }
  [[nodiscard]] bool cancelled() const;
  // Takes the id out now; later releases do nothing.
  void release();

 private:
  friend class InFlight;
  Registration(std::shared_ptr<InFlight> map, api_core::uuid::Uuid id,
               std::shared_ptr<CancelHandle> handle)
      : map_(std::move(map)), id_(id), handle_(std::move(handle)) {}

  std::shared_ptr<InFlight> map_;
  api_core::uuid::Uuid id_;
  std::shared_ptr<CancelHandle> handle_;
};

}  // namespace api_app::commands::send
