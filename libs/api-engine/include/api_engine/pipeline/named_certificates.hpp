#pragma once
// The certificate-store entries that a request's settings name, looked up before any stage of a
// send runs, so that a missing or wrong certificate ends the send before anything is resolved or
// sent.

#include <expected>
#include <span>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/model/settings.hpp"
#include "api_engine/transport/certificates.hpp"

namespace api_engine::pipeline {

// At most two entries: the named client certificate first, then the named CA certificate, each a
// copy of its store entry (keys shared). Names match entry ids byte for byte. A name the store
// lacks, or an entry of the wrong kind, fails with the invalid kind of the common error.
std::expected<std::vector<transport::certificates::HostCertificate>, api_core::error::Error>
named_certificates(const api_core::model::settings::RequestSettings& settings,
                   std::span<const transport::certificates::HostCertificate> store);

}  // namespace api_engine::pipeline
