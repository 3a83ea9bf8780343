#include <gtest/gtest.h>

#include "api_app/json_response.hpp"
#include "api_core/json/document.hpp"

namespace api_app::json {
namespace {

TEST(ResponseEntries, WriteAppendsAndEveryReaderReadsBack) {
  Response r;
  r.status = 201;
  r.status_text = "Created";
  r.remote_addr = "127.0.0.1:80";
  std::string out = "prefix:";
  ASSERT_TRUE(write_response(out, r));
  const std::string text = out.substr(7);
  EXPECT_EQ(read_response_from_str(text).value(), r);
  const auto value = write_response_to_value(r).value();
  EXPECT_EQ(read_response_from_value(value).value(), r);
  EXPECT_EQ(read_response_from_content(api_core::json::content_from_value(value)).value(), r);
}

TEST(ResponseEntries, OptionalMembersTakeNull) {
  EXPECT_FALSE(read_tls_info_from_str("null").value());
  EXPECT_FALSE(read_wire_from_value(nlohmann::json()).value());
  EXPECT_TRUE(read_wire_from_str("{}").value());
  EXPECT_EQ(read_wire_protocol_from_str("\"udp\"").value(), WireProtocol::udp);
  EXPECT_EQ(read_timing_marks_from_str("5").error().message(),
            "invalid type: integer `5`, expected a sequence at line 1 column 1");
  EXPECT_EQ(read_redirect_hops_from_value(nlohmann::json()).error().message(),
            "invalid type: null, expected a sequence");
}

}  // namespace
}  // namespace api_app::json
