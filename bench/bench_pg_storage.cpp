// Saving collections through the organisation storage beside pgbench running the same statements
// as a script over as many connections: 8 writers, each saving its own collection of 20 requests
// 250 times in one workspace (so all of them queue on the workspace's change head, as writers of
// one workspace do), on a PostgreSQL server started for the run with the tables and row policies
// of the tests. Prints saves per second of both and their ratio; the aim is within 1.5 times.
//
// Needs PostgreSQL 15 (/usr/lib/postgresql/15/bin); prints why and exits 0 without it.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/json_tree.hpp"
#include "api_app/storage.hpp"
#include "api_core/json/document.hpp"
#include "api_runtime/runtime.hpp"
#include "api_store/sync.hpp"
#include "postgres_server.hpp"
#include "verdict.hpp"

namespace {

namespace pg = api_store::pg;
using api_core::uuid::Uuid;
using Clock = std::chrono::steady_clock;

// This one number sets the storage's writers, the count given to its pool, pgbench's clients and
// threads, and the split of collection numbers: 0 to 7 belong to the storage's side, 8 to 15 to
// pgbench's.
constexpr int kWriters = 8;
constexpr int kSaves = 250;
// Both sides connect as this role and not as postgres, which the row policies do not hold back: it
// fills workspaces below without setting an organisation.
constexpr const char* kRole = "quenlade_app";

// Pads n with zeros to the 12 digits of the last group, so 10803 ends in 000000010803. n must not
// be negative, as a minus sign would not parse and the result is dereferenced unchecked.
Uuid numbered(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

// A failed statement is printed with its error and reported as false. The calls below ignore that
// result, so a setup failure shows on stderr while the program goes on.
bool run(pg::Connection& c, std::string_view sql, std::initializer_list<pg::Param> params = {}) {
  auto r = c.execute(sql, params);
  if (!r) std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(sql.size()), sql.data(), r.error().message().c_str());
  return r.has_value();
}

const char* const kSchema[] = {
    "CREATE TABLE workspaces (organisation_id uuid NOT NULL, id uuid PRIMARY KEY)",
    "CREATE TABLE sync_heads (organisation_id uuid NOT NULL, workspace_id uuid NOT NULL, sequence bigint NOT NULL, "
    "PRIMARY KEY (organisation_id, workspace_id))",
    "CREATE TABLE collections (id uuid NOT NULL, organisation_id uuid NOT NULL, workspace_id uuid NOT NULL, name text "
    "NOT NULL, document jsonb, origin text NOT NULL, clock bigint NOT NULL, deleted boolean NOT NULL DEFAULT false, "
    "updated_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (organisation_id, id))",
    "CREATE TABLE collection_revisions (collection uuid NOT NULL, clock bigint NOT NULL, origin text NOT NULL, author "
    "uuid NOT NULL, document jsonb NOT NULL, workspace_id uuid NOT NULL, PRIMARY KEY (workspace_id, collection, clock))",
    "CREATE TABLE sync_changes (organisation_id uuid NOT NULL, workspace_id uuid NOT NULL, sequence bigint NOT NULL, "
    "kind text NOT NULL, entity_id uuid NOT NULL, revision bigint NOT NULL, document jsonb, size bigint NOT NULL, "
    "author uuid NOT NULL, PRIMARY KEY (organisation_id, workspace_id, sequence))",
};

// The statements of one save, as record_change sends them, with pgbench's variables.
std::string pgbench_script() {
  // Builds the same id as numbered() inside SQL. Client 3 with first = 8 gives 11, hence the id
  // ending in 000000000011. A change to the pattern in numbered() must be made here too, or the
  // script finds no collection.
  const char* id = "('00000000-0000-4000-8000-' || lpad((:client_id::int + :first::int)::text, 12, '0'))::uuid";
  // \gset turns the columns of a row into variables and needs exactly one row, so the head is
  // inserted if absent before it is selected, and the collections must exist before pgbench
  // starts. The head's lock is held until COMMIT, which makes the clients queue. The organisation
  // is set for the transaction only, so it has to come after BEGIN.
  return fmt::format(
      "BEGIN;\n"
      "SELECT set_config('quenlade.organisation_id', :org, true);\n"
      "SELECT h.sequence FROM workspaces w LEFT JOIN sync_heads h ON h.organisation_id = w.organisation_id AND "
      "h.workspace_id = w.id WHERE w.organisation_id = :org AND w.id = :ws;\n"
      "INSERT INTO sync_heads (organisation_id, workspace_id, sequence) VALUES (:org, :ws, 0) ON CONFLICT DO NOTHING;\n"
      "SELECT sequence FROM sync_heads WHERE organisation_id = :org AND workspace_id = :ws FOR UPDATE \\gset\n"
      "SELECT clock, deleted, document FROM collections WHERE organisation_id = :org AND id = {0} AND workspace_id = "
      ":ws FOR UPDATE \\gset\n"
      "\\set next_clock :clock + 1\n"
      "\\set next_sequence :sequence + 1\n"
      "UPDATE collections SET name = COALESCE(:name, name), document = COALESCE(:doc::jsonb, document), origin = "
      ":origin, clock = :next_clock, deleted = :doc::jsonb IS NULL, updated_at = now() WHERE organisation_id = :org "
      "AND id = {0};\n"
      "INSERT INTO collection_revisions (collection, clock, origin, author, document, workspace_id) VALUES ({0}, "
      ":next_clock, :origin, :account, :doc, :ws) ON CONFLICT DO NOTHING;\n"
      "INSERT INTO sync_changes (organisation_id, workspace_id, sequence, kind, entity_id, revision, document, size, "
      "author) VALUES (:org, :ws, :next_sequence, 'collection', {0}, :next_clock, :doc, :size, :account);\n"
      "UPDATE sync_heads SET sequence = :next_sequence WHERE organisation_id = :org AND workspace_id = :ws;\n"
      "SELECT pg_notify('quenlade_events', :note);\n"
      "COMMIT;\n",
      id);
}

// The same n gives the same ids on each call, which lets a writer rebuild the collection that was
// inserted earlier. Request ids start at 10000 + n * 100, so request 3 of collection 8 is 10803,
// clear of the collections' own numbers and of the next collection's requests.
api_core::model::tree::Collection collection_of(int n) {
  api_core::model::tree::Collection c;
  c.id = numbered(n);
  c.name = fmt::format("Collection {}", n);
  c.origin = "bench";
  for (int r = 0; r < 20; ++r) {
    api_core::model::tree::RequestNode node;
    node.id = numbered(10000 + n * 100 + r);
    node.name = fmt::format("Request {}", r);
    node.order = r;
    // fmt halves doubled braces, so the four on each side leave {{page}} in the URL.
    node.request.url = fmt::format("https://api.test/items/{}?page={{{{page}}}}", r);
    node.pre_request_script = "pm.variables.set(\"page\", 1);";
    c.requests.push_back(node);
  }
  return c;
}

}  // namespace

int main() {
  auto& server = quenlade_test::PostgresServer::shared();
  if (!server.running()) {
    verdict::failed("PgStorage beside pgbench", server.why());
    return 0;
  }
  // The bench database does not exist yet, so the role and the database are made from here, and
  // the tables through a second connection to bench.
  auto root = pg::Connection::connect(server.conninfo("postgres", "postgres"));
  if (!root) return 1;
  (void)root->execute(fmt::format("CREATE ROLE {} LOGIN", kRole));
  run(*root, "CREATE DATABASE bench");
  auto admin = pg::Connection::connect(server.conninfo("bench", "postgres"));
  if (!admin) return 1;
  for (const char* s : kSchema) run(*admin, s);
  // collection_revisions is left out because it has no organisation_id for the policy to compare.
  for (const char* table : {"workspaces", "sync_heads", "collections", "sync_changes"}) {
    run(*admin, fmt::format("ALTER TABLE {} ENABLE ROW LEVEL SECURITY", table));
    run(*admin, fmt::format("ALTER TABLE {} FORCE ROW LEVEL SECURITY", table));
    // Without an organisation set, the setting reads as null or as an empty string. NULLIF makes
    // both null, so no row matches, where casting an empty string to uuid would be an error.
    run(*admin, fmt::format("CREATE POLICY tenant ON {0} USING (organisation_id = NULLIF(current_setting("
                            "'quenlade.organisation_id', true), '')::uuid)",
                            table));
  }
  // This covers only tables that exist at this moment, so it must follow the schema.
  run(*admin, fmt::format("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO {}", kRole));
  const Uuid organisation = Uuid::new_v4();
  const Uuid ours = Uuid::new_v4();
  const Uuid theirs = Uuid::new_v4();
  const Uuid account = Uuid::new_v4();
  // Each side gets a workspace of its own, and with it its own head and change rows. The
  // organisation is shared and collections are keyed by organisation and id, so the two sides also
  // need different collection numbers.
  for (const Uuid& ws : {ours, theirs})
    run(*admin, "INSERT INTO workspaces (organisation_id, id) VALUES ($1, $2)", {pg::uuid(organisation), pg::uuid(ws)});

  api_runtime::Runtime runtime(2);
  api_store::PgStorage pg_storage{pg::Pool(pg::PoolOptions{server.conninfo("bench", kRole), kWriters}), organisation,
                                  ours, account};
  api_app::storage::Storage facade(pg_storage);
  // Each writer's collection exists first; the timed part is the saves.
  for (int n = 0; n < 2 * kWriters; ++n) {
    api_store::PgStorage owner = pg_storage;
    owner.workspace = n < kWriters ? ours : theirs;
    auto made = runtime.block_on(api_app::storage::insert_collection(api_app::storage::Storage(owner), collection_of(n)));
    // Both an error and a result holding false stop the run here.
    if (!made || !*made) {
      std::fprintf(stderr, "insert failed\n");
      return 1;
    }
  }

  // The storage and n are taken by value, so they live in the coroutine's frame after the call
  // returns. The revision starts at 1 and each save returns the one to pass next, so a writer's
  // saves run strictly in turn, and the first failure ends it.
  auto writer = [](api_app::storage::Storage facade, int n) -> api_runtime::Future<bool> {
    auto c = collection_of(n);
    std::int64_t revision = 1;
    for (int i = 0; i < kSaves; ++i) {
      c.description = fmt::format("save {}", i);
      auto saving = api_app::storage::save_collection(facade, c, revision);
      auto saved = co_await std::move(saving);
      if (!saved) co_return false;
      revision = *saved;
    }
    co_return true;
  };
  const auto started = Clock::now();
  std::vector<api_runtime::Task<bool>> tasks;
  for (int n = 0; n < kWriters; ++n) tasks.push_back(runtime.spawn(writer(facade, n)));
  bool ok = true;
  // The wait stands before && so that each task is waited for even after one has failed.
  for (auto& t : tasks) ok = t.wait_blocking().value_or(false) && ok;
  const double ours_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!ok) {
    std::fprintf(stderr, "a save failed\n");
    return 1;
  }
  const double ours_rate = kWriters * kSaves / ours_seconds;

  // pgbench: the same statements, the document as record_change would send it.
  auto value = api_app::json::collection_to_value(collection_of(kWriters));
  if (!value) return 1;
  (*value)["revision"] = 2;
  (*value)["workspace"] = theirs.to_string();
  const std::string doc = api_core::json::compact(*value);
  const std::string note = api_store::sync::notification(organisation, theirs, 1);
  const auto dir = server.socket_dir();
  {
    // The inner scope closes the file, so the script is fully written before pgbench reads it.
    std::ofstream script(dir / "save.sql");
    script << pgbench_script();
  }
  std::filesystem::permissions(dir / "save.sql", std::filesystem::perms(0644));
  // -t counts per client, so 8 clients make 2000 saves, as the writers do. The document stands in
  // single quotes for the shell, so the text from collection_of must contain none. Errors join the
  // output through 2>&1, to be printed if no rate is found.
  const std::string command = fmt::format(
      "{}/pgbench -n -M extended -c {} -j {} -t {} -h {} -p {} -U {} -f {} -D org={} -D ws={} -D account={} "
      "-D first={} -D name='Collection' -D origin=bench -D size={} -D doc='{}' -D note='{}' bench 2>&1",
      quenlade_test::PostgresServer::kBin, kWriters, kWriters, kSaves, dir.string(), server.port(), kRole,
      (dir / "save.sql").string(), organisation.to_string(), theirs.to_string(), account.to_string(), kWriters,
      doc.size(), doc, note);
  std::string output;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) output += buffer;
    ::pclose(p);
  }
  double pgbench_rate = 0;
  auto at = output.find("tps = ");
  // Skips the six characters of the label, and stod stops at the first character after the number.
  // With no label the rate stays 0 and the check below prints the output.
  if (at != std::string::npos) pgbench_rate = std::stod(output.substr(at + 6));
  if (pgbench_rate <= 0) {
    std::fprintf(stderr, "pgbench gave no rate:\n%s\n", output.c_str());
    return 1;
  }
  std::printf("PgStorage save_collection, %d writers x %d saves: %.0f saves/s\n", kWriters, kSaves, ours_rate);
  std::printf("pgbench, the same statements over %d connections: %.0f saves/s\n", kWriters, pgbench_rate);
  // Above 1 means that pgbench is faster: 600 against 500 saves a second gives 1.2, within the
  // aim, and 800 against 500 gives 1.6, outside it.
  verdict::report("pgbench / PgStorage saves a second", pgbench_rate / ours_rate,
                  verdict::Aim::at_most, 1.5);
  return 0;
}
