#pragma once
// The native collection file, and the stripping of credentials from a collection that leaves the
// device (native file, backup, git) with their restoring when it comes back.

#include "api_core/model/tree.hpp"

namespace api_format::quenlade_json {

// In place: origin "", revision 0, the nil workspace; keys of secret variables emptied; every
// credential of authentications, credential headers (also disabled header rows and credential
// gRPC metadata), proxy addresses and URLs masked, at every level and in every example.
void strip_collection(api_core::model::tree::Collection& collection);

// Puts back into `incoming` what stripping took out, from `local`, the device's copy of the same
// collection. A part is taken from the local copy only when stripping the local part gives
// exactly the incoming one; folders, request nodes and examples are matched by id wherever they
// stand. Credentials of a request (its authentication, credential headers and metadata) come back
// only while the incoming request still goes to the local one's scheme and host.
void restore_collection(api_core::model::tree::Collection& incoming,
                        const api_core::model::tree::Collection& local);

}  // namespace api_format::quenlade_json
