#pragma once
// The argument records of the update commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

// The three skip members of other names.
namespace update {
enum class Channel : std::uint8_t { stable, beta };
struct ChecksArgs {
  bool automatic = false;
};
struct ChannelArgs {
  Channel channel{};
};
struct InstallArgs {
  std::string version;
};
bool read_form(api_core::json::Reader& r, Channel& out);
void write_form(api_core::json::Writer& w, Channel v);
bool read_form(api_core::json::Reader& r, ChecksArgs& out);
void write_form(api_core::json::Writer& w, const ChecksArgs& v);
const api_core::json::Members& members_of(const ChecksArgs*);
bool read_form(api_core::json::Reader& r, ChannelArgs& out);
void write_form(api_core::json::Writer& w, const ChannelArgs& v);
const api_core::json::Members& members_of(const ChannelArgs*);
bool read_form(api_core::json::Reader& r, InstallArgs& out);
void write_form(api_core::json::Writer& w, const InstallArgs& v);
const api_core::json::Members& members_of(const InstallArgs*);
}  // namespace update

}  // namespace api_app::commands
