/*
 * Holds the SQLite schema as a series of numbered steps, kept as SQL texts, and turns them into
 * one list of migrations when the program starts. A step's up text assumes the tables, indexes and
 * triggers that the earlier steps leave behind, and its down text assumes that later steps have
 * already been undone. The texts therefore only work in version order going up and in reverse
 * order going down. build() pairs the texts with their versions, and MIGRATOR keeps the result.
 * Several steps also move or backfill rows, so their statements depend on order inside the text
 * too.
 */
#include "api_app/store/migrations.hpp"

namespace api_app::store {

namespace {

using api_sql::Migration;
using api_sql::MigrationKind;

// The key columns say NOT NULL because SQLite lets a TEXT primary key hold nulls otherwise. In
// history, status and error may both be null, while duration_ms must be given. The history_at
// index matches a newest-first listing, with id settling the order of entries that share the same
// time.
constexpr const char* V1 = R"sql(CREATE TABLE collections (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL,
    revision INTEGER NOT NULL,
    document TEXT NOT NULL
);
CREATE TABLE environments (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    document TEXT NOT NULL
);
CREATE TABLE settings (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
CREATE TABLE history (
    id TEXT PRIMARY KEY NOT NULL,
    at INTEGER NOT NULL,
    environment_name TEXT,
    method TEXT NOT NULL,
    url TEXT NOT NULL,
    status INTEGER,
    duration_ms INTEGER NOT NULL,
    error TEXT,
    document TEXT NOT NULL
);
CREATE INDEX history_at ON history (at DESC, id DESC);
)sql";

// A cookie is identified by workspace, name, domain and path together, so a second plain insert of
// the same four values fails, while the same name on another path is a separate row. The index
// gives one workspace's cookies in inserted_order without a sort.
constexpr const char* V2_UP = R"sql(CREATE TABLE cookies (
    workspace TEXT NOT NULL,
    name TEXT NOT NULL,
    domain TEXT NOT NULL,
    path TEXT NOT NULL,
    document TEXT NOT NULL,
    inserted_order INTEGER NOT NULL,
    PRIMARY KEY (workspace, name, domain, path)
);
CREATE INDEX cookies_workspace ON cookies (workspace, inserted_order);
)sql";
constexpr const char* V2_DOWN = R"sql(DROP TABLE cookies;
)sql";

// The CHECK refuses any kind other than 'client' or 'ca'. Names are unique within a workspace
// across both kinds, so a client certificate and a CA certificate there cannot share one, though
// two workspaces can.
constexpr const char* V3_UP = R"sql(CREATE TABLE certificates (
    id TEXT PRIMARY KEY NOT NULL,
    workspace TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('client', 'ca')),
    name TEXT NOT NULL,
    host TEXT NOT NULL,
    subject TEXT NOT NULL,
    expires TEXT NOT NULL,
    certificate TEXT NOT NULL,
    inserted_order INTEGER NOT NULL,
    UNIQUE (workspace, name)
);
)sql";
constexpr const char* V3_DOWN = R"sql(DROP TABLE certificates;
)sql";

// Search data is split over two tables joined by number: search_entries.id equals the rowid of the
// matching row in search. The backfill must create the entries first, since the second insert
// reads their ids. In the insert trigger, last_insert_rowid() is the id of the entry just added,
// so no other insert may come between the two. The delete trigger clears search first, because it
// finds the rowid through the entry. The trigram tokenizer lets a match fall inside a word, given
// at least three characters.
constexpr const char* V4_UP = R"sql(CREATE TABLE search_entries (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL,
    collection_id TEXT NOT NULL,
    node_id TEXT NOT NULL,
    method TEXT NOT NULL,
    path TEXT NOT NULL,
    digest INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX search_entries_collection ON search_entries (collection_id);
CREATE INDEX search_entries_node ON search_entries (kind, node_id);
CREATE VIRTUAL TABLE search USING fts5(name, url, body, scripts, tokenize = 'trigram');
INSERT INTO search_entries (kind, collection_id, node_id, method, path)
    SELECT 'history', '', id, method, '' FROM history ORDER BY at;
INSERT INTO search (rowid, name, url, body, scripts)
    SELECT search_entries.id, '', history.url, '', ''
    FROM search_entries JOIN history ON history.id = search_entries.node_id
    WHERE search_entries.kind = 'history';
CREATE TRIGGER history_search_insert AFTER INSERT ON history BEGIN
    INSERT INTO search_entries (kind, collection_id, node_id, method, path)
        VALUES ('history', '', new.id, new.method, '');
    INSERT INTO search (rowid, name, url, body, scripts)
        VALUES (last_insert_rowid(), '', new.url, '', '');
END;
CREATE TRIGGER history_search_delete AFTER DELETE ON history BEGIN
    DELETE FROM search WHERE rowid IN
        (SELECT id FROM search_entries WHERE kind = 'history' AND node_id = old.id);
    DELETE FROM search_entries WHERE kind = 'history' AND node_id = old.id;
END;
)sql";
// The triggers go first: they sit on history, which stays, and left in place they would make its
// inserts and deletes fail once the search tables are gone. The search_indexed setting goes too,
// so that applying the step again does not find a value left from the dropped index.
constexpr const char* V4_DOWN = R"sql(DROP TRIGGER history_search_delete;
DROP TRIGGER history_search_insert;
DROP TABLE search;
DROP TABLE search_entries;
DELETE FROM settings WHERE key = 'search_indexed';
)sql";

// SQLite accepts a new NOT NULL column only with a default that is not null, so entries stored
// earlier read as session 0.
constexpr const char* V5_UP = R"sql(ALTER TABLE history ADD COLUMN session INTEGER NOT NULL DEFAULT 0;
)sql";
constexpr const char* V5_DOWN = R"sql(ALTER TABLE history DROP COLUMN session;
)sql";

// Results are keyed by run and position, so a position can occur once in each run. Deleting a run
// deletes its results through the cascade, but only on a connection with foreign keys switched on,
// which SQLite normally leaves off. collection_id has no such reference, so a run's row can
// outlast its collection. finished_at may be null, so a run can be stored before it has ended.
constexpr const char* V6_UP = R"sql(CREATE TABLE runs (
    id TEXT PRIMARY KEY NOT NULL,
    collection_id TEXT NOT NULL,
    folder_id TEXT,
    name TEXT NOT NULL,
    environment_name TEXT,
    status TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    finished_at INTEGER,
    iterations INTEGER NOT NULL,
    planned INTEGER NOT NULL
);
CREATE INDEX runs_started_at ON runs (started_at DESC, id DESC);
CREATE INDEX runs_collection ON runs (collection_id, started_at DESC, id DESC);
CREATE INDEX runs_status ON runs (status);
CREATE TABLE run_results (
    run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    passed INTEGER NOT NULL,
    document TEXT NOT NULL,
    PRIMARY KEY (run_id, position)
);
)sql";
// The table that refers to runs is dropped before runs itself, so no reference is left pointing at
// a missing table.
constexpr const char* V6_DOWN = R"sql(DROP TABLE run_results;
DROP TABLE runs;
)sql";

// Unlike runs, a perf run has no table of results: its report is one text in the same row, null
// until one is written. The three indexes follow the ones on runs: by start, by collection and
// start, and by status.
constexpr const char* V7_UP = R"sql(CREATE TABLE perf_runs (
    id TEXT PRIMARY KEY NOT NULL,
    collection_id TEXT NOT NULL,
    folder_id TEXT,
    name TEXT NOT NULL,
    environment_name TEXT,
    status TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    finished_at INTEGER,
    virtual_users INTEGER NOT NULL,
    ramp_up_ms INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL,
    thresholds TEXT NOT NULL,
    report TEXT
);
CREATE INDEX perf_runs_started_at ON perf_runs (started_at DESC, id DESC);
CREATE INDEX perf_runs_collection ON perf_runs (collection_id, started_at DESC, id DESC);
CREATE INDEX perf_runs_status ON perf_runs (status);
)sql";
constexpr const char* V7_DOWN = R"sql(DROP TABLE perf_runs;
)sql";

// The cascades form a chain: with foreign keys on, deleting a flow deletes its runs, and each of
// those deletes its steps. A step's passed may be null, unlike in run_results, so a step can be
// stored with neither outcome.
constexpr const char* V8_UP = R"sql(CREATE TABLE flows (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    format INTEGER NOT NULL,
    document TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE flow_runs (
    id TEXT PRIMARY KEY NOT NULL,
    flow_id TEXT NOT NULL REFERENCES flows (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    environment_name TEXT,
    status TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    finished_at INTEGER
);
CREATE INDEX flow_runs_flow ON flow_runs (flow_id, started_at DESC, id DESC);
CREATE INDEX flow_runs_status ON flow_runs (status);
CREATE TABLE flow_run_steps (
    run_id TEXT NOT NULL REFERENCES flow_runs (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    passed INTEGER,
    document TEXT NOT NULL,
    PRIMARY KEY (run_id, position)
);
)sql";
// Drops run from the innermost child outwards: steps, then runs, then flows.
constexpr const char* V8_DOWN = R"sql(DROP TABLE flow_run_steps;
DROP TABLE flow_runs;
DROP TABLE flows;
)sql";

// Everything stored before workspaces existed becomes the local workspace's. The three settings
// that belong to one workspace move to workspace_settings, where the store reads them.
constexpr const char* V9_UP = R"sql(CREATE TABLE workspaces (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    server TEXT,
    account TEXT,
    organisation_id TEXT,
    organisation_name TEXT,
    remote_id TEXT,
    listed INTEGER NOT NULL DEFAULT 1,
    UNIQUE (server, account, organisation_id, remote_id)
);
INSERT INTO workspaces (id, name) VALUES ('00000000-0000-0000-0000-000000000000', 'My workspace');
CREATE TABLE collections_in_workspace (
    workspace TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL,
    revision INTEGER NOT NULL,
    document TEXT NOT NULL,
    PRIMARY KEY (workspace, id)
);
INSERT INTO collections_in_workspace (workspace, id, name, sort_order, revision, document)
    SELECT '00000000-0000-0000-0000-000000000000', id, name, sort_order, revision, document
    FROM collections;
DROP TABLE collections;
ALTER TABLE collections_in_workspace RENAME TO collections;
CREATE TABLE environments_in_workspace (
    workspace TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL,
    document TEXT NOT NULL,
    PRIMARY KEY (workspace, id)
);
INSERT INTO environments_in_workspace (workspace, id, name, document)
    SELECT '00000000-0000-0000-0000-000000000000', id, name, document FROM environments;
DROP TABLE environments;
ALTER TABLE environments_in_workspace RENAME TO environments;
CREATE TABLE workspace_settings (
    workspace TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (workspace, key)
);
INSERT INTO workspace_settings (workspace, key, value)
    SELECT '00000000-0000-0000-0000-000000000000', key, value FROM settings
    WHERE key IN ('active_environment', 'protected_send_skips', 'secret_connections');
DELETE FROM settings WHERE key IN ('active_environment', 'protected_send_skips', 'secret_connections');
ALTER TABLE history ADD COLUMN workspace TEXT NOT NULL DEFAULT '00000000-0000-0000-0000-000000000000';
DROP INDEX history_at;
CREATE INDEX history_workspace_at ON history (workspace, at DESC, id DESC);
ALTER TABLE runs ADD COLUMN workspace TEXT NOT NULL DEFAULT '00000000-0000-0000-0000-000000000000';
DROP INDEX runs_started_at;
CREATE INDEX runs_workspace_started_at ON runs (workspace, started_at DESC, id DESC);
ALTER TABLE perf_runs ADD COLUMN workspace TEXT NOT NULL DEFAULT '00000000-0000-0000-0000-000000000000';
DROP INDEX perf_runs_started_at;
CREATE INDEX perf_runs_workspace_started_at ON perf_runs (workspace, started_at DESC, id DESC);
ALTER TABLE flows ADD COLUMN workspace TEXT NOT NULL DEFAULT '00000000-0000-0000-0000-000000000000';
ALTER TABLE search_entries ADD COLUMN workspace TEXT NOT NULL DEFAULT '00000000-0000-0000-0000-000000000000';
DROP TRIGGER history_search_insert;
CREATE TRIGGER history_search_insert AFTER INSERT ON history BEGIN
    INSERT INTO search_entries (kind, collection_id, node_id, method, path, workspace)
        VALUES ('history', '', new.id, new.method, '', new.workspace);
    INSERT INTO search (rowid, name, url, body, scripts)
        VALUES (last_insert_rowid(), '', new.url, '', '');
END;
)sql";
// The schema before workspaces holds one workspace: only the local workspace's rows go back.
constexpr const char* V9_DOWN = R"sql(DROP TRIGGER history_search_insert;
CREATE TRIGGER history_search_insert AFTER INSERT ON history BEGIN
    INSERT INTO search_entries (kind, collection_id, node_id, method, path)
        VALUES ('history', '', new.id, new.method, '');
    INSERT INTO search (rowid, name, url, body, scripts)
        VALUES (last_insert_rowid(), '', new.url, '', '');
END;
DELETE FROM search WHERE rowid IN
    (SELECT id FROM search_entries WHERE workspace <> '00000000-0000-0000-0000-000000000000');
DELETE FROM search_entries WHERE workspace <> '00000000-0000-0000-0000-000000000000';
ALTER TABLE search_entries DROP COLUMN workspace;
DELETE FROM flows WHERE workspace <> '00000000-0000-0000-0000-000000000000';
ALTER TABLE flows DROP COLUMN workspace;
DELETE FROM perf_runs WHERE workspace <> '00000000-0000-0000-0000-000000000000';
DROP INDEX perf_runs_workspace_started_at;
CREATE INDEX perf_runs_started_at ON perf_runs (started_at DESC, id DESC);
ALTER TABLE perf_runs DROP COLUMN workspace;
DELETE FROM runs WHERE workspace <> '00000000-0000-0000-0000-000000000000';
DROP INDEX runs_workspace_started_at;
CREATE INDEX runs_started_at ON runs (started_at DESC, id DESC);
ALTER TABLE runs DROP COLUMN workspace;
DELETE FROM history WHERE workspace <> '00000000-0000-0000-0000-000000000000';
DROP INDEX history_workspace_at;
CREATE INDEX history_at ON history (at DESC, id DESC);
ALTER TABLE history DROP COLUMN workspace;
INSERT INTO settings (key, value)
    SELECT key, value FROM workspace_settings
    WHERE workspace = '00000000-0000-0000-0000-000000000000';
DROP TABLE workspace_settings;
CREATE TABLE environments_alone (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    document TEXT NOT NULL
);
INSERT INTO environments_alone (id, name, document)
    SELECT id, name, document FROM environments
    WHERE workspace = '00000000-0000-0000-0000-000000000000';
DROP TABLE environments;
ALTER TABLE environments_alone RENAME TO environments;
CREATE TABLE collections_alone (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL,
    revision INTEGER NOT NULL,
    document TEXT NOT NULL
);
INSERT INTO collections_alone (id, name, sort_order, revision, document)
    SELECT id, name, sort_order, revision, document FROM collections
    WHERE workspace = '00000000-0000-0000-0000-000000000000';
DROP TABLE collections;
ALTER TABLE collections_alone RENAME TO collections;
DROP TABLE workspaces;
)sql";

// AUTOINCREMENT keeps a position from being used again even after its row is deleted, so later
// rows always sort after earlier ones. The partial unique index allows one row with a null push
// for each item, while rows with push set may repeat it. The backfill queues collections and then
// environments, with base 0, only for workspaces that have a server. If one such workspace holds
// two collections and one environment, the collections get positions 1 and 2 and the environment
// 3. One fixed environment id is left out.
constexpr const char* V10_UP = R"sql(CREATE TABLE sync_outbox (
    position INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace TEXT NOT NULL,
    kind TEXT NOT NULL,
    id TEXT NOT NULL,
    base INTEGER NOT NULL,
    push TEXT,
    document TEXT
);
CREATE UNIQUE INDEX sync_outbox_waiting ON sync_outbox (workspace, kind, id) WHERE push IS NULL;
CREATE TABLE sync_cursors (
    workspace TEXT PRIMARY KEY NOT NULL,
    sequence INTEGER NOT NULL
);
CREATE TABLE sync_revisions (
    workspace TEXT NOT NULL,
    kind TEXT NOT NULL,
    id TEXT NOT NULL,
    revision INTEGER NOT NULL,
    PRIMARY KEY (workspace, kind, id)
);
CREATE TABLE sync_conflicts (
    workspace TEXT NOT NULL,
    kind TEXT NOT NULL,
    id TEXT NOT NULL,
    revision INTEGER NOT NULL,
    conflicts TEXT NOT NULL,
    theirs TEXT,
    PRIMARY KEY (workspace, kind, id)
);
CREATE TABLE sync_refused (
    workspace TEXT NOT NULL,
    kind TEXT NOT NULL,
    id TEXT NOT NULL,
    reason TEXT NOT NULL,
    PRIMARY KEY (workspace, kind, id)
);
ALTER TABLE environments ADD COLUMN revision INTEGER NOT NULL DEFAULT 1;
INSERT INTO sync_outbox (workspace, kind, id, base)
    SELECT collections.workspace, 'collection', collections.id, 0
    FROM collections JOIN workspaces ON workspaces.id = collections.workspace
    WHERE workspaces.server IS NOT NULL
    ORDER BY collections.workspace, collections.sort_order, collections.id;
INSERT INTO sync_outbox (workspace, kind, id, base)
    SELECT environments.workspace, 'environment', environments.id, 0
    FROM environments JOIN workspaces ON workspaces.id = environments.workspace
    WHERE workspaces.server IS NOT NULL
        AND environments.id <> '00000000-0000-4000-8000-000000000001'
    ORDER BY environments.workspace, environments.name, environments.id;
)sql";
// The index is dropped before its table, since dropping the table would remove it and the DROP
// INDEX would then fail. Outbox rows still waiting are lost here.
constexpr const char* V10_DOWN = R"sql(ALTER TABLE environments DROP COLUMN revision;
DROP TABLE sync_refused;
DROP TABLE sync_conflicts;
DROP TABLE sync_revisions;
DROP TABLE sync_cursors;
DROP INDEX sync_outbox_waiting;
DROP TABLE sync_outbox;
)sql";

// The column may be null and has no default, so revisions stored before this step have no document
// and readers must allow for that.
constexpr const char* V11_UP = R"sql(ALTER TABLE sync_revisions ADD COLUMN document TEXT;
)sql";
constexpr const char* V11_DOWN = R"sql(ALTER TABLE sync_revisions DROP COLUMN document;
)sql";

// Workspaces stored earlier get null here, which stays distinct from an empty text.
constexpr const char* V12_UP = R"sql(ALTER TABLE workspaces ADD COLUMN permissions TEXT;
)sql";
constexpr const char* V12_DOWN = R"sql(ALTER TABLE workspaces DROP COLUMN permissions;
)sql";

// The workspace column has no foreign key, so deleting a workspace does not remove its entries by
// itself. Only the primary key is indexed, so reading by workspace or by time scans the table.
constexpr const char* V13_UP = R"sql(CREATE TABLE audit_log (
    id TEXT PRIMARY KEY NOT NULL,
    workspace TEXT NOT NULL,
    at INTEGER NOT NULL,
    action TEXT NOT NULL,
    resource TEXT NOT NULL
);
)sql";
constexpr const char* V13_DOWN = R"sql(DROP TABLE audit_log;
)sql";

// Collections stored earlier read as 0, which says no update time was recorded and sorts them
// before any later time.
constexpr const char* V14_UP = R"sql(ALTER TABLE collections ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0;
)sql";
constexpr const char* V14_DOWN = R"sql(ALTER TABLE collections DROP COLUMN updated_at;
)sql";

// Why a run or flow run ended errored when the store refused one of its writes: the store's own
// text, kept with the end so that it still reads so after a restart. Rows from before it have none.
constexpr const char* V15_UP = R"sql(ALTER TABLE runs ADD COLUMN error TEXT;
ALTER TABLE flow_runs ADD COLUMN error TEXT;
)sql";
constexpr const char* V15_DOWN = R"sql(ALTER TABLE flow_runs DROP COLUMN error;
ALTER TABLE runs DROP COLUMN error;
)sql";

// The protocol a send or session went over, by its word, for the history list to name it; null
// for plain HTTP and for the rows stored before it, which read as they did.
constexpr const char* V16_UP = R"sql(ALTER TABLE history ADD COLUMN protocol TEXT;
)sql";
constexpr const char* V16_DOWN = R"sql(ALTER TABLE history DROP COLUMN protocol;
)sql";

// A history entry has one search row at most (its id is the history's key, and the insert
// trigger adds one), so its delete finds that row by key: the IN form made a temporary table for
// each deleted entry, most of the cost of a send's trim.
constexpr const char* V17_UP = R"sql(DROP TRIGGER history_search_delete;
CREATE TRIGGER history_search_delete AFTER DELETE ON history BEGIN
    DELETE FROM search WHERE rowid =
        (SELECT id FROM search_entries WHERE kind = 'history' AND node_id = old.id);
    DELETE FROM search_entries WHERE kind = 'history' AND node_id = old.id;
END;
)sql";
// Puts back the trigger text of step 4 under the same name. Dropping it without this would leave
// deleted entries in the search tables, and would make the down text of step 4 fail, as it drops
// the trigger by name.
constexpr const char* V17_DOWN = R"sql(DROP TRIGGER history_search_delete;
CREATE TRIGGER history_search_delete AFTER DELETE ON history BEGIN
    DELETE FROM search WHERE rowid IN
        (SELECT id FROM search_entries WHERE kind = 'history' AND node_id = old.id);
    DELETE FROM search_entries WHERE kind = 'history' AND node_id = old.id;
END;
)sql";

// Expands each step into an up migration and, where there is a down text, a down migration with
// the same version and description. The 17 steps give 33 entries, because step 1 has no way back.
std::vector<Migration> build() {
  struct Step {
    std::int64_t version;
    const char* description;
    const char* up;
    // Null when the step cannot be undone.
    const char* down;
  };
  // Rows stand in ascending version order, and the list keeps that order. A new schema change goes
  // at the end with the next number, because later texts name what earlier ones made: step 17, for
  // example, drops a trigger created in step 4.
  const Step steps[] = {
      {1, "initial", V1, nullptr},
      {2, "cookies", V2_UP, V2_DOWN},
      {3, "certificates", V3_UP, V3_DOWN},
      {4, "search", V4_UP, V4_DOWN},
      {5, "history session", V5_UP, V5_DOWN},
      {6, "runs", V6_UP, V6_DOWN},
      {7, "perf runs", V7_UP, V7_DOWN},
      {8, "flows", V8_UP, V8_DOWN},
      {9, "workspaces", V9_UP, V9_DOWN},
      {10, "sync", V10_UP, V10_DOWN},
      {11, "sync bases", V11_UP, V11_DOWN},
      {12, "workspace permissions", V12_UP, V12_DOWN},
      {13, "audit log", V13_UP, V13_DOWN},
      {14, "collection updated", V14_UP, V14_DOWN},
      {15, "run errors", V15_UP, V15_DOWN},
      {16, "history protocol", V16_UP, V16_DOWN},
      {17, "history search delete by key", V17_UP, V17_DOWN},
  };
  std::vector<Migration> list;
  for (const auto& s : steps) {
    list.push_back(Migration::make(s.version, s.description, MigrationKind::up, s.up));
    // The up entry comes first and its down entry directly after it, so the list begins up 1, up
    // 2, down 2, up 3, down 3.
    if (s.down != nullptr)
      list.push_back(Migration::make(s.version, s.description, MigrationKind::down, s.down));
  }
  return list;
}

}  // namespace

// Built once during static initialisation. The SQL texts are constexpr and so are ready by then,
// but a static initialiser in another source file may run earlier and should not read this list.
// An exception leaving build() here would end the program before main could catch it.
const std::vector<api_sql::Migration> MIGRATOR = build();

}  // namespace api_app::store
