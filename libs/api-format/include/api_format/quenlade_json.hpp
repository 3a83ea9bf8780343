#pragma once
// The native collection file, and the stripping of credentials from a collection that leaves the
// device (native file, backup, git) with their restoring when it comes back.

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "api_core/model/format.hpp"
#include "api_core/model/tree.hpp"
#include "api_format/report.hpp"

namespace api_format::quenlade_json {

// The file format number written; files up to this one (and the collection's own format on the
// same scale) are read.
inline constexpr std::uint64_t kFileFormat = 2;

// Why a file could not be imported.
class ImportError {
 public:
  // The file is not a collection: the detail says why.
  struct NotCollection {
    std::string detail;
    friend bool operator==(const NotCollection&, const NotCollection&) = default;
  };

  ImportError(NotCollection e) : error_(std::move(e)) {}
  ImportError(api_core::model::format::NewerFormat e) : error_(std::move(e)) {}

  const std::variant<NotCollection, api_core::model::format::NewerFormat>& error() const {
    return error_;
  }
  // "the file is not a Quenlade collection: {}", or the newer-format sentence.
  std::string message() const;

 private:
  std::variant<NotCollection, api_core::model::format::NewerFormat> error_;
};

// The native file's text: {"quenlade_collection": 2, "collection": {...}}, pretty-printed, of a
// stripped copy of the collection. The caller's collection is not changed. A failure of the JSON
// writer is an error, never an empty text handed back as if it were the file.
std::expected<std::string, std::string> export_text(const api_core::model::tree::Collection& c);

// Reads a whole native file; the collection keeps the file's ids and comes back stripped. Bad
// input gives an error and no collection.
std::expected<api_core::model::tree::Collection, ImportError> import(std::string_view text);

// In place: origin "", revision 0, the nil workspace; keys of secret variables emptied; every
// credential of authentications, credential headers (also disabled header rows and credential
// gRPC metadata), proxy addresses and URLs masked, at every level and in every example.
void strip_collection(api_core::model::tree::Collection& collection);
// The same, and every value it left masked or emptied (a literal credential, a secret variable's
// key, the user information of a URL or proxy) is named in `notes`, in tree order, as "needs
// setting again" with its place as the flag: "Users/Get user: the Authorization header".
void strip_collection(api_core::model::tree::Collection& collection, report::Report& notes);

// Puts back into `incoming` what stripping took out, from `local`, the device's copy of the same
// collection. A part is taken from the local copy only when stripping the local part gives
// exactly the incoming one; folders, request nodes and examples are matched by id wherever they
// stand. Credentials of a request (its authentication, credential headers and metadata) come back
// only while the incoming request still goes to the local one's scheme and host.
void restore_collection(api_core::model::tree::Collection& incoming,
                        const api_core::model::tree::Collection& local);

}  // namespace api_format::quenlade_json
