#pragma once
// A request's effective settings as connection options: the one mapping from what the user set
// to how the send connects, shared by the pipeline and by every command that connects on a
// request's behalf.

#include "api_core/model/settings.hpp"
#include "api_engine/transport/options.hpp"

namespace api_engine::assemble {

// Starts from `ConnectionOptions::defaults()` and applies each setting that is set. Never fails:
// a proxy text that is not a URL is ignored and the connection goes direct. The client and CA
// certificates the settings name are left to `pipeline::named_certificates`.
transport::ConnectionOptions connection_options(
    const api_core::model::settings::RequestSettings& settings);

// The same settings applied onto `options`, which hold the defaults: for a caller whose record
// already holds them, so that the options are neither made nor moved a second time.
void apply_settings(const api_core::model::settings::RequestSettings& settings,
                    transport::ConnectionOptions& options);

}  // namespace api_engine::assemble
