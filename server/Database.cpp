#include "server/Database.h"

#include <sqlite3.h>

namespace ov {

namespace {

[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    throw StoreError(QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db))));
}

// Savepoints by depth as prepared statements: a group of uploads opens several for each file.
constexpr int kSavepoints = 8;
// How long a statement waits for another connection's lock, and a checkpoint that starts the log
// over waits for its readers.
constexpr int kBusyWaitMs = 10000;
constexpr int kStartOverWaitMs = 50;
const char *const kSave[kSavepoints] = {"SAVEPOINT sp0", "SAVEPOINT sp1", "SAVEPOINT sp2", "SAVEPOINT sp3",
                                        "SAVEPOINT sp4", "SAVEPOINT sp5", "SAVEPOINT sp6", "SAVEPOINT sp7"};
const char *const kRelease[kSavepoints] = {"RELEASE sp0", "RELEASE sp1", "RELEASE sp2", "RELEASE sp3",
                                           "RELEASE sp4", "RELEASE sp5", "RELEASE sp6", "RELEASE sp7"};

} // namespace

Query::~Query()
{
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
}

Query &Query::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index + 1, value);
    return *this;
}

Query &Query::bind(int index, double value)
{
    sqlite3_bind_double(m_stmt, index + 1, value);
    return *this;
}

Query &Query::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(m_stmt, index + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

Query &Query::bind(int index, const QByteArray &blob)
{
    sqlite3_bind_blob(m_stmt, index + 1, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
    return *this;
}

bool Query::next()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(sqlite3_db_handle(m_stmt), "query");
}

void Query::run()
{
    while (next()) {
    }
}

qint64 Query::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double Query::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

QString Query::text(int column) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, column)) : QString();
}

QByteArray Query::blob(int column) const
{
    const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    return p ? QByteArray(p, sqlite3_column_bytes(m_stmt, column)) : QByteArray();
}

bool Query::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Database::~Database()
{
    close();
}

void Database::open(const QString &path)
{
    close();
    const QByteArray name = path.toUtf8();
    if (sqlite3_open_v2(name.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const QString error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError(QStringLiteral("cannot open %1: %2").arg(path, error));
    }
    sqlite3_busy_timeout(m_db, kBusyWaitMs);
    // WAL lets readers run beside a writer; NORMAL skips the fsync of every commit, which WAL
    // makes safe against corruption (a crash can only lose the last commits).
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    // No mapping of the database: a connection that finds the database changed since its last
    // read drops and remakes its whole mapping, which with uploads committing all the time costs
    // more (remapping, and the other cores' address caches flushed) than the reads it saves.
    exec("PRAGMA mmap_size=0;");
}

void Database::onCommitted(std::function<void(int pages)> hook)
{
    m_committed = std::move(hook);
    sqlite3_wal_hook(
        m_db,
        [](void *self, sqlite3 *, const char *, int pages) {
            static_cast<Database *>(self)->m_committed(pages);
            return SQLITE_OK;
        },
        this);
}

void Database::checkpoint(bool startOver)
{
    // Busy: another connection is at it already, or a reader stayed past the wait. The wait for
    // readers is short: the writers wait behind it.
    if (startOver)
        sqlite3_busy_timeout(m_db, kStartOverWaitMs);
    const int rc = sqlite3_wal_checkpoint_v2(
        m_db, nullptr, startOver ? SQLITE_CHECKPOINT_RESTART : SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (startOver)
        sqlite3_busy_timeout(m_db, kBusyWaitMs);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
        fail(m_db, "checkpoint");
}

void Database::close()
{
    for (sqlite3_stmt *stmt : std::as_const(m_cache))
        sqlite3_finalize(stmt);
    m_cache.clear();
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

Query Database::query(const char *sql)
{
    sqlite3_stmt *&stmt = m_cache[sql];
    if (!stmt && sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        m_cache.remove(sql);
        fail(m_db, sql);
    }
    return Query(stmt);
}

void Database::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString text = QString::fromUtf8(error ? error : "error");
        sqlite3_free(error);
        throw StoreError(text);
    }
}

qint64 Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Database::changes() const
{
    return sqlite3_changes(m_db);
}

void Database::beginRead()
{
    if (m_depth == 0 && !m_reading) {
        query("BEGIN").run();
        m_reading = true;
    }
}

void Database::endRead()
{
    if (!m_reading)
        return;
    m_reading = false;
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
}

void Database::begin()
{
    endRead();
    if (m_depth == 0) {
        // IMMEDIATE takes the write lock at once, so two writers wait on the busy handler instead
        // of failing when both upgrade from a read.
        query("BEGIN IMMEDIATE").run();
    } else if (m_depth < kSavepoints) {
        query(kSave[m_depth]).run();
    } else {
        exec(QByteArray("SAVEPOINT sp" + QByteArray::number(m_depth)).constData());
    }
    ++m_depth;
}

void Database::commit()
{
    if (m_depth <= 0)
        return;
    if (m_depth > 1) {
        --m_depth;
        if (m_depth < kSavepoints)
            query(kRelease[m_depth]).run();
        else
            exec(QByteArray("RELEASE sp" + QByteArray::number(m_depth)).constData());
        return;
    }
    m_depth = 0;
    try {
        query("COMMIT").run();
    } catch (...) {
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void Database::rollback()
{
    if (m_depth <= 0)
        return;
    --m_depth;
    if (m_depth == 0) {
        if (!sqlite3_get_autocommit(m_db))
            query("ROLLBACK").run();
    } else {
        const QByteArray name = "sp" + QByteArray::number(m_depth);
        exec(QByteArray("ROLLBACK TO " + name + "; RELEASE " + name).constData());
    }
}

bool Database::inTransaction() const
{
    return m_db && !sqlite3_get_autocommit(m_db);
}

Transaction::~Transaction()
{
    if (!m_done) {
        try {
            m_db.rollback();
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    m_db.commit();
    m_done = true;
}

} // namespace ov
