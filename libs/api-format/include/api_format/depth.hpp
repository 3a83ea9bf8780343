#pragma once
// The one depth check every collection importer makes before it hands a collection on. A
// collection whose folders nest deeper than the native document reader accepts
// (api_core::model::tree::kMaxFolderDepth) could be stored but never read back, and every request
// in it would be out of reach; such an import is refused whole instead, with a text naming both
// depths. Importers that cap their own nesting lower still call it, so that the rule holds for
// every format in one place.

#include <cstddef>
#include <expected>
#include <string>

#include "api_core/model/tree.hpp"

namespace api_format {

// How many levels of folders the collection holds: 0 with no folder, 1 with top-level folders
// only. Walks an explicit stack, so a deep tree built in memory cannot exhaust the call stack.
std::size_t folder_depth(const api_core::model::tree::Collection& collection);

// Fails with "the collection's folders nest {} levels deep, more than the {} levels a collection
// can hold" when the collection could not be read back.
std::expected<void, std::string> check_depth(const api_core::model::tree::Collection& collection);

}  // namespace api_format
