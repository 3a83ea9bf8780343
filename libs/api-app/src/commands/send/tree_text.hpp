#pragma once
// A writer whose text is what the value tree of the same writes dumps to, with no tree in
// between: every object's members come out sorted by name, a name written twice keeping its later
// value, numbers and strings as the tree's writer writes them. The answer's record parts (the
// timing and its timeline, hops, TLS) go through it: building their tree and then dumping it cost
// more than the rest of the answer.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/json/writer.hpp"

namespace api_app::commands::send {

class TreeText final : public api_core::json::Writer {
 public:
  // Appends to `out`.
  explicit TreeText(std::string& out);

  void null() override;
  void boolean(bool b) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f64(double v) override;
  void string(std::string_view s) override;
  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void value(const nlohmann::json& v) override;
  std::string* tree_value() override;

 private:
  // An object's member: its name as the tree keeps it, and where its value's text starts.
  struct Member {
    std::string name;
    std::size_t from = 0;
  };
  struct Frame {
    bool array = false;
    bool empty = true;
    std::size_t start = 0;    // where the container's text starts
    std::size_t members = 0;  // an object's first member in `members_`
  };
  void before_value();

  std::string& out_;
  std::vector<Frame> frames_;
  std::vector<Member> members_;
  // A member's name given by `key`, for the value that follows it.
  std::string pending_;
  bool has_pending_ = false;
  std::string sorted_;
  std::vector<std::size_t> order_;
};

}  // namespace api_app::commands::send
