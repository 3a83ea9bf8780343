// Feeds arbitrary bytes, as a descriptor set pasted by a user or a reflection server's answer,
// to the descriptor-set reader, and checks what must hold whatever the bytes:
// - reading ends with a pool or an error text;
// - in a pool, every field's message or enum type and every method's input and output are
//   types of that same pool, and `Pool::method` finds each method it lists.
//
// Input: the serialised FileDescriptorSet.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "api_protocols/grpc/proto.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace proto = api_protocols::grpc::proto;

QUENLADE_FUZZ_TARGET(fuzz_descriptor_set)(const std::uint8_t* data, std::size_t size) {
  auto pool = proto::Pool::from_descriptor_set(std::span(data, size));
  if (!pool) return 0;
  for (const auto& [name, message] : pool->messages)
    for (const auto& field : message.fields) {
      if (const auto* m = std::get_if<proto::MessageType>(&field.kind); m && !pool->message(m->full_name)) std::abort();
      if (const auto* e = std::get_if<proto::EnumType>(&field.kind); e && !pool->enum_(e->full_name)) std::abort();
    }
  for (const auto& [name, service] : pool->services)
    for (const auto& method : service.methods) {
      if (!pool->message(method.input) || !pool->message(method.output)) std::abort();
      auto found = pool->method(name, method.name);
      if (!found) std::abort();
    }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
