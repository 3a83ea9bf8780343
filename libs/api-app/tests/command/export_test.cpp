// The collection export: file names, a folder taken out as a collection with what it inherits,
// and the files answered through the command.

#include <gtest/gtest.h>

#include "api_app/commands/export.hpp"
#include "api_app/storage.hpp"
#include "store_app.hpp"

namespace api_app::commands::export_ {
namespace QUENLADE_FILE_ID {

using api_core::model::auth::AuthConfig;
using api_core::model::settings::RequestSettings;
using api_core::model::settings::TransportConfig;
using api_core::model::tree::Collection;
using api_core::model::tree::Folder;
using api_core::model::tree::RequestNode;
using api_core::uuid::Uuid;
using api_core::vars::value::VariableValue;
using command_test::StoreApp;
using command_test::wire;
using nlohmann::json;

// A character outside the kept set becomes a hyphen, spaces and dots are trimmed from both ends,
// and a stem with nothing left falls back to "collection". So "a/b:c" gives "a-b-c", while ". a ."
// loses its ends and gives "a".
TEST(FileStem, KeepsLettersDigitsAndASafeFewAndTrimsTheEnds) {
  struct Case {
    const char* name;
    const char* stem;
  };
  // The hyphen is not among the trimmed characters: "///" stays "---", where "..." is trimmed to
  // nothing and takes the fallback. Replacement goes by code point, not by byte, since the emoji
  // takes four bytes in UTF-8 and leaves one hyphen. Letters beyond ASCII, the Roman numeral sign
  // and the half sign are kept as they are.
  const Case cases[] = {
      {"Orders/2025", "Orders-2025"},
      {"...", "collection"},
      {"Caf\u00e9 menu", "Caf\u00e9 menu"},
      {"a/b:c", "a-b-c"},
      {" . . ", "collection"},
      {". a .", "a"},
      {"///", "---"},
      {"", "collection"},
      {"  .hidden. ", "hidden"},
      {"v1.2_final-draft", "v1.2_final-draft"},
      {"\u041f\u0440\u0438\u0432\u0435\u0442 \u2167 \u00bd", "\u041f\u0440\u0438\u0432\u0435\u0442 \u2167 \u00bd"},
      {"tab\there", "tab-here"},
      {"emoji \U0001F600", "emoji -"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
}

RequestNode request(const char* name) {
  RequestNode node;
  node.id = Uuid::new_v4();
  node.name = name;
  node.request.name = name;
  node.request.url = "https://api.example.com/";
  return node;
}

Folder folder(const char* name) {
  Folder f;
  f.id = Uuid::new_v4();
  f.name = name;
  return f;
}

std::pair<std::string, VariableValue> variable(const char* name, const char* value) {
  return {name, VariableValue::Text{value}};
}

// Sets the timeout and leaves the other fields at their defaults, so that a proxy from another
// level can be laid beside it.
RequestSettings timeout(std::uint64_t seconds) {
  RequestSettings s;
  s.timeout = seconds;
  return s;
}

// Shop (script, proxy, Basic) > Orders (Bearer, timeout 5) > Archive (inherit) > Old.
struct Tree {
  Collection c;
  Uuid orders, archive, old;
  Tree() {
    c.id = Uuid::new_v4();
    c.name = "Shop";
    c.pre_request_script = "pm.variables.set('a', 1)";
    c.variables = {variable("base", "c"), variable("only_c", "1")};
    c.auth = AuthConfig{api_core::model::auth::Basic{"u", "p"}};
    RequestSettings proxy;
    proxy.proxy = "http://proxy.test:3128";
    c.settings = TransportConfig{proxy};
    Folder o = folder("Orders");
    o.auth = AuthConfig{api_core::model::auth::Bearer{"t0ken"}};
    o.settings = TransportConfig{timeout(5)};
    // base is set at Shop, Orders and Archive with different values, so that the order of the
    // levels shows in the result.
    o.variables = {variable("base", "orders")};
    Folder a = folder("Archive");
    a.variables = {variable("base", "archive")};
    a.post_response_script = "pm.test('x', () => {})";
    Folder d = folder("Old");
    d.requests.push_back(request("List"));
    // Folders are held by value, so each push_back stores a copy. The tree is therefore closed
    // from the inside out: Old is filled before it goes into Archive, Archive before Orders and
    // Orders before the collection. A change to a local after its push would not reach the tree.
    a.folders.push_back(d);
    a.requests.push_back(request("Get"));
    o.folders.push_back(a);
    c.folders.push_back(o);
    c.requests.push_back(request("Top"));
    orders = o.id;
    archive = a.id;
    old = d.id;
  }
};

TEST(FolderExport, LaysWhatTheFolderInheritsIntoANewCollection) {
  const Tree t;
  // An id that names no folder of the collection gives an empty result, and the id of one of its
  // requests counts as such.
  EXPECT_FALSE(folder_as_collection(t.c, Uuid::new_v4()).has_value());
  EXPECT_FALSE(folder_as_collection(t.c, t.c.requests[0].id).has_value());

  const auto archive = folder_as_collection(t.c, t.archive);
  ASSERT_TRUE(archive.has_value());
  const Collection& made = archive->collection;
  // The result is a collection in its own right: its id is neither the source collection's nor the
  // folder's.
  EXPECT_NE(made.id, t.c.id);
  EXPECT_NE(made.id, t.archive);
  EXPECT_EQ(made.name, "Archive");
  // Its own script is in the file; the collection's is not, hence the flag.
  EXPECT_FALSE(made.pre_request_script.has_value());
  EXPECT_EQ(made.post_response_script, "pm.test('x', () => {})");
  EXPECT_TRUE(archive->scripts_above);
  // Children keep their ids.
  const Folder& a = t.c.folders[0].folders[0];
  EXPECT_EQ(made.folders, a.folders);
  EXPECT_EQ(made.requests, a.requests);
  // Variables of every level in turn, the innermost last, not merged.
  const api_core::model::tree::Variables expected_variables = {
      variable("base", "c"), variable("only_c", "1"), variable("base", "orders"),
      variable("base", "archive")};
  EXPECT_EQ(made.variables, expected_variables);
  // Inherit takes the nearest level that sets one: Orders' Bearer, not Shop's Basic.
  EXPECT_EQ(made.auth, AuthConfig{api_core::model::auth::Bearer{"t0ken"}});
  // Orders' timeout and Shop's proxy both arrive.
  RequestSettings laid = timeout(5);
  // Settings are combined field by field, unlike authentication, which is taken whole from one
  // level.
  laid.proxy = "http://proxy.test:3128";
  EXPECT_EQ(made.settings, TransportConfig{laid});
  EXPECT_TRUE(made.disabled.empty());
  EXPECT_EQ(made.order, 0);
  EXPECT_TRUE(made.origin.empty());

  // Every export is a new collection.
  EXPECT_NE(folder_as_collection(t.c, t.archive)->collection.id, made.id);
}

TEST(FolderExport, EverythingInheritingGivesNoAuthenticationAndNoSettings) {
  Tree t;
  t.c.auth = AuthConfig{api_core::model::auth::Inherit{}};
  t.c.settings = TransportConfig{};
  // Shop's script goes too, so that the flags below depend on the folders alone.
  t.c.pre_request_script.reset();
  t.c.folders[0].auth = AuthConfig{api_core::model::auth::Inherit{}};
  t.c.folders[0].settings = TransportConfig{};
  const auto old = folder_as_collection(t.c, t.old);
  ASSERT_TRUE(old.has_value());
  // The two fall back differently when no level sets anything: authentication becomes an explicit
  // None, while settings stay Inherit.
  EXPECT_EQ(old->collection.auth, AuthConfig{api_core::model::auth::None{}});
  EXPECT_EQ(old->collection.settings, TransportConfig{});
  EXPECT_TRUE(std::holds_alternative<api_core::model::settings::Inherit>(old->collection.settings));
  // Archive, above Old, has a script.
  EXPECT_TRUE(old->scripts_above);
  // A top-level folder under a collection without scripts.
  const auto orders = folder_as_collection(t.c, t.orders);
  ASSERT_TRUE(orders.has_value());
  // Archive's script does not count here, because it lies below Orders and so travels in the file.
  EXPECT_FALSE(orders->scripts_above);
}

// Asks for the whole collection as it stands; a test adds folder_id to the object to take out one
// folder.
json export_args(const Uuid& id, const char* format) {
  return {{"id", id.to_string()}, {"format", format}};
}

TEST(CollectionExport, AnswersTheFileNameTheTextAndTheNotes) {
  StoreApp s;
  Tree t;
  t.c.name = "Shop/2025";
  ASSERT_TRUE(s.wait(api_app::storage::insert_collection(s.app->storage, t.c)));

  const json native = s.ok("collection_export", export_args(t.c.id, "quenlade"));
  EXPECT_EQ(native["file_name"], "Shop-2025.quenlade.json");
  // A whole collection has nothing above it, so Shop's own script causes no note.
  EXPECT_EQ(native["notes"], json::array());
  const json file = json::parse(native["content"].get<std::string>());
  EXPECT_EQ(file["quenlade_collection"], 2);
  // The whole collection keeps its id in the file, where a folder taken out gets a new one.
  EXPECT_EQ(file["collection"]["id"], t.c.id.to_string());
  // Credentials do not leave the device in the file.
  EXPECT_EQ(native["content"].get<std::string>().find("t0ken"), std::string::npos);

  const json postman = s.ok("collection_export", export_args(t.c.id, "postman"));
  EXPECT_EQ(postman["file_name"], "Shop-2025.postman_collection.json");
  EXPECT_TRUE(json::parse(postman["content"].get<std::string>()).contains("info"));

  json args = export_args(t.c.id, "quenlade");
  args["folder_id"] = t.archive.to_string();
  const json archive = s.ok("collection_export", args);
  EXPECT_EQ(archive["file_name"], "Archive.quenlade.json");
  // Shop's pre-request script is what lies above Archive; Orders has none.
  EXPECT_EQ(archive["notes"],
            json::array({"The scripts of the containers above the folder are not in the file."}));

  // id still names the stored collection, so the folder is what cannot be found.
  args["folder_id"] = Uuid::new_v4().to_string();
  EXPECT_EQ(s.fails("collection_export", args), wire("not_found", "The folder does not exist."));
  EXPECT_EQ(s.fails("collection_export", export_args(Uuid::new_v4(), "postman")),
            wire("not_found", "The collection does not exist."));
  const json openapi = s.ok("collection_export", export_args(t.c.id, "openapi"));
  EXPECT_EQ(openapi["file_name"], "Shop-2025.openapi.json");
  EXPECT_EQ(json::parse(openapi["content"].get<std::string>())["openapi"], "3.0.3");
  EXPECT_EQ(openapi["content"].get<std::string>().find("t0ken"), std::string::npos);
  args["format"] = "openapi";
  // The object still holds the unknown folder id from the refusal above, so it must be replaced
  // before args is used again.
  args["folder_id"] = t.archive.to_string();
  const json folder = s.ok("collection_export", args);
  EXPECT_EQ(folder["file_name"], "Archive.openapi.json");
  EXPECT_EQ(folder["notes"][0], "The scripts of the containers above the folder are not in the file.");
}

TEST(CollectionExport, TheNativeFileText) {
  StoreApp s;
  Collection c;
  // A fixed id instead of a random one, as it appears in the text compared below.
  c.id = *Uuid::parse("0b8f6f5e-6d1a-4c3e-9a57-2f3e4d5c6b7a");
  // With nothing usable for a file name the stem falls back, but the name inside the file stays
  // "...".
  c.name = "...";
  // In the file the variable keeps its name and its kind, and "env/x/y" becomes an empty key.
  c.variables = {{"token", VariableValue::Secret{"env/x/y"}}};
  ASSERT_TRUE(s.wait(api_app::storage::insert_collection(s.app->storage, c)));
  const json native = s.ok("collection_export", export_args(c.id, "quenlade"));
  EXPECT_EQ(native["file_name"], "collection.quenlade.json");
  // The stored revision, the secret's key and the credentials stay behind.
  EXPECT_EQ(native["content"].get<std::string>(),
            "{\n"
            "  \"quenlade_collection\": 2,\n"
            "  \"collection\": {\n"
            "    \"format\": 2,\n"
            "    \"id\": \"0b8f6f5e-6d1a-4c3e-9a57-2f3e4d5c6b7a\",\n"
            "    \"name\": \"...\",\n"
            "    \"description\": null,\n"
            "    \"order\": 0,\n"
            "    \"folders\": [],\n"
            "    \"requests\": [],\n"
            "    \"variables\": [\n"
            "      [\n"
            "        \"token\",\n"
            "        {\n"
            "          \"kind\": \"secret\",\n"
            "          \"key\": \"\"\n"
            "        }\n"
            "      ]\n"
            "    ],\n"
            "    \"pre_request_script\": null,\n"
            "    \"post_response_script\": null,\n"
            "    \"revision\": 0,\n"
            "    \"workspace\": \"00000000-0000-0000-0000-000000000000\",\n"
            "    \"origin\": \"\",\n"
            "    \"auth\": {\n"
            "      \"type\": \"none\"\n"
            "    },\n"
            "    \"settings\": {\n"
            "      \"type\": \"inherit\"\n"
            "    }\n"
            "  }\n"
            "}");
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_app::commands::export_
