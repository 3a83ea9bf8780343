/*
 * Sends JSON command messages through the IPC entry point and checks the reply, which is a
 * resolved result, an error object or plain bridge text. The tests build an app over a closed
 * store, and one helper runs the asynchronous call to its end on a runtime they share, then hands
 * back the reply.
 */
#include "api_desktop/ipc.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_runtime/runtime.hpp"

namespace QUENLADE_FILE_ID {

using api_desktop::ipc::Reply;

// Built on first use and kept until the process exits, so every call in these tests runs on the
// same runtime.
api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

std::shared_ptr<const api_app::App> closed_app() {
  return std::make_shared<const api_app::App>(api_app::App::with_opener(
      api_app::store::Store::closed(), std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>()));
}

// A failed outer result is recorded here and becomes a default Reply, so the caller's own checks
// still run instead of reading an empty result.
Reply call(std::shared_ptr<const api_app::App> app, std::string message) {
  auto result = runtime().block_on(api_desktop::ipc::call(std::move(app), std::move(message)));
  EXPECT_TRUE(result);
  return result ? *result : Reply{};
}

TEST(IpcCall, AnswersTheCommandsResultAsJson) {
  const Reply reply = call(closed_app(), R"({"name":"app_info","args":{}})");
  ASSERT_TRUE(reply.resolved) << reply.text;
  const auto info = nlohmann::json::parse(reply.text);
  EXPECT_TRUE(info.is_object()) << reply.text;
  EXPECT_EQ(reply.text.find(' '), std::string::npos);  // compact
}

TEST(IpcCall, CommandFailuresAreTheErrorObject) {
  const Reply reply = call(closed_app(), R"({"name":"no_such_command","args":{}})");
  EXPECT_FALSE(reply.resolved);
  EXPECT_TRUE(reply.error_object);
  EXPECT_EQ(reply.text, R"({"kind":"invalid","message":"Unknown command: no_such_command."})");
}

TEST(IpcCall, MessagesThatAreNotCallsGetTheBridgesPlainText) {
  struct Case {
    std::shared_ptr<const api_app::App> app;
    std::string message;
    std::string text;
  };
  const auto app = closed_app();
  // The first row pairs a null app with a well-formed message, so only the absent state can decide
  // it. The other rows have an app and break one part of the message each.
  const Case cases[] = {
      {nullptr, R"({"name":"app_info","args":{}})",
       "state not managed for field `app` on command `call`. You must call `.manage()` before "
       "using this command"},
      {app, R"({"args":{}})", "command call missing required key name"},
      {app, R"({"name":"app_info"})", "command call missing required key args"},
      {app, R"({"name":7,"args":{}})",
       "invalid args `name` for command `call`: invalid type: number, expected a string"},
      {app, "\x01\x02 raw", 
       "command call expected a value for key name but the IPC call used a bytes payload"},
  };
  for (const Case& c : cases) {
    const Reply reply = call(c.app, c.message);
    EXPECT_FALSE(reply.resolved) << c.message;
    EXPECT_FALSE(reply.error_object) << c.message;
    EXPECT_EQ(reply.text, c.text) << c.message;
  }
}

}  // namespace
