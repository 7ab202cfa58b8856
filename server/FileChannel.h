#pragma once
// The server side of the file channel: uploads of new files (kind 1), of new versions (3) and
// of item streams (5), downloads for a user (2) and through the programming interface (8).
// Data streams straight between the socket and one file; the database is touched only before
// and after the data. Rules and answers: server/README.md, "File channel".
#include "foundation/Helper.h"
#include "server/UploadCommitter.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

namespace ov {

class Connection;
class Store;
struct ServerState;

// The start of a transfer on a connection whose banner line has been read: its kind and its
// request text (hex-wrapped on the wire). False when the peer stops or sends too long a line.
bool ReadTransferRequest(Connection &c, std::int32_t &kind, QString &text);

class FileChannel {
public:
    // With a committer, completed uploads are stored in its groups; without one, each on its own.
    FileChannel(Store &store, ServerState &state, const std::atomic<bool> &stopping, int timeoutMs,
                UploadCommitter *committer = nullptr);

    // Serves one transfer on a connection whose banner line has been read.
    void serve(Connection &c);

    // Removes what no transfer can still use: data of unfinished new versions, and partial
    // uploads untouched for longer than maxAgeDays. Run before the workers start.
    static void CleanPartials(Store &store, int maxAgeDays);

private:
    Store &m_store;
    ServerState &m_state;
    const std::atomic<bool> &m_stopping;
    int m_timeoutMs;
    UploadCommitter *m_committer;

    // Runs work on the store of the upload's commit; false when it raised or was not stored.
    // arrival: the upload's count as one whose data was coming in.
    // dataFd, when given, is the upload's data file, not synced yet (see UploadCommitter::commit).
    bool storeUpload(const std::function<void(Store &)> &work, UploadCommitter::Arrival *arrival = nullptr,
                     int dataFd = -1);

    THS_Language languageOf(const QString &text);
    qint64 userOf(const QString &text);

    void uploadFile(Connection &c, const QString &text);
    void uploadVersion(Connection &c, const QString &text);
    void uploadItem(Connection &c, const QString &text);
    void download(Connection &c, const QString &text, bool api);
};

} // namespace ov
