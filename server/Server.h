#pragma once
// The listening socket, the reception (server/Reception.h) and a fixed pool of workers. The
// reception hands every connection over once its request is complete; a worker serves it from
// there to the end with its own store connection: the framed protocol, the file channel or an
// HTTP GET, plain or TLS.
#include "server/Reception.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace ov {

class Connection;
class FileChannel;
class FrameHandler;
class Store;
class UploadCommitter;
class WebHandler;
struct ServerState;
struct THeadInfo;

// What a connection asks for: its first line, then (after the framed protocol's banner) one
// request frame. False when the peer sends too much, something malformed, or stops.
bool ReadRequestLine(Connection &c, QByteArray &line);
bool ReadRequestFrame(Connection &c, THeadInfo &head, QByteArray &body);

struct ServerConfig {
    QString listenAddress = QStringLiteral("127.0.0.1");
    quint16 port = 8088;
    int threads = 16;
    int timeoutMs = 15000;
    int requestTimeoutMs = 5000;    // TLS handshake and first request
    int maxPendingPerAddress = 256; // connections of one address still sending their request
    bool groupCommit = true;        // uploads completing together share their syncs and commit
    QString dataDir;
    SSL_CTX *tls = nullptr; // not owned; null = plain only
};

class Server {
public:
    Server(const ServerConfig &config, ServerState &state);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds and listens; false with *error.
    bool listen(QString *error);
    quint16 port() const { return m_port; }
    // Starts the workers and returns once each has opened its own store connection.
    void start();
    // Stops accepting, lets running exchanges finish, joins the workers.
    void stop();

private:
    ServerConfig m_config;
    ServerState &m_state;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::vector<std::thread> m_workers;
    // The connection each worker serves (-1 = none), so that stop() can end its reads.
    std::unique_ptr<std::atomic<int>[]> m_active;
    std::unique_ptr<Reception> m_reception;
    std::unique_ptr<UploadCommitter> m_committer;
    // Complete requests waiting for a worker.
    std::mutex m_queueLock;
    std::condition_variable m_queued;
    std::deque<ReadyConnection> m_queue;
    int m_starting = 0; // workers still opening their store

    void enqueue(ReadyConnection &&ready);
    bool dequeue(ReadyConnection &ready);
    void workerLoop(std::atomic<int> &active);
    void serve(ReadyConnection &ready, QByteArray &buffer, FrameHandler &frames, WebHandler &web, FileChannel &files);
    void serveFrame(Connection &c, FrameHandler &frames);
    void serveHttp(Connection &c, const QByteArray &requestLine, WebHandler &web);
};

} // namespace ov
