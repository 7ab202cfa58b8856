#pragma once
// One framed request and one framed answer over a connection that lives for that exchange only.
#include "foundation/Helper.h"
#include "protocol/NetStream.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace ov {

class ConnectAhead;

#pragma pack(push, 1)
struct THeadInfo {
    std::uint8_t Version = 0;
    std::uint8_t AllEff = 0;
    std::uint8_t TranType = 0;
    std::uint8_t FreeByte = 0;
    std::int32_t FreeInt = 0;
    std::int32_t FreeInt2 = 0;
    std::int32_t FreeInt3 = 0;
};
#pragma pack(pop)
static_assert(sizeof(THeadInfo) == 16);

namespace wire {
constexpr char kBanner[] = "MIRXO /TCP/1.0\r\n";
constexpr char kFileBanner[] = "MIRXO_FILE /TCP/1.0\r\n";
constexpr std::int32_t kTrailer = 0xFFEE;
// Bodies above this are refused before anything is allocated.
constexpr std::int64_t kMaxBody = 256LL * 1024 * 1024;
// The largest answer body that fits a request type: the whole bound for the lists of a batch
// task (a tree of any size), 64 MiB for one folder's list or the organisation (some 200,000
// entries), 1 MiB for every other answer (a code, a path, a description).
std::int64_t MaxAnswerBody(std::uint8_t requestType);
// An answer must keep coming once it has begun: from its first byte on, it may take
// AnswerGraceMs(readTimeout) plus one second for every kMinAnswerRate bytes that have come or
// are coming next, so that a slow but steady large answer passes and a trickle does not.
constexpr std::int64_t kMinAnswerRate = 16 * 1024; // bytes per second, on average
int AnswerGraceMs(int readTimeoutMs);

QByteArray EncodeHead(const THeadInfo &head);
THeadInfo DecodeHead(const char *bytes16);
void PutInt32BE(QByteArray &out, std::int32_t v);
std::int32_t GetInt32BE(const char *bytes4);
// Text bodies: UTF-16LE, no mark, no terminator; an odd final byte is ignored.
QByteArray TextToBody(const QString &text);
QString BodyToText(const QByteArray &body);
// The bytes of one frame (length, head, optional body length and body, trailer).
QByteArray BuildFrame(const THeadInfo &head, const QByteArray &body);

// One frame read from the start of bytes: what a reader of the stream would get.
struct ParsedFrame {
    bool complete = false; // false: the bytes end before the frame does
    QString error;         // a refused length; empty otherwise
    THeadInfo head;
    QByteArray body;
    bool trailerOk = false;
    qsizetype consumed = 0;
};
ParsedFrame ParseFrame(const QByteArray &bytes);
} // namespace wire

// The text of a failed exchange for the user: the network layer's own words (host, system or TLS
// reason); in Chinese the same sentence in Chinese, or the words led by what went wrong.
QString NetworkErrorText(const std::exception &error, THS_Language language);

// The kind of a failed exchange, for texts that must tell them apart.
enum class NetFailure {
    None,         // no network failure (the server may still have refused the request)
    Refused,      // the connection was refused
    TimedOut,     // no answer in time (connect, read or the whole exchange)
    HostNotFound, // the server's name could not be resolved
    Certificate,  // the server's certificate was refused (LastFailureReason says why)
    Cancelled,    // stopped through Cancel
    Other,
};

class TPipeTcpClient {
public:
    TPipeTcpClient();
    virtual ~TPipeTcpClient();
    TPipeTcpClient(const TPipeTcpClient &) = delete;
    TPipeTcpClient &operator=(const TPipeTcpClient &) = delete;

    QString Host = QStringLiteral("127.0.0.1");
    quint16 Port = 8090;
    // Bounds each wait for the server. Until the answer's first byte, the exchange (connect,
    // request, the server's work) is bounded by kExchangeTimeouts of them and the time the
    // request takes at kMinAnswerRate; from then on the answer must keep its pace (see
    // kMinAnswerRate) and its size must fit the request type (MaxAnswerBody), so that a server
    // that trickles or never ends its answer cannot hold the caller. 0 or less: no bound.
    int ReadTimeout = 30000;
    static constexpr int kExchangeTimeouts = 2;

    // Setting it stops this client's exchanges at once, a wait in progress included (they fail
    // with CancelledError); shared with whoever may stop the work. Never null.
    std::shared_ptr<CancelToken> Cancel = CancelToken::Create();
    // Connections made ahead for this server: an exchange takes one of them when one is ready
    // (each is used once) instead of connecting. Shared by the clients of a run of transfers.
    std::shared_ptr<ConnectAhead> Ahead;

    THeadInfo SendHead;
    THeadInfo ReceiveHead;
    QBuffer &SendStream() { return FSendStream; }
    QBuffer &RecStream() { return FReceiveStream; }

    bool Tcp_GetText(std::uint8_t type, std::int32_t first, std::int32_t second, QString &answer);
    bool Tcp_GetText(std::uint8_t type, const QString &request, QString &answer);
    bool Tcp_Post(std::uint8_t type, std::int32_t first, std::int32_t second);
    std::uint8_t GetServerStatus();
    bool IP_Test();
    QString GetLastError() const { return FErrorTxt; }
    // The kind of the last network failure, and for a refused certificate the verifier's reason.
    NetFailure LastFailure() const { return FFailure; }
    QString LastFailureReason() const { return FFailureReason; }
    void SetLanguage(THS_Language language) { FLanguage = language; }

protected:
    // TLS for this object's connections; off unless a subclass turns it on.
    bool FUseTls = false;
    TlsOptions FTlsOptions;
    QString FErrorTxt;
    NetFailure FFailure = NetFailure::None;
    QString FFailureReason;
    // The language of the texts this object gives (errors, result codes) and sends.
    THS_Language FLanguage = HSL_NONE;
    QBuffer FSendStream;
    QBuffer FReceiveStream;

    void SetTranType(std::uint8_t type);
    void SetSendText(const QString &text);
    QString ReceivedText() const;
    // Connects, exchanges one frame each way, closes; false with FErrorTxt on failure.
    bool ExecuteExchange();
    // The same, raising NetworkError (its text that of FErrorTxt) instead of returning false.
    void ExecuteExchangeOrThrow();
    // Keeps the reason of a failure in FErrorTxt and its kind in FFailure.
    void SetNetworkError(const std::exception &error);
    // Opens a connection with this object's settings (for the file channel too).
    void OpenStream(NetStream &stream);
    // Writes the banner line and the request frame (in one write) and empties the body.
    virtual void SendFrame(NetStream &stream);
    virtual void ReceiveFrame(NetStream &stream);
};

} // namespace ov
