#pragma once
// The client and CA certificates a workspace keeps; their private keys are in the secret store.

#include <api_core/time.hpp>
#include <api_core/uuid.hpp>

#include <string>

namespace api_app::store::certificates {

enum class CertificateKind { client, ca };

struct CertificateRow {
  api_core::uuid::Uuid id;
  CertificateKind kind = CertificateKind::client;
  std::string name;
  std::string host;
  std::string subject;
  api_core::time::OffsetDateTime expires;
  std::string certificate;  // PEM
  friend bool operator==(const CertificateRow&, const CertificateRow&) = default;
};

}  // namespace api_app::store::certificates
