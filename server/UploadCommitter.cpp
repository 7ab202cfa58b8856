#include "server/UploadCommitter.h"

#include "server/Store.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace ov {

namespace {

// The log is copied once it holds this many pages (SQLite's own threshold).
constexpr int kCheckpointPages = 1000;
// How long a group waits for the uploads whose data is coming in.
constexpr std::chrono::microseconds kGatherFor{2000};

} // namespace

struct UploadCommitter::Job {
    const std::function<void(Store &)> *work = nullptr;
    bool synced = true; // the data file is on disk (or failed to get there: syncFailed)
    bool syncFailed = false;
    bool done = false;
    bool stored = false;
    std::condition_variable finished;
};

UploadCommitter::UploadCommitter(const QString &dataDir, int maxGroup)
    : m_store(std::make_unique<Store>(dataDir)), m_maxGroup(qMax(1, maxGroup))
{
    // The workers' commits may wait for a checkpoint to reach the disk; a group's commit may
    // not, as its answers promise that the rows are stored.
    m_store->db().exec("PRAGMA synchronous=FULL");
    // Replaces the automatic copy, which would run inside the commit of a group.
    m_store->db().onCommitted([this](int pages) {
        // Counted from the log's size at the last copy, should a reader have kept the log from
        // starting over.
        if (pages < m_checkpointedAt)
            m_checkpointedAt = 0;
        if (pages < m_checkpointedAt + kCheckpointPages)
            return;
        m_checkpointedAt = pages;
        m_checkpointDue = true;
    });
    m_thread = std::thread([this] { loop(); });
}

UploadCommitter::~UploadCommitter()
{
    stop();
}

void UploadCommitter::stop()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void UploadCommitter::checkpoint()
{
    try {
        m_store->db().checkpoint(true);
    } catch (const std::exception &e) {
        qCWarning(lcServer) << "cannot copy the upload log into the database:" << e.what();
    }
}

UploadCommitter::Arrival::Arrival(UploadCommitter *committer) : m_committer(committer)
{
    if (!m_committer)
        return;
    std::lock_guard guard(m_committer->m_lock);
    ++m_committer->m_arriving;
    m_counted = true;
}

UploadCommitter::Arrival::~Arrival()
{
    if (!m_committer)
        return;
    std::lock_guard guard(m_committer->m_lock);
    if (m_counted) {
        --m_committer->m_arriving;
        m_committer->m_wake.notify_all();
    }
}

bool UploadCommitter::commit(const std::function<void(Store &)> &work)
{
    return commit(work, nullptr, -1);
}

bool UploadCommitter::commit(const std::function<void(Store &)> &work, Arrival &arrival, int dataFd)
{
    return commit(work, &arrival, dataFd);
}

bool UploadCommitter::commit(const std::function<void(Store &)> &work, Arrival *arrival, int dataFd)
{
    Job job;
    job.work = &work;
    job.synced = dataFd < 0;
    std::unique_lock guard(m_lock);
    if (arrival && arrival->m_counted) {
        arrival->m_counted = false;
        --m_arriving;
    }
    if (m_ended)
        return false;
    m_queue.push_back(&job);
    m_wake.notify_all();
    if (dataFd >= 0) {
        // Beside the group's rows and the sync of its names, so that the disk takes the syncs
        // together.
        guard.unlock();
        const bool synced = ::fdatasync(dataFd) == 0;
        const int error = errno;
        guard.lock();
        if (!synced) {
            qCWarning(lcServer) << "cannot sync an upload:" << strerror(error);
            job.syncFailed = true;
        }
        job.synced = true;
        m_synced.notify_all();
    }
    job.finished.wait(guard, [&job] { return job.done; });
    return job.stored;
}

quint64 UploadCommitter::groups() const
{
    std::lock_guard guard(m_lock);
    return m_groups;
}

quint64 UploadCommitter::committed() const
{
    std::lock_guard guard(m_lock);
    return m_committed;
}

size_t UploadCommitter::waiting() const
{
    std::lock_guard guard(m_lock);
    return m_queue.size();
}

void UploadCommitter::loop()
{
    std::unique_lock guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) {
            m_ended = true;
            return;
        }
        // Whatever queued up while the last group was stored goes now, with the small uploads
        // whose data is coming in, if they come within a moment.
        if (m_arriving > 0 && !m_stopping)
            m_wake.wait_for(guard, kGatherFor,
                            [this] { return m_arriving == 0 || m_stopping || int(m_queue.size()) >= m_maxGroup; });
        std::deque<Job *> jobs;
        while (!m_queue.empty() && int(jobs.size()) < m_maxGroup) {
            jobs.push_back(m_queue.front());
            m_queue.pop_front();
        }
        guard.unlock();
        storeGroup(jobs);
        guard.lock();
        ++m_groups;
        for (Job *job : jobs) {
            if (job->stored)
                ++m_committed;
            job->done = true;
            job->finished.notify_all();
        }
        // After the answers: the group's workers do not wait for the copy.
        if (m_checkpointDue) {
            m_checkpointDue = false;
            guard.unlock();
            checkpoint();
            guard.lock();
        }
    }
}

void UploadCommitter::storeGroup(std::deque<Job *> &jobs)
{
    Store &store = *m_store;
    Database &db = store.db();
    Store::MoveGroup group;
    store.openGroup(&group);
    try {
        Transaction t(db);
        for (Job *job : jobs) {
            // Each upload in a savepoint of its own: one that fails leaves the others stored.
            const size_t firstMove = group.moves.size();
            try {
                Transaction own(db);
                (*job->work)(store);
                own.commit();
                job->stored = true;
            } catch (const std::exception &e) {
                qCWarning(lcServer) << "cannot store an upload:" << e.what();
                store.undoMoves(firstMove);
                // Some failures (a full disk) end the whole transaction: the rest would
                // otherwise commit one by one, ahead of their data.
                if (!db.inTransaction())
                    throw;
            }
        }
        store.syncGroup();
        // The rows may refer only to data on disk.
        {
            std::unique_lock guard(m_lock);
            m_synced.wait(guard, [&jobs] {
                return std::all_of(jobs.begin(), jobs.end(), [](const Job *j) { return j->synced; });
            });
            if (std::any_of(jobs.begin(), jobs.end(), [](const Job *j) { return j->syncFailed; }))
                throw StoreError(QStringLiteral("the data of an upload could not be synced"));
        }
        t.commit();
    } catch (const std::exception &e) {
        qCWarning(lcServer) << "cannot store" << jobs.size() << "uploads:" << e.what();
        store.undoMoves(0);
        for (Job *job : jobs)
            job->stored = false;
    }
    store.openGroup(nullptr);
}

} // namespace ov
