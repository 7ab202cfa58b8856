#pragma once
// The front door of the server. One thread accepts every connection, runs its TLS handshake and
// reads its first request without blocking, and hands the connection to a worker only once that
// request is complete: a peer that trickles its bytes holds an entry of this thread's table,
// never a worker. The handshake and the request must arrive within the request time-out.
// Before a session is proven a frame body is bounded: a larger one must name a live session
// in its first bytes (the worker then reads the rest), otherwise the connection is closed.
// The same thread sends the answers that must wait (a slowed-down login) when their time comes.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace ov {

namespace limits {
constexpr int kMaxLine = 8192;               // a banner, request or header line
constexpr int kMaxHeaders = 100;             // header lines of an HTTP request
constexpr int kMaxFileRequestLine = 1 << 20; // the file channel's request line
constexpr int kMaxUnprovenBody = 64 * 1024;  // a frame body before a session is proven
} // namespace limits

// A connection whose request the reception has read.
struct ReadyConnection {
    int fd = -1;
    SSL *ssl = nullptr;    // null on a plain connection
    QByteArray received;   // every byte read so far
    qint64 acceptedMs = 0; // MonotonicMs() of the accept
};

class Reception {
public:
    struct Limits {
        int timeoutMs = 15000;          // silence
        int requestTimeoutMs = 5000;    // from the accept to a complete first request
        int maxPendingPerAddress = 256; // connections of one address waiting here; 0 = no bound
    };
    // Whether a session token names a live session.
    using SessionCheck = std::function<bool(const QString &token)>;
    // Takes a connection whose request is complete (its socket blocking again).
    using HandOver = std::function<void(ReadyConnection &&)>;

    // listenFd must be listening; tls null serves plain connections only.
    Reception(int listenFd, SSL_CTX *tls, const Limits &limits, SessionCheck live, HandOver handOver);
    ~Reception();
    Reception(const Reception &) = delete;
    Reception &operator=(const Reception &) = delete;

    void start();
    // Closes every waiting connection, sends the answers still waiting, and stops the thread.
    void stop();
    // Sends bytes on the connection at dueMs (MonotonicMs()) and closes it; takes the socket
    // and the TLS session.
    void answerLater(int fd, SSL *ssl, QByteArray bytes, qint64 dueMs);

    enum class Verdict { More, Complete, Refuse };
    // What the bytes a connection sent so far amount to.
    static Verdict Examine(const QByteArray &bytes, const SessionCheck &live);

private:
    enum class Stage { Start, Handshake, Reading };
    struct Pending {
        SSL *ssl = nullptr;
        Stage stage = Stage::Start;
        QByteArray bytes;
        qint64 acceptedMs = 0;
        qint64 deadline = 0;
        std::string address;
        unsigned events = 0; // registered with epoll; 0 = not registered
    };
    struct Answer {
        int fd = -1;
        SSL *ssl = nullptr;
        QByteArray bytes;
    };

    int m_listenFd;
    SSL_CTX *m_tls;
    Limits m_limits;
    SessionCheck m_live;
    HandOver m_handOver;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    qint64 m_acceptPausedUntil = 0;

    std::unordered_map<int, Pending> m_pending;
    std::set<std::pair<qint64, int>> m_deadlines;
    std::unordered_map<std::string, int> m_perAddress;
    std::multimap<qint64, Answer> m_due;

    std::mutex m_inboxLock;
    std::vector<std::pair<qint64, Answer>> m_inbox;
    bool m_closed = false; // under m_inboxLock: answers are sent by their caller

    void loop();
    void acceptAll(qint64 now);
    void advance(int fd);
    void wait(int fd, Pending &p, unsigned events);
    void touch(int fd, Pending &p, qint64 now);
    void drop(int fd);
    void handOver(int fd);
    void forget(int fd, Pending &p);
    void takeInbox();
    static void send(Answer &a);
};

} // namespace ov
