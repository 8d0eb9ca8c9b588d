/*
 * Wraps SQLite handles in move-only owners, so that closing, finalising and rolling back happen in
 * destructors. A connection prepares statements; a statement is bound, stepped, read by column and
 * reset for another run. Statements and transactions refer to their connection without owning it,
 * so it has to stay in place while they are in use. Failures come back as results, with the text
 * taken from the handle that failed.
 */
#include "core/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace sqlite {

namespace {

// Without a handle, the generic text for the code is used. With one, the message describes the
// latest failed call on it, so this has to run before another call on that handle.
core::AppError error_of(sqlite3* db, int code) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return core::AppError(std::string(message ? message : sqlite3_errstr(code)));
}

}  // namespace

core::Result<Connection> Connection::open(const std::filesystem::path& file, int busy_timeout_ms) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    Connection connection(db);  // closes on every path
    // A failed open usually still yields a handle holding the message. The error is built from it
    // before `connection` closes it on return.
    if (rc != SQLITE_OK)
        return error_of(db, rc);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busy_timeout_ms);
    return connection;
}

core::Result<Connection> Connection::open_read_only(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    Connection connection(db);
    if (rc != SQLITE_OK)
        return error_of(db, rc);
    sqlite3_busy_timeout(db, 5000);
    return connection;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // sqlite3_close_v2 puts off the real close while statements are unfinalised, so a
        // statement destroyed after its connection can still be finalised.
        if (db_)
            sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    if (db_)
        sqlite3_close_v2(db_);
}

core::Result<void> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating null, which a string_view does not promise.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string error = message ? message : sqlite3_errstr(rc);
        // SQLite allocated the message, so it goes back through sqlite3_free, after the text has
        // been copied.
        sqlite3_free(message);
        return core::AppError(std::move(error));
    }
    return core::Ok{};
}

core::Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // With no tail pointer passed, just the first statement in `sql` is compiled and text after it
    // is ignored.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        return error_of(db_, rc);
    return Statement(db_, stmt);
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

int Connection::changes() const {
    return sqlite3_changes(db_);
}

core::Result<void> Connection::backup_to(const std::filesystem::path& target) {
    sqlite3* dest = nullptr;
    int rc =
        sqlite3_open_v2(target.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Connection dest_connection(dest);
    if (rc != SQLITE_OK)
        return error_of(dest, rc);
    sqlite3_backup* backup = sqlite3_backup_init(dest, "main", db_, "main");
    // sqlite3_backup_init leaves its error on the destination handle, not on the source.
    if (!backup)
        return error_of(dest, sqlite3_errcode(dest));
    // -1 copies all pages in one step, so success is SQLITE_DONE, not SQLITE_OK.
    rc = sqlite3_backup_step(backup, -1);
    // Releases the backup on success and failure alike, before the destination can be closed.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        return error_of(dest, rc);
    return core::Ok{};
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(other.bind_error_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_)
            sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        bind_error_ = other.bind_error_;
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_)
        sqlite3_finalize(stmt_);
}

// A failed bind is remembered and reported by the next step.
Statement& Statement::bind(int index, std::int64_t value) {
    // A success does not clear the stored code, so binds can be chained and an earlier failure
    // still reaches step().
    if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK)
        bind_error_ = rc;
    return *this;
}

Statement& Statement::bind(int index, double value) {
    if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK)
        bind_error_ = rc;
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view may end before the
    // statement runs.
    int rc =
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        bind_error_ = rc;
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK)
        bind_error_ = rc;
    return *this;
}

core::AppError Statement::bind_failure() const {
    return core::AppError::format("binding a parameter failed: {}", sqlite3_errstr(bind_error_));
}

core::Result<bool> Statement::step() {
    // A statement with a failed bind is not run; it keeps returning this error until reset()
    // clears it.
    if (bind_error_ != 0)
        return bind_failure();
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return error_of(db_, rc);
}

core::Result<void> Statement::run() {
    while (true) {
        bool row = ORVEL_TRY(step());
        if (!row)
            return core::Ok{};
    }
}

void Statement::reset() {
    // sqlite3_reset keeps the old bindings, hence the separate clearing: a parameter not bound
    // again is NULL in the next run. Its return code repeats the last step's error, so it is not
    // read here.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_error_ = 0;
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::column_int(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::column_double(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::column_text(int column) const {
    // The text is fetched before its size, because fetching may convert the value and the size
    // must be that of the converted form. NULL gives a null pointer and so an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::optional<std::int64_t> Statement::column_optional_int(int column) const {
    // SQLite reads NULL as 0, so the type is checked before the value.
    if (is_null(column))
        return std::nullopt;
    return column_int(column);
}

std::optional<std::string> Statement::column_optional_text(int column) const {
    if (is_null(column))
        return std::nullopt;
    return column_text(column);
}

// IMMEDIATE takes the write lock now, so a busy database shows up here and not at the first write.
// The object exists only once BEGIN has worked, so a failed begin rolls nothing back.
core::Result<Transaction> Transaction::begin(Connection& connection) {
    ORVEL_TRY_VOID(connection.exec("BEGIN IMMEDIATE"));
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
    if (connection_)
        (void)connection_->exec("ROLLBACK");
}

core::Result<void> Transaction::commit() {
    // Cleared before COMMIT, so the destructor does nothing afterwards and a second commit gets an
    // error.
    Connection* connection = std::exchange(connection_, nullptr);
    if (!connection)
        return core::AppError("transaction already ended");
    auto committed = connection->exec("COMMIT");
    // A failed COMMIT can leave the transaction open, which would make the next BEGIN fail. The
    // caller still gets the COMMIT error.
    if (!committed)
        (void)connection->exec("ROLLBACK");
    return committed;
}

}  // namespace sqlite
