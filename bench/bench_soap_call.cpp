// A SOAP call through the development host's `send` ("/call/send" over one kept-alive loopback
// connection, the answer's text read back), beside zeep (Debian's python3-zeep, bench/soap_call.py)
// calling the same operation of the same WSDL file on the same local nginx, which answers both
// with the same response envelope. Both sides do a send's whole work per call: the WSDL file
// read, the envelope made, posted on a kept connection, the answer read back. zeep with one client
// kept across calls is shown beside, not compared (a send keeps nothing between sends).
//
// The sides take turns, a block of calls each per round, on the cores this program was pinned
// to, which nginx and Python inherit; the figure is the median of the rounds' medians of one
// call's wall time (ours to the answer's text read, zeep's to the answer's value). Every answer
// is checked: ours has status 200, no fault and the response's price; zeep's last value is the
// price. Aim: at most 1.0x zeep's time. python3-zeep missing misses the aim by name.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_host/devhost.hpp"
#include "api_runtime/runtime.hpp"
#include "devhost_client.hpp"
#include "nginx_server.hpp"
#include "run_program.hpp"
#include "turns.hpp"
#include "verdict.hpp"

namespace {

constexpr int kRounds = 5;
constexpr int kBlock = 50;

const std::string kPrice = "101.25";

// A document/literal service of one operation, as a small real service describes itself.
std::string wsdl(const std::string& url) {
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
  xmlns:tns="urn:bench:quotes" xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:bench:quotes">
  <types>
    <xs:schema targetNamespace="urn:bench:quotes" elementFormDefault="qualified">
      <xs:element name="GetQuote"><xs:complexType><xs:sequence>
        <xs:element name="symbol" type="xs:string"/></xs:sequence></xs:complexType></xs:element>
      <xs:element name="GetQuoteResponse"><xs:complexType><xs:sequence>
        <xs:element name="price" type="xs:string"/></xs:sequence></xs:complexType></xs:element>
    </xs:schema>
  </types>
  <message name="GetQuoteIn"><part name="parameters" element="tns:GetQuote"/></message>
  <message name="GetQuoteOut"><part name="parameters" element="tns:GetQuoteResponse"/></message>
  <portType name="Quotes"><operation name="GetQuote"><input message="tns:GetQuoteIn"/><output message="tns:GetQuoteOut"/></operation></portType>
  <binding name="QuotesSoap" type="tns:Quotes"><soap:binding transport="http://schemas.xmlsoap.org/soap/http" style="document"/>
    <operation name="GetQuote"><soap:operation soapAction="urn:bench:quotes#GetQuote"/>
      <input><soap:body use="literal"/></input><output><soap:body use="literal"/></output></operation></binding>
  <service name="QuoteService"><port name="QuotesPort" binding="tns:QuotesSoap"><soap:address location="{}"/></port></service>
</definitions>
)",
                     url);
}

// The envelope zeep makes for GetQuote(symbol="ABC"), which ours sends as the user's envelope.
const std::string kEnvelope =
    R"(<soap-env:Envelope xmlns:soap-env="http://schemas.xmlsoap.org/soap/envelope/"><soap-env:Body>)"
    R"(<ns0:GetQuote xmlns:ns0="urn:bench:quotes"><ns0:symbol>ABC</ns0:symbol></ns0:GetQuote>)"
    R"(</soap-env:Body></soap-env:Envelope>)";

const std::string kAnswer =
    R"(<?xml version="1.0" encoding="UTF-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">)"
    R"(<soap:Body><q:GetQuoteResponse xmlns:q="urn:bench:quotes"><q:price>101.25</q:price></q:GetQuoteResponse>)"
    R"(</soap:Body></soap:Envelope>)";

}  // namespace

int main() {
  bench::Nginx nginx(1, [&](const std::string&, const std::vector<std::uint16_t>& ports) {
    return fmt::format(
        "server {{ listen 127.0.0.1:{};\n"
        "    location = /soap {{ default_type \"text/xml; charset=utf-8\"; return 200 '{}'; }} }}\n",
        ports[0], kAnswer);
  });
  const std::string what = "a SOAP call through the host / zeep";
  if (!nginx.up()) {
    verdict::failed(what, "nginx did not start");
    return 0;
  }
  const auto wsdl_file = nginx.dir() / "quotes.wsdl";
  std::ofstream(wsdl_file, std::ios::binary) << wsdl(fmt::format("http://127.0.0.1:{}/soap", nginx.port()));

  api_runtime::Runtime runtime(4);
  const auto data = nginx.dir() / "data";
  std::optional<bench::DevHost> host = bench::start_devhost(runtime, data);
  if (!host) return 1;
  bench::HostConnection connection(host->server->port());
  // No URL of its own: the WSDL's address is the one posted to, as for zeep.
  const nlohmann::json args = {
      {"request", {{"name", "bench"}, {"url", ""}, {"method", "POST"}}},
      {"protocol",
       {{"protocol", "soap"}, {"wsdl", wsdl_file.string()}, {"operation", "GetQuote"}, {"version", "1.1"},
        {"envelope", kEnvelope}}},
      {"send_id", "00000000-0000-4000-8000-000000000001"}};
  const std::string body = args.dump();

  long lost = 0, done = 0;
  const auto ours_once = bench::timed_send(
      connection, body, host->headers, lost, done, [&](const nlohmann::json& value) {
        return value.is_object() && value["response"].is_object() &&
               value["response"].value("status", 0) == 200 && value["protocol"].is_object() &&
               value["protocol"]["fault"].is_null() &&
               value["protocol"].value("body", "").find("<q:price>" + kPrice + "</q:price>") !=
                   std::string::npos;
      });
  ours_once(nullptr);

  const auto said = nginx.dir() / "zeep.txt";
  const auto out = nginx.dir() / "price.txt";
  const std::vector<std::string> zeep = {"/usr/bin/python3", QUENLADE_BENCH_DIR "/soap_call.py", wsdl_file.string(),
                                         std::to_string(kBlock), out.string()};
  std::vector<double> kept;
  const auto turns = verdict::take_turns(
      kRounds,
      [&](std::vector<double>& times) {
        for (int i = 0; i < kBlock; ++i) ours_once(&times);
      },
      [&](std::vector<double>& times) {
        std::filesystem::remove(out);
        const bool ran = bench::run_to_end(zeep, said, true);
        std::vector<double> kept_calls;
        std::istringstream lines(bench::read_file(said));
        for (std::string word; lines >> word;) {
          double ms = 0;
          if (word == "call" && lines >> ms) times.push_back(ms);
          if (word == "kept" && lines >> ms) kept_calls.push_back(ms);
        }
        done += static_cast<long>(times.size() + kept_calls.size());
        if (!ran || static_cast<int>(times.size()) != kBlock || bench::read_file(out) != kPrice) {
          const std::string text = bench::read_file(said);
          const auto at = text.find("Error");
          return "python3 bench/soap_call.py failed" +
                 (at == std::string::npos ? std::string()
                                          : ": " + text.substr(at, text.find('\n', at) - at));
        }
        kept.push_back(verdict::median(kept_calls));
        return std::string();
      });
  if (turns.missing.empty())
    std::printf(
        "ours %.3f ms, zeep %.3f ms per call (median of %d rounds of %d); zeep with a kept client "
        "%.3f ms\n",
        turns.ours_ms(), turns.theirs_ms(), kRounds, kBlock, verdict::median(kept));
  verdict::report_turns(what, turns, 1.0, {lost, done});
  return 0;
}
