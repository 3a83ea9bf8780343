// Sending a support request: to the signed-in organisation server with the account's token, or,
// signed out, to the hosted service without one.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../reporting/commands.hpp"
#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/commands/support.hpp"
#include "api_core/text.hpp"

namespace api_app::commands::bodies {

namespace {

using error::CommandError;
using error::CommandErrorKind;

constexpr std::string_view kSupportRoute = "api/v1/support";

// An absent email or absent diagnostics is sent as an explicit null, so the body has the same four
// keys for every request.
nlohmann::json support_body(const support::SupportRequest& request) {
  return {{"diagnostics",
           request.diagnostics ? support::to_value(*request.diagnostics) : nlohmann::json(nullptr)},
          {"email", request.email ? nlohmann::json(*request.email) : nlohmann::json(nullptr)},
          {"message", request.message},
          {"subject", request.subject}};
}

}  // namespace

// Trims and checks the request, encodes it, and only then looks up the account and picks a
// destination. An invalid request therefore fails without any network call.
Body support_send(const App& app, support::SendArgs args) {
  support::SupportRequest request;
  request.subject = std::string(api_core::text::trim_white_space(args.subject));
  request.message = std::string(api_core::text::trim_white_space(args.message));
  if (args.email) {
    std::string email(api_core::text::trim_white_space(*args.email));
    // An email of nothing but white space counts as not given. Left as an empty string it would
    // fail check(), which requires an "@" in any email that is present.
    if (!email.empty()) request.email = std::move(email);
  }
  if (args.include_diagnostics) request.diagnostics = support::diagnostics(app);
  if (auto refused = request.check())
    co_return std::unexpected(CommandError(CommandErrorKind::invalid, std::move(*refused)));
  nlohmann::json body = support_body(request);
  std::string text;
  // dump() throws on text that is not valid UTF-8, and this turns that into an ordinary command
  // error. It runs before the branch below, so it covers both destinations, and before body is
  // moved away.
  try {
    text = body.dump();
  } catch (const nlohmann::json::exception& e) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::engine, fmt::format("The support request could not be encoded: {}.", e.what())));
  }

  auto looking = account::signed_in_account(app);
  auto signed_in = co_await std::move(looking);
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  std::optional<api_core::url::Url> server;
  std::optional<account::Outcome> outcome;
  // Both branches must fill server as well as outcome, since the code after them dereferences
  // both.
  if (*signed_in) {
    auto finding = account::signed_in_server(app);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    server = std::move(*found);
    auto calling = account::call_server(app, "POST", std::string(kSupportRoute), std::move(body));
    outcome = co_await std::move(calling);
  } else {
    // Signed out, the request goes to the hosted service, and carries no account's token.
    auto cloud = account::server_url(account::kCloudUrl);
    if (!cloud) co_return std::unexpected(std::move(cloud.error()));
    auto address = account::route(*cloud, kSupportRoute);
    if (!address) co_return std::unexpected(std::move(address.error()));
    // A copy, because the request built next needs the same address again.
    server = *cloud;
    account::Request sent{"POST", std::move(*address), *cloud, std::nullopt,
                          std::pair<std::string, std::string>("application/json", std::move(text))};
    auto sending = account::send(app, std::move(sent));
    outcome = co_await std::move(sending);
  }
  if (const auto* e = account::outcome_error(*outcome)) co_return std::unexpected(*e);
  const auto& reply = std::get<account::Reply>(*outcome);
  // Only 202 counts as delivered; even a 200 is reported as a refusal, worded with the server that
  // was actually addressed.
  if (reply.status != 202) co_return std::unexpected(account::refused(*server, reply));
  co_return nlohmann::json(nullptr);
}

}  // namespace api_app::commands::bodies
