#pragma once
// A loopback TCP peer that answers each connection with prepared bytes and records what it got,
// for byte-exact tests of the framing. It is not a server: it knows nothing of the requests.
#include <QByteArray>
#include <QList>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace ov::test {

class ScriptedPeer {
public:
    struct Reply {
        QByteArray bytes;
        bool silent = false; // read the request, answer nothing, wait until the client goes away
        // File channel: the request ends with its line; after the reply everything the client
        // sends is recorded until it closes.
        bool fileChannel = false;
        bool hangUp = false; // close right after the reply
        int trickleMs = 0;   // send the reply one byte at a time, this far apart (also on the file channel)
    };
    // onReplied runs on the peer's thread once each reply is out (silent: once the request is in).
    explicit ScriptedPeer(QList<Reply> replies, std::function<void()> onReplied = {});
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    quint16 port() const { return m_port; }
    // What each connection sent, once the peer has served all its replies.
    QList<QByteArray> received();

private:
    void run();

    QList<Reply> m_replies;
    std::function<void()> m_onReplied;
    QList<QByteArray> m_received;
    std::mutex m_mutex;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// An answer frame as a server writes it.
QByteArray AnswerFrame(std::uint8_t type, const QByteArray &body, std::int32_t freeInt = 0, bool goodTrailer = true);
// A port on loopback where nothing listens.
quint16 ClosedPort();

} // namespace ov::test
