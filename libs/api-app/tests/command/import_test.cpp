// The import commands: what each kind of file previews as, what a commit stores (new, or as a
// folder under the target's revision), and the reading of Postman environment files.

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "api_app/commands/import.hpp"
#include "store_app.hpp"

namespace api_app::commands::import {
namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using command_test::wire;
using nlohmann::json;

// Gives a path and reads nothing. One Bruno case passes this path itself as the text to import.
std::string data_path(const std::string& name) {
  return std::string(QUENLADE_TEST_DATA_DIR) + "/import/" + name;
}

// Opened as binary so that line ends reach the readers as they are on disk. A file that cannot be
// opened gives an empty string and no error here, so a wrong name shows up later, as a refusal by
// the reader.
std::string fixture(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The commit takes the same two members, so its tests use this too and add "into" when there is a
// target.
json preview_args(std::string_view kind, const std::string& text) {
  return {{"kind", kind}, {"text", text}};
}

// Every id in a collection's JSON value, at any depth.
void collect_ids(const json& v, std::vector<std::string>& out) {
  // Appends to the list and does not clear it, so a caller can gather the ids of several values
  // into one list. An id that is not a string is not collected.
  if (v.is_object()) {
    for (const auto& [name, item] : v.items()) {
      if (name == "id" && item.is_string()) out.push_back(item.get<std::string>());
      collect_ids(item, out);
    }
  } else if (v.is_array()) {
    for (const auto& item : v) collect_ids(item, out);
  }
}

TEST(ImportPreview, EachKindOfFileWithItsCountsAndWarnings) {
  struct Case {
    const char* kind;
    std::string text;
    const char* name;
    std::uint64_t folders;
    std::uint64_t requests;
    json warnings;
  };
  const auto w = [](const char* severity, const char* text) {
    return json{{"severity", severity}, {"text", text}};
  };
  // Shared by the cases whose fixtures carry an Authorization header; the variable's name is the
  // header's name in lower case.
  const char* const authorization =
      "The value from Authorization was not imported. Set {{authorization}} in an environment.";
  // Lists of one warning are spelled with json::array, because a brace list around a single json
  // value may be taken as that value itself and not as an array of it.
  const Case cases[] = {
      {"quenlade", fixture("shop.quenlade.json"), "Shop native", 1, 2,
       json::array({w("approximated", "The secret api_key came without its value. Set it again before sending.")})},
      // Two headers of one value share one variable; the reader's own notes come first and the
      // collection's secret is named once more for having arrived without its value.
      {"postman", fixture("shop.postman_collection.json"), "Shop", 1, 3,
       {w("lost", "Variable api_secret (a secret variable's value, which needs setting again)."),
        w("lost", "Login: hawk (an auth type this build does not model)."),
        w("approximated", authorization),
        w("approximated", "The secret api_secret came without its value. Set it again before sending.")}},
      // The reader's one "HAR" folder is taken away: its requests come to the top.
      {"har", fixture("shop.har"), "HAR import", 0, 2, json::array({w("approximated", authorization)})},
      {"insomnia", fixture("shop.insomnia.json"), "Shop", 1, 2,
       {w("approximated",
          "{% now 'iso-8601', '' %} (an Insomnia template tag this build does not evaluate was left "
          "as written)."),
        w("approximated",
          "The value from X-Api-Key was not imported. Set {{x_api_key}} in an environment.")}},
      {"http", fixture("shop.http"), "HTTP import", 0, 2,
       {w("lost",
          "Search: > ./check-search.js (not carried: the response handler file ./check-search.js "
          "was not read)."),
        w("approximated", authorization)}},
      {"bruno", fixture("shop.bru"), "Bruno import", 0, 1, json::array({w("approximated", authorization)})},
      // A folder path, with the white space a paste brings around it.
      {"bruno", " " + data_path("bruno_folder") + "\n", "Shop folder", 1, 1, json::array()},
      {"openapi", fixture("shop.openapi.yaml"), "Shop", 1, 1,
       json::array({w("approximated",
                      "GET /users/{id}: the parameter \"bad name\" is not a valid header name and "
                      "was left out.")})},
  };
  // One store serves all the cases, so the empty collection list at the end speaks for every
  // preview made in the loop.
  StoreApp s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const json got = s.ok("import_preview", preview_args(c.kind, c.text));
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(got["collection"]["name"], c.name);
    // The members that do not apply are present as null and not left out. A collection file fills
    // the collection and leaves the other two null.
    EXPECT_EQ(got["request"], nullptr);
    EXPECT_EQ(got["environment"], nullptr);
    EXPECT_EQ(got["report"]["items"], (json{{"folders", c.folders}, {"requests", c.requests}}));
    // Compared as a whole, so the order of the warnings matters as well as their text and
    // severity.
    EXPECT_EQ(got["report"]["warnings"], c.warnings);
  }
  // Nothing is stored by a preview.
  EXPECT_EQ(s.ok("collections_list"), json::array());
}

TEST(ImportPreview, TakenOutCredentialsLeaveReferencesAndRedactedResponses) {
  StoreApp s;
  const json postman = s.ok("import_preview", preview_args("postman", fixture("shop.postman_collection.json")));
  const json& users = postman["collection"]["folders"][0]["requests"];
  // Stops the test when the folder does not hold both requests, as a loop over an empty list would
  // pass without checking anything.
  ASSERT_EQ(users.size(), 2u);
  // Header values are written as their bytes.
  const auto bytes = [](std::string_view text) { return json(std::vector<std::uint8_t>(text.begin(), text.end())); };
  // Both requests point at the same variable, so setting it once serves both. The header stays in
  // its place and only its value is replaced.
  for (const auto& node : users) {
    EXPECT_EQ(node["request"]["headers"][0], json::array({"Authorization", bytes("{{authorization}}")}));
  }

  const json har = s.ok("import_preview", preview_args("har", fixture("shop.har")));
  const json& recorded = har["collection"]["requests"][0];
  EXPECT_EQ(recorded["request"]["headers"][0], json::array({"Authorization", bytes("{{authorization}}")}));
  // A request's value can be set again through a variable, but a recorded response is never sent,
  // so its cookie is blanked and no reference is left.
  EXPECT_EQ(recorded["examples"][0]["response"]["headers"][0], json::array({"Set-Cookie", bytes("[redacted]")}));
}

TEST(ImportPreview, CurlOpensAsOneRequestAndIsNoCollection) {
  StoreApp s;
  const std::string command = "curl -u ann:pw -X POST http://127.0.0.1/x -d hi";
  const json got = s.ok("import_preview", preview_args("curl", command));
  // Here the request member is filled and the collection is null, the reverse of a collection
  // file.
  EXPECT_EQ(got["collection"], nullptr);
  EXPECT_EQ(got["environment"], nullptr);
  EXPECT_EQ(got["request"]["method"], "POST");
  EXPECT_EQ(got["request"]["url"], "http://127.0.0.1/x");
  EXPECT_EQ(got["report"]["items"], (json{{"folders", 0}, {"requests", 1}}));
  EXPECT_EQ(got["report"]["warnings"],
            (json{{{"severity", "approximated"},
                   {"text",
                    "The value from the --user flag was not imported. Set {{basic_auth}} in an "
                    "environment."}}}));
  // The whole answer is searched, not just the auth member, so the credentials may not turn up in
  // a header, a warning or the URL either.
  EXPECT_EQ(got.dump().find("ann:pw"), std::string::npos);
  // The kind of auth is kept although its value was taken out, so setting the variable is enough
  // to complete it.
  EXPECT_EQ(got["auth"]["type"], "basic");

  // The line's transfer settings come with the request, to open with it.
  const json settings = s.ok("import_preview", preview_args("curl", "curl -k -L --proxy proxy.local:3128 --max-time 5 --retry 2 http://127.0.0.1/x"));
  EXPECT_EQ(settings["settings"]["type"], "custom");
  EXPECT_EQ(settings["settings"]["tls_verify"], false);
  EXPECT_EQ(settings["settings"]["follow_redirects"], true);
  EXPECT_EQ(settings["settings"]["proxy"], "http://proxy.local:3128");
  EXPECT_EQ(settings["settings"]["timeout"], 5);
  // The flag counts the retries and the setting counts all attempts: --retry 2 is the first try
  // and two more, so 3.
  EXPECT_EQ(settings["settings"]["retries"]["attempts"], 3);

  // The very text that the preview accepted is refused here, so it is the kind that is refused and
  // not the command.
  EXPECT_EQ(s.fails("import_commit", preview_args("curl", command)),
            wire("invalid",
                 "A cURL command opens as a request and cannot be imported as a collection."));
  EXPECT_EQ(s.fails("import_preview", preview_args("curl", "curl -X")),
            wire("invalid", "The text could not be imported: -X was given no value."));
}

TEST(ImportPreview, RefusalsOfTheReaders) {
  struct Case {
    const char* kind;
    std::string text;
    std::string message;
  };
  std::string newer = fixture("shop.quenlade.json");
  // The length 24 is that of the text searched for, quotes and blank included. If the fixture were
  // spaced otherwise, find would give npos and replace would throw std::out_of_range.
  newer.replace(newer.find("\"quenlade_collection\": 2"), 24, "\"quenlade_collection\": 9");
  // A message that ends in a full stop is compared whole. One that ends in a colon and a blank is
  // just the beginning, because the rest is the detail that the reader adds.
  const Case cases[] = {
      // The newer file's own sentence is not framed.
      {"quenlade", newer,
       "This file was written by a newer Quenlade (format 9); this version reads up to "
       "format 2. Update Quenlade to open it."},
      {"postman", "{", "The text could not be imported: the file is not valid JSON: "},
      {"har", "{}", "The text could not be imported: the document has no log.entries array."},
      {"quenlade", "[]", "The text could not be imported: the file is not a Quenlade collection: "},
  };
  StoreApp s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Uses call and not fails, because the kind and the message are checked apart and some
    // messages are known only by their beginning.
    const auto got = command_test::call(*s.app, "import_preview", preview_args(c.kind, c.text));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), error::CommandErrorKind::invalid);
    if (c.message.ends_with('.')) {
      EXPECT_EQ(got.error().message(), c.message);
    } else {
      EXPECT_TRUE(got.error().message().starts_with(c.message)) << got.error().message();
      // Even with the reader's detail at the end, the message has to close as a sentence.
      EXPECT_TRUE(got.error().message().ends_with('.')) << got.error().message();
    }
  }
}

TEST(ImportCommit, NativeFileTwiceGivesNewIdsThroughout) {
  StoreApp s;
  const std::string text = fixture("shop.quenlade.json");
  std::vector<std::string> file_ids;
  collect_ids(json::parse(text), file_ids);
  // Fixes the number that the sums below rest on; a change to the fixture's contents has to change
  // them too.
  ASSERT_EQ(file_ids.size(), 5u) << "collection, folder, two requests, one example";

  const json first = s.ok("import_commit", preview_args("quenlade", text));
  const json second = s.ok("import_commit", preview_args("quenlade", text));
  std::vector<std::string> ids;
  collect_ids(first["collection"], ids);
  collect_ids(second["collection"], ids);
  ASSERT_EQ(ids.size(), 10u);
  std::set<std::string> distinct(ids.begin(), ids.end());
  for (const auto& id : file_ids) distinct.insert(id);
  // Five ids from the file and five from each commit make 15 when none is shared. An id kept from
  // the file would lower the sum, and so would one used by both commits.
  EXPECT_EQ(distinct.size(), 15u) << "an id was repeated";

  const json listed = s.ok("collections_list");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(first["collection"]["folders"][0]["requests"][0]["examples"][0]["name"], "Found");
  // The later import gets the higher order, so it is listed after the earlier one.
  EXPECT_LT(first["collection"]["order"].get<std::int64_t>(),
            second["collection"]["order"].get<std::int64_t>());
}

TEST(ImportCommit, IntoACollectionAddsAFolderUnderItsRevision) {
  StoreApp s;
  const json target = s.ok("collection_create", {{"name", "Mine"}});
  const std::string id = target["collection"]["id"];
  const std::string text = fixture("shop.quenlade.json");
  // The revision is a parameter because each commit moves it on: the caller has to pass the one
  // from the latest answer.
  auto into = [&](std::int64_t revision) {
    json args = preview_args("quenlade", text);
    args["into"] = {{"collection_id", id}, {"revision", revision}};
    return args;
  };
  const json once = s.ok("import_commit", into(target["revision"]));
  // Takes the revision from the first commit's answer. The one from the create call is used up by
  // then and would be a conflict.
  const json twice = s.ok("import_commit", into(once["revision"]));
  ASSERT_TRUE(twice.is_object());
  const json& folders = twice["collection"]["folders"];
  ASSERT_EQ(folders.size(), 2u);
  // The imported collection becomes a folder with its name, and its variables, folders and
  // requests go in with it, one level deeper than in the file.
  for (const auto& f : folders) {
    EXPECT_EQ(f["name"], "Shop native");
    EXPECT_EQ(f["variables"][0][0], "api_key");
    ASSERT_EQ(f["folders"].size(), 1u);
    EXPECT_EQ(f["folders"][0]["name"], "Users");
    EXPECT_EQ(f["requests"][0]["name"], "Top");
  }
  EXPECT_LT(folders[0]["order"].get<std::int64_t>(), folders[1]["order"].get<std::int64_t>());
  std::vector<std::string> ids;
  collect_ids(folders, ids);
  // A set drops repeats, so equal sizes mean that the two copies of the same file share no id, at
  // any depth.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(twice["collection"]["name"], "Mine");
  // Still one collection: the imports went into Mine and made none of their own.
  EXPECT_EQ(s.ok("collections_list").size(), 1u);

  // A stale revision stores nothing and names the collection.
  EXPECT_EQ(s.fails("import_commit", into(once["revision"])),
            wire("conflict", "Collection Mine was changed elsewhere. Reload it and try again."));
  // Read back from the store, since the refusal by itself would not show that no third folder had
  // been written.
  EXPECT_EQ(s.ok("collection_get", {{"id", id}})["collection"]["folders"].size(), 2u);

  json missing = preview_args("postman", fixture("shop.postman_collection.json"));
  // The id is well formed but belongs to no collection in this store, so the answer is not_found
  // and not invalid input.
  missing["into"] = {{"collection_id", "7b7f1a52-8a3c-4b3e-9a0d-2f1e0c9d8b7a"}, {"revision", 1}};
  EXPECT_EQ(s.fails("import_commit", missing), wire("not_found", "The collection does not exist."));
}

TEST(ImportCommit, ReaderFailureStoresNothing) {
  StoreApp s;
  const json target = s.ok("collection_create", {{"name", "Mine"}});
  // This is valid JSON with a log but no entries, so it passes the parser and fails in the HAR
  // reader. The target and its revision are good, which leaves the text as the one cause.
  json args = preview_args("har", "{\"log\": {}}");
  args["into"] = {{"collection_id", target["collection"]["id"]}, {"revision", target["revision"]}};
  EXPECT_EQ(s.fails("import_commit", args),
            wire("invalid", "The text could not be imported: the document has no log.entries array."));
  // An unchanged revision shows that the target was not written at all, not even with the same
  // contents.
  EXPECT_EQ(s.ok("collection_get", {{"id", target["collection"]["id"]}})["revision"], target["revision"]);
}

TEST(ImportEnvironmentKind, PreviewReadsItAndCommitRefusesIt) {
  StoreApp s;
  const std::string text = fixture("shop.postman_environment.json");
  const json got = s.ok("import_preview", preview_args("postman_environment", text));
  // The whole answer is compared, so a member too many fails as well. The environment is given as
  // a name and two counts: no variable's name or value is in the preview.
  EXPECT_EQ(got, (json{{"collection", nullptr},
                       {"request", nullptr},
                       {"environment", {{"name", "Shop dev"}, {"variables", 4}, {"secrets", 1}}},
                       {"report", {{"items", {{"folders", 0}, {"requests", 0}}},
                                   {"warnings", json::array()}}},
                       {"auth", nullptr},
                       {"settings", nullptr}}));
  // Order is checked on the answer's text, because nlohmann::json keeps an object's members sorted
  // by name and the parsed value no longer shows how they were written.
  EXPECT_EQ(command_test::members_in_text(command_test::answer(*s.app, "import_preview",
                                                               preview_args("postman_environment", text))),
            (std::vector<std::string>{"collection", "request", "environment", "report", "auth", "settings"}));
  // Text that is not JSON gets the same sentence, so the refusal rests on the kind and comes
  // before the text is read.
  for (const std::string& any : {text, std::string("not even JSON")}) {
    EXPECT_EQ(s.fails("import_commit", preview_args("postman_environment", any)),
              wire("invalid", "An environment file imports as an environment, not a collection."));
  }
}

TEST(ParseEnvironment, ReadsThePostmanRules) {
  struct Case {
    const char* text;
    std::string name;
    std::vector<ImportedVariable> variables;
  };
  // The four parts of a variable are name, value, enabled and secret. Elements with a blank key,
  // no key or no object are skipped. A blank name gives the default one, but " Dev " keeps its
  // blanks. Values become text: 42 is "42", an object its compact JSON, null or nothing an empty
  // string. An enabled member that is not a boolean, like "no", counts as true.
  const Case cases[] = {
      {R"({"values": [{"key": "a"}, {"key": " "}, {"value": "x"}, 7]})", "Imported environment",
       {{"a", "", true, false}}},
      {R"({"name": "  ", "values": [{"key": "n", "value": 42, "enabled": "no"}]})",
       "Imported environment", {{"n", "42", true, false}}},
      {R"({"name": " Dev ", "values": [{"key": "t", "value": true, "type": "secret", "enabled": false},
          {"key": "o", "value": {"a": [1]}, "type": "default"}, {"key": "z", "value": null}]})",
       " Dev ", {{"t", "true", false, true}, {"o", R"({"a":[1]})", true, false}, {"z", "", true, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_environment(c.text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->name, c.name);
    EXPECT_EQ(got->variables, c.variables);
  }
}

TEST(ParseEnvironment, RefusesWhatIsNoEnvironment) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The blank key and the empty object between the two a's are skipped, so the repeated a is what
  // is reported. A missing values member, an object in its place and a document that is an array
  // all get the same sentence.
  const Case cases[] = {
      // A skipped element counts for nothing; names are compared exactly.
      {R"({"values": [{"key": "a"}, {"key": " "}, {}, {"key": "a"}]})",
       "The text could not be imported: the file names the variable a twice."},
      {R"({"name": "x"})",
       "The text could not be imported: the file has no values array, so it is not a Postman "
       "environment."},
      {R"({"values": {}})",
       "The text could not be imported: the file has no values array, so it is not a Postman "
       "environment."},
      {"[1]",
       "The text could not be imported: the file has no values array, so it is not a Postman "
       "environment."},
  };
  for (const Case& c : cases) {
    const auto got = parse_environment(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.message);
  }
  // Names that differ in case are two variables, so this is accepted.
  EXPECT_TRUE(parse_environment(R"({"values": [{"key": "a"}, {"key": "A"}]})"));
  const auto broken = parse_environment("{\"values\": [");
  ASSERT_FALSE(broken);
  // Just the beginning is compared, since the parser's own account of the fault follows.
  EXPECT_TRUE(broken.error().message().starts_with(
      "The text could not be imported: the file is not valid JSON: "));
}

TEST(ImportEnvironment, StoresTheVariablesWithSecretsInTheSecretStore) {
  StoreApp s;
  const json made = s.ok("import_environment", {{"text", fixture("shop.postman_environment.json")}});
  ASSERT_TRUE(made.is_object());
  EXPECT_EQ(made["name"], "Shop dev");
  EXPECT_EQ(made["colour"], "grey");
  const json& v = made["variables"];
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], (json{{"name", "base"}, {"enabled", true}, {"secret", false}, {"value", "http://127.0.0.1"}}));
  EXPECT_EQ(v[1]["name"], "token");
  EXPECT_EQ(v[1]["secret"], true);
  // The whole answer is searched, so the value may not stand under any member. The check of the
  // secret flag alone would not show this.
  EXPECT_EQ(made.dump().find("t-1"), std::string::npos) << "a secret value is shown";
  EXPECT_EQ(v[2]["value"], "3");
  EXPECT_EQ(v[2]["enabled"], true);
  EXPECT_EQ(v[3]["enabled"], false);
  // The value was not lost, only held back: asking for it by environment and name brings it out of
  // the secret store.
  EXPECT_EQ(s.ok("environment_reveal", {{"id", made["id"]}, {"name", "token"}}), "t-1");
}

TEST(ImportEnvironment, AFailedSecretWriteLeavesNoEnvironment) {
  StoreApp s;
  // With 0 the very first write of a secret fails, so the import breaks while it is storing and
  // not while it is reading.
  s.secrets->fail_sets_after = 0;
  // The secret store's own message comes through unchanged, as a storage error.
  EXPECT_EQ(s.fails("import_environment", {{"text", fixture("shop.postman_environment.json")}}),
            wire("storage", "the keychain is locked"));
  // The environment must not stay behind without its secret: either both are stored or neither is.
  EXPECT_EQ(s.ok("environments_list"), json::array());
}

TEST(ImportWarnings, SentencesAndCounts) {
  struct Case {
    std::string_view raw;
    std::string_view text;
  };
  // Several points at the end become one, and a text of blanks alone comes out as a single point.
  const Case cases[] = {{"entry 3: status.", "Entry 3: status."}, {"a (b)..", "A (b)."}, {" ", "."}};
  for (const Case& c : cases) EXPECT_EQ(warning(Severity::lost, c.raw).text, c.text);

  using api_core::model::tree::Folder;
  std::vector<Folder> folders(2);
  folders[0].folders.resize(2);
  folders[0].folders[1].folders.resize(1);
  // Two folders at the top, two inside the first and one below those make 5, so the count goes
  // through all levels.
  EXPECT_EQ(count_folders(folders), 5u);
}

TEST(FlattenLoneFolder, OnlyALoneFolderWithoutTopLevelRequests) {
  using api_core::model::tree::Collection;
  using api_core::model::tree::Folder;
  using api_core::model::tree::RequestNode;
  struct Case {
    std::size_t folders;
    std::size_t requests;
    bool flattened;
  };
  // One folder and no requests beside it is the sole case that changes. With a request at the top,
  // a second folder or no folder at all, the collection has to stay as it was.
  const Case cases[] = {{1, 0, true}, {1, 1, false}, {2, 0, false}, {0, 0, false}};
  for (const Case& c : cases) {
    Collection collection;
    collection.name = "HAR import";
    for (std::size_t i = 0; i < c.folders; ++i) {
      Folder f;
      f.name = "HAR";
      f.description = "recorded";
      f.variables.push_back({"v", api_core::vars::value::Text{"1"}});
      f.requests.resize(3);
      f.folders.resize(1);
      collection.folders.push_back(std::move(f));
    }
    collection.requests.resize(c.requests);
    // A full copy taken before the call, so that the unchanged cases compare every member and not
    // just the sizes.
    const Collection before = collection;
    flatten_lone_folder(collection);
    if (!c.flattened) {
      EXPECT_EQ(collection, before) << c.folders << " " << c.requests;
      continue;
    }
    // The 3 requests are those of the lone folder, now at the top, where there were none before.
    EXPECT_EQ(collection.requests.size(), 3u);
    // The one folder left is the inner one that the lone folder held. The size was 1 before the
    // call as well, but that was the outer folder.
    EXPECT_EQ(collection.folders.size(), 1u);
    EXPECT_TRUE(collection.variables.empty()) << "the folder's variables stay behind";
    EXPECT_FALSE(collection.description);
  }
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_app::commands::import
