// Feeds arbitrary text, as a WSDL server could send it, to the XML tree reader and the WSDL
// document reader, then lists the operations and writes each one's sample body, and checks what
// must hold whatever the text:
// - every node's byte range lies inside the text and inside its element's range;
// - reading, listing and sampling end (no unbounded recursion) without a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_protocols/soap/envelope.hpp"
#include "api_protocols/soap/wsdl.hpp"
#include "api_protocols/xml/tree.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace xml = api_protocols::xml;
namespace wsdl = api_protocols::soap::wsdl;

QUENLADE_FUZZ_TARGET(fuzz_wsdl_document)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  xml::Options options;
  options.max_nodes = 100000;
  auto document = xml::parse(text, options);
  if (!document) return 0;
  for (const auto* e : xml::descendants(*document->root)) {
    if (e->range.begin > e->range.end || e->range.end > size) std::abort();
    for (const auto& node : e->children) {
      if (node.range.begin < e->range.begin || node.range.end > e->range.end) std::abort();
    }
  }
  std::vector<wsdl::Reference> references;
  wsdl::imports(*document->root, "/fuzz/main.wsdl", references);
  wsdl::Wsdl model;
  if (!model.read_document(*document->root, std::nullopt, true)) return 0;
  for (const auto& op : model.operations())
    (void)api_protocols::soap::envelope::sample_envelope(model, op);
  return 0;
}

}  // namespace QUENLADE_FILE_ID
