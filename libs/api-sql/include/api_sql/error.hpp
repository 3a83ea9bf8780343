#pragma once
// Failures of the SQL client. One value carries what went wrong: an error the database returned
// (with SQLite's result code), a column that could not be decoded into the type asked for, a
// failure of another kind carried as configuration, or the pool giving no connection. The display
// texts of decoding and configuration failures are part of what the store shows its users.

#include <string>

namespace api_sql {

class Error {
 public:
  enum class Kind {
    database,       // the database returned an error (code and SQLite's message)
    decode,         // "error occurred while decoding: {}"
    configuration,  // "error with configuration: {}"
    pool_timed_out, // no connection became free within the pool's wait
    pool_closed,    // the pool was closed
    row_not_found,  // a statement expected to give a row gave none
  };

  static Error database(int code, std::string text) { return {Kind::database, std::move(text), code}; }
  static Error decode(std::string text) { return {Kind::decode, std::move(text), 0}; }
  static Error configuration(std::string text) { return {Kind::configuration, std::move(text), 0}; }
  static Error pool_timed_out() { return {Kind::pool_timed_out, {}, 0}; }
  static Error pool_closed() { return {Kind::pool_closed, {}, 0}; }
  static Error row_not_found() { return {Kind::row_not_found, {}, 0}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // SQLite's extended result code for `database`, 0 otherwise.
  [[nodiscard]] int code() const { return code_; }
  // Whether the database answered that another connection holds the lock asked for
  // (SQLITE_BUSY or SQLITE_LOCKED, with any extended code): the work did not run.
  [[nodiscard]] bool busy() const;
  // The inner text without the template.
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] std::string message() const;

 private:
  Error(Kind kind, std::string text, int code) : kind_(kind), text_(std::move(text)), code_(code) {}

  Kind kind_;
  std::string text_;
  int code_;
};

}  // namespace api_sql
