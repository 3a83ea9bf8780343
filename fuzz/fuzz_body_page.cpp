// Pages of a kept body: whatever the file's bytes, the offset, the length and the alignment, a
// page stays inside the file, is no longer than its limit plus the line it finishes, and holds
// exactly the file's bytes between its start and its end.

#include "api_app/commands/body.hpp"
#include "api_core/text.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace body = api_app::commands::body;

namespace {

const std::string& scratch() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz-body-page-" + std::to_string(::getpid())))
          .string();
  return path;
}

std::uint64_t take(const std::uint8_t*& data, std::size_t& size) {
  std::uint64_t v = 0;
  const std::size_t n = size < 3 ? size : 3;
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_body_page)(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto align = static_cast<body::Align>(data[0] % 3);
  ++data;
  --size;
  // Offsets and lengths of up to 24 bits reach past the end of every input.
  const std::uint64_t offset = take(data, size);
  const std::uint64_t length = take(data, size);
  const std::string content(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(scratch(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  auto page = body::read_page(scratch(), offset, length, align);
  if (!page) std::abort();
  if (page->size != content.size() || page->start > page->end || page->end > page->size)
    std::abort();
  const std::uint64_t limit = (length == 0 ? 1 : length) + 4096 + 4;
  if (page->end - page->start > limit) std::abort();
  const std::string_view bytes(content.data() + page->start, page->end - page->start);
  if (page->text != api_core::text::decode_lossy(bytes)) std::abort();
  // On valid UTF-8 a page never cuts a character.
  if (api_core::text::is_valid_utf8(content) && !api_core::text::is_valid_utf8(bytes)) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
