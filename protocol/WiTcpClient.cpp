/*
 * Implements the client's framed TCP exchange: each request is one frame written after a banner,
 * and one answer frame is read back on the same connection. A frame holds a big-endian length, a
 * 16-byte little-endian head, an optional big-endian body length with its body, and a trailer.
 * Text bodies are UTF-16 little-endian. TPipeTcpClient keeps the outgoing and received bodies in
 * two buffers; a caller fills SendHead and the send text, runs an exchange, then reads ReceiveHead
 * and the received text. Failures become a localized error text and a failure kind stored on the
 * object.
 */
#include "protocol/WiTcpClient.h"

#include "protocol/ConnectAhead.h"

#include "foundation/Errors.h"
#include "protocol/ProtocolCodes.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QtEndian>
#include <algorithm>
#include <climits>
#include <cstring>

namespace ov {

namespace wire {

QByteArray EncodeHead(const THeadInfo &head)
{
    // Head layout: four single bytes, then three 32-bit little-endian integers, 16 bytes in all.
    QByteArray out(16, '\0');
    char *p = out.data();
    p[0] = char(head.Version);
    p[1] = char(head.AllEff);
    p[2] = char(head.TranType);
    p[3] = char(head.FreeByte);
    qToLittleEndian<qint32>(head.FreeInt, p + 4);
    qToLittleEndian<qint32>(head.FreeInt2, p + 8);
    qToLittleEndian<qint32>(head.FreeInt3, p + 12);
    return out;
}

// b must point at 16 readable bytes; no length is checked here.
THeadInfo DecodeHead(const char *b)
{
    THeadInfo h;
    h.Version = std::uint8_t(b[0]);
    h.AllEff = std::uint8_t(b[1]);
    h.TranType = std::uint8_t(b[2]);
    h.FreeByte = std::uint8_t(b[3]);
    h.FreeInt = qFromLittleEndian<qint32>(b + 4);
    h.FreeInt2 = qFromLittleEndian<qint32>(b + 8);
    h.FreeInt3 = qFromLittleEndian<qint32>(b + 12);
    return h;
}

void PutInt32BE(QByteArray &out, std::int32_t v)
{
    char b[4];
    qToBigEndian<qint32>(v, b);
    out.append(b, 4);
}

std::int32_t GetInt32BE(const char *b)
{
    return qFromBigEndian<qint32>(b);
}

QByteArray TextToBody(const QString &text)
{
    // Each UTF-16 code unit becomes two bytes, low byte first. Surrogate pairs pass through as two
    // units.
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    char *p = out.data();
    for (QChar c : text) {
        *p++ = char(c.unicode() & 0xFF);
        *p++ = char(c.unicode() >> 8);
    }
    return out;
}

QString BodyToText(const QByteArray &body)
{
    // An odd trailing byte is dropped; for example, a 5-byte body gives 2 characters.
    const qsizetype units = body.size() / 2;
    QString s(units, Qt::Uninitialized);
    const auto *b = reinterpret_cast<const unsigned char *>(body.constData());
    for (qsizetype i = 0; i < units; ++i)
        s[i] = QChar(char16_t(b[2 * i] | (b[2 * i + 1] << 8)));
    return s;
}

QByteArray BuildFrame(const THeadInfo &head, const QByteArray &body)
{
    QByteArray out;
    out.reserve(28 + body.size());
    // The length is the body size plus 20: 20 for no body and 30 for a 10-byte body. Readers
    // expect a body-length field only when the length exceeds 20.
    PutInt32BE(out, std::int32_t(body.size() + 20));
    out.append(EncodeHead(head));
    // An empty body writes no body-length field at all, which matches the readers.
    if (!body.isEmpty()) {
        PutInt32BE(out, std::int32_t(body.size()));
        out.append(body);
    }
    PutInt32BE(out, kTrailer);
    return out;
}

// Sets the answer limit by the request type that was sent: listing requests get 64 MiB, a few bulk
// requests get kMaxBody, and every other type gets 1 MiB.
std::int64_t MaxAnswerBody(std::uint8_t requestType)
{
    switch (requestType) {
    case req::FolderFileList:
    case req::ReportFolderTree:
    case req::GetDownloadFiles:
    case req::GetNewVer:
        return kMaxBody;
    case req::GetUserGroup:
    case req::GetFileList:
    case req::GetLogs:
    case req::GetFoldersDesc:
    case req::GetFilePrtList:
    case req::GetFolderList:
    case req::GetAllUsersList:
    case req::GetOwnerFolders:
    case req::LoadFolderFiles:
    case req::GetSubFolders:
    case req::GetOrgStructure:
    case req::GetMyGroups:
    case req::GetUserMsg:
        return 64LL * 1024 * 1024;
    default:
        return 1024 * 1024;
    }
}

// For example, a 30000 ms read time-out gives 10000 ms, and anything under 15000 ms gets the 5000
// ms floor.
int AnswerGraceMs(int readTimeoutMs)
{
    // A server that pauses while it writes a long answer gets a third of its read time-out.
    return std::max(5000, readTimeoutMs / 3);
}

ParsedFrame ParseFrame(const QByteArray &bytes)
{
    ParsedFrame f;
    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    // With fewer than 20 bytes the result is neither complete nor an error; more bytes are needed.
    if (n < 20)
        return f;
    const std::int32_t length = GetInt32BE(p);
    // A length below 20 cannot cover the head and the trailer, so it is an error rather than an
    // incomplete frame.
    if (length < 20) {
        f.error = QStringLiteral("The server sent a frame length of %1, which is refused").arg(length);
        return f;
    }
    f.head = DecodeHead(p + 4);
    qsizetype pos = 20;
    if (length > 20) {
        // Each short-buffer return leaves complete false and sets no error.
        if (n < pos + 4)
            return f;
        const std::int32_t m = GetInt32BE(p + pos);
        pos += 4;
        // This check uses kMaxBody for every request, whereas ReceiveFrame uses MaxAnswerBody.
        if (m < 0 || m > kMaxBody) {
            f.error = QStringLiteral("The server announced an answer of %1 bytes, which is refused").arg(m);
            return f;
        }
        // Waits until the whole body and the trailer are present before copying, so a partial body
        // is never returned.
        if (n < pos + m + 4)
            return f;
        f.body = bytes.mid(pos, m);
        pos += m;
    }
    if (n < pos + 4)
        return f;
    // A wrong trailer still yields a complete frame: trailerOk reports the mismatch, and consumed
    // says how many bytes the frame used.
    f.trailerOk = GetInt32BE(p + pos) == kTrailer;
    f.consumed = pos + 4;
    f.complete = true;
    return f;
}

} // namespace wire

namespace {

// The socket layer's own sentences and the usual system reasons, in Chinese. A text not listed
// keeps its words behind a Chinese lead.
QString chineseReason(const QString &reason)
{
    static const QHash<QString, const char *> reasons = {
        {QStringLiteral("Connection refused"), "连接被拒绝"},
        {QStringLiteral("Connection timed out"), "连接超时"},
        {QStringLiteral("Connect timed out."), "连接超时"},
        {QStringLiteral("No route to host"), "没有到主机的路由"},
        {QStringLiteral("Network is unreachable"), "网络不可达"},
        {QStringLiteral("Connection reset by peer"), "连接被对方重置"},
        {QStringLiteral("Broken pipe"), "连接已断开"},
        {QStringLiteral("Name or service not known"), "未知的主机名"},
        {QStringLiteral("Temporary failure in name resolution"), "域名解析暂时失败"},
        {QStringLiteral("no address"), "没有可用的地址"},
    };
    // Lookup is by exact text; an unlisted message is returned unchanged.
    const auto it = reasons.constFind(reason);
    return it == reasons.cend() ? reason : QString::fromUtf8(*it);
}

QString chineseNetworkText(const QString &english)
{
    struct Pattern {
        QRegularExpression re;
        const char *chinese; // %1, %2: the captures; a second capture is a system reason
    };
    static const Pattern patterns[] = {
        {QRegularExpression(QStringLiteral("^Cannot connect to (.+): (.+)$")), "无法连接服务器 %1：%2"},
        {QRegularExpression(QStringLiteral("^Cannot resolve host (.+): (.+)$")), "无法解析服务器地址 %1：%2"},
        {QRegularExpression(QStringLiteral("^Connection to (.+) lost: (.+)$")), "与服务器 %1 的连接中断：%2"},
        {QRegularExpression(QStringLiteral("^Read timed out\\.$")), "等待服务器应答超时。"},
        {QRegularExpression(QStringLiteral("^Write timed out\\.$")), "向服务器发送数据超时。"},
        {QRegularExpression(QStringLiteral("^Connection Closed Gracefully\\.$")), "服务器断开了连接。"},
        {QRegularExpression(QStringLiteral("^Not connected\\.$")), "未连接服务器。"},
        {QRegularExpression(QStringLiteral("^The exchange with (.+) was cancelled\\.$")), "与服务器 %1 的通信已取消。"},
        {QRegularExpression(
             QStringLiteral("^The exchange with (.+) did not complete within (\\d+) seconds and was stopped\\.$")),
         "与服务器 %1 的通信未在 %2 秒内完成，已停止。"},
        {QRegularExpression(QStringLiteral("^The server announced an answer of (\\d+) bytes, which is refused$")),
         "服务器声明的应答长度为 %1 字节，已拒收"},
        {QRegularExpression(QStringLiteral("^The server sent an overlong line$")), "服务器发送的一行过长"},
        {QRegularExpression(QStringLiteral("^The web server at (.+) redirected to (.+), which is refused$")),
         "网页服务器 %1 转向 %2，已拒绝"},
        {QRegularExpression(QStringLiteral("^The web server at (.+) redirected too often$")),
         "网页服务器 %1 转向次数过多"},
        {QRegularExpression(QStringLiteral("^Invalid web address: (.+)$")), "网页地址不正确：%1"},
        {QRegularExpression(QStringLiteral("^The answer from (.+) is larger than (\\d+) bytes and was refused$")),
         "来自 %1 的应答超过 %2 字节，已拒收"},
        {QRegularExpression(QStringLiteral("^TLS set-up failed: check the CA file and the pinned fingerprint in the "
                                           "configuration$")),
         "TLS设置失败：请检查配置中的CA文件和证书指纹"},
        {QRegularExpression(QStringLiteral("^The server sent a frame length of (-?\\d+), which is refused$")),
         "服务器发送的帧长度为 %1，已拒收"},
        {QRegularExpression(QStringLiteral("^The answer from (.+) arrived too slowly and was stopped\\.$")),
         "来自 %1 的应答传输过慢，已停止。"},
    };
    // Patterns are tried in order and the first match wins. Each one is anchored at both ends, so
    // only whole messages match.
    for (const Pattern &p : patterns) {
        const QRegularExpressionMatch m = p.re.match(english);
        if (!m.hasMatch())
            continue;
        QString text = QString::fromUtf8(p.chinese);
        // The first capture fills %1 as it is. A second capture goes through chineseReason, so
        // known system reasons are translated too.
        if (m.lastCapturedIndex() >= 1)
            text = text.arg(m.captured(1));
        if (m.lastCapturedIndex() >= 2)
            text = text.arg(chineseReason(m.captured(2)));
        return text;
    }
    // An empty result tells NetworkErrorText that no pattern matched.
    return {};
}

} // namespace

QString NetworkErrorText(const std::exception &error, THS_Language language)
{
    const QString own = QString::fromUtf8(error.what());
    // For any language other than HSL_CN, the exception's text is returned unchanged.
    if (language != HSL_CN)
        return own;
    if (const QString chinese = chineseNetworkText(own); !chinese.isEmpty())
        return chinese;
    // An unmatched text keeps its English words behind a Chinese lead chosen from the exception
    // type; any other type gets the generic lead.
    const char *lead = "与服务器通信失败：";
    if (dynamic_cast<const ReadTimeoutError *>(&error))
        lead = "等待服务器应答超时：";
    else if (dynamic_cast<const ConnectionClosedError *>(&error))
        lead = "服务器断开了连接：";
    else if (dynamic_cast<const SocketError *>(&error))
        lead = "无法连接服务器：";
    return QString::fromUtf8(lead) + own;
}

void TPipeTcpClient::SetNetworkError(const std::exception &error)
{
    // The text and the failure kind are set together. A certificate reason is kept only for
    // certificate errors and is cleared otherwise.
    FErrorTxt = NetworkErrorText(error, FLanguage);
    FFailureReason.clear();
    if (dynamic_cast<const CancelledError *>(&error))
        FFailure = NetFailure::Cancelled;
    else if (dynamic_cast<const ConnectRefusedError *>(&error))
        FFailure = NetFailure::Refused;
    else if (dynamic_cast<const ConnectTimeoutError *>(&error) || dynamic_cast<const ReadTimeoutError *>(&error))
        FFailure = NetFailure::TimedOut;
    else if (dynamic_cast<const HostNotFoundError *>(&error))
        FFailure = NetFailure::HostNotFound;
    else if (const auto *certificate = dynamic_cast<const CertificateError *>(&error)) {
        FFailure = NetFailure::Certificate;
        FFailureReason = certificate->reason();
    } else
        FFailure = NetFailure::Other;
}

TPipeTcpClient::TPipeTcpClient()
{
    SendHead.Version = 2;
    ReceiveHead.TranType = 0;
    // Both buffers are opened once here and reused for every exchange.
    FSendStream.open(QIODevice::ReadWrite);
    FReceiveStream.open(QIODevice::ReadWrite);
}

TPipeTcpClient::~TPipeTcpClient() = default;

void TPipeTcpClient::SetTranType(std::uint8_t type)
{
    SendHead.TranType = type;
    // Every request resets the protocol version to 2 along with the type.
    SendHead.Version = 2;
}

void TPipeTcpClient::SetSendText(const QString &text)
{
    // Replaces the whole send body and rewinds it.
    FSendStream.buffer() = wire::TextToBody(text);
    FSendStream.seek(0);
}

QString TPipeTcpClient::ReceivedText() const
{
    return wire::BodyToText(FReceiveStream.data());
}

void TPipeTcpClient::OpenStream(NetStream &stream)
{
    stream.setCancelToken(Cancel);
    // A prepared connection is used only when nothing is cancelled, it has the same host, port and
    // TLS mode, and take succeeds. Otherwise a fresh connection is made below.
    if (Ahead && !Cancel->isCancelled()) {
        const ConnectAhead::Target &t = Ahead->target();
        if (t.host == Host && t.port == Port && t.tls == FUseTls && Ahead->take(stream)) {
            // A taken connection was opened elsewhere, so it is given this client's read time-out.
            stream.setReadTimeout(ReadTimeout);
            return;
        }
    }
    // The read time-out bounds the connect too, so an unreachable server fails in bounded time.
    stream.connectTo(Host, Port, ReadTimeout, FUseTls, FTlsOptions);
}

void TPipeTcpClient::SendFrame(NetStream &stream)
{
    QByteArray out(wire::kBanner);
    out.append(wire::BuildFrame(SendHead, FSendStream.data()));
    stream.writeAll(out);
    // The body goes out once; clearing it stops the next request from carrying it again.
    FSendStream.buffer().clear();
    FSendStream.seek(0);
}

void TPipeTcpClient::ReceiveFrame(NetStream &stream)
{
    // TranType is reset first, so a failed read does not leave the previous answer's status in
    // ReceiveHead.
    ReceiveHead.TranType = 0;
    FReceiveStream.buffer().clear();
    FReceiveStream.seek(0);

    char b[16];
    // The server may think for up to the read time-out before its first byte; from then on the
    // answer must keep its pace.
    stream.readExact(b, 1);
    // Pacing starts only after the first byte. That first byte waits under the stream's own
    // time-out.
    QElapsedTimer since;
    since.start();
    const qint64 graceMs = wire::AnswerGraceMs(ReadTimeout);
    qint64 received = 1;
    auto read = [&](char *into, qsizetype size) {
        if (ReadTimeout > 0) {
            // Each read's deadline is the grace period plus the time all bytes so far would take
            // at kMinAnswerRate, less the time already spent, and never below 1 ms. A 30000 ms
            // read time-out gives a 10000 ms grace.
            const qint64 allowed = graceMs + (received + size) * 1000 / wire::kMinAnswerRate;
            stream.setDeadline(int(std::clamp<qint64>(allowed - since.elapsed(), 1, INT_MAX)));
        }
        try {
            stream.readExact(into, size);
        } catch (const DeadlineError &) {
            // A missed pacing deadline is reported as a slow answer naming the host and port, and
            // chineseNetworkText recognises that sentence too.
            throw DeadlineError(QStringLiteral("The answer from %1 arrived too slowly and was stopped.")
                                    .arg(Host + QLatin1Char(':') + QString::number(Port)));
        }
        received += size;
    };
    // The length's first byte is already in b, so reading three more completes the 4-byte value.
    read(b + 1, 3);
    const std::int32_t length = wire::GetInt32BE(b);
    if (length < 20)
        throw NetworkError(QStringLiteral("The server sent a frame length of %1, which is refused").arg(length));
    read(b, 16);
    ReceiveHead = wire::DecodeHead(b);
    if (length > 20) {
        read(b, 4);
        const std::int32_t m = wire::GetInt32BE(b);
        // The limit depends on the request type sent, so, for example, a status request cannot
        // receive a multi-megabyte answer.
        if (m < 0 || m > wire::MaxAnswerBody(SendHead.TranType))
            throw NetworkError(QStringLiteral("The server announced an answer of %1 bytes, which is refused").arg(m));
        // Grow with what actually arrives, so a false length costs nothing; small pieces keep the
        // pace checked as the answer comes.
        QByteArray &body = FReceiveStream.buffer();
        qsizetype left = m;
        while (left > 0) {
            // For example, a 150 KiB body is read as 64, 64 and 22 KiB, each piece under its own
            // deadline.
            const qsizetype chunk = std::min<qsizetype>(left, 64 * 1024);
            const qsizetype at = body.size();
            body.resize(at + chunk);
            read(body.data() + at, chunk);
            left -= chunk;
        }
    }
    read(b, 4);
    // A bad trailer does not throw: the body is kept and only the error text is set.
    if (wire::GetInt32BE(b) != wire::kTrailer)
        FErrorTxt = FLanguage == HSL_CN ? QStringLiteral("传输过程中发生错误")
                                        : QStringLiteral("An error occurred during transmission");
    // Rewinds, so readers of the receive buffer start at the first byte of the body.
    FReceiveStream.seek(0);
}

bool TPipeTcpClient::ExecuteExchange()
{
    try {
        ExecuteExchangeOrThrow();
        return true;
    } catch (const std::exception &) {
        // The exception is swallowed here because SetNetworkError has already stored its text and
        // kind.
        return false;
    }
}

void TPipeTcpClient::ExecuteExchangeOrThrow()
{
    NetStream stream;
    // The overall deadline is kExchangeTimeouts read time-outs plus the time to send the body at
    // the minimum rate, capped at INT_MAX ms. A read time-out of zero or less sets no deadline.
    if (ReadTimeout > 0)
        stream.setDeadline(int(std::min<qint64>(
            qint64(ReadTimeout) * kExchangeTimeouts + FSendStream.size() * 1000 / wire::kMinAnswerRate, INT_MAX)));
    try {
        OpenStream(stream);
        SendFrame(stream);
        ReceiveFrame(stream);
    } catch (const std::exception &e) {
        SetNetworkError(e);
        // The body is consumed even when the exchange fails.
        FSendStream.buffer().clear();
        FSendStream.seek(0);
        stream.close();
        // The caller sees the same text as GetLastError, in the object's language, and the same
        // kind of error.
        if (!dynamic_cast<const NetworkError *>(&e) || FErrorTxt == QString::fromUtf8(e.what()))
            throw;
        // When the translated text differs, the exception is rebuilt with that text as
        // ReadTimeoutError, ConnectionClosedError, SocketError or NetworkError, tested in that
        // order.
        if (dynamic_cast<const ReadTimeoutError *>(&e))
            throw ReadTimeoutError(FErrorTxt);
        if (dynamic_cast<const ConnectionClosedError *>(&e))
            throw ConnectionClosedError(FErrorTxt);
        if (dynamic_cast<const SocketError *>(&e))
            throw SocketError(FErrorTxt);
        throw NetworkError(FErrorTxt);
    }
    // Each exchange opens its own connection and closes it at the end.
    stream.close();
}

bool TPipeTcpClient::Tcp_GetText(std::uint8_t type, std::int32_t first, std::int32_t second, QString &answer)
{
    // The two integers travel in the head's FreeInt fields. The answer stays empty when the
    // exchange fails.
    SendHead.FreeInt = first;
    SendHead.FreeInt2 = second;
    SetTranType(type);
    answer.clear();
    if (!ExecuteExchange())
        return false;
    answer = ReceivedText();
    return true;
}

bool TPipeTcpClient::Tcp_GetText(std::uint8_t type, const QString &request, QString &answer)
{
    answer.clear();
    // Setting the type and converting the text are inside the try, so an exception there also
    // becomes a stored error and a false result.
    try {
        SetTranType(type);
        SetSendText(request);
        if (!ExecuteExchange())
            return false;
        answer = ReceivedText();
        return true;
    } catch (const std::exception &e) {
        SetNetworkError(e);
        answer.clear();
        return false;
    }
}

bool TPipeTcpClient::Tcp_Post(std::uint8_t type, std::int32_t first, std::int32_t second)
{
    SetTranType(type);
    SendHead.FreeInt = first;
    SendHead.FreeInt2 = second;
    return ExecuteExchange();
}

std::uint8_t TPipeTcpClient::GetServerStatus()
{
    SetTranType(req::ServerStatus);
    // On failure the result is rc::ConnectionFailed instead of a server code; on success it is the
    // answer head's TranType.
    return ExecuteExchange() ? ReceiveHead.TranType : std::uint8_t(rc::ConnectionFailed);
}

bool TPipeTcpClient::IP_Test()
{
    // Sends whatever head and body the object holds at that moment; only whether the exchange
    // succeeded is returned.
    return ExecuteExchange();
}

} // namespace ov
