#pragma once
// The commands of describing GraphQL, gRPC and SOAP services (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/graphql.hpp"
#include "api_app/commands/args/grpc.hpp"
#include "api_app/commands/args/soap.hpp"

namespace api_app::commands::table {

inline constexpr Row kDescribeRows[] = {
    {.name = "graphql_schema", .decode = &decoder::not_built<graphql::SchemaArgs>},
    {.name = "grpc_describe", .decode = &decoder::not_built<grpc::DescribeArgs>},
    {.name = "soap_describe", .decode = &decoder::not_built<soap::DescribeArgs>},
    {.name = "soap_sample_envelope", .decode = &decoder::not_built<soap::SampleArgs>},
};

}  // namespace api_app::commands::table
