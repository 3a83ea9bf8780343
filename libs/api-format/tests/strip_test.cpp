// Stripping a whole collection of its credentials, and restoring them from the local copy.

#include "api_format/quenlade_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "builders.hpp"

namespace QUENLADE_FILE_ID {

namespace tree = api_core::model::tree;
namespace auth = api_core::model::auth;
namespace msg = api_core::http::message;
using api_format::quenlade_json::restore_collection;
using api_format::quenlade_json::strip_collection;
using format_test::headers;

// The timeout is a plain value beside the proxy address. Stripping has to leave it alone, and the
// whole-collection comparison after a restore covers it too.
api_core::model::settings::TransportConfig proxy(std::string address) {
  api_core::model::settings::RequestSettings s;
  s.proxy = std::move(address);
  s.timeout = 5;
  return s;
}

// A collection with a credential at every place stripping reaches.
tree::Collection sample() {
  tree::Collection c;
  // Ids are drawn anew on each call, so two calls of sample() never compare equal. The restore
  // tests therefore keep one result as the local copy and derive the incoming one from it.
  c.id = api_core::uuid::Uuid::new_v4();
  c.name = "Shop";
  // Origin, revision and workspace are no credentials but belong to the local copy: stripping
  // resets them to an empty string, 0 and the nil id.
  c.origin = "git@example.com:shop";
  c.revision = 7;
  c.workspace = api_core::uuid::Uuid::new_v4();
  // The second variable is named like a credential but is plain text. The kind decides, not the
  // name, so stripping empties token and leaves hunter2 in place.
  c.variables = {format_test::secret("token", "k-1"), format_test::text("password", "hunter2")};
  c.auth = auth::Bearer{"top-token"};
  c.settings = proxy("http://ann:pw@proxy:3128");

  auto f = format_test::folder("Orders");
  f.variables = {format_test::secret("db", "k-2")};
  f.auth = auth::Basic{"ann", "folder-pw"};
  auto sub = format_test::folder("Deep");
  // Two folders down, so a walk that stopped at the first level of folders would miss both the
  // user in this URL and the secret key below.
  auto deep = format_test::node("deep", "https://ann:pw@api.example.com/deep");
  deep.auth = auth::AwsSigV4{"AK", "SK", "", "eu", "s3"};
  // push_back stores a copy, so every node, folder and example must be complete before it is added
  // to its parent; a later change to the local variable would not reach the collection.
  sub.requests.push_back(deep);
  f.folders.push_back(sub);

  auto n = format_test::node("list", "https://api.example.com/orders");
  n.request.headers = headers({{"Authorization", "Bearer abc"}, {"Accept", "*/*"}});
  // Disabled entries are kept apart from the active headers and need their own pass. The Cookie
  // value gets masked, while the query entry keeps its value q in spite of its name.
  n.request.disabled = {{msg::DisabledKind::header, "Cookie", "a=1", 2},
                        {msg::DisabledKind::query, "api_key", "q", 0}};
  n.settings = proxy("http://u:p@proxy:1");
  tree::Example e;
  e.id = api_core::uuid::Uuid::new_v4();
  e.request.url = "https://ann:pw@api.example.com/orders";
  e.request.headers = headers({{"Cookie", "sid=1"}});
  e.response.headers = headers({{"Set-Cookie", "sid=2"}, {"Server", "x"}});
  n.examples.push_back(e);
  api_core::protocol::protocol_request::Grpc grpc;
  grpc.service = "shop.Orders";
  grpc.method = "List";
  // Metadata names are lower case here, unlike the Authorization header above. Only the first pair
  // is a credential; x-trace has to survive.
  grpc.metadata = {{"authorization", "Bearer g"}, {"x-trace", "1"}};
  n.protocol = api_core::protocol::ProtocolRequest{grpc};
  f.requests.push_back(n);
  c.folders.push_back(f);
  c.requests.push_back(format_test::node("ping", "https://api.example.com/ping"));
  return c;
}

TEST(StripCollection, NamesEveryMaskedValueAsNeedingToBeSetAgain) {
  auto c = sample();
  // This replaces the sample's literal bearer value by a variable reference, which is no secret in
  // itself. The request's Authorization header therefore appears nowhere in the expected list,
  // while its Cookie header does.
  c.folders[0].requests[0].request.headers =
      headers({{"Authorization", "Bearer {{token}}"}, {"Cookie", "a=1"}, {"Accept", "*/*"}});
  api_format::report::Report notes;
  strip_collection(c, notes);
  // A reference beside text survives and is not named.
  EXPECT_EQ(c.folders[0].requests[0].request.headers,
            headers({{"Authorization", "Bearer {{token}}"}, {"Cookie", "[redacted]"}, {"Accept", "*/*"}}));
  std::vector<std::string> flags;
  for (const auto& note : notes) {
    EXPECT_EQ(note.reason, "needs setting again");
    EXPECT_EQ(note.outcome, api_format::report::Outcome::Lost);
    flags.push_back(note.flag);
  }
  // The comparison is by order as well as content. The collection's own places come first, then
  // each folder's own, then its sub-folders before its requests, which is why Orders/Deep/deep
  // precedes Orders/list. Examples are numbered from 1. The plain text variable named password is
  // absent.
  const std::vector<std::string> expected = {
      "collection: the secret variable token",
      "collection: the authentication's token",
      "collection: the proxy's user and password",
      "Orders: the secret variable db",
      "Orders: the authentication's password",
      "Orders/Deep/deep: the authentication's secret key",
      "Orders/Deep/deep: the user and password of the URL",
      "Orders/list: the proxy's user and password",
      "Orders/list: the Cookie header",
      "Orders/list: the disabled Cookie header",
      "Orders/list: the authorization metadata",
      "Orders/list: example 1: the Cookie header",
      "Orders/list: example 1: the user and password of the URL",
      "Orders/list: example 1: the response's Set-Cookie header",
  };
  EXPECT_EQ(flags, expected);

  // Stripping again what was stripped names the same places: a file read back lacks them too.
  api_format::report::Report again;
  // The first pass gave 14 notes. A masked or emptied value is reported again, but the users of
  // two URLs, the deep request's and the example's, were cut out without a trace, so the second
  // pass gives 12.
  strip_collection(c, again);
  EXPECT_EQ(again.size(), notes.size() - 2);  // the URLs' users are gone for good, not masked
}

TEST(StripCollection, RemovesEveryCredentialAndTheLocalBookkeeping) {
  auto c = sample();
  strip_collection(c);

  EXPECT_EQ(c.origin, "");
  EXPECT_EQ(c.revision, 0u);
  EXPECT_EQ(c.workspace, api_core::uuid::Uuid::nil());
  // A secret variable is emptied and keeps its kind, rather than taking the [redacted] mask that
  // authentication and headers get. Restoring relies on these two forms to tell a stripped value
  // from one somebody typed.
  EXPECT_EQ(c.variables[0], format_test::secret("token", ""));
  EXPECT_EQ(c.variables[1], format_test::text("password", "hunter2"));
  EXPECT_EQ(c.auth, auth::AuthConfig(auth::Bearer{"[redacted]"}));
  // In a proxy address one mask stands for user and password together, so the place stays visible.
  // A request URL loses that part entirely, as the deep request's URL shows below.
  EXPECT_EQ(std::get<api_core::model::settings::RequestSettings>(c.settings).proxy,
            "http://[redacted]@proxy:3128");

  const auto& f = c.folders[0];
  EXPECT_EQ(f.variables[0], format_test::secret("db", ""));
  // Only the password is masked; the user name ann stays readable.
  EXPECT_EQ(f.auth, auth::AuthConfig(auth::Basic{"ann", "[redacted]"}));
  EXPECT_EQ(f.folders[0].requests[0].request.url, "https://api.example.com/deep");
  // The same holds here: AK, the region and the service survive, and just the secret key SK is
  // replaced.
  EXPECT_EQ(f.folders[0].requests[0].auth,
            auth::AuthConfig(auth::AwsSigV4{"AK", "[redacted]", "", "eu", "s3"}));

  const auto& n = f.requests[0];
  // The mask takes the place of the whole header value, including the word Bearer, and the order
  // of the headers is unchanged.
  EXPECT_EQ(n.request.headers, headers({{"Authorization", "[redacted]"}, {"Accept", "*/*"}}));
  EXPECT_EQ(n.request.disabled[0].value, "[redacted]");
  EXPECT_EQ(n.request.disabled[1].value, "q");
  EXPECT_EQ(n.examples[0].request.url, "https://api.example.com/orders");
  EXPECT_EQ(n.examples[0].request.headers, headers({{"Cookie", "[redacted]"}}));
  EXPECT_EQ(n.examples[0].response.headers,
            headers({{"Set-Cookie", "[redacted]"}, {"Server", "x"}}));
  // std::get throws if the protocol no longer holds Grpc, so this line also checks that stripping
  // kept the kind of request.
  const auto& grpc = std::get<api_core::protocol::protocol_request::Grpc>(*n.protocol);
  EXPECT_EQ(grpc.metadata[0].second, "[redacted]");
  EXPECT_EQ(grpc.metadata[1].second, "1");
}

TEST(RestoreCollection, GivesBackEverythingStrippingTookOut) {
  const auto local = sample();
  auto incoming = local;
  strip_collection(incoming);
  // These three are set back by hand so that the comparison of whole collections below depends on
  // restore_collection for the credentials alone. That includes the user and password cut out of
  // the URLs.
  incoming.origin = local.origin;
  incoming.revision = local.revision;
  incoming.workspace = local.workspace;
  restore_collection(incoming, local);
  EXPECT_EQ(incoming, local);
}

TEST(RestoreCollection, KeepsValuesTheCollaboratorChanged) {
  const auto local = sample();
  auto incoming = local;
  strip_collection(incoming);
  // A value other than the mask counts as the collaborator's own, so new-pw wins over the local
  // folder-pw.
  incoming.folders[0].auth = auth::Basic{"ann", "new-pw"};
  // A variable reference is likewise no mask and must not be overwritten by the local Bearer abc.
  incoming.folders[0].requests[0].request.headers =
      headers({{"Authorization", "{{their_token}}"}, {"Accept", "*/*"}});
  restore_collection(incoming, local);
  EXPECT_EQ(incoming.folders[0].auth, auth::AuthConfig(auth::Basic{"ann", "new-pw"}));
  EXPECT_EQ(incoming.folders[0].requests[0].request.headers,
            headers({{"Authorization", "{{their_token}}"}, {"Accept", "*/*"}}));
  // What was not changed still comes back.
  EXPECT_EQ(incoming.auth, local.auth);
}

TEST(RestoreCollection, FindsMovedFoldersAndRequestsByTheirIds) {
  const auto local = sample();
  auto incoming = local;
  strip_collection(incoming);
  // The deep request moves to the top, the sub-folder to the collection's root.
  incoming.requests.push_back(incoming.folders[0].folders[0].requests[0]);
  // The request was copied to the top before this, and the sub-folder is emptied before it moves,
  // so the request's id occurs just once in the incoming tree.
  incoming.folders[0].folders[0].requests.clear();
  incoming.folders.push_back(incoming.folders[0].folders[0]);
  incoming.folders[0].folders.clear();
  restore_collection(incoming, local);
  // The request sits at another path than in the local copy, so equality here, including its
  // secret key and the user in its URL, can only come from matching by id.
  EXPECT_EQ(incoming.requests.back(), local.folders[0].folders[0].requests[0]);
  EXPECT_EQ(incoming.folders[0].auth, local.folders[0].auth);
  EXPECT_EQ(incoming.folders[0].requests[0], local.folders[0].requests[0]);
}

TEST(RestoreCollection, TakesEachLocalSecretVariableOfTheNameOnce) {
  tree::Collection local;
  local.variables = {format_test::secret("key", "first"), format_test::text("key", "plain"),
                     format_test::secret("key", "second")};
  tree::Collection incoming;
  // Traced in order: the first empty key takes "first", the second skips the plain text variable
  // of the same name and takes "second", and the third already has a value and keeps "theirs".
  incoming.variables = {format_test::secret("key", ""), format_test::secret("key", ""),
                        format_test::secret("key", "theirs")};
  restore_collection(incoming, local);
  EXPECT_EQ(incoming.variables[0], format_test::secret("key", "first"));
  EXPECT_EQ(incoming.variables[1], format_test::secret("key", "second"));
  EXPECT_EQ(incoming.variables[2], format_test::secret("key", "theirs"));
}

// A collaborator who points a request elsewhere must not receive the local credentials with it.
TEST(RestoreCollection, PutsRequestCredentialsBackOnlyForTheSameSchemeAndHost) {
  struct Case {
    std::string local_url, incoming_url;
    bool restored;
  };
  // Host names compare without regard to case and the port does not count, so API.example.com:8443
  // still gets the credentials. Going from https to http withholds them even on the same host. An
  // unresolved {{base}} matches the same reference, but not a literal host.
  const Case cases[] = {
      {"https://api.example.com/a", "https://api.example.com/b", true},
      {"https://api.example.com/a", "https://API.example.com:8443/a", true},
      {"https://api.example.com/a", "https://evil.example.net/a", false},
      {"https://api.example.com/a", "http://api.example.com/a", false},
      {"{{base}}/a", "{{base}}/b", true},
      {"{{base}}/a", "https://evil.example.net/a", false},
  };
  for (const auto& c : cases) {
    tree::Collection local;
    auto n = format_test::node("n", c.local_url);
    n.auth = auth::Bearer{"local-token"};
    n.request.headers = headers({{"X-Api-Key", "local-key"}});
    local.requests.push_back(n);
    auto incoming = local;
    strip_collection(incoming);
    // Changed after stripping, with the id left as it was: the request is still found in the local
    // copy, and the URL alone decides whether its credentials return.
    incoming.requests[0].request.url = c.incoming_url;
    restore_collection(incoming, local);
    const auto& got = incoming.requests[0];
    EXPECT_EQ(got.request.url, c.incoming_url);
    // Comparing the equality with the expected flag checks both directions: a restored token where
    // it is due, and anything but the local token where it is not.
    EXPECT_EQ(got.auth == local.requests[0].auth, c.restored) << c.incoming_url;
    EXPECT_EQ(got.request.headers == local.requests[0].request.headers, c.restored)
        << c.incoming_url;
  }
}

}  // namespace
