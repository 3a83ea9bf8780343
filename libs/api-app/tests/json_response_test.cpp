/*
 * Writes one Response and reads it back as text, as a value tree and as buffered content, then
 * checks which optional members accept null. The later test builds a single Timing and compares
 * what the compact, pretty and value writers add to an enclosing object. Text keeps the writers'
 * own member order while value trees come out sorted by name, so expected strings are kept in both
 * orders or the text is parsed before comparing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api_app/json_response.hpp"
#include "api_core/json/document.hpp"

namespace api_app::json {
namespace QUENLADE_FILE_ID {

TEST(ResponseEntries, WriteAppendsAndEveryReaderReadsBack) {
  Response r;
  r.status = 201;
  r.status_text = "Created";
  r.remote_addr = "127.0.0.1:80";
  // The text starts non-empty to prove that write_response appends. "prefix:" is seven characters,
  // so substr(7) leaves exactly the response.
  std::string out = "prefix:";
  ASSERT_TRUE(write_response(out, r));
  const std::string text = out.substr(7);
  EXPECT_EQ(read_response_from_str(text).value(), r);
  const auto value = write_response_to_value(r).value();
  EXPECT_EQ(read_response_from_value(value).value(), r);
  EXPECT_EQ(read_response_from_content(api_core::json::content_from_value(value)).value(), r);
}

TEST(ResponseEntries, OptionalMembersTakeNull) {
  // value() unwraps the read, and EXPECT_FALSE then tests the optional inside: null is a
  // successful read that holds nothing, whereas `{}` gives a wire that is present.
  EXPECT_FALSE(read_tls_info_from_str("null").value());
  EXPECT_FALSE(read_wire_from_value(nlohmann::json()).value());
  EXPECT_TRUE(read_wire_from_str("{}").value());
  EXPECT_EQ(read_wire_protocol_from_str("\"udp\"").value(), WireProtocol::udp);
  // Text readers add a line and column to the message; a value tree has no positions, so the next
  // message ends without one.
  EXPECT_EQ(read_timing_marks_from_str("5").error().message(),
            "invalid type: integer `5`, expected a sequence at line 1 column 1");
  EXPECT_EQ(read_redirect_hops_from_value(nlohmann::json()).error().message(),
            "invalid type: null, expected a sequence");
}

// The named timing members: "timeline" left out of a Timing without one, null in its view.
TEST(TimingMembers, EachStyleWritesItsMemberUnderItsName) {
  Timing timing;
  // One second plus 250000000 ns shows up below as secs and nanos in the plain form and as 1250.0
  // in total_ms.
  timing.total = api_core::time::Duration{1, 250000000};
  timing.marks.push_back(TimingMark::between("dns", api_core::time::Duration{0, 0},
                                             api_core::time::Duration{0, 2000000}));
  // The member writers emit a name and a value, so an object must be open around them.
  const auto text = [](bool pretty, const std::function<void(Writer&)>& members) {
    std::string out;
    api_core::json::TextWriter w(out, pretty);
    w.begin_object();
    members(w);
    w.end_object();
    return out;
  };
  constexpr const char* kMarks = R"([{"name":"dns","at_ms":0.0,"ms":2.0}])";
  constexpr const char* kMarksByName = R"([{"at_ms":0.0,"ms":2.0,"name":"dns"}])";
  const std::string timing_text =
      std::string(R"({"timing":{"dns":null,"connect":null,"tls":null,"request_sent":null,)"
                  R"("first_byte":null,"transfer":null,"total":{"secs":1,"nanos":250000000},)"
                  R"("marks":)") +
      kMarks + "}}";
  EXPECT_EQ(text(false, [&](Writer& w) { compact_timing_field(w, timing); }), timing_text);
  EXPECT_EQ(api_core::json::compact(
                api_core::json::parse_value(
                    text(true, [&](Writer& w) { pretty_timing_field(w, timing); }))
                    .value()),
            api_core::json::compact(api_core::json::parse_value(timing_text).value()));
  nlohmann::json object;
  value_timing_field(object, timing);
  EXPECT_EQ(api_core::json::compact(object),
            api_core::json::compact(api_core::json::parse_value(timing_text).value()));
  EXPECT_FALSE(object["timing"].contains("timeline"));

  nlohmann::json view;
  value_timing_ms_field(view, timing);
  EXPECT_EQ(api_core::json::compact(view["timing"]),
            std::string(R"({"connect_ms":null,"dns_ms":null,"first_byte_ms":null,"marks":)") +
                kMarksByName +
                R"(,"request_sent_ms":null,"timeline":null,"tls_ms":null,"total_ms":1250.0,)"
                R"("transfer_ms":null})");
  EXPECT_EQ(api_core::json::compact(
                api_core::json::parse_value(
                    text(true, [&](Writer& w) { pretty_timing_ms_field(w, timing); }))
                    .value()),
            api_core::json::compact(view));

  EXPECT_EQ(text(false, [&](Writer& w) { compact_marks_field(w, timing.marks); }),
            std::string(R"({"marks":)") + kMarks + "}");
  // An empty list is still written, as `[]` on the member's own line.
  EXPECT_EQ(text(true, [&](Writer& w) { pretty_marks_field(w, {}); }), "{\n  \"marks\": []\n}");
  nlohmann::json marks;
  value_marks_field(marks, timing.marks);
  EXPECT_EQ(api_core::json::compact(marks), std::string(R"({"marks":)") + kMarksByName + "}");
}

}  // namespace
}  // namespace api_app::json
