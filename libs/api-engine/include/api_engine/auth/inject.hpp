#pragma once
// "inject-auth": the request-side stage that puts a send's authentication on its request, right
// after variable resolution. It expands the `{{name}}` references in the credential fields,
// applies the scheme (`auth::apply`) to a copy of the request, and only when that succeeded
// writes the copy back and registers what must be redacted: every secret value the fields used,
// the encoded form in which the credential travels (the Base64 of Basic, a query key
// percent-encoded) and the passwords it leaves for Digest and NTLM challenges.
//
// A failing stage leaves the request, the context's credentials and the values registered before
// the failing step as they were, so no half-applied header ever reaches the transport.

#include "api_engine/assemble.hpp"
#include "api_engine/pipeline.hpp"

namespace api_engine::pipeline {

class InjectAuth final : public Stage {
 public:
  // No validation here: a bad field shows up when the stage runs.
  explicit InjectAuth(assemble::AuthState state) : state_(std::move(state)) {}

  std::string_view name() const override { return "inject-auth"; }
  api_core::http::timeline::PhaseKind phase() const override {
    return api_core::http::timeline::PhaseKind::auth;
  }
  std::expected<void, api_core::error::Error> before(Context& context) const override;

  const assemble::AuthState& state() const { return state_; }

 private:
  assemble::AuthState state_;
};

}  // namespace api_engine::pipeline
