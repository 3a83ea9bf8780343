// The backup document and the one-time indexing at opening.

#include "store_fixture.hpp"

#include "api_app/store/cookies.hpp"

namespace store_test {
namespace QUENLADE_FILE_ID {

using api_app::store::Uuid;
using api_core::time::OffsetDateTime;

template <class T>
T get(api_runtime::Future<std::expected<T, StoreError>> op) {
  auto r = wait(std::move(op));
  EXPECT_TRUE(r.has_value()) << r.error().message();
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

TEST(BackupDocument, MembersInOrderWithSecretsHttpOnlyCookiesAndProxyCredentialsLeftOut) {
  TempDir dir;
  Store store = get(Store::open(dir.path / "quenlade.db"));
  api_core::model::tree::Collection c;
  c.id = *Uuid::parse("00000000-0000-4000-8000-000000000010");
  c.name = "Orders";
  c.auth = api_core::model::auth::AuthConfig{api_core::model::auth::Basic{"ann", "hunter2"}};
  get(store.insert_collection(c));

  api_core::model::environment::Environment env;
  env.id = *Uuid::parse("00000000-0000-4000-8000-000000000020");
  env.name = "Dev";
  env.variables.push_back({"token", api_core::vars::value::VariableValue(api_core::vars::value::Secret{"k-1"}), true});
  env.variables.push_back({"host", api_core::vars::value::VariableValue(api_core::vars::value::Text{"h"}), true});
  get(store.save_environment(env));
  get(store.set_setting("density", nlohmann::json("comfortable")));
  get(store.set_setting("requests", nlohmann::json::parse(R"({"proxy":"http://u:p@proxy:8080/"})")));
  get(store.set_setting("active_environment", nlohmann::json(env.id.to_string())));

  api_engine::cookie::Cookie plain, hidden;
  plain.name = "a";
  plain.value = "1";
  plain.domain = "x.org";
  plain.path = "/";
  plain.created = 1;
  hidden = plain;
  hidden.name = "h";
  hidden.http_only = true;
  hidden.created = 2;
  get(store.save_cookies(Uuid::nil(), {plain, hidden}));

  auto doc = get(store.backup_document(true));
  std::vector<std::string> members;
  for (auto it = doc.begin(); it != doc.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"active_environment", "collections", "cookies", "environments",
                                               "quenlade_backup", "settings"}));
  EXPECT_EQ(doc["quenlade_backup"], 1);
  EXPECT_EQ(doc["active_environment"], env.id.to_string());
  std::string collection = doc["collections"].dump();
  EXPECT_EQ(collection.find("hunter2"), std::string::npos) << collection;
  EXPECT_EQ(doc["cookies"].size(), 1u);
  EXPECT_EQ(doc["cookies"][0]["name"], "a");
  std::string environments = doc["environments"].dump();
  EXPECT_EQ(environments.find("k-1"), std::string::npos) << environments;
  EXPECT_NE(environments.find("\"h\""), std::string::npos);
  EXPECT_EQ(doc["settings"]["density"], "comfortable");
  EXPECT_EQ(doc["settings"]["appearance"], "system");
  EXPECT_EQ(doc["settings"]["requests"]["proxy"], "http://proxy:8080/");
  EXPECT_EQ(doc["settings"]["history"], nlohmann::json::parse(R"({"entries":5000,"days":90})"));

  EXPECT_TRUE(get(store.backup_document(false))["cookies"].is_null());
  // The hold on the workspace ends with the read.
  EXPECT_FALSE(store.workspace_busy());
}

TEST(BackupDocument, CookieRowsReadBackWithHostOnlyAndRefuseMissingExpires) {
  auto rows = api_app::json::read_cookie_rows_from_value(nlohmann::json::parse(
      R"([{"name":"a","value":"1","domain":"x","path":"/","secure":false,"http_only":false,"expires":"2030-01-01T00:00:00.500Z","host_only":false},
          ["b","2","x","/",true,false,null,null]])"));
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_EQ((*rows)->size(), 2u);
  EXPECT_FALSE((**rows)[0].host_only);
  EXPECT_TRUE((**rows)[1].host_only);
  auto written = api_app::json::write_cookie_rows_to_value(**rows);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ((*written)[0]["expires"], "2030-01-01T00:00:00.5Z");
  EXPECT_EQ((*written)[0]["host_only"], false);
  EXPECT_FALSE((*written)[1].contains("host_only"));
  auto missing = api_app::json::read_cookie_rows_from_value(nlohmann::json::parse(
      R"([{"name":"a","value":"1","domain":"x","path":"/","secure":false,"http_only":false}])"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("expires"), std::string::npos);
  EXPECT_FALSE(api_app::json::read_cookie_rows_from_value(nlohmann::json(nullptr))->has_value());
}

TEST(OpenIndexing, SkipsUnreadableRowsAndRecordsThatItRan) {
  TempDir dir;
  auto path = dir.path / "quenlade.db";
  build_at(path, 14);
  api_core::model::tree::Collection c;
  c.id = *Uuid::parse("00000000-0000-4000-8000-000000000010");
  c.name = "Orders";
  auto text = api_app::store::collections::document(c, 1);
  ASSERT_TRUE(text.has_value());
  {
    auto conn = connection(path);
    ASSERT_TRUE(conn.execute("INSERT INTO collections (workspace, id, name, sort_order, revision, document) "
                             "VALUES (?, ?, 'Orders', 0, 1, ?), (?, 'bad', 'Bad', 0, 1, 'not json')",
                             {std::string(api_app::store::NIL_ID), c.id.to_string(), *text,
                              std::string(api_app::store::NIL_ID)})
                    .has_value());
  }
  Store store = get(Store::open(path));
  EXPECT_EQ(rows(path, "SELECT kind, path FROM search_entries"), std::vector<std::string>{"collection|"});
  EXPECT_EQ(rows(path, "SELECT value FROM settings WHERE key = 'search_indexed'"), std::vector<std::string>{"true"});
}

}  // namespace
}  // namespace store_test
