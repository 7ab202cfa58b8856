#pragma once
// A raw loopback peer for the whole-process server tests: bytes exactly as a test writes
// them, reads bounded by a deadline.
#include <QByteArray>
#include <QtGlobal>

namespace ov::test {

constexpr int kDeadlineMs = 15000;

// A connected socket, or -1.
int connectTo(quint16 port);
// The same from another loopback address (such as "127.0.0.2").
int connectFrom(const char *source, quint16 port);
bool sendAll(int fd, const QByteArray &bytes);

struct Received {
    QByteArray bytes;
    bool closed = false; // the server closed the connection before the deadline
};

Received readUntilClosed(int fd, int timeoutMs = kDeadlineMs);
// Connects, sends, reads until the server closes.
Received exchange(quint16 port, const QByteArray &bytes, int timeoutMs = kDeadlineMs);
// Exactly size bytes; fewer when the server closes first or the deadline passes.
QByteArray readExactly(int fd, qsizetype size, int timeoutMs = kDeadlineMs);

} // namespace ov::test
