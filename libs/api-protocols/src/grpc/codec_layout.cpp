// The per-type layouts the wire readers share.

#include <algorithm>
#include <string_view>

#include "codec_internal.hpp"

namespace api_protocols::grpc::codec::detail {

// Builds a type's layout on first request and returns the stored one afterwards. The map owns each
// layout through a pointer, so the reference returned, which `of` keeps, survives a rehash. The
// layout points into `def`, which must therefore outlive it.
const Layout& Layouts::find(const proto::MessageDef& def) {
  auto& slot = made_[&def];
  if (slot) return *slot;
  slot = std::make_unique<Layout>();
  Layout& l = *slot;
  std::vector<std::string_view> oneofs;
  std::int32_t highest = 0;
  std::int32_t lowest = 0;
  l.fields.reserve(def.fields.size());
  for (const proto::Field& f : def.fields) {
    FieldPlan fp;
    fp.field = &f;
    fp.wire = wire_type_of(f.kind);
    if (f.oneof) {
      // Oneofs are numbered by first appearance: fields in a, b, a get 0, 1, 0. The index is taken
      // before the push, which may invalidate `it`.
      auto it = std::find(oneofs.begin(), oneofs.end(), *f.oneof);
      fp.oneof = static_cast<int>(it - oneofs.begin());
      if (it == oneofs.end()) oneofs.push_back(*f.oneof);
    }
    if (const auto* m = std::get_if<proto::MessageType>(&f.kind)) {
      fp.message = pool_.message(m->full_name);
      // `map` implies a non-null `message`, so the text writer dereferences it unchecked.
      fp.map = fp.message != nullptr && fp.message->map_entry;
    } else if (const auto* e = std::get_if<proto::EnumType>(&f.kind)) {
      fp.enum_ = pool_.enum_(e->full_name);
    }
    highest = std::max(highest, f.number);
    lowest = std::min(lowest, f.number);
    l.fields.push_back(fp);
  }
  l.oneofs = oneofs.size();
  for (const proto::Field& f : def.fields) l.names.push_back(&f.json_name);
  std::sort(l.names.begin(), l.names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  // Needs the sort above, since `unique` drops only adjacent duplicates.
  l.names.erase(std::unique(l.names.begin(), l.names.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
                l.names.end());
  for (FieldPlan& fp : l.fields) {
    const auto at = std::lower_bound(l.names.begin(), l.names.end(), &fp.field->json_name,
                                     [](const std::string* a, const std::string* b) { return *a < *b; });
    // Always a hit; fields named b, a, b get 1, 0, 1.
    fp.member = static_cast<std::uint32_t>(at - l.names.begin());
  }
  // A table for the usual small numbers; a pool read from a hand-made descriptor set may hold
  // others, which the search finds as the message's own lookup does.
  if (highest < 1024 && lowest >= 0) {
    l.by_number.assign(static_cast<std::size_t>(highest) + 1, 0);
    // Backwards, so the first declared of a repeated number is written last and wins.
    for (std::size_t i = def.fields.size(); i-- > 0;)
      l.by_number[static_cast<std::size_t>(def.fields[i].number)] = static_cast<std::int32_t>(i + 1);
  }
  return l;
}

}  // namespace api_protocols::grpc::codec::detail
