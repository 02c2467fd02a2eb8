#pragma once

#include "common/api_error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel {

// A fault of the database itself (not of the request); answered as 500.
class DbError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One bound parameter or one column value.
class DbValue {
  public:
    using Storage = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
    DbValue(std::nullptr_t) : m_value(nullptr) {}
    DbValue(int v) : m_value(static_cast<std::int64_t>(v)) {}
    DbValue(long v) : m_value(static_cast<std::int64_t>(v)) {}
    DbValue(long long v) : m_value(static_cast<std::int64_t>(v)) {}
    DbValue(bool v) : m_value(static_cast<std::int64_t>(v ? 1 : 0)) {}
    DbValue(double v) : m_value(v) {}
    DbValue(std::string v) : m_value(std::move(v)) {}
    DbValue(std::string_view v) : m_value(std::string(v)) {}
    DbValue(const char* v) : m_value(std::string(v)) {}
    template <typename T>
    DbValue(const std::optional<T>& v) : DbValue(nullptr) {
        if (v)
            *this = DbValue(*v);
    }
    const Storage& storage() const { return m_value; }

  private:
    Storage m_value;
};

class Row {
  public:
    explicit Row(std::vector<DbValue::Storage> values) : m_values(std::move(values)) {}
    bool is_null(std::size_t i) const;
    std::int64_t integer(std::size_t i) const; // null gives 0
    double real(std::size_t i) const;
    const std::string& text(std::size_t i) const; // null gives ""
    bool boolean(std::size_t i) const { return integer(i) != 0; }
    std::optional<std::string> optional_text(std::size_t i) const;
    std::optional<std::int64_t> optional_integer(std::size_t i) const;
    std::size_t size() const { return m_values.size(); }

  private:
    std::vector<DbValue::Storage> m_values;
};

using Params = std::vector<DbValue>;

// One SQLite connection, used from one thread. Every statement is prepared once
// and cached; values only ever reach SQL as bound parameters. A database in a file
// is checkpointed on a thread of its own (a checkpoint waits for the disk), so that
// no commit on this connection waits for one.
class Db {
  public:
    // ":memory:" opens a private in-memory database.
    static ApiResult<std::unique_ptr<Db>> open(const std::string& path);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs fixed SQL text (several statements allowed, no parameters).
    void exec(const std::string& sql);
    void run(std::string_view sql, const Params& params = {});
    std::optional<Row> one(std::string_view sql, const Params& params = {});
    std::vector<Row> all(std::string_view sql, const Params& params = {});
    std::int64_t last_insert_id() const;
    int changes() const;

    // All writes inside commit together or not at all. Nested transactions join
    // the outer one.
    class Transaction {
      public:
        explicit Transaction(Db& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

      private:
        Db& m_db;
        bool m_outer = false;
        bool m_done = false;
    };

    // Folds the whole log into the database file (at shutdown); later commits are no
    // longer checkpointed in the background.
    void checkpoint();

  private:
    class Checkpointer;
    explicit Db(sqlite3* handle);
    void stop_checkpointer();
    sqlite3_stmt* prepare(std::string_view sql);
    sqlite3_stmt* bind(std::string_view sql, const Params& params);
    [[noreturn]] void raise(const char* what) const;

    sqlite3* m_handle = nullptr;
    std::unique_ptr<Checkpointer> m_checkpointer;
    std::map<std::string, sqlite3_stmt*, std::less<>> m_statements;
    int m_transaction_depth = 0;
};

// Brings the schema to the newest version; each numbered migration runs once.
void migrate(Db& db);
int schema_version(Db& db);

} // namespace quorvel
