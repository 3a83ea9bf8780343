// The libpq client of the organisation database.

#include "api_store/pg.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <poll.h>

#include <array>
#include <cstring>
#include <limits>

namespace api_store::pg {

namespace {

// The OIDs of the types we bind and read (pg_type.dat; fixed since long before PostgreSQL 15).
constexpr Oid kBoolOid = 16;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kTextOid = 25;
constexpr Oid kJsonOid = 114;
constexpr Oid kVarcharOid = 1043;
constexpr Oid kBpcharOid = 1042;
constexpr Oid kNameOid = 19;
constexpr Oid kTimestamptzOid = 1184;
constexpr Oid kUuidOid = 2950;
constexpr Oid kJsonbOid = 3802;

// Gives the type sent along with each bound value, so the server need not infer it from the
// statement. The switch has no default, and the text OID after it covers a value outside the
// enumerators.
Oid oid_of(Type type) {
  switch (type) {
    case Type::text: return kTextOid;
    case Type::uuid: return kUuidOid;
    case Type::jsonb: return kJsonbOid;
    case Type::timestamptz: return kTimestamptzOid;
    case Type::int8: return kInt8Oid;
    case Type::int4: return kInt4Oid;
    case Type::boolean: return kBoolOid;
  }
  return kTextOid;
}

// The server's own sentence for a failed statement, without libpq's "ERROR:  " and line breaks.
std::string server_message(const PGresult* result, const PGconn* conn) {
  // Must run while the result is still alive, because libpq returns a pointer into it. A failure
  // raised by libpq itself, such as a lost connection, has no primary field, so the connection's
  // message is used instead.
  const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string text = primary != nullptr ? primary : PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "the database server closed the connection";
  return text;
}

// Results arrive in binary, and PostgreSQL sends integers in network byte order. The bytes 00 00
// 01 02 give 258. Sign is not handled here; callers narrow or cast the result.
std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  for (std::uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

// Microseconds between 1970-01-01 and 2000-01-01, PostgreSQL's epoch.
constexpr std::int64_t kPostgresEpochMicros = 946684800LL * 1000000LL;

}  // namespace

StoreError failure(std::string_view detail) { return StoreError::database_failure(detail); }

// Marks an answer that arrived but could not be read as the wanted type, as opposed to a statement
// the server refused. Both end up as a database failure.
StoreError decoding(std::string_view detail) {
  return StoreError::database_failure(fmt::format("error occurred while decoding: {}", detail));
}

// The builders here write each value in PostgreSQL's text input form, which matches the text
// format that Connection::execute declares for its parameters.
Param text(std::string value) { return {Type::text, std::move(value)}; }
Param uuid(const Uuid& value) { return {Type::uuid, value.to_string()}; }
Param jsonb(std::string value) { return {Type::jsonb, std::move(value)}; }
Param int8(std::int64_t value) { return {Type::int8, std::to_string(value)}; }
Param boolean(bool value) { return {Type::boolean, value ? "true" : "false"}; }
// A null still carries its type, so expressions such as COALESCE($4, document) resolve the same
// way whether or not a value is bound.
Param null(Type type) { return {type, std::nullopt}; }

Param timestamptz(const api_core::time::OffsetDateTime& value) {
  // RFC 3339 reads the same under every DateStyle; the server keeps microseconds.
  auto formatted = value.format_rfc3339();
  if (formatted) return {Type::timestamptz, std::move(*formatted)};
  // A time that RFC 3339 cannot express is bound as the infinity on its side of 1970.
  // Rows::timestamptz refuses infinities, so such a value does not read back as a time.
  return {Type::timestamptz, value.unix_nanos() < 0 ? "-infinity" : "infinity"};
}

// --- rows -----------------------------------------------------------------------------------

Rows::Rows(pg_result* result) : result_(result) {}
// Rows owns the libpq result. Emptying the source leaves one owner, so PQclear runs once; an
// emptied Rows reports size 0 and answers reads with errors.
Rows::Rows(Rows&& o) noexcept : result_(o.result_) { o.result_ = nullptr; }
Rows& Rows::operator=(Rows&& o) noexcept {
  if (this != &o) {
    if (result_ != nullptr) PQclear(result_);
    result_ = o.result_;
    o.result_ = nullptr;
  }
  return *this;
}
Rows::~Rows() {
  if (result_ != nullptr) PQclear(result_);
}

int Rows::size() const { return result_ != nullptr ? PQntuples(result_) : 0; }

// libpq gives the count as text and an empty string for commands that have none, which reads as 0
// here. Sync code relies on this to notice an INSERT skipped by ON CONFLICT DO NOTHING.
std::int64_t Rows::affected() const {
  if (result_ == nullptr) return 0;
  const char* n = PQcmdTuples(result_);
  return (n != nullptr && *n != '\0') ? std::strtoll(n, nullptr, 10) : 0;
}

// The tag is the server's word for what it really did, such as "INSERT 0 1". Transaction::commit
// compares it to tell a kept transaction from a discarded one.
std::string Rows::command() const {
  const char* tag = result_ != nullptr ? PQcmdStatus(result_) : nullptr;
  return tag != nullptr ? tag : "";
}

// A cell outside the result also counts as null, so a true answer alone does not prove that the
// column exists.
bool Rows::is_null(int row, int column) const {
  return result_ == nullptr || row >= size() || column >= PQnfields(result_) ||
         PQgetisnull(result_, row, column) != 0;
}

// The shared gate of the typed readers: bounds first, then type, then null, each with its own
// decoding error. An oid of 0 skips the type check. The span points into the result's memory, so
// it is valid only while this Rows holds that result; readers copy out of it.
Out<std::span<const std::uint8_t>> Rows::cell(int row, int column, unsigned oid,
                                            std::string_view wanted) const {
  if (result_ == nullptr || row >= size() || column >= PQnfields(result_))
    return std::unexpected(decoding(fmt::format("no column {} in row {}", column, row)));
  const char* name = PQfname(result_, column);
  if (oid != 0 && PQftype(result_, column) != oid)
    return std::unexpected(decoding(fmt::format("column \"{}\" is not of type {}", name, wanted)));
  if (PQgetisnull(result_, row, column) != 0)
    return std::unexpected(decoding(fmt::format("column \"{}\" is null", name)));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(PQgetvalue(result_, row, column));
  return std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

Out<std::int64_t> Rows::int8(int row, int column) const {
  // The column is checked before its type is asked for. An absent column yields 0, which falls
  // through to the bigint case, and cell() then reports it.
  Oid type = result_ != nullptr && column < PQnfields(result_) ? PQftype(result_, column) : 0;
  // smallint and integer columns are accepted and widened, so a query need not cast. Any other
  // type is held to bigint and fails in cell().
  std::size_t width = type == kInt2Oid ? 2 : type == kInt4Oid ? 4 : 8;
  auto c = cell(row, column, type == kInt2Oid || type == kInt4Oid ? type : kInt8Oid, "bigint");
  if (!c) return std::unexpected(c.error());
  if (c->size() != width) return std::unexpected(decoding("an integer of the wrong width"));
  std::uint64_t raw = big_endian(*c);
  // Narrowing to the column's width before widening restores the sign: the smallint bytes FF FE
  // are 65534 as raw bits and become -2.
  if (width == 2) return static_cast<std::int16_t>(raw);
  if (width == 4) return static_cast<std::int32_t>(raw);
  return static_cast<std::int64_t>(raw);
}

Out<bool> Rows::boolean(int row, int column) const {
  auto c = cell(row, column, kBoolOid, "boolean");
  if (!c) return std::unexpected(c.error());
  if (c->size() != 1) return std::unexpected(decoding("a boolean of the wrong width"));
  return (*c)[0] != 0;
}

Out<Uuid> Rows::uuid(int row, int column) const {
  auto c = cell(row, column, kUuidOid, "uuid");
  if (!c) return std::unexpected(c.error());
  auto id = Uuid::from_bytes(*c);
  if (!id) return std::unexpected(decoding("a uuid of the wrong width"));
  return *id;
}

Out<std::string> Rows::text(int row, int column) const {
  Oid type = result_ != nullptr && column < PQnfields(result_) ? PQftype(result_, column) : 0;
  // These types share text's binary form, the plain characters, so they are read under their own
  // OID. Every other type must be text itself.
  bool textual = type == kVarcharOid || type == kBpcharOid || type == kNameOid;
  auto c = cell(row, column, textual ? type : kTextOid, "text");
  if (!c) return std::unexpected(c.error());
  return std::string(c->begin(), c->end());
}

Out<std::optional<std::string>> Rows::optional_text(int row, int column) const {
  // A null in an existing column is an empty optional, not an error. The extra column test is
  // needed because is_null() is also true for a missing column, which should reach text() and be
  // reported.
  if (is_null(row, column) && result_ != nullptr && column < PQnfields(result_))
    return std::optional<std::string>();
  auto t = text(row, column);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

Out<std::string> Rows::json_text(int row, int column) const {
  Oid type = result_ != nullptr && column < PQnfields(result_) ? PQftype(result_, column) : 0;
  if (type == kJsonOid) {
    auto c = cell(row, column, kJsonOid, "json");
    if (!c) return std::unexpected(c.error());
    return std::string(c->begin(), c->end());
  }
  auto c = cell(row, column, kJsonbOid, "jsonb");
  if (!c) return std::unexpected(c.error());
  // Binary jsonb is a version byte (1) and the value's text.
  if (c->empty() || (*c)[0] != 1) return std::unexpected(decoding("a jsonb value of an unknown version"));
  // Skips the version byte: a stored {"a":1} arrives as 01 followed by those seven characters.
  return std::string(c->begin() + 1, c->end());
}

Out<api_core::time::OffsetDateTime> Rows::timestamptz(int row, int column) const {
  auto c = cell(row, column, kTimestamptzOid, "timestamptz");
  if (!c) return std::unexpected(c.error());
  if (c->size() != 8) return std::unexpected(decoding("a timestamptz of the wrong width"));
  auto micros = static_cast<std::int64_t>(big_endian(*c));
  // PostgreSQL sends infinity and -infinity as the largest and smallest 64-bit values, which would
  // otherwise be converted as if they were times.
  if (micros == std::numeric_limits<std::int64_t>::max() || micros == std::numeric_limits<std::int64_t>::min())
    return std::unexpected(decoding("an infinite timestamptz"));
  __extension__ using Wide = __int128;
  // The shift and the multiplication by 1000 can exceed 64 bits for dates PostgreSQL allows, hence
  // the 128-bit step and the range check before narrowing. A received 0, the start of 2000,
  // becomes 946684800000000000 nanoseconds.
  Wide nanos = (Wide{micros} + kPostgresEpochMicros) * 1000;
  if (nanos > Wide{std::numeric_limits<std::int64_t>::max()} ||
      nanos < Wide{std::numeric_limits<std::int64_t>::min()})
    return std::unexpected(decoding("a timestamptz out of range"));
  return api_core::time::OffsetDateTime::from_unix_nanos(static_cast<std::int64_t>(nanos));
}

// --- connection -----------------------------------------------------------------------------

Out<Connection> Connection::connect(const std::string& conninfo) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  // libpq returns null only when it cannot allocate. Any other failure still yields an object that
  // holds the message and has to be finished.
  if (conn == nullptr) return std::unexpected(failure("could not allocate a database connection"));
  if (PQstatus(conn) != CONNECTION_OK) {
    // Copied before PQfinish, which frees the buffer the message lives in.
    std::string why = PQerrorMessage(conn);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    PQfinish(conn);
    return std::unexpected(failure(why.empty() ? "could not connect to the database" : why));
  }
  return Connection(conn);
}

Connection::Connection(Connection&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = o.conn_;
    o.conn_ = nullptr;
  }
  return *this;
}
Connection::~Connection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

// Sends one statement with its parameters and waits for the answer. Parameters go out as text and
// results come back in binary, which is what the readers of Rows decode.
Out<Rows> Connection::execute(std::string_view sql, std::span<const Param> params) {
  if (conn_ == nullptr) return std::unexpected(failure("the database connection is closed"));
  // libpq needs a terminated string, which a string_view does not promise.
  std::string statement(sql);
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  types.reserve(params.size());
  values.reserve(params.size());
  for (const Param& p : params) {
    types.push_back(oid_of(p.type));
    // Only pointers are stored, so the parameters must stay alive until the call returns. A null
    // pointer is how libpq is told SQL NULL.
    values.push_back(p.value ? p.value->c_str() : nullptr);
    lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
    formats.push_back(0);
  }
  PGresult* result = PQexecParams(conn_, statement.c_str(), static_cast<int>(params.size()),
                                  types.data(), values.data(), lengths.data(), formats.data(),
                                  /*resultFormat=*/1);
  // Ownership is taken before the status is looked at, so the result is cleared on the error path
  // too.
  Rows rows(result);
  ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
    return std::unexpected(failure(server_message(result, conn_)));
  return rows;
}

bool Connection::open() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }
// Reads the state libpq tracks locally, without a round trip to the server. The pool keeps and
// hands out only connections that pass this test.
bool Connection::idle() const { return open() && PQtransactionStatus(conn_) == PQTRANS_IDLE; }
bool Connection::in_transaction() const {
  if (!open()) return false;
  PGTransactionStatusType s = PQtransactionStatus(conn_);
  // A transaction in which a statement failed still counts: the server refuses further work on it
  // until it is rolled back.
  return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
}
int Connection::backend_pid() const { return conn_ != nullptr ? PQbackendPID(conn_) : 0; }

// Waits up to `wait` for one notification. An empty answer covers the timeout as well as a failed
// read or poll. A wait of zero checks once without blocking.
std::optional<Notification> Connection::next_notification(std::chrono::milliseconds wait) {
  if (conn_ == nullptr) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    // PQnotifies only looks at what libpq has already buffered, so input is pulled in first.
    // Looking before polling also returns a notification that arrived earlier, for which the
    // socket would not wake again.
    if (PQconsumeInput(conn_) == 0) return std::nullopt;
    if (PGnotify* n = PQnotifies(conn_)) {
      Notification out{n->relname, n->extra, n->be_pid};
      PQfreemem(n);
      return out;
    }
    // Recomputed on each round against a fixed deadline, so unrelated traffic on the socket cannot
    // stretch the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) < 0) return std::nullopt;
  }
}

// --- transaction ----------------------------------------------------------------------------

Out<Transaction> Transaction::begin(Connection& connection) {
  auto begun = connection.execute("BEGIN");
  if (!begun) return std::unexpected(std::move(begun.error()));
  // The transaction keeps a pointer to the connection, which must therefore stay in place until
  // the transaction is committed or destroyed.
  return Transaction(connection);
}

Transaction::~Transaction() {
  // A rollback that fails leaves the connection inside the transaction or closed; the pool drops
  // such a connection instead of handing it out again.
  if (open_ && connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
}

Out<void> Transaction::commit() {
  // Cleared before the statement is sent, so the destructor does not roll back after a commit
  // attempt. If the COMMIT fails and leaves the transaction open, PoolState::give_back ends it.
  open_ = false;
  auto done = connection_->execute("COMMIT");
  if (!done) return std::unexpected(std::move(done.error()));
  // PostgreSQL answers the COMMIT of a transaction that had failed with the tag ROLLBACK and no
  // error: nothing was kept, and the caller must hear so.
  if (done->command() != "COMMIT")
    return std::unexpected(failure("the transaction had failed and was rolled back"));
  if (!connection_->idle()) return std::unexpected(failure("the transaction did not end with its commit"));
  return {};
}

// --- pool -----------------------------------------------------------------------------------

namespace detail {

StoreError pool_timed_out() { return failure("no database connection became free in time"); }

// Reuses the connection that has waited longest and discards those no longer idle. The lock covers
// only the queue; connecting is slow network work and runs outside it, so other threads are not
// held up.
Out<Connection> PoolState::take() {
  {
    std::lock_guard lock(mutex);
    while (!kept.empty()) {
      Connection c = std::move(kept.front());
      kept.pop_front();
      if (c.idle()) return c;
    }
  }
  auto made = Connection::connect(options.conninfo);
  if (made) {
    std::lock_guard lock(mutex);
    // Counts successful connects over time. Dropping a connection does not lower it here.
    ++opened;
  }
  return made;
}

void PoolState::give_back(Connection c) {
  // Done before the lock is taken, since a rollback is a round trip to the server.
  if (c.in_transaction()) (void)c.execute("ROLLBACK");
  if (!c.idle()) return;  // closed by the server, or still inside a transaction: dropped
  std::lock_guard lock(mutex);
  kept.push_back(std::move(c));
}

}  // namespace detail

std::size_t Pool::opened() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

}  // namespace api_store::pg
