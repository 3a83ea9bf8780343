#pragma once
// The gRPC stream session: one server-, client- or bidirectional-streaming call kept open for as
// long as the user wants it. Opening finds the method's schema (the request's descriptor set, else
// its .proto files, else the server's reflection), connects, starts the call and, for a
// server-streaming method, sends the request's one message and ends the request stream. Then one
// task owns the call: every reply becomes a received message of kind "message", the outlet's
// messages go out one per send, and the call's status and trailers become the last notes.
//
// Guarantees:
// - unary methods and gRPC-Web requests never open; only the request's metadata travels with the
//   call (the session's own headers do not) and the session never reconnects;
// - the method is looked up only once the channel is up, so a wrong name is told after a good
//   connection;
// - when a reply and a command are both ready, which is looked at first is drawn anew each pass;
//   a reply or a command taken is never lost to the other side of the race;
// - closing cancels the call and puts nothing more up; an end by the server puts up the status
//   note, the trailers note when there are trailers, and the closing reason, in that order.

#include <filesystem>
#include <utility>

#include "api_app/sessions/connector.hpp"

namespace api_app::connectors {

// The closed text of gRPC sessions.
inline constexpr std::string_view kCallEnded = "the call has ended";

// Registered under "grpc".
class GrpcSession final : public sessions::Connector {
 public:
  // Relative .proto files and include paths of a request are joined onto `directory`.
  explicit GrpcSession(std::filesystem::path directory) : directory_(std::move(directory)) {}

  api_runtime::Future<sessions::ConnectResult> connect(sessions::Opening opening) const override;

 private:
  std::filesystem::path directory_;
};

}  // namespace api_app::connectors
