// A thin layer over SQLite: connections, prepared statements with bound
// parameters (SQL is never built from values), and transactions. Errors carry
// SQLite's own message.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

class Statement;

class Connection {
  public:
    // Opens read-write, creating the file when missing, with URI file names
    // and a busy time-out of `busy_timeout_ms`.
    static core::Result<Connection> open(const std::filesystem::path& file, int busy_timeout_ms);
    // Opens an existing file read-only.
    static core::Result<Connection> open_read_only(const std::filesystem::path& file);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one or more statements without parameters.
    core::Result<void> exec(std::string_view sql);
    core::Result<Statement> prepare(std::string_view sql);
    std::int64_t last_insert_rowid() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    // Copies the whole database, consistently, into a new file at `target`.
    core::Result<void> backup_to(const std::filesystem::path& target);

    sqlite3* handle() const { return db_; }

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind_null(int index);
    template <typename T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind_null(index);
    }

    // True when a row is ready, false when done.
    core::Result<bool> step();
    // Steps to the end (for statements that return no rows).
    core::Result<void> run();
    // Ready for new bindings and a new run.
    void reset();

    bool is_null(int column) const;
    std::int64_t column_int(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;
    std::optional<std::int64_t> column_optional_int(int column) const;
    std::optional<std::string> column_optional_text(int column) const;

  private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    core::AppError bind_failure() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    int bind_error_ = 0;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when not committed.
class Transaction {
  public:
    static core::Result<Transaction> begin(Connection& connection);
    Transaction(Transaction&& other) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    core::Result<void> commit();

  private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;
};

}  // namespace sqlite
