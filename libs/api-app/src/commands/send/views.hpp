#pragma once
// The parts of the send result: the request and response views, the body shown, the scrubbing
// of a request that got no response, the error texts, the test views, and the one writer of the
// whole answer. Plain functions; only `read_prefix` touches a file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_app/commands/body.hpp"
#include "api_app/commands/views.hpp"
#include "api_app/pending.hpp"
#include "api_app/store/history.hpp"
#include "api_core/error.hpp"
#include "api_core/http/message.hpp"
#include "api_core/http/response.hpp"
#include "api_core/run.hpp"
#include "api_core/uuid.hpp"

namespace api_app::commands::send {

inline constexpr std::size_t kShownTextBytes = 10'000'000;
inline constexpr std::size_t kShownSpoolBytes = 262'144;
inline constexpr std::size_t kHistoryBodyBytes = 1'048'576;

// At most `limit` bytes from the start of the file; the open or read failure's text otherwise.
std::expected<std::vector<std::uint8_t>, std::string> read_prefix(const std::filesystem::path& path,
                                                                  std::size_t limit);
// A spooled body's first 262 144 bytes (its preview when the file cannot be read), a text
// body's first 10 000 000 bytes, nothing for any other kind.
std::vector<std::uint8_t> shown_body(const api_core::http::body::Body& body);
// "[secret]" for every secret value in the URL, the header values and a text body.
api_core::http::message::Request scrub_request(api_core::http::message::Request request,
                                               const std::vector<std::string>& secrets);
// "Nothing was sent: ..." for an error of a kind raised before the request goes out, "The
// request failed: ..." for any other.
std::string engine_message(const api_core::error::Error& e);

RequestView request_view(const api_core::http::message::Request& request);
// The same with an empty body, its bytes not made into text at all.
RequestView request_view_without_body(const api_core::http::message::Request& request);
// The response as the send result shows it, `shown` being the part of its body shown.
ResponseView response_view(const api_core::http::message::Response& response,
                           const std::vector<std::uint8_t>& shown, std::uint64_t duration_ms,
                           std::uint32_t attempts);
// The same view without its body's text and base64, for an answer that carries the `shown_size`
// bytes shown in their place (Answer::shown_body); without the timing's timeline, not even
// copied, when `timeline` is false.
ResponseView response_view_without_body_text(const api_core::http::message::Response& response,
                                             std::size_t shown_size, std::uint64_t duration_ms,
                                             std::uint32_t attempts, bool timeline = true);
// What the shown bytes of a body ask of its view: whether they are UTF-8 already (their own
// text), and whether they are answered with their base64 besides: they are when a sequence is
// broken before their last few bytes, a character cut by the end being no fault of the body.
struct ShownForm {
  bool valid = true;
  bool base64 = false;
};
ShownForm shown_form(std::string_view shown);
TestView test_view(const api_core::run::AssertionResult& r);
// The views as members of the send result (a value tree, members sorted by name).
nlohmann::json to_json(const RequestView& view);
nlohmann::json to_json(const ResponseView& view);
nlohmann::json to_json(const TestView& view);
// The timing view of a response's or a hop's timing record.
nlohmann::json timing_view(const api_core::http::message::Timing& timing);

// The text, or null.
nlohmann::json text_or_null(const std::optional<std::string>& text);

// Each view appended as the text its value tree dumps (`to_json`), without the tree; the
// response's body as its view holds it, and its timing without the timeline member when
// `timeline` is false.
void append_view_text(std::string& out, const RequestView& view);
void append_view_text(std::string& out, const ResponseView& view, bool timeline);
void append_view_text(std::string& out, const std::vector<TestView>& tests);

// The send answer: what `send` answers and `history_result` rebuilds from a history entry.
struct Answer {
  RequestView request;
  std::optional<ResponseView> response;
  store::history::Outcome outcome = store::history::Outcome::not_sent;
  std::vector<TestView> tests;
  std::vector<std::string> console;
  std::optional<std::string> error;
  api_core::uuid::Uuid history_id;
  // A send that went out without a response answers its timeline here; one with a response
  // answers it in the response's timing.
  std::optional<api_core::http::timeline::Timeline> timeline;
  // A protocol send's own value; the member is left out when there is none.
  std::optional<nlohmann::json> protocol;
  // Or only its text, written as it is (the tree's own text, members in name order).
  std::optional<std::string> protocol_text;
  // The response body's shown bytes, standing for the view's body text and base64 (then left
  // empty): the writer makes the text, and the base64 where the bytes ask for it, straight into
  // the answer, so that a large body's text and base64 get no copies of their own.
  std::optional<std::vector<std::uint8_t>> shown_body;
};

// The one writer of the send answer, for both commands: request, response (or null), outcome,
// tests, console, error (or null), history_id, timeline (or null) and, when given, protocol, as
// compact text with the members of every object sorted by name (the text a value tree of it
// dumps).
std::string write_answer_text(const Answer& answer);
// The same text as the command's answer.
api_app::Answer write_answer(const Answer& answer);

}  // namespace api_app::commands::send
