/*
 * Runs SQL on one SQLite connection and copies the results into Row objects that do not depend on
 * the statement. one() and run() go through all(), which takes a cached statement from prepare()
 * by way of bind(), steps it to the end and resets it. For a database in a file, the commit hook
 * wakes a second thread that checkpoints over its own connection. Faults are thrown as DbError,
 * except that open() turns them into an ApiError. The connection is opened without SQLite's mutex,
 * so two threads must not use it at once.
 */
#include "common/db.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace quorvel {

namespace {

// SQLite's own threshold for a checkpoint: the log holds this many pages.
constexpr int kCheckpointPages = 1000;

} // namespace

// Checkpoints the log once it is long, with a connection of its own on a thread of its
// own. A passive checkpoint neither waits for nor blocks the main connection's reads
// and writes, and it is where the files are synced (commits are not, with
// synchronous=NORMAL), so the main loop never waits for the disk.
class Db::Checkpointer {
  public:
    // Opens without the create flag, so the file must already exist. A null result is no error for
    // Db::open, which then keeps SQLite's own checkpoints. The handle is closed even after a
    // failed open, because SQLite usually allocates one anyway.
    static std::unique_ptr<Checkpointer> open(const std::string& path) {
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            sqlite3_close(handle);
            return nullptr;
        }
        return std::unique_ptr<Checkpointer>(new Checkpointer(handle));
    }
    // The flag is set under the mutex so that the thread cannot miss it between testing its
    // condition and going to sleep. The join comes before the close because a running checkpoint
    // still uses the handle.
    ~Checkpointer() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
        sqlite3_close(m_handle);
    }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Called by the main connection after each commit, with the log's length in pages.
    static int on_commit(void* self, sqlite3*, const char*, int pages) {
        // This runs on the committing thread, so it only raises a flag. Several commits during one
        // checkpoint collapse into a single further round.
        if (pages >= kCheckpointPages) {
            auto* checkpointer = static_cast<Checkpointer*>(self);
            {
                std::lock_guard lock(checkpointer->m_mutex);
                checkpointer->m_wanted = true;
            }
            checkpointer->m_wake.notify_one();
        }
        // SQLite would report any other result as a failure of the statement that committed.
        return SQLITE_OK;
    }

  private:
    explicit Checkpointer(sqlite3* handle) : m_handle(handle), m_thread([this] { run(); }) {}

    void run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] { return m_stop || m_wanted; });
            // A stop wins over a checkpoint that is wanted but not yet started.
            if (m_stop)
                return;
            // Cleared before the checkpoint starts, so that a commit arriving meanwhile sets it
            // again and gets another round.
            m_wanted = false;
            // Holding the mutex during the disk work would make on_commit, and with it the main
            // connection, wait.
            lock.unlock();
            int rc =
                sqlite3_wal_checkpoint_v2(m_handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            // Busy is no fault here: the next commit that finds the log long enough asks again.
            if (rc != SQLITE_OK && rc != SQLITE_BUSY)
                std::fprintf(stderr, "quorvel-services: checkpoint failed: %s\n", sqlite3_errmsg(m_handle));
            lock.lock();
        }
    }

    sqlite3* m_handle;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_wanted = false;
    bool m_stop = false;
    std::thread m_thread; // last: it starts once the rest is there
};

// Like the other accessors it uses at(), so a column index out of range throws std::out_of_range.
bool Row::is_null(std::size_t i) const {
    return std::holds_alternative<std::nullptr_t>(m_values.at(i));
}

// A real is cut toward zero (2.9 gives 2). Text is not parsed: "42" gives 0, just as null does.
std::int64_t Row::integer(std::size_t i) const {
    const auto& v = m_values.at(i);
    if (auto p = std::get_if<std::int64_t>(&v))
        return *p;
    if (auto p = std::get_if<double>(&v))
        return static_cast<std::int64_t>(*p);
    return 0;
}

double Row::real(std::size_t i) const {
    const auto& v = m_values.at(i);
    if (auto p = std::get_if<double>(&v))
        return *p;
    if (auto p = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*p);
    return 0;
}

// The result is a reference, so the empty string has to outlive the call. Numbers give "" as well;
// otherwise the reference lasts as long as the row.
const std::string& Row::text(std::size_t i) const {
    static const std::string empty;
    const auto& v = m_values.at(i);
    if (auto p = std::get_if<std::string>(&v))
        return *p;
    return empty;
}

std::optional<std::string> Row::optional_text(std::size_t i) const {
    if (is_null(i))
        return std::nullopt;
    return text(i);
}

std::optional<std::int64_t> Row::optional_integer(std::size_t i) const {
    if (is_null(i))
        return std::nullopt;
    return integer(i);
}

ApiResult<std::unique_ptr<Db>> Db::open(const std::string& path) {
    sqlite3* handle = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        // The message belongs to the handle and must be copied before the close. The handle is
        // null only when SQLite could not allocate it.
        std::string message = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close(handle);
        return ApiError{500, "cannot open database " + path + ": " + message};
    }
    // From here the Db owns the handle, so every later way out closes it.
    std::unique_ptr<Db> db(new Db(handle));
    try {
        // Waits up to five seconds for another connection's lock before a statement fails as busy.
        sqlite3_busy_timeout(handle, 5000);
        if (path != ":memory:")
            db->exec("PRAGMA journal_mode=WAL;");
        // WAL with NORMAL keeps every committed transaction across a crash of the process.
        db->exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
        // A second connection to ":memory:" would get a separate database, so only files get a
        // checkpointer. Installing the hook replaces SQLite's automatic checkpoint.
        if (path != ":memory:") {
            db->m_checkpointer = Checkpointer::open(path);
            // Without its own thread the connection checkpoints as SQLite always does.
            if (db->m_checkpointer)
                sqlite3_wal_hook(handle, &Checkpointer::on_commit, db->m_checkpointer.get());
        }
    } catch (const DbError& e) {
        return ApiError{500, e.what()};
    }
    return db;
}

Db::Db(sqlite3* handle) : m_handle(handle) {}

// The thread ends first, then the statements go, because sqlite3_close refuses to close a
// connection that still has unfinalized ones.
Db::~Db() {
    stop_checkpointer();
    for (auto& [sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    sqlite3_close(m_handle);
}

void Db::raise(const char* what) const {
    throw DbError(std::string(what) + ": " + sqlite3_errmsg(m_handle));
}

void Db::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocated the message, so it is copied and freed before the throw.
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw DbError("sql failed: " + text);
    }
}

sqlite3_stmt* Db::prepare(std::string_view sql) {
    // The key is the exact SQL text and entries stay until the Db is destroyed. Values belong in
    // the parameters: written into the text, each one would add another statement.
    auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_handle, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        raise("prepare failed");
    m_statements.emplace(std::string(sql), stmt);
    return stmt;
}

sqlite3_stmt* Db::bind(std::string_view sql, const Params& params) {
    sqlite3_stmt* stmt = prepare(sql);
    // SQLite refuses to bind to a statement that is still running. A reset keeps the old bindings,
    // so they are cleared too, and a parameter left out is null rather than the last call's value.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    int index = 1;
    for (const auto& param : params) {
        // SQLITE_TRANSIENT makes SQLite copy the text, since the cached statement keeps its
        // bindings after `params` is gone.
        int rc = std::visit(
            [&](const auto& v) -> int {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>)
                    return sqlite3_bind_null(stmt, index);
                else if constexpr (std::is_same_v<T, std::int64_t>)
                    return sqlite3_bind_int64(stmt, index, v);
                else if constexpr (std::is_same_v<T, double>)
                    return sqlite3_bind_double(stmt, index, v);
                else
                    return sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()),
                                             SQLITE_TRANSIENT);
            },
            param.storage());
        if (rc != SQLITE_OK)
            raise("bind failed");
        ++index;
    }
    return stmt;
}

static DbValue::Storage column(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, i);
    case SQLITE_NULL:
        return nullptr;
    default: {
        // Blobs come this way too. The length is asked for after the text, as the conversion can
        // change it, and it keeps any zero bytes inside the value.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
    }
}

std::vector<Row> Db::all(std::string_view sql, const Params& params) {
    sqlite3_stmt* stmt = bind(sql, params);
    std::vector<Row> rows;
    int columns = sqlite3_column_count(stmt);
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            // Frees the cached statement for its next use; the connection still reports the failed
            // step's error to raise().
            sqlite3_reset(stmt);
            raise("query failed");
        }
        std::vector<DbValue::Storage> values;
        values.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i)
            values.push_back(column(stmt, i));
        rows.emplace_back(std::move(values));
    }
    sqlite3_reset(stmt);
    return rows;
}

// all() fetches every matching row before the first is kept, so a query that can match many should
// carry its own LIMIT.
std::optional<Row> Db::one(std::string_view sql, const Params& params) {
    auto rows = all(sql, params);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

void Db::run(std::string_view sql, const Params& params) {
    all(sql, params);
}

std::int64_t Db::last_insert_id() const {
    return sqlite3_last_insert_rowid(m_handle);
}
int Db::changes() const {
    return sqlite3_changes(m_handle);
}

void Db::stop_checkpointer() {
    if (!m_checkpointer)
        return;
    // The hook holds a bare pointer to the checkpointer, so it is removed before that object is
    // destroyed.
    sqlite3_wal_hook(m_handle, nullptr, nullptr);
    m_checkpointer.reset();
}

void Db::checkpoint() {
    // One checkpointer at a time: a background one would make this one busy.
    stop_checkpointer();
    // Truncate mode waits for other users of the database, within the busy timeout, and leaves the
    // log file empty.
    if (sqlite3_wal_checkpoint_v2(m_handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) !=
        SQLITE_OK)
        raise("checkpoint failed");
}

Db::Transaction::Transaction(Db& db) : m_db(db) {
    // BEGIN IMMEDIATE takes the write lock at once, so waiting for it happens here and not halfway
    // through the work. The depth rises only after it succeeds, so a throw leaves the count right.
    m_outer = m_db.m_transaction_depth == 0;
    if (m_outer)
        m_db.exec("BEGIN IMMEDIATE");
    ++m_db.m_transaction_depth;
}

// A nested commit only lowers the depth; nothing is durable until the outer COMMIT. If that
// throws, m_done stays false and the destructor rolls back.
void Db::Transaction::commit() {
    if (m_done)
        return;
    if (m_outer)
        m_db.exec("COMMIT");
    m_done = true;
    --m_db.m_transaction_depth;
}

Db::Transaction::~Transaction() {
    if (m_done)
        return;
    // An inner transaction leaves the rollback to the outer one, which runs it when the same
    // exception unwinds that far.
    --m_db.m_transaction_depth;
    if (m_outer) {
        try {
            m_db.exec("ROLLBACK");
        } catch (const DbError&) {
            // The connection already rolled back (for example after a failed COMMIT).
        }
    }
}

} // namespace quorvel
