#pragma once
// A loopback peer that speaks just enough of the framed protocol and the file channel for the
// worker's rules: upload limits, uploads with resume, the download list, downloads, freshness.
// Each test sets the answers it needs.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ov::test {

class FakeFileServer {
public:
    struct Upload {
        QString request; // the decoded request text
        std::int64_t offset = 0;
        std::int64_t received = 0;
        bool complete = false;
    };
    struct Download {
        QByteArray data;
        double modified = 0; // day count
        std::uint8_t status = 10;
    };

    FakeFileServer();
    ~FakeFileServer();
    FakeFileServer(const FakeFileServer &) = delete;
    FakeFileServer &operator=(const FakeFileServer &) = delete;

    quint16 port() const { return m_port; }

    // Settings (take effect for the next request).
    void setMaxFileSizeMb(int mb);
    // Status for an upload request (3 accepts); receives the decoded request text.
    void setUploadStatus(std::function<int(const QString &request)> status);
    // Runs after an upload's data has arrived and before its key is answered.
    void setBeforeUploadAnswer(std::function<void()> hook);
    void setDownloadList(const QString &answerBody);
    // When set, a download-list request gets no answer: the hook runs once it has arrived, and
    // the connection is held silent until the client goes away.
    void setStallDownloadList(std::function<void()> onStalled);
    void addDownload(std::int64_t key, const Download &file);

    // What happened.
    QList<Upload> uploads();
    // The stored content of a complete or partial upload by its "PathAndName".
    QByteArray stored(const QString &path);
    std::int64_t bytesReceived() const { return m_bytes; }
    int connections() const { return m_connections; }
    int downloadsServed() const { return m_downloads; }
    QList<int> requestTypes();
    // The text of the last framed request of that type.
    QString frameText(int type);
    // Blocks until bytesReceived() >= n.
    void waitForBytes(std::int64_t n);

private:
    void acceptLoop();
    void serve(int fd);
    void serveFrame(int fd);
    void serveFile(int fd);

    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_cond;

    int m_maxMb = 200;
    std::function<int(const QString &)> m_uploadStatus;
    std::function<void()> m_beforeUploadAnswer;
    std::function<void()> m_onListStalled;
    QString m_downloadList;
    QHash<std::int64_t, Download> m_files;
    QHash<QString, QByteArray> m_stored;
    QHash<QString, bool> m_complete;
    QList<Upload> m_uploads;
    QList<QPair<int, QString>> m_frames;
    std::atomic<std::int64_t> m_bytes{0};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_downloads{0};
    std::int64_t m_nextKey = 1000;
};

} // namespace ov::test
