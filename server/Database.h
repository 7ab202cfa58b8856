#pragma once
// A thin SQLite connection with a cache of prepared statements: every worker owns one, so a
// request never prepares or opens anything on its hot path.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace ov {

class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// One use of a cached statement; resets it when destroyed. Columns and parameters are 0-based.
class Query {
public:
    explicit Query(sqlite3_stmt *stmt) : m_stmt(stmt) {}
    ~Query();
    Query(Query &&other) noexcept : m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    Query &bind(int index, qint64 value);
    Query &bind(int index, int value) { return bind(index, qint64(value)); }
    Query &bind(int index, double value);
    Query &bind(int index, const QString &value);
    Query &bind(int index, const QByteArray &blob);

    // Steps once; true while a row is available. Raises StoreError on a failure.
    bool next();
    // Steps to the end (for statements without rows).
    void run();

    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;
    bool isNull(int column) const;

private:
    sqlite3_stmt *m_stmt;
};

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens (creating) the file in WAL mode; raises StoreError.
    void open(const QString &path);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // A prepared statement from the cache (prepared on first use).
    Query query(const char *sql);
    // Runs one or more statements without results.
    void exec(const char *sql);
    qint64 lastInsertId() const;
    int changes() const;

    // Nested calls use savepoints, so a helper with its own transaction can run inside another.
    void begin();
    void commit();
    void rollback();
    // False in autocommit mode, also after SQLite ended a transaction on an error.
    bool inTransaction() const;

    // Several reads from one snapshot: the connection looks for others' changes (and drops its
    // cached pages when there are some) once, not at every statement. Ended by endRead(), or
    // by begin(), which must not write into a snapshot that may be stale.
    void beginRead();
    void endRead();

    // Called after every commit with the pages the log holds; replaces the automatic
    // checkpoints of this connection, which then never copies the log into the file itself.
    void onCommitted(std::function<void(int pages)> hook);
    // Copies what the log holds into the database file as far as no reader needs it; raises
    // StoreError. With startOver it copies all of it and waits a moment (50 ms at most) for the
    // readers of the log to finish, so that the next commit writes the log from its start.
    void checkpoint(bool startOver = false);

private:
    sqlite3 *m_db = nullptr;
    QHash<const char *, sqlite3_stmt *> m_cache;
    int m_depth = 0;
    bool m_reading = false;
    std::function<void(int)> m_committed;
};

// Commits at commit(), rolls back when left without it.
class ReadTransaction {
public:
    explicit ReadTransaction(Database &db) : m_db(db) { m_db.beginRead(); }
    ~ReadTransaction() { m_db.endRead(); }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    Database &m_db;
};

class Transaction {
public:
    explicit Transaction(Database &db) : m_db(db) { m_db.begin(); }
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    Database &m_db;
    bool m_done = false;
};

} // namespace ov
