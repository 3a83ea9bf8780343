// Loading a description with its imports: the shared reading order, references and their
// resolution, and the loader from disk.

#include <algorithm>

#include <fmt/format.h>

#include "api_core/limits.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_protocols/soap/wsdl.hpp"
#include "api_protocols/xml/tree.hpp"

namespace api_protocols::soap::wsdl {
namespace {

// Loader compares locations as text to avoid reading a document twice, so different spellings of
// one path have to become equal: "a/./b/../c.xsd" gives "a/c.xsd".
std::string normalise_path(std::string_view joined) {
  const bool absolute = !joined.empty() && joined.front() == '/';
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= joined.size()) {
    auto slash = joined.find('/', at);
    if (slash == std::string_view::npos) slash = joined.size();
    const auto part = joined.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    // A ".." cancels the segment before it. With nothing to cancel it is kept, and a kept ".." is
    // not cancelled by the next: "../../t.xsd" comes out unchanged.
    if (part == ".." && !out.empty() && out.back() != "..") {
      out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string text = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) text += '/';
    text += out[i];
  }
  return text;
}

}  // namespace

std::string resolve(std::string_view base, std::string_view reference) {
  // Tried in order: the reference as a URL of its own, then joined to a base that is a URL, and
  // last as a file path beside the base.
  if (auto absolute = api_core::url::Url::parse(reference)) return absolute->href();
  if (auto base_url = api_core::url::Url::parse(base)) {
    if (auto joined = base_url->resolve(reference)) return joined->href();
  }
  std::string joined;
  if (!reference.empty() && reference.front() == '/') {
    joined = std::string(reference);
  } else {
    // Everything up to the last slash is the base's directory: "dir/main.wsdl" with "../x/t.xsd"
    // joins to "dir/../x/t.xsd", which normalises to "x/t.xsd". For "/main.wsdl" the root slash is
    // kept, and the doubled slash folds away in normalise_path.
    const auto slash = base.rfind('/');
    if (slash == std::string_view::npos)
      joined = std::string(reference);
    else
      joined = fmt::format("{}/{}", base.substr(0, slash == 0 ? 1 : slash), reference);
  }
  return api_core::text::decode_lossy(normalise_path(joined));
}

namespace {

// The reference an element of a document makes, if it is one.
void reference_of(const xml::Element* e, std::string_view base, std::vector<Reference>& out) {
  using namespace std::string_view_literals;
  // The short local name first: nearly every element of a large description is none of these.
  const std::string_view local = e->name;
  if (local != "import"sv && local != "include"sv && local != "redefine"sv) return;
  if (e->namespace_uri == WSDL_NS && local == "import"sv) {
    // A wsdl:import without a location names no document to fetch, so it adds nothing.
    if (auto location = e->attribute("location"))
      out.push_back({resolve(base, *location), std::nullopt});
    return;
  }
  if (e->namespace_uri != XSD_NS) return;
  const auto location = e->attribute("schemaLocation");
  if (!location) return;
  // Stays empty for xsd:import, since an imported schema keeps its own namespace. An include or
  // redefine fills it, because the schema it pulls in may have none and then takes the including
  // one's.
  std::optional<std::string> lent;
  if (local != "import"sv) {
    lent = std::string();
    // Climbs to the nearest xsd:schema instead of using the root, which may be a wsdl:definitions
    // holding several schemas with different namespaces. If that schema has no targetNamespace,
    // the lent one is an empty string.
    for (const xml::Element* s = e; s != nullptr; s = s->parent) {
      if (s->namespace_uri == XSD_NS && s->name == "schema") {
        lent =
            std::string(xml_trimmed(s->attribute("targetNamespace").value_or(std::string_view())));
        break;
      }
    }
  }
  out.push_back({resolve(base, *location), std::move(lent)});
}

}  // namespace

void imports(const xml::Element& root, std::string_view base, std::vector<Reference>& out) {
  // Document order, walked with one entry per open level instead of a list of every element.
  struct Level {
    xml::ChildElements::iterator at, end;
  };
  reference_of(&root, base, out);
  std::vector<Level> levels;
  levels.push_back({root.element_children().begin(), root.element_children().end()});
  while (!levels.empty()) {
    auto& level = levels.back();
    if (level.at == level.end) {
      levels.pop_back();
      continue;
    }
    // The iterator moves on before the push below, because push_back may reallocate levels and
    // leave the level reference dangling.
    const xml::Element* e = *level.at++;
    reference_of(e, base, out);
    levels.push_back({e->element_children().begin(), e->element_children().end()});
  }
}

Loader::Loader(std::string first_location, bool first_import_next)
    : first_import_next_(first_import_next) {
  pending_.push_back({std::move(first_location), std::nullopt});
}

// Hands out the next location to fetch, an empty optional when none is left, or an error. The
// caller fetches the text and passes it to read, which may add more references, so the two are
// called in turn until the empty result.
std::expected<std::optional<Reference>, std::string> Loader::next() {
  while (!pending_.empty()) {
    Reference top = std::move(pending_.back());
    pending_.pop_back();
    // Checked when taken off the stack, so documents that import each other, or one imported from
    // several places, are handed out once.
    if (!visited_.insert(top.location).second) continue;
    // The location is already counted here: exactly MAX_DOCUMENTS different ones pass, and the
    // next one fails.
    if (visited_.size() > MAX_DOCUMENTS) {
      return std::unexpected(fmt::format("more than {} documents are imported", MAX_DOCUMENTS));
    }
    return std::optional<Reference>(std::move(top));
  }
  // Names can be checked only when no document is left, since a definition may come from the last
  // one. The flag keeps a further call from adding the same warnings again.
  if (!complete_) {
    complete_ = true;
    for (auto& why : model_.unresolved()) model_.warnings.push_back(std::move(why));
  }
  return std::optional<Reference>();
}

std::expected<void, std::string> Loader::read(const Reference& reference, std::string_view text) {
  auto document = xml::parse(text);
  if (!document) {
    return std::unexpected(fmt::format("{} is not well-formed XML: {}", reference.location,
                                       document.error().message()));
  }
  std::vector<Reference> found;
  imports(*document->root, reference.location, found);
  // Remembers where this document's warnings begin, so that the loop after reading puts the
  // location in front of the new ones only.
  const std::size_t earlier_warnings = model_.warnings.size();
  if (auto ok =
          model_.read_document(*document->root, reference.lent_namespace, model_.documents.empty());
      !ok) {
    return std::unexpected(fmt::format("{}: {}", reference.location, ok.error()));
  }
  for (auto i = earlier_warnings; i < model_.warnings.size(); ++i)
    model_.warnings[i] = fmt::format("{}: {}", reference.location, model_.warnings[i]);
  // Recorded only after a successful read. The call above takes an empty list as the sign that
  // this is the first document, so recording it earlier would leave the model without its target
  // namespace.
  model_.documents.push_back(reference.location);
  // Pushed in document order, the last reference of this document is read next; reversed, the
  // first.
  if (first_import_next_) std::reverse(found.begin(), found.end());
  for (auto& r : found) pending_.push_back(std::move(r));
  return {};
}

std::expected<Wsdl, std::string> Wsdl::load_path(const std::filesystem::path& path) {
  Loader loader(api_core::text::decode_lossy(path.native()));
  while (true) {
    auto next = loader.next();
    if (!next) return std::unexpected(std::move(next.error()));
    // take is called on the loader as an rvalue, so the loader is finished with here.
    if (!*next) return std::move(loader).take();
    const auto& location = (*next)->location;
    // resolve returns absolute URLs as they are, so an import of a web address in a local file
    // arrives here and stops the whole load instead of being opened as a path.
    if (location.starts_with("http://") || location.starts_with("https://")) {
      return std::unexpected(
          fmt::format("{}: a WSDL on disk may not import from the network here", location));
    }
    auto text = api_core::limits::read_capped_to_string(std::filesystem::path(location),
                                                        MAX_DOCUMENT_BYTES);
    if (!text) {
      if (const auto* io = std::get_if<api_core::limits::Io>(&text.error())) {
        return std::unexpected(fmt::format("{}: {}", location, io->error.message()));
      }
      return std::unexpected(fmt::format("{}: {}", location, text.error().message()));
    }
    if (auto ok = loader.read(**next, *text); !ok) return std::unexpected(std::move(ok.error()));
  }
}

}  // namespace api_protocols::soap::wsdl
