#pragma once
// What a collection importer hands back: the collection, the credentials it took out of the
// requests (each replaced by a `{{name}}` reference), and the notes on what it changed or left
// out.

#include <vector>

#include "api_core/model/tree.hpp"
#include "api_format/curl.hpp"
#include "api_format/report.hpp"

namespace api_format {

struct Imported {
  api_core::model::tree::Collection collection;
  std::vector<curl::ImportedSecret> secrets;
  report::Report report;
};

}  // namespace api_format
