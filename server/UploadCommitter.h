#pragma once
// One thread that stores completed uploads for every worker. Uploads that complete while it is
// busy wait in a queue and are stored together: their data files and the blob folder are synced
// once and their rows go into one transaction, whose commit is synced too. A worker waits for
// its upload's turn and answers only once its data and rows are on disk. The data files must be
// synced by whoever wrote them; the committer syncs their new names. Between two groups, once
// the log has grown by a thousand pages, the committer copies it into the database file: being
// the only steady writer, its copy catches up with the log, which then starts over instead of
// growing for as long as uploads keep coming.
#include "server/Database.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ov {

class Store;

class UploadCommitter {
public:
    // Opens its own store of the data folder; raises StoreError.
    explicit UploadCommitter(const QString &dataDir, int maxGroup = 256);
    ~UploadCommitter();
    UploadCommitter(const UploadCommitter &) = delete;
    UploadCommitter &operator=(const UploadCommitter &) = delete;

    // Runs work on the committer's store inside the group's transaction and waits until the
    // group is on disk. True when it is; false when work raised or the group could not be
    // stored: work's changes are then gone and the data files it moved are back where they
    // were. Must not be called after stop().
    bool commit(const std::function<void(Store &)> &work);

    // An upload whose data is on its way (a small file, whose bytes follow at once): a group
    // about to be stored waits a moment for it, so that uploads running side by side share a
    // group rather than alternate between two. Counted from construction until its commit()
    // or its end. The committer may be null.
    class Arrival {
    public:
        explicit Arrival(UploadCommitter *committer);
        ~Arrival();
        Arrival(const Arrival &) = delete;
        Arrival &operator=(const Arrival &) = delete;

    private:
        friend class UploadCommitter;
        UploadCommitter *m_committer;
        bool m_counted = false;
    };
    // The same, counting the arrival as come. dataFd, when given, is the upload's data file, not
    // synced yet: the caller syncs it while the group is formed and stored, and the group
    // commits only once it is on disk. Data files that are not given must be synced already.
    bool commit(const std::function<void(Store &)> &work, Arrival &arrival, int dataFd = -1);

    // Stores what is queued, then ends the thread.
    void stop();

    // Groups stored so far, the uploads stored in them, and uploads waiting for the next group.
    quint64 groups() const;
    quint64 committed() const;
    size_t waiting() const;

private:
    struct Job;
    std::unique_ptr<Store> m_store;
    int m_maxGroup;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_synced;
    std::deque<Job *> m_queue;
    bool m_stopping = false;
    int m_arriving = 0;
    bool m_ended = false;
    quint64 m_groups = 0;
    quint64 m_committed = 0;
    std::thread m_thread;

    // The committer's own: the log's size in pages when its last copy was asked for, and
    // whether a copy is due.
    int m_checkpointedAt = 0;
    bool m_checkpointDue = false;

    bool commit(const std::function<void(Store &)> &work, Arrival *arrival, int dataFd);
    void loop();
    void checkpoint();
    void storeGroup(std::deque<Job *> &jobs);
};

} // namespace ov
