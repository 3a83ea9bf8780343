#pragma once
// The commands of describing GraphQL, gRPC and SOAP services.

#include "../row.hpp"
#include "api_app/commands/args/graphql.hpp"
#include "api_app/commands/args/grpc.hpp"
#include "api_app/commands/args/soap.hpp"

namespace api_app::commands::bodies {
// The schema of the server a GraphQL request talks to, from the cache unless asked to refresh.
Body graphql_schema(const App& app, graphql::SchemaArgs args);
// The services, methods, messages and enums a gRPC request can call, from the cache unless asked
// to refresh.
Body grpc_describe(const App& app, grpc::DescribeArgs args);
// The operations of the WSDL the SOAP part names, from the cache unless asked to refresh.
Body soap_describe(const App& app, soap::DescribeArgs args);
// A sample request envelope for one operation of that WSDL, and its SOAP action.
Body soap_sample_envelope(const App& app, soap::SampleArgs args);
}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kDescribeRows[] = {
    {.name = "graphql_schema",
     .decode = &decoder::with_body<graphql::SchemaArgs, &bodies::graphql_schema>,
     .paired_browser = true},
    {.name = "grpc_describe",
     .decode = &decoder::with_body<grpc::DescribeArgs, &bodies::grpc_describe>,
     .paired_browser = true},
    {.name = "soap_describe",
     .decode = &decoder::with_body<soap::DescribeArgs, &bodies::soap_describe>,
     .paired_browser = true},
    {.name = "soap_sample_envelope",
     .decode = &decoder::with_body<soap::SampleArgs, &bodies::soap_sample_envelope>,
     .paired_browser = true},
};

}  // namespace api_app::commands::table
