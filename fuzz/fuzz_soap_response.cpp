// Feeds arbitrary text, as a SOAP server could answer, to the response and fault reader, and
// checks what must hold whatever the text: a read envelope's Body text and a fault's detail are
// parts of the text itself (cut out, never made up), and a fault always has a display text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_protocols/soap/envelope.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace envelope = api_protocols::soap::envelope;

QUENLADE_FUZZ_TARGET(fuzz_soap_response)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto response = envelope::parse_response(text);
  if (!response) return 0;
  if (text.find(response->body) == std::string_view::npos) std::abort();
  if (response->fault) {
    if (response->fault->detail && text.find(*response->fault->detail) == std::string_view::npos)
      std::abort();
    if (response->fault->display().size() < 2) std::abort();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
