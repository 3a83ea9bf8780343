/*
 * Brings stored collection documents up to the current format, working on raw JSON before it is
 * parsed into types. check finds the format and refuses one that is too new; upgrade calls it,
 * runs the outstanding steps in order and stamps the result. response_from_1 does the work on a
 * single response and can also be called by itself.
 */
#include "api_core/model/format.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace api_core::model::format {

namespace {

// Folders nest as deep as a document does; walking them keeps its own stack so that an upgrade
// cannot exhaust the call stack on a document that the reader would refuse anyway.
void step_1_to_2(nlohmann::json& document) {
  // The pointers stay valid because the walk adds members inside responses and never resizes an
  // array it still has to visit.
  std::vector<nlohmann::json*> pending{&document};
  while (!pending.empty()) {
    nlohmann::json* level = pending.back();
    pending.pop_back();
    if (!level->is_object()) continue;
    if (auto requests = level->find("requests"); requests != level->end() && requests->is_array()) {
      for (auto& request : *requests) {
        if (!request.is_object()) continue;
        auto examples = request.find("examples");
        if (examples == request.end() || !examples->is_array()) continue;
        for (auto& example : *examples) {
          if (!example.is_object()) continue;
          auto response = example.find("response");
          if (response != example.end() && response->is_object()) response_from_1(*response);
        }
      }
    }
    if (auto folders = level->find("folders"); folders != level->end() && folders->is_array()) {
      // Reversed so that folders are visited in array order.
      for (auto it = folders->rbegin(); it != folders->rend(); ++it) pending.push_back(&*it);
    }
  }
}

using Step = void (*)(nlohmann::json&);
// The step at index i brings a document from format i + 1 to format i + 2.
constexpr Step kSteps[] = {step_1_to_2};

}  // namespace

std::string NewerFormat::message() const {
  return fmt::format(
      "{} was written by a newer Quenlade (format {}); this version reads up to format {}. Update "
      "Quenlade to open it.",
      subject, format, kCurrent);
}

// A document that is no object, or whose format is missing, negative, fractional or not a number,
// counts as format 1. A stored 0 is returned as 0 and left to upgrade.
std::expected<std::uint64_t, NewerFormat> check(const nlohmann::json& document) {
  if (!document.is_object()) return 1;
  const auto found = document.find("format");
  if (found == document.end()) return 1;
  std::uint64_t format = 1;
  // Unsigned is tested first because the signed test also accepts unsigned numbers, and a value
  // above the signed range would be misread there.
  if (found->is_number_unsigned()) {
    format = found->get<std::uint64_t>();
  } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    format = static_cast<std::uint64_t>(found->get<std::int64_t>());
  } else {
    return 1;
  }
  if (format <= kCurrent) return format;
  const auto name = document.find("name");
  std::string subject = name != document.end() && name->is_string()
                            ? "Collection " + name->get<std::string>()
                            : std::string("This collection");
  return std::unexpected(NewerFormat{std::move(subject), format});
}

// On error the document has not been touched.
std::expected<void, NewerFormat> upgrade(nlohmann::json& document) {
  auto format = check(document);
  if (!format) return std::unexpected(std::move(format.error()));
  // Without this, 0 - 1 would wrap to the largest value and the loop would skip all steps.
  const std::uint64_t from = *format == 0 ? 1 : *format;
  // From format 1, i starts at 0 and runs the first step; from format 2 it starts at 1, which is
  // past the end.
  for (std::uint64_t i = from - 1; i < std::size(kSteps); ++i) kSteps[i](document);
  // The guard matters: indexing by key throws on an array and turns null into an object.
  if (document.is_object()) document["format"] = kCurrent;
  return {};
}

// Adds just what is absent, so a second run, or a run on a current response, changes nothing.
void response_from_1(nlohmann::json& response) {
  if (!response.is_object()) return;
  if (auto timing = response.find("timing"); timing != response.end() && timing->is_object()) {
    if (!timing->contains("marks")) (*timing)["marks"] = nlohmann::json::array();
  }
  if (auto chain = response.find("redirect_chain"); chain != response.end() && chain->is_array()) {
    for (auto& hop : *chain) {
      if (!hop.is_object()) continue;
      if (!hop.contains("url")) hop["url"] = "";
      if (!hop.contains("method")) hop["method"] = "";
    }
  }
}

}  // namespace api_core::model::format
