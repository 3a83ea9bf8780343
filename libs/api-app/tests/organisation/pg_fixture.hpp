#pragma once
// A database of the test's own on the test program's PostgreSQL server, with the organisation
// tables as an organisation would make them: keys, defaults, and row policies forced on every
// table and keyed on the tenancy setting (left off when asked, to show that the statements alone
// keep organisations apart). The storage connects as "quenlade_app", a role that owns nothing and
// may only read and write rows; the fixture's own statements run as the superuser.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/uuid.hpp"
#include "api_store/pg.hpp"
#include "api_store/pg_storage.hpp"
#include "postgres_server.hpp"

namespace pg_test {

namespace pg = api_store::pg;
using api_core::uuid::Uuid;
using quenlade_test::PostgresServer;

inline constexpr const char* kAppRole = "quenlade_app";

#define SKIP_WITHOUT_POSTGRES()                                                                 \
  do {                                                                                         \
    if (!::pg_test::PostgresServer::shared().running())                                        \
      GTEST_SKIP() << "no PostgreSQL server for this test: " << ::pg_test::PostgresServer::shared().why(); \
  } while (false)

// The organisation tables. `sync_heads`, `collections` and `environments` are keyed as the
// statements expect: one head per workspace, one document row per id within an organisation.
// A collection id is unique only within its organisation, and the revision rows carry no
// organisation, so they are keyed by workspace too (a workspace id is unique in the database):
// keyed on collection and clock alone, another organisation's collection of the same id would
// take the key, and the insert, which does nothing on a conflict, would drop the revision.
inline std::vector<std::string> schema(bool policies) {
  std::vector<std::string> s = {
      "CREATE TABLE workspaces (organisation_id uuid NOT NULL, id uuid PRIMARY KEY, name text NOT NULL DEFAULT '')",
      "CREATE TABLE sync_heads (organisation_id uuid NOT NULL, workspace_id uuid NOT NULL, sequence bigint NOT NULL,"
      " PRIMARY KEY (organisation_id, workspace_id))",
      "CREATE TABLE collection_revisions (collection uuid NOT NULL, clock bigint NOT NULL, origin text NOT NULL,"
      " author uuid NOT NULL, document jsonb NOT NULL, workspace_id uuid NOT NULL,"
      " PRIMARY KEY (workspace_id, collection, clock))",
      "CREATE TABLE sync_changes (organisation_id uuid NOT NULL, workspace_id uuid NOT NULL, sequence bigint NOT NULL,"
      " kind text NOT NULL, entity_id uuid NOT NULL, revision bigint NOT NULL, document jsonb, size bigint NOT NULL,"
      " author uuid NOT NULL, PRIMARY KEY (organisation_id, workspace_id, sequence))",
      "CREATE TABLE command_history (id uuid PRIMARY KEY, organisation_id uuid NOT NULL, account_id uuid NOT NULL,"
      " workspace_id uuid NOT NULL, at timestamptz NOT NULL, environment_name text, method text NOT NULL,"
      " url text NOT NULL, status int4, duration_ms int8 NOT NULL, error text, session boolean NOT NULL,"
      " document jsonb NOT NULL)",
      "CREATE INDEX command_history_at ON command_history (organisation_id, account_id, at DESC, id DESC)",
      "CREATE TABLE settings (organisation_id uuid NOT NULL, account_id uuid NOT NULL, key text NOT NULL,"
      " document jsonb NOT NULL, updated_at timestamptz NOT NULL DEFAULT now(),"
      " UNIQUE (organisation_id, account_id, key))",
  };
  for (const char* table : {"collections", "environments"}) {
    s.push_back(fmt::format(
        "CREATE TABLE {} (id uuid NOT NULL, organisation_id uuid NOT NULL, workspace_id uuid NOT NULL,"
        " name text NOT NULL, document jsonb, origin text NOT NULL, clock bigint NOT NULL,"
        " deleted boolean NOT NULL DEFAULT false, updated_at timestamptz NOT NULL DEFAULT now(),"
        " PRIMARY KEY (organisation_id, id))",
        table));
  }
  if (policies) {
    const char* tenant = "NULLIF(current_setting('quenlade.organisation_id', true), '')::uuid";
    for (const char* table : {"workspaces", "sync_heads", "sync_changes", "command_history", "settings",
                              "collections", "environments"}) {
      s.push_back(fmt::format("ALTER TABLE {} ENABLE ROW LEVEL SECURITY", table));
      s.push_back(fmt::format("ALTER TABLE {} FORCE ROW LEVEL SECURITY", table));
      s.push_back(fmt::format("CREATE POLICY tenant ON {} USING (organisation_id = {}) WITH CHECK (organisation_id = {})",
                              table, tenant, tenant));
    }
    s.push_back("ALTER TABLE collection_revisions ENABLE ROW LEVEL SECURITY");
    s.push_back("ALTER TABLE collection_revisions FORCE ROW LEVEL SECURITY");
    s.push_back(fmt::format("CREATE POLICY tenant ON collection_revisions USING (workspace_id IN (SELECT id FROM "
                            "workspaces WHERE organisation_id = {})) WITH CHECK (workspace_id IN (SELECT id FROM "
                            "workspaces WHERE organisation_id = {}))",
                            tenant, tenant));
  }
  s.push_back(fmt::format("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO {}", kAppRole));
  return s;
}

inline pg::Connection must_connect(const std::string& conninfo) {
  auto c = pg::Connection::connect(conninfo);
  if (!c) {
    ADD_FAILURE() << c.error().message();
    std::abort();
  }
  return std::move(*c);
}

// Runs one statement, failing the test when it fails.
inline pg::Rows run(pg::Connection& c, std::string_view sql, std::initializer_list<pg::Param> params = {}) {
  auto r = c.execute(sql, params);
  if (!r) {
    ADD_FAILURE() << sql << ": " << r.error().message();
    return pg::Rows();
  }
  return std::move(*r);
}

inline std::int64_t count(pg::Connection& c, std::string_view sql, std::initializer_list<pg::Param> params = {}) {
  auto rows = run(c, sql, params);
  if (rows.size() != 1) return -1;
  return rows.int8(0, 0).value_or(-1);
}

// The ids an organisation's storage works with.
struct Tenant {
  Uuid organisation = Uuid::new_v4();
  Uuid workspace = Uuid::new_v4();
  Uuid account = Uuid::new_v4();
};

class Database {
 public:
  explicit Database(bool policies = true, PostgresServer& server = PostgresServer::shared())
      : server_(server) {
    if (!server.running()) return;
    static std::atomic<int> n = 0;
    name_ = fmt::format("t_{}_{}", ::getpid(), n++);
    pg::Connection root = must_connect(server.conninfo("postgres", "postgres"));
    (void)root.execute(fmt::format("CREATE ROLE {} LOGIN", kAppRole));  // once per server
    run(root, fmt::format("CREATE DATABASE {}", name_));
    admin_.emplace(must_connect(server.conninfo(name_, "postgres")));
    for (const auto& statement : schema(policies)) run(*admin_, statement);
  }
  ~Database() {
    if (name_.empty()) return;
    admin_.reset();
    pg::Connection root = must_connect(server_.conninfo("postgres", "postgres"));
    (void)root.execute(fmt::format("DROP DATABASE {} WITH (FORCE)", name_));
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }
  // The superuser's connection to this database; row policies do not apply to it.
  pg::Connection& admin() { return *admin_; }
  // The superuser's connection made again, after the server came back from a crash.
  void reconnect_admin() { admin_.emplace(must_connect(server_.conninfo(name_, "postgres"))); }
  [[nodiscard]] PostgresServer& server() const { return server_; }

  [[nodiscard]] std::string app_conninfo(std::string_view application = {}) const {
    return server_.conninfo(name_, kAppRole, application);
  }
  pg::Connection app_connection() { return must_connect(app_conninfo()); }

  // A storage for `tenant` over a pool of its own; its workspace is made the organisation's
  // unless told otherwise.
  api_store::PgStorage storage(const Tenant& tenant, std::size_t connections = 4, bool add_workspace = true,
                               std::string_view application = {}) {
    if (add_workspace) this->add_workspace(tenant.organisation, tenant.workspace);
    pg::PoolOptions options{app_conninfo(application), connections, std::chrono::seconds(30)};
    return api_store::PgStorage{pg::Pool(options), tenant.organisation, tenant.workspace, tenant.account};
  }

  void add_workspace(const Uuid& organisation, const Uuid& workspace) {
    run(*admin_, "INSERT INTO workspaces (organisation_id, id) VALUES ($1, $2) ON CONFLICT DO NOTHING",
        {pg::uuid(organisation), pg::uuid(workspace)});
  }

 private:
  PostgresServer& server_;
  std::string name_;
  std::optional<pg::Connection> admin_;
};

// A connection of the app's role that listens on the change channel.
class Listener {
 public:
  explicit Listener(Database& db) : connection_(db.app_connection()) {
    run(connection_, "LISTEN quenlade_events");
  }
  // The next notification's payload, waiting at most `wait`.
  std::optional<std::string> next(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto n = connection_.next_notification(wait);
    if (!n) return std::nullopt;
    return n->payload;
  }
  // Nothing arrives within a short wait.
  bool quiet() { return !next(std::chrono::milliseconds(300)).has_value(); }

 private:
  pg::Connection connection_;
};

// The byte length of `json_text` written back by Python's own JSON writer as compact text with
// sorted keys: the size a change row must record.
inline std::int64_t python_compact_size(const std::string& json_text) {
  static std::atomic<int> n = 0;
  auto path = std::filesystem::temp_directory_path() /
              fmt::format("pg-size-{}-{}.json", ::getpid(), n++);
  {
    std::ofstream out(path, std::ios::binary);
    out << json_text;
  }
  std::string command = fmt::format(
      "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
      "print(len(json.dumps(d,separators=(\",\",\":\"),sort_keys=True,ensure_ascii=False).encode(\"utf-8\")))' {}",
      path.string());
  std::string output;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) output += buffer;
    ::pclose(p);
  }
  std::filesystem::remove(path);
  return output.empty() ? -1 : std::stoll(output);
}

}  // namespace pg_test
