// Collection files: names made from titles and kept by id, the text form against Python's json
// module, what a read refuses and with which file, which paths are managed, and the secrets
// brought back after a read.

#include "api_git/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"

namespace QUENLADE_FILE_ID {

using namespace git_fixtures;
namespace files = api_git::files;

TEST(GitFileNames, StemsFollowTheNamingRules) {
  struct Case {
    std::string_view title, stem;
  };
  const Case cases[] = {
      {"Get /users?id=1", "get-users-id-1"},
      {"  Hello  ", "hello"},
      {"Café", "caf"},
      {"---", "untitled"},
      {"", "untitled"},
      {"CON", "con-"},
      {"lpt9", "lpt9-"},
      {"com10", "com10"},
      {std::string_view("\xE2\x84\xAA" "elvin"), "kelvin"},  // the Kelvin sign lower-cases to k
      {"a  --  b", "a-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(files::stem_of(c.title), c.stem) << c.title;
  EXPECT_EQ(files::stem_of(std::string(100, 'X')), std::string(60, 'x'));
  // Cut at 60, then the hyphen the cut leaves at the end goes too.
  EXPECT_EQ(files::stem_of(std::string(59, 'a') + " b"), std::string(59, 'a'));
}

TEST(GitFileNames, PreviousNamesWinAndCollisionsTakeIds) {
  const Uuid a = uuid(1), b = uuid(2), c = uuid(3);
  const std::string a8 = "00000000", ahex = "00000000000040008000000000000001";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Uuid>> items;
    files::Locations previous;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a renamed node keeps its file", {{"New title", a}}, {{a, {"requests", "old"}}}, {"old"}},
      {"a moved node keeps its name where free",
       {{"X", a}},
       {{a, {"requests/other", "kept"}}},
       {"kept"}},
      {"a node that stayed wins over one moved in",
       {{"Moved", a}, {"Stayed", b}},
       {{a, {"requests/other", "same"}}, {b, {"requests", "same"}}},
       {"moved", "same"}},
      {"two new siblings of one title both take the short id",
       {{"Get user", a}, {"Get user", c}},
       {},
       {"get-user-00000000", "get-user-00000000000040008000000000000003"}},
      {"a new sibling whose stem is a kept name takes the short id",
       {{"Kept", b}, {"kept", a}},
       {{b, {"requests", "kept"}}},
       {"kept", "kept-" + a8}},
  };
  for (const auto& c : cases) {
    auto names = files::assign_names("requests", c.items, c.previous);
    EXPECT_EQ(names, c.expected) << c.name;
  }
  (void)ahex;
}

TEST(GitFileNames, TwoNewSiblingsDifferInTheirIds) {
  // Same title and same first eight digits: the short ids collide, the long ids do not.
  const Uuid one = Uuid::parse("abcdef01-0000-4000-8000-000000000001").value();
  const Uuid two = Uuid::parse("abcdef01-0000-4000-8000-000000000002").value();
  const auto names = files::assign_names("requests", {{"Get user", one}, {"Get user", two}}, {});
  EXPECT_EQ(names, (std::vector<std::string>{"get-user-abcdef01",
                                             "get-user-abcdef01000040008000000000000002"}));
}

// A collection with a folder in a folder, a request beside a folder of the same name, secrets and
// text that needs escapes.
tree::Collection sample() {
  auto c = collection("Shop \"main\"");
  c.description = "Tabs\tand\nlines, caf\xC3\xA9, \x01 and \x7F";
  c.variables.emplace_back("token", api_core::vars::value::Secret{"col/secret"});
  auto users = folder(10, "Users", 1);
  auto admin = folder(11, "Admin");
  admin.requests.push_back(request(20, "Delete user"));
  users.folders.push_back(admin);
  users.requests.push_back(request(22, "List", 1));
  users.requests.push_back(request(21, "Get user", 2));
  c.folders.push_back(users);
  c.requests.push_back(request(23, "Users"));
  return c;
}

files::Contents sample_contents() {
  files::Contents out;
  out.collection = sample();
  auto e = env(50, "Staging");
  e.variables.push_back(text_var("host", "example.test"));
  e.variables.push_back(secret_var("password", "env/secret-key"));
  out.environments.push_back(e);
  return out;
}

TEST(GitFileLayout, WritesTheTreeAsFilesWithoutSecrets) {
  const auto written = files::write(sample_contents(), {});
  ASSERT_TRUE(written);
  std::vector<std::string> paths;
  for (const auto& [path, _] : *written) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "collection.json", "environments/staging.json", "requests/users.json",
                       "requests/users/_folder.json", "requests/users/admin/_folder.json",
                       "requests/users/admin/delete-user.json", "requests/users/get-user.json",
                       "requests/users/list.json"}));
  const auto col = nlohmann::json::parse(written->at("collection.json"));
  for (const char* gone : {"id", "order", "folders", "requests", "revision", "workspace", "origin"})
    EXPECT_FALSE(col.contains(gone)) << gone;
  EXPECT_EQ(col["format"], 2);
  for (const auto& [path, bytes] : *written) {
    EXPECT_EQ(bytes.find("col/secret"), std::string::npos) << path;
    EXPECT_EQ(bytes.find("env/secret-key"), std::string::npos) << path;
  }
  const auto folder_file = nlohmann::json::parse(written->at("requests/users/_folder.json"));
  EXPECT_FALSE(folder_file.contains("folders"));
  EXPECT_FALSE(folder_file.contains("requests"));
  EXPECT_EQ(folder_file["order"], 1);
}

TEST(GitFileLayout, TextFormIsWhatPythonWrites) {
  Scratch dir;
  const auto written = files::write(sample_contents(), {});
  ASSERT_TRUE(written);
  for (const auto& [path, bytes] : *written) spit(dir / path, bytes);
  const auto script = dir / "check.py";
  spit(script,
       "import json, pathlib, sys\n"
       "bad = []\n"
       "for p in sorted(pathlib.Path(sys.argv[1]).rglob('*.json')):\n"
       "    text = p.read_bytes().decode('utf-8')\n"
       "    want = json.dumps(json.loads(text), sort_keys=True, indent=2, ensure_ascii=False) + '\\n'\n"
       "    if text != want: bad.append(str(p))\n"
       "print('\\n'.join(bad))\n"
       "sys.exit(1 if bad else 0)\n");
  const auto out = dir / "out.txt";
  const std::string command = fmt::format("/usr/bin/python3 '{}' '{}' > '{}' 2>&1",
                                          script.string(), dir.path().string(), out.string());
  EXPECT_EQ(std::system(command.c_str()), 0) << slurp(out);
}

TEST(GitFileLayout, ReadsBackWhatItWrote) {
  const auto contents = sample_contents();
  const auto written = files::write(contents, {});
  ASSERT_TRUE(written);
  const auto read = files::read(*written, uuid(1000));
  ASSERT_TRUE(read) << read.error().display();
  auto expected = contents;
  api_format_strip(expected);
  EXPECT_EQ(read->collection, expected.collection);
  EXPECT_EQ(read->environments, expected.environments);
}

TEST(GitFileLayout, OnlyEnvironmentsMeansNoCollection) {
  files::Contents only;
  only.environments.push_back(env(50, "Staging"));
  const auto written = files::write(only, {});
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), 1u);
  EXPECT_TRUE(written->contains("environments/staging.json"));
  // A stray request file is not read without "collection.json".
  auto with_stray = *written;
  with_stray["requests/x.json"] = "not json";
  const auto read = files::read(with_stray, uuid(1000));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->collection);
  EXPECT_EQ(read->environments.size(), 1u);
}

TEST(GitFileLayout, RenamesAndMovesKeepFileNames) {
  auto contents = sample_contents();
  const auto first = files::write(contents, {});
  ASSERT_TRUE(first);
  // Rename "Get user" and move "Users" (the top-level request) into the folder, where the name
  // "users" is free among requests.
  auto& c = *contents.collection;
  c.folders[0].requests[0].name = "Fetch someone";
  c.folders[0].requests.push_back(c.requests[0]);
  c.requests.clear();
  const auto second = files::write(contents, *first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->contains("requests/users/get-user.json"));
  EXPECT_TRUE(second->contains("requests/users/users.json"));
  EXPECT_FALSE(second->contains("requests/users.json"));
}

TEST(GitFileLayout, MovedNodeYieldsToTheNameHolder) {
  files::Contents contents;
  contents.collection = collection();
  auto f = folder(10, "F");
  f.requests.push_back(request(21, "a"));
  contents.collection->folders.push_back(f);
  contents.collection->requests.push_back(request(20, "a"));
  const auto first = files::write(contents, {});
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->contains("requests/a.json"));
  ASSERT_TRUE(first->contains("requests/f/a.json"));
  auto& c = *contents.collection;
  c.folders[0].requests.push_back(c.requests[0]);
  c.requests.clear();
  const auto second = files::write(contents, *first);
  ASSERT_TRUE(second);
  EXPECT_EQ(nlohmann::json::parse(second->at("requests/f/a.json"))["id"], uuid(21).to_string());
  EXPECT_EQ(nlohmann::json::parse(second->at("requests/f/a-00000000.json"))["id"],
            uuid(20).to_string());
}

TEST(GitFileRead, RefusesWithTheFileThatFailed) {
  const auto good = files::write(sample_contents(), {});
  ASSERT_TRUE(good);
  struct Case {
    std::string name;
    std::string path;
    std::string bytes;
    std::string display;
  };
  const Case cases[] = {
      {"a request that is an array", "requests/users/list.json", "[1]",
       "requests/users/list.json can't be read: it is not a JSON object"},
      {"a request that is not JSON", "requests/users/list.json", "{\n  \"id\": ",
       "requests/users/list.json can't be read: EOF while parsing a value at line 2 column 8"},
      {"a newer format", "collection.json", R"({"format": 3, "name": "Shop"})",
       "collection.json can't be read: Collection Shop was written by a newer Quenlade (format "
       "3); this version reads up to format 2. Update Quenlade to open it."},
      {"an environment without an id", "environments/staging.json", R"({"name": "x"})",
       "environments/staging.json can't be read: missing field `id` at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto broken = *good;
    broken[c.path] = c.bytes;
    const auto read = files::read(broken, uuid(1000));
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().display(), c.display) << c.name;
  }

  // An environment's file copied under another name: two environments of one id would take
  // each other's file names at every write.
  auto copied = *good;
  const auto first = copied.lower_bound("environments/");
  ASSERT_TRUE(first != copied.end() && first->first.starts_with("environments/"));
  const std::string original = first->first;
  copied["environments/~copy.json"] = first->second;
  const auto read = files::read(copied, uuid(1000));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "environments/~copy.json can't be read: it has the id of " + original);
}

TEST(GitFileRead, IgnoresWhatIsNotPartOfTheLayout) {
  auto written = *files::write(sample_contents(), {});
  written["requests/orphan/x.json"] = "not json";           // no _folder.json above it
  written["requests/notes.txt"] = "not json";               // not a .json file
  written["requests/_folder.json"] = "not json";            // directly in requests
  written["environments/old/staging.json"] = "not json";   // below environments
  written["README.md"] = "hello";
  const auto read = files::read(written, uuid(1000));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->collection->folders.size(), 1u);
  EXPECT_EQ(read->environments.size(), 1u);
}

TEST(GitFileRead, SortsByOrderThenIdKeepingWalkOrder) {
  auto written = *files::write(sample_contents(), {});
  // Equal orders sort by id: Get user (21) before List (22), though List was walked first.
  for (const char* path : {"requests/users/get-user.json", "requests/users/list.json"}) {
    auto odd = nlohmann::json::parse(written.at(path));
    odd["order"] = 5;
    written[path] = files::pretty(odd);
  }
  const auto read = files::read(written, uuid(1000));
  ASSERT_TRUE(read) << read.error().display();
  const auto& requests = read->collection->folders[0].requests;
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].name, "Get user");
  EXPECT_EQ(requests[1].name, "List");
  EXPECT_EQ(read->collection->id, uuid(1000));
  EXPECT_EQ(read->collection->order, 0);
}

TEST(GitFileRead, PositionKeys) {
  struct Case {
    nlohmann::json value;
    std::pair<std::int64_t, std::string> key;
  };
  const Case cases[] = {
      {{{"order", -3}, {"id", "b"}}, {-3, "b"}},
      {{{"order", "late"}, {"id", "b"}}, {0, "b"}},
      {{{"order", 18446744073709551615u}}, {0, ""}},
      {{{"order", 1.5}, {"id", 7}}, {0, ""}},
      {nlohmann::json::array(), {0, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(files::by_position(c.value), c.key) << c.value.dump();
}

TEST(GitFileRead, ManagedPaths) {
  struct Case {
    std::string_view path;
    bool managed;
  };
  const Case cases[] = {{"collection.json", true},   {"requests", false},
                        {"Requests/x.json", false},  {"requests/notes.txt", true},
                        {"environments/a.json", true}, {"environments", false},
                        {"README.md", false},        {"sub/collection.json", false}};
  for (const auto& c : cases) EXPECT_EQ(files::managed(c.path), c.managed) << c.path;
}

TEST(GitFileRead, RestoreBringsBackTheDevicesSecrets) {
  files::Contents local;
  auto e = env(50, "Staging");
  e.variables.push_back(secret_var("key", "env/one"));
  e.variables.push_back(secret_var("key", "env/two"));
  e.variables.push_back(text_var("plain", "x"));
  local.environments.push_back(e);
  local.collection = sample();

  files::Contents incoming;
  auto in = env(50, "Staging");
  in.variables.push_back(secret_var("key", ""));
  in.variables.push_back(secret_var("new", ""));
  in.variables.push_back(secret_var("key", ""));
  incoming.environments.push_back(in);
  incoming.collection = sample();
  api_format_strip(incoming);

  incoming.restore(local);
  const auto& v = incoming.environments[0].variables;
  EXPECT_EQ(std::get<api_core::vars::value::Secret>(v[0].value).key, "env/one");
  EXPECT_EQ(std::get<api_core::vars::value::Secret>(v[1].value).key, "");
  EXPECT_EQ(std::get<api_core::vars::value::Secret>(v[2].value).key, "env/two");
  EXPECT_EQ(std::get<api_core::vars::value::Secret>(incoming.collection->variables[0].second).key,
            "col/secret");
}

}  // namespace QUENLADE_FILE_ID
