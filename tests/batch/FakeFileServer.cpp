/*
 * A loopback TCP server for tests that plays the file server: one thread accepts connections and
 * gives each its own thread, which reads a banner line and then answers either one framed request
 * or one file transfer. Framed requests are recorded and answered from what the test has set: a
 * size limit, a download list, file details by key. Uploads are kept per path and can resume from
 * an earlier incomplete one. Downloads resume when the client's offered tail matches. Settings and
 * records share one mutex, and a condition variable wakes waitForBytes as upload bytes arrive.
 */
#include "tests/batch/FakeFileServer.h"

#include "foundation/DateTime.h"
#include "foundation/Helper.h"
#include "protocol/WiTcpClient.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestSupport.h"

#include <QtEndian>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::test {

namespace {

// Uploads are read in pieces of at most this many bytes, and each piece is stored at once, so
// stored() and waitForBytes see progress in the middle of an upload.
constexpr std::int64_t kChunk = 32768;
// Trailer a client sends in place of the next chunk when it stops an upload early; a full upload
// ends with 0xFFF0 instead.
constexpr std::int32_t kStopped = 0xFFEE;

// Loops because recv may return fewer bytes than asked; returns false as soon as the peer closes
// or an error occurs, leaving the buffer partly filled.
bool recvAll(int fd, char *p, std::int64_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, size_t(n), 0);
        if (r <= 0)
            return false;
        p += r;
        n -= r;
    }
    return true;
}

bool sendAll(int fd, const QByteArray &b)
{
    const char *p = b.constData();
    qsizetype n = b.size();
    while (n > 0) {
        const ssize_t r = ::send(fd, p, size_t(n), MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= r;
    }
    return true;
}

// Reads one byte at a time so nothing after the newline is taken from the socket, leaving the
// binary data that follows for the caller. Stops at 1 MiB, drops a trailing carriage return, and
// on a failed read returns whatever it had.
QByteArray readLine(int fd)
{
    QByteArray line;
    char c;
    while (line.size() < 1 << 20 && recvAll(fd, &c, 1) && c != '\n')
        line.append(c);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool readInt32(int fd, std::int32_t &v)
{
    char b[4];
    if (!recvAll(fd, b, 4))
        return false;
    v = qFromBigEndian<qint32>(b);
    return true;
}

bool readInt64(int fd, std::int64_t &v)
{
    char b[8];
    if (!recvAll(fd, b, 8))
        return false;
    v = qFromBigEndian<qint64>(b);
    return true;
}

// The eight bytes ending at length, read little-endian, serve as a check value for resuming. For
// example, length 10 uses bytes 2 to 9. Below eight bytes the value is 0.
std::int64_t lastEight(const QByteArray &data, std::int64_t length)
{
    return length >= 8 ? qFromLittleEndian<qint64>(data.constData() + length - 8) : 0;
}

} // namespace

FakeFileServer::FakeFileServer()
{
    m_listen = ListenLoopback(m_port, 64);
    // The accept thread starts only after the listening socket exists.
    m_thread = std::thread([this] { acceptLoop(); });
}

FakeFileServer::~FakeFileServer()
{
    m_stop = true;
    m_cond.notify_all();
    // The accept thread is joined first because it is the only one that appends to m_workers, so
    // the list cannot change while the connection threads are joined.
    m_thread.join();
    for (std::thread &t : m_workers)
        t.join();
    ::close(m_listen);
}

void FakeFileServer::acceptLoop()
{
    while (!m_stop) {
        // The 50 ms wait lets the loop notice m_stop without a connection arriving.
        const int fd = AcceptWithin(m_listen, 50);
        if (fd < 0)
            continue;
        ++m_connections;
        m_workers.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void FakeFileServer::serve(int fd)
{
    const QByteArray banner = readLine(fd);
    // Any other banner closes the connection without an answer.
    if (banner == "MIRXO /TCP/1.0")
        serveFrame(fd);
    else if (banner == "MIRXO_FILE /TCP/1.0")
        serveFile(fd);
}

void FakeFileServer::serveFrame(int fd)
{
    std::int32_t length = 0;
    char head[16];
    if (!readInt32(fd, length) || !recvAll(fd, head, 16))
        return;
    const THeadInfo request = wire::DecodeHead(head);
    QByteArray body;
    // A length over 20 means a length-prefixed body follows; a body longer than 1 << 24 bytes or
    // with a negative size ends the connection.
    if (length > 20) {
        std::int32_t m = 0;
        if (!readInt32(fd, m) || m < 0 || m > (1 << 24))
            return;
        body.resize(m);
        if (!recvAll(fd, body.data(), m))
            return;
    }
    std::int32_t trailer = 0;
    readInt32(fd, trailer);
    const QString text = wire::BodyToText(body);

    std::function<void()> stalled;
    {
        std::lock_guard lock(m_mutex);
        // A list request while a stall hook is set is recorded and gets no answer. The hook runs
        // outside the lock, then the connection is held until the peer closes it or the server
        // stops.
        if (request.TranType == 66 && m_onListStalled) {
            m_frames.append({int(request.TranType), text});
            stalled = m_onListStalled;
        }
    }
    if (stalled) {
        stalled();
        char c;
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, &c, 1, 0) <= 0)
                break;
        }
        return;
    }

    THeadInfo answer;
    answer.TranType = 80;
    QString out;
    std::lock_guard lock(m_mutex);
    m_frames.append({int(request.TranType), text});
    switch (request.TranType) {
    // Type 68 reports the upload size limit in FreeInt. Types 66 and 52 answer with type 80, and
    // every other type gets type 1 with an empty body.
    case 68:
        answer.TranType = 68;
        answer.FreeInt = m_maxMb;
        out = QStringLiteral("[Count]0[/Count]");
        break;
    case 66:
        out = m_downloadList;
        break;
    case 52: {
        // Answers with the date and size of the registered download that has this key; an unknown
        // key gets an empty body.
        const std::int64_t key = GetTagValue(text, QStringLiteral("fileKey")).toLongLong();
        const auto it = m_files.constFind(key);
        if (it != m_files.cend())
            out = QStringLiteral("[Dt]") + DateTimeToText(DateTime{it->modified}) + QStringLiteral("[/Dt][Size]") +
                  QString::number(it->data.size()) + QStringLiteral("[/Size]");
        break;
    }
    default:
        answer.TranType = 1;
        break;
    }
    sendAll(fd, wire::BuildFrame(answer, wire::TextToBody(out)));
}

void FakeFileServer::serveFile(int fd)
{
    std::int32_t kind = 0;
    if (!readInt32(fd, kind))
        return;
    // Kind 1 is an upload and kind 2 a download; the request line arrives hex-encoded.
    const QString request = DecodeHexText(QString::fromLatin1(readLine(fd)));
    if (kind == 1) {
        int status;
        {
            std::lock_guard lock(m_mutex);
            // Status 3, the default, lets the upload go on. Any other status is followed by a zero
            // 64-bit value and the connection ends; the controller tests use 2 and 13 this way.
            status = m_uploadStatus ? m_uploadStatus(request) : 3;
        }
        if (!sendAll(fd, be32(status)))
            return;
        if (status != 3) {
            sendAll(fd, be64(0));
            return;
        }
        const QString path = GetTagValue(request, QStringLiteral("PathAndName"));
        QByteArray held;
        {
            std::lock_guard lock(m_mutex);
            // Data kept for a path is offered back only when the last upload to it was incomplete.
            // The client's offset then decides how much of it is kept: with 100 bytes held and
            // offset 64, the first 64 are kept and count new bytes follow.
            if (!m_complete.value(path))
                held = m_stored.value(path);
        }
        sendAll(fd, be64(held.size()) + be64(lastEight(held, held.size())));
        std::int64_t offset = 0, count = 0;
        if (!readInt64(fd, offset) || !readInt64(fd, count))
            return;
        QByteArray data = held.left(offset);
        Upload u;
        u.request = request;
        u.offset = offset;
        bool complete = true;
        std::int64_t left = count;
        int chunkNo = 0;
        while (left > 0) {
            // A client that stops early sends its trailer where the next chunk would begin.
            if (chunkNo > 0) {
                char peek[4];
                // At a chunk boundary, the stop value counts as the trailer only if exactly four
                // bytes are waiting after up to 200 ms, so that chunk data starting with the same
                // value is not taken for it. The trailer is left unread for the read below.
                if (::recv(fd, peek, 4, MSG_PEEK) == 4 && qFromBigEndian<qint32>(peek) == kStopped) {
                    pollfd p{fd, POLLIN, 0};
                    char more[5];
                    if (::poll(&p, 1, 200) > 0 && ::recv(fd, more, 5, MSG_PEEK | MSG_DONTWAIT) == 4) {
                        complete = false;
                        break;
                    }
                }
            }
            const std::int64_t n = std::min(left, kChunk);
            QByteArray chunk(n, Qt::Uninitialized);
            if (!recvAll(fd, chunk.data(), n))
                return;
            data += chunk;
            left -= n;
            u.received += n;
            ++chunkNo;
            {
                std::lock_guard lock(m_mutex);
                m_stored[path] = data;
                m_bytes += n;
            }
            m_cond.notify_all();
        }
        std::int32_t trailer = 0;
        readInt32(fd, trailer);
        complete = complete && trailer == 0xFFF0;
        u.complete = complete;
        std::int64_t key;
        {
            std::lock_guard lock(m_mutex);
            m_stored[path] = data;
            m_complete[path] = complete;
            m_uploads.append(u);
            // As the real server: a key only for a file it stored.
            key = complete ? ++m_nextKey : 0;
        }
        std::function<void()> hook;
        {
            std::lock_guard lock(m_mutex);
            hook = m_beforeUploadAnswer;
        }
        // The hook runs without the lock and before the key is sent, so a test can hold back the
        // answer, as the shutdown test does.
        if (hook)
            hook();
        sendAll(fd, be64(key));
        return;
    }
    if (kind == 2) {
        const std::int64_t key = GetTagValue(request, QStringLiteral("FileKey")).toLongLong();
        Download file;
        bool found;
        {
            std::lock_guard lock(m_mutex);
            found = m_files.contains(key);
            file = m_files.value(key);
        }
        // An unknown key gets status 7. Only status 10 goes on, sending the modified time as a
        // ticks text line.
        const std::int32_t status = found ? file.status : 7;
        if (!sendAll(fd, be32(status)) || status != 10)
            return;
        sendAll(fd, QByteArray::number(qlonglong(DateTimeToTicks(DateTime{file.modified}))) + "\r\n");
        std::int64_t offered = 0, tail = 0;
        if (!readInt64(fd, offered) || !readInt64(fd, tail))
            return;
        // Resumes at offered only if it is at least 8, lies within the file and its preceding
        // eight bytes match the client's tail; otherwise it starts at 0. For example, offered 40
        // on a 100-byte file sends 40 and 60, then bytes 40 to 99, then 0xFFF0.
        const std::int64_t start =
            offered >= 8 && offered <= file.data.size() && lastEight(file.data, offered) == tail ? offered : 0;
        sendAll(fd, be64(start) + be64(file.data.size() - start));
        sendAll(fd, file.data.mid(start));
        sendAll(fd, be32(0xFFF0));
        ++m_downloads;
    }
}

void FakeFileServer::setMaxFileSizeMb(int mb)
{
    std::lock_guard lock(m_mutex);
    m_maxMb = mb;
}

void FakeFileServer::setUploadStatus(std::function<int(const QString &)> status)
{
    std::lock_guard lock(m_mutex);
    m_uploadStatus = std::move(status);
}

void FakeFileServer::setDownloadList(const QString &answerBody)
{
    std::lock_guard lock(m_mutex);
    m_downloadList = answerBody;
}

void FakeFileServer::setStallDownloadList(std::function<void()> onStalled)
{
    std::lock_guard lock(m_mutex);
    m_onListStalled = std::move(onStalled);
}

void FakeFileServer::setBeforeUploadAnswer(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_beforeUploadAnswer = std::move(hook);
}

void FakeFileServer::addDownload(std::int64_t key, const Download &file)
{
    std::lock_guard lock(m_mutex);
    m_files.insert(key, file);
}

QList<FakeFileServer::Upload> FakeFileServer::uploads()
{
    std::lock_guard lock(m_mutex);
    return m_uploads;
}

QByteArray FakeFileServer::stored(const QString &path)
{
    std::lock_guard lock(m_mutex);
    return m_stored.value(path);
}

QList<int> FakeFileServer::requestTypes()
{
    std::lock_guard lock(m_mutex);
    QList<int> types;
    for (const auto &f : m_frames)
        types.append(f.first);
    return types;
}

QString FakeFileServer::frameText(int type)
{
    std::lock_guard lock(m_mutex);
    // Searches from the newest frame, so the latest request of that type is returned, or an empty
    // string if there was none.
    for (qsizetype i = m_frames.size() - 1; i >= 0; --i)
        if (m_frames[i].first == type)
            return m_frames[i].second;
    return {};
}

void FakeFileServer::waitForBytes(std::int64_t n)
{
    std::unique_lock lock(m_mutex);
    // Returns once the total of uploaded bytes reaches n, or when the server is stopping.
    m_cond.wait(lock, [&] { return m_bytes >= n || m_stop; });
}

} // namespace ov::test
