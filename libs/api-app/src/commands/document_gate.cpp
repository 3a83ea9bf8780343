#include "document_gate.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace api_app::commands::gates {

namespace {

// The gates in use, by key. A gate lives while someone holds or waits for it; the table keeps
// only a weak handle, and entries whose gate has gone are swept out as others are added.
class GateTable {
 public:
  std::shared_ptr<const api_runtime::Mutex> gate(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto found = gates_.find(key); found != gates_.end()) {
      if (auto live = found->second.lock()) return live;
    }
    std::erase_if(gates_, [](const auto& entry) { return entry.second.expired(); });
    auto made = std::make_shared<const api_runtime::Mutex>();
    gates_[key] = made;
    return made;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<const api_runtime::Mutex>, std::less<>> gates_;
};

GateTable& gate_table() {
  static GateTable table;
  return table;
}

}  // namespace

api_runtime::Future<Turn> enter(std::string key) {
  auto gate = gate_table().gate(key);
  auto locking = gate->lock();
  auto guard = co_await std::move(locking);
  co_return Turn(std::move(gate), std::move(guard));
}

std::string environment(api_core::uuid::Uuid id) {
  return "environment/" + id.to_string();
}

std::string setting(std::string_view name) {
  return "setting/" + std::string(name);
}

std::string git_folder(std::string_view folder) {
  return "git-folder/" + std::string(folder);
}

}  // namespace api_app::commands::gates
