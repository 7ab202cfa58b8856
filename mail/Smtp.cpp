/*
 * Sends one mail per call through libcurl's SMTP client: SSLSend checks the settings and every
 * address, BuildMessage assembles the MIME text, and Perform drives a curl multi handle until the
 * transfer ends or FAbort is set. SmtpTransfer holds the per-send state that curl's callbacks
 * share: the message and its read offset, the last server reply, and whether the greeting and MAIL
 * FROM have been seen. The socket callbacks record the open connection in FSocket, and Perform
 * publishes the multi handle in FMulti, both under FMultiLock, so Abort on another thread can wake
 * the poll loop and shut the socket. SetSmtpSrvParams must run before a send.
 */
#include "mail/Smtp.h"

#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "foundation/Errors.h"
#include "foundation/Texts.h"
#include "platform/Socket.h"
#include "protocol/CurlTls.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTimeZone>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>

namespace ov {

// With QtWarningMsg as the default minimum, the qCInfo lines that Log writes stay hidden unless
// logging rules enable this category.
Q_LOGGING_CATEGORY(lcMail, "ov.mail", QtWarningMsg)

namespace {

// Each text holds both languages and is picked by Tr with the language; %1 and %2 are filled by
// QString::arg in the order given.
constexpr BiText kInit{"参数初始化", "Parameter initialization"};
constexpr BiText kConnect{"开始连接SMTP服务器, 请等候...", "Connecting SMTP server..."};
constexpr BiText kStartSend{"开始发送邮件", "Start sending"};
constexpr BiText kSendOver{"完成邮件发送", "Sent successfully"};
constexpr BiText kConnected{"已连接 %1", "Connected to %1"};
constexpr BiText kTlsUp{"已建立加密连接", "Secure connection established"};
constexpr BiText kCancelled{"邮件发送已取消", "Sending was cancelled"};
constexpr BiText kCannotResolve{"无法解析邮件服务器地址 %1：%2", "Cannot resolve the mail server %1: %2"};
constexpr BiText kCannotConnect{"无法连接邮件服务器 %1：%2", "Cannot connect to the mail server %1: %2"};
constexpr BiText kNoAnswer{"邮件服务器 %1 在 %2 毫秒内没有应答", "No answer from the mail server %1 within %2 ms"};
constexpr BiText kLoginDenied{"邮件服务器 %1 拒绝了账号 %2 的登录：%3",
                              "The mail server %1 refused the login of %2: %3"};
constexpr BiText kNoStartTls{
    "邮件服务器 %1 不支持加密连接（STARTTLS），而设置要求安全连接",
    "The mail server %1 does not offer a secure connection (STARTTLS), which the settings require"};
constexpr BiText kTlsFailed{"与邮件服务器 %1 的TLS连接失败：%2", "TLS connection to the mail server %1 failed: %2"};
constexpr BiText kCertRefused{"服务器证书被拒绝：%1", "the server's certificate was refused: %1"};
constexpr BiText kPinMismatch{"服务器证书与固定的指纹不符",
                              "the server's certificate does not match the pinned fingerprint"};
constexpr BiText kTlsSetup{"TLS设置失败：请检查配置中的CA文件和证书指纹",
                           "TLS set-up failed: check the mail CA file and the pinned fingerprint in the configuration"};
constexpr BiText kServerError{"邮件服务器 %1：%2", "Mail server %1: %2"};
constexpr BiText kBadAddress{"邮件地址不正确：%1", "Incorrect e-mail address: %1"};
constexpr BiText kAttachUnreadable{"附件无法读取：%1", "The attachment cannot be read: %1"};

// The constructor calls this, so several TSmtpEx objects on different threads still run
// curl_global_init only once per process.
void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Printable ASCII only (0x20 to 0x7e); an empty text counts as plain.
bool isPlainHeaderText(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// Every line, the last included, ends in CRLF. For example, 100 bytes become 136 base64
// characters, which give a 76-character line and a 60-character line. The reserve allows 2 bytes
// per full line plus 2 for the tail, 140 here. Empty data gives empty output.
QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        out += b64.mid(i, 76);
        out += "\r\n";
    }
    return out;
}

// Non-ASCII or control characters go to an encoded word. Plain ASCII stays bare only if every
// character is a letter, a digit or one of the listed ones, with no blank at either end; anything
// else becomes a quoted string with backslash and quote escaped. For example, Smith, John has a
// comma and comes back as "Smith, John".
QByteArray quotedName(const QString &name)
{
    if (!isPlainHeaderText(name))
        return mime::EncodeHeaderText(name);
    // Letters, digits, blanks and the other characters allowed in a plain word need no quotes.
    static const QByteArray atext = "!#$%&'*+-/=?^_`{|}~ ";
    // isPlainHeaderText has already passed, so only ASCII reaches here and toLatin1 loses nothing.
    const QByteArray plain = name.toLatin1();
    if (std::all_of(plain.begin(), plain.end(), [](char c) { return std::isalnum(uchar(c)) || atext.contains(c); }) &&
        !plain.startsWith(' ') && !plain.endsWith(' '))
        return plain;
    QByteArray q = plain;
    q.replace("\\", "\\\\").replace("\"", "\\\"");
    return '"' + q + '"';
}

// An empty result means SplitAddress rejected the entry, and callers treat it as a bad address.
// The address has passed SplitAddress's ASCII check, so toLatin1 is exact.
QByteArray addressHeader(const QString &entry)
{
    QString name, address;
    if (!mime::SplitAddress(entry, name, address))
        return {};
    if (name.isEmpty())
        return address.toLatin1();
    return quotedName(name) + " <" + address.toLatin1() + '>';
}

// The zone offset is computed in minutes. For example, 19800 seconds give 330 minutes, which is
// +0530, and -12600 seconds give -0330. QLocale::c keeps day and month names in English whatever
// the system locale is.
QByteArray rfc5322Date(const QDateTime &now)
{
    const int offset = now.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    return (QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + zone).toLatin1();
}

// Returns 2 * bytes hex characters, so 16 bytes give 32.
QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, '\0');
    for (char &c : raw)
        c = char(QRandomGenerator::global()->bounded(256));
    return raw.toHex();
}

} // namespace

// State of one send shared with libcurl's callbacks.
struct SmtpTransfer {
    // Sender whose Log, language, FAbort and FSocket the callbacks use.
    TSmtpEx *owner = nullptr;
    QByteArray message;
    // Bytes of message already handed to curl by onRead.
    qsizetype offset = 0;
    QByteArray host;
    CurlTls tls;
    // Set by the first server line. It separates timeouts before and after connecting and decides
    // whether FErrLog is set.
    bool connected = false;
    // Makes sure the start-of-sending line is logged only once.
    bool sending = false;
    // Last non-empty server line, cut to 300 bytes and added to the error detail on failure.
    QByteArray lastReply;

    // Copies as much of the rest as the buffer holds. Returning 0 once offset reaches the end
    // tells curl the upload is complete. For example, a 100000-byte message with a 65536-byte
    // buffer gives 65536, then 34464, then 0.
    static size_t onRead(char *buffer, size_t size, size_t count, void *user)
    {
        auto *t = static_cast<SmtpTransfer *>(user);
        const size_t n = std::min(size * count, size_t(t->message.size() - t->offset));
        memcpy(buffer, t->message.constData() + t->offset, n);
        t->offset += qsizetype(n);
        return n;
    }

    // Only the server's replies and the command names are looked at: what the client sends
    // after AUTH carries the password and is never kept.
    static int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *user)
    {
        auto *t = static_cast<SmtpTransfer *>(user);
        const QByteArray text(data, qsizetype(size));
        // HEADER_IN carries the server's reply lines and HEADER_OUT the client's command lines.
        if (type == CURLINFO_HEADER_IN) {
            const QByteArray line = text.trimmed();
            if (!line.isEmpty())
                t->lastReply = line.left(300);
            // The first reply, normally the greeting, is taken as proof that the connection
            // stands.
            if (!t->connected) {
                t->connected = true;
                t->owner->Log(Tr(kConnected, t->owner->Language()).arg(QString::fromLatin1(t->host)));
            }
        } else if (type == CURLINFO_HEADER_OUT) {
            if (!t->sending && text.startsWith("MAIL FROM")) {
                t->sending = true;
                t->owner->Log(t->owner->WLS_StartSendMail);
            }
        }
        // curl requires 0 from a debug callback.
        return 0;
    }

    // Opening the socket here lets Abort shut it. FAbort is checked under FMultiLock. Abort sets
    // FAbort before it takes the lock, so either this callback records fd first and Abort then
    // shuts it, or Abort has gone first and the flag closes the new socket here.
    static curl_socket_t onOpenSocket(void *user, curlsocktype, struct curl_sockaddr *address)
    {
        auto *t = static_cast<SmtpTransfer *>(user);
        const auto fd = curl_socket_t(Socket::OpenRaw(address->family, address->socktype, address->protocol));
        if (fd < 0)
            return CURL_SOCKET_BAD;
        QMutexLocker lock(&t->owner->FMultiLock);
        if (t->owner->FAbort) {
            Socket::CloseRaw(fd);
            return CURL_SOCKET_BAD;
        }
        t->owner->FSocket = fd;
        return fd;
    }

    // FSocket is cleared only if it still names this fd, so a later Abort never shuts a descriptor
    // number the system may have handed out again.
    static int onCloseSocket(void *user, curl_socket_t fd)
    {
        auto *t = static_cast<SmtpTransfer *>(user);
        QMutexLocker lock(&t->owner->FMultiLock);
        if (t->owner->FSocket == fd)
            t->owner->FSocket = -1;
        return Socket::CloseRaw(fd);
    }
};

// Verification stays on for every value except exactly "0".
TlsOptions MailTlsOptionsFromConfig(const TClientConfigX &config)
{
    TlsOptions o;
    o.verify = config.GetValueEx(QStringLiteral("MailTlsVerify")) != QLatin1String("0");
    o.caFile = config.GetValueEx(QStringLiteral("MailTlsCaFile"));
    o.pinnedSha256 = config.GetValueEx(QStringLiteral("MailTlsPin"));
    return o;
}

namespace mime {

// Control characters become blanks first. An unknown charset falls back to UTF-8. With
// "=?UTF-8?B?" (10 characters), maxRaw is (75 - 10 - 2) / 4 * 3 = 45 bytes, which is 60 base64
// characters and a 72-character word; three-byte UTF-8 characters fit 15 to a word.
QByteArray EncodeHeaderText(const QString &text, const QByteArray &charset)
{
    QString clean = text;
    for (QChar &c : clean)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' '); // a line break in a header would start a header of its own
    if (isPlainHeaderText(clean))
        return clean.toLatin1();
    QByteArray cs = charset.isEmpty() ? QByteArray("UTF-8") : charset;
    if (!QStringEncoder(cs.constData()).isValid())
        cs = "UTF-8";
    const QByteArray prefix = "=?" + cs + "?B?";
    // 75 characters per word: the base64 part gets what the prefix and "?=" leave, in groups of 4.
    const qsizetype maxRaw = (75 - prefix.size() - 2) / 4 * 3;
    QList<QByteArray> words;
    QByteArray raw;
    for (qsizetype i = 0; i < clean.size();) {
        // A surrogate pair is encoded as one piece, so a word never splits a character.
        const qsizetype len =
            (clean[i].isHighSurrogate() && i + 1 < clean.size() && clean[i + 1].isLowSurrogate()) ? 2 : 1;
        // A fresh encoder per piece carries no state from the previous piece into this one.
        QStringEncoder encoder(cs.constData());
        const QByteArray piece = encoder.encode(QStringView(clean).mid(i, len));
        // A word is flushed only when it already holds bytes, so a single piece longer than maxRaw
        // still becomes a word of its own.
        if (!raw.isEmpty() && raw.size() + piece.size() > maxRaw) {
            words << prefix + raw.toBase64() + "?=";
            raw.clear();
        }
        raw += piece;
        i += len;
    }
    if (!raw.isEmpty())
        words << prefix + raw.toBase64() + "?=";
    return words.join("\r\n ");
}

// The last '<' is used only when the entry ends in '>'. Surrounding quotes are removed from the
// name without unescaping. For example, "Li, Ming" <lm@x> gives the name Li, Ming and the address
// lm@x. Without angle brackets the whole trimmed entry is the address and the name is empty.
bool SplitAddress(const QString &entry, QString &name, QString &address)
{
    const QString e = entry.trimmed();
    const qsizetype lt = e.lastIndexOf(QLatin1Char('<'));
    if (lt >= 0 && e.endsWith(QLatin1Char('>'))) {
        name = e.left(lt).trimmed();
        if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        address = e.mid(lt + 1, e.size() - lt - 2).trimmed();
    } else {
        name.clear();
        address = e;
    }
    if (address.isEmpty())
        return false;
    // An address goes into a command line and a header as it is: nothing that could end either.
    for (QChar c : address)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('"'))
            return false;
    return true;
}

// A double quote toggles quoting and stays in the entry. ',' and ';' split entries only outside
// quotes, and empty entries are dropped. For example, "Li, Ming" <a@b>; c@d, gives two entries.
QStringList SplitAddressList(const QString &text)
{
    QStringList out;
    QString current;
    bool inQuote = false;
    for (QChar c : text) {
        if (c == QLatin1Char('"'))
            inQuote = !inQuote;
        if (!inQuote && (c == QLatin1Char(',') || c == QLatin1Char(';'))) {
            if (!current.trimmed().isEmpty())
                out << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.trimmed().isEmpty())
        out << current.trimmed();
    return out;
}

} // namespace mime

// FTls is read from the configuration once, here; later configuration changes do not reach this
// object.
TSmtpEx::TSmtpEx() : FModulePath(GetExeFolder()), FTls(MailTlsOptionsFromConfig(ClientConfig()))
{
    initCurl();
    SetLanguage(HSL_CN);
}

TSmtpEx::~TSmtpEx() = default;

// Refreshes only the four WLS texts; the other texts are looked up with FLanguage each time they
// are used.
void TSmtpEx::SetLanguage(THS_Language Val)
{
    FLanguage = Val;
    WLS_Init = Tr(kInit, Val);
    WLS_Connect = Tr(kConnect, Val);
    WLS_StartSendMail = Tr(kStartSend, Val);
    WLS_SendOver = Tr(kSendOver, Val);
}

// A port that is not a number becomes 25 and a non-numeric ssl value becomes SAT_DEFAULT. Any
// other number is kept as AuthType without range checks.
TSmtpParams TSmtpEx::StrToSmtpParams(const QString &Txt, bool PasswordIsEncrypt)
{
    TSmtpParams p;
    bool ok = false;
    p.Host = GetTagValue(Txt, QStringLiteral("srv"));
    const int port = GetTagValue(Txt, QStringLiteral("port")).toInt(&ok, 10);
    p.Port = ok ? port : 25;
    const int kind = GetTagValue(Txt, QStringLiteral("ssl")).toInt(&ok, 10);
    p.AuthType = ok ? kind : SAT_DEFAULT;
    p.Username = GetTagValue(Txt, QStringLiteral("add"));
    p.FromDisplayName = GetTagValue(Txt, QStringLiteral("displayname"));
    const QString pass = GetTagValue(Txt, QStringLiteral("pass"));
    p.PassWord = PasswordIsEncrypt ? DecryptText(pass, 3) : pass;
    return p;
}

void TSmtpEx::SetSmtpSrvParams(const TSmtpParams &Value)
{
    FAuthType = Value.AuthType;
    FHost = Value.Host.trimmed();
    FPort = Value.Port;
    ImplicitTls = FPort == 465;
    FUserName = Value.Username.trimmed();
    FPassWord = Value.PassWord.trimmed();
    const qsizetype amp = FUserName.indexOf(QLatin1Char('&'));
    if (amp >= 0) {
        FFromDisplayName2 = FUserName.mid(amp + 1, 128);
        FUserName = FUserName.left(amp);
    } else {
        FFromDisplayName2 = Value.FromDisplayName;
    }
}

// Runs on the sending thread, so FOnSmtpLog must hand the line to the UI thread itself.
void TSmtpEx::Log(const QString &msg)
{
    qCInfo(lcMail).noquote() << msg;
    if (FOnSmtpLog)
        FOnSmtpLog(this, msg);
}

// FAbort is set before the lock so that onOpenSocket sees it. The wakeup makes curl_multi_poll
// return at once, and the shutdown makes pending socket reads and writes fail.
void TSmtpEx::Abort()
{
    FAbort = true;
    QMutexLocker lock(&FMultiLock);
    if (FMulti)
        curl_multi_wakeup(static_cast<CURLM *>(FMulti));
    Socket::ShutdownRaw(FSocket);
}

void TSmtpEx::CutConnection()
{
    QMutexLocker lock(&FMultiLock);
    // Under the lock so that onCloseSocket cannot clear or replace FSocket in between.
    Socket::ShutdownRaw(FSocket);
}

// A display text with '@' that parses as an address supplies the envelope sender. For example,
// Sales <s@x> gives s@x. Otherwise the account name is used.
QString TSmtpEx::EnvelopeFrom() const
{
    if (FFromDisplayName2.contains(QLatin1Char('@'))) {
        QString name, address;
        if (mime::SplitAddress(FFromDisplayName2, name, address))
            return address;
    }
    return FUserName;
}

QString TSmtpEx::FromHeaderText() const
{
    // Empty display text gives the account, text with '@' is used as it stands, and a plain name
    // becomes Name <account>. For example, Sales with acct@x gives Sales <acct@x>.
    if (FFromDisplayName2.isEmpty() || FFromDisplayName2.contains(QLatin1Char('@')))
        return FFromDisplayName2.isEmpty() ? FUserName : FFromDisplayName2;
    return FFromDisplayName2 + QStringLiteral(" <") + FUserName + QLatin1Char('>');
}

QString TSmtpEx::ReplyToText() const
{
    // A plain name is no address to reply to: the reply goes to the named sender instead.
    return FromHeaderText();
}

bool TSmtpEx::SendEx(const QString &Recipients, const QString &CC, const QString &Bcc, const QString &Title,
                     const QString &Body)
{
    // Same as SSLSend without attachments.
    return SSLSend(Recipients, CC, Bcc, Title, Body, {});
}

QByteArray TSmtpEx::BuildMessage(const QString &Recipients, const QString &CC, const QString &Title,
                                 const QString &Body, const QStringList &Attachment)
{
    // FCharset applies only to the subject and attachment names; the body is always declared and
    // sent as UTF-8.
    const QByteArray charset = FCharset.isEmpty() ? QByteArray("UTF-8") : FCharset.toLatin1();
    const QString title = Title.trimmed().isEmpty() ? QStringLiteral("Title") : Title;
    // Throws ConversionError at the first bad entry. Entries are joined with a folded line break
    // so long lists keep short header lines.
    auto addressList = [this](const QString &text) {
        QList<QByteArray> parts;
        for (const QString &entry : mime::SplitAddressList(text)) {
            const QByteArray h = addressHeader(entry);
            if (h.isEmpty())
                throw ConversionError(Tr(kBadAddress, FLanguage).arg(entry));
            parts << h;
        }
        return parts.join(",\r\n ");
    };
    const QByteArray from = addressHeader(FromHeaderText());
    if (from.isEmpty())
        throw ConversionError(Tr(kBadAddress, FLanguage).arg(FromHeaderText()));
    QString domain = EnvelopeFrom().section(QLatin1Char('@'), 1);
    if (domain.isEmpty())
        domain = QStringLiteral("localhost");

    QByteArray m;
    m += "Date: " + rfc5322Date(QDateTime::currentDateTime()) + "\r\n";
    m += "From: " + from + "\r\n";
    m += "Reply-To: " + addressHeader(ReplyToText()) + "\r\n";
    m += "To: " + addressList(Recipients) + "\r\n";
    // The Cc header is written only when CC holds at least one entry. Bcc never reaches the
    // headers.
    if (!mime::SplitAddressList(CC).isEmpty())
        m += "Cc: " + addressList(CC) + "\r\n";
    m += "Subject: " + mime::EncodeHeaderText(title, charset) + "\r\n";
    m += "Message-ID: <" + randomHex(16) + '@' + domain.toLatin1() + ">\r\n";
    m += "X-Priority: 3\r\n";
    m += "MIME-Version: 1.0\r\n";

    const QByteArray textType = "Content-Type: text/html; charset=utf-8\r\n";
    const QByteArray body = Body.toUtf8();
    if (Attachment.isEmpty()) {
        m += textType;
        // An empty body gives the headers plus the blank line that ends them.
        if (body.isEmpty())
            return m + "\r\n";
        // Chinese text is 8-bit: base64 keeps the message within 7-bit lines of any length.
        return m + "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(body);
    }

    // 24 random hex characters make a clash with body or attachment text unlikely.
    const QByteArray boundary = "=_ov_" + randomHex(12);
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "This is a multi-part message in MIME format.\r\n";
    m += "--" + boundary + "\r\n" + textType + "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(body);
    for (const QString &path : Attachment) {
        const QFileInfo info(path);
        // A path that is not a file is logged and skipped, but a file that exists and cannot be
        // opened stops the whole message.
        if (!info.isFile()) {
            Log(QStringLiteral("\"%1\" not exists").arg(path)); // one text in both languages
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw LocalFileOpenError(Tr(kAttachUnreadable, FLanguage).arg(path));
        // The name sits inside a quoted parameter, so header folds become blanks. Backslashes and
        // quotes are then escaped.
        const QByteArray name = mime::EncodeHeaderText(info.fileName(), charset).replace("\r\n ", " ");
        QByteArray quoted = name;
        quoted.replace("\\", "\\\\").replace("\"", "\\\"");
        m += "--" + boundary + "\r\n";
        m += "Content-Type: application/octet-stream; name=\"" + quoted + "\"\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        m += "Content-Disposition: attachment; filename=\"" + quoted + "\"\r\n\r\n";
        m += base64Lines(file.readAll());
    }
    m += "--" + boundary + "--\r\n";
    return m;
}

bool TSmtpEx::SSLSend(const QString &Recipients, const QString &CC, const QString &Bcc, const QString &Title,
                      const QString &Body, const QStringList &Attachment)
{
    // FErrLog is cleared for each send and set again by Perform only when no server reply ever
    // came.
    FErrLog.clear();
    Log(WLS_Init);
    Log(QStringLiteral("Host=%1 Port=%2 Account=%3").arg(FHost).arg(FPort).arg(FUserName));
    if (FHost.isEmpty())
        throw OvError(QStringLiteral("Incorrect SMPT host"));
    if (FPort == 0)
        throw OvError(QStringLiteral("Incorrect SMPT port"));
    if (FUserName.isEmpty())
        throw OvError(QStringLiteral("SMPT Email is Error"));
    if (Recipients.trimmed().isEmpty())
        throw OvError(QStringLiteral("Recipient can not be empty"));
    if (FPort < 0 || FPort > 65535)
        throw OvError(QStringLiteral("Incorrect SMPT port"));

    QStringList envelopeTo;
    // Bcc addresses enter only the envelope, so recipients never see them.
    for (const QString &list : {Recipients, CC, Bcc})
        for (const QString &entry : mime::SplitAddressList(list)) {
            QString name, address;
            if (!mime::SplitAddress(entry, name, address))
                throw ConversionError(Tr(kBadAddress, FLanguage).arg(entry));
            envelopeTo << address;
        }
    if (envelopeTo.isEmpty())
        throw OvError(QStringLiteral("Recipient can not be empty"));
    // The sender goes into the envelope as it is: checked like every recipient.
    {
        QString name, address;
        const QString sender = EnvelopeFrom();
        // The sender must be a bare address: "Name <a@b>" parses, but its address differs from the
        // trimmed text, so it is rejected.
        if (!mime::SplitAddress(sender, name, address) || address != sender.trimmed())
            throw ConversionError(Tr(kBadAddress, FLanguage).arg(sender));
    }
    const QByteArray message = BuildMessage(Recipients, CC, Title, Body, Attachment);
    // An Abort during message building stops the send before any connection is made.
    if (FAbort) {
        Log(Tr(kCancelled, FLanguage));
        return false;
    }
    Log(WLS_Connect);
    Perform(envelopeTo, message);
    // Perform returns without throwing after an abort, so the cancel is reported here as false.
    if (FAbort) {
        Log(Tr(kCancelled, FLanguage));
        return false;
    }
    Log(WLS_SendOver);
    return true;
}

void TSmtpEx::Perform(const QStringList &envelopeTo, const QByteArray &message)
{
    struct EasyDeleter {
        void operator()(CURL *e) const { curl_easy_cleanup(e); }
    };
    struct MultiDeleter {
        void operator()(CURLM *m) const { curl_multi_cleanup(m); }
    };
    struct ListDeleter {
        void operator()(curl_slist *l) const { curl_slist_free_all(l); }
    };

    const bool implicitTls = ImplicitTls;
    // An IPv6 literal gets brackets so the port can follow it in the URL, for example ::1 gives
    // [::1]:25.
    const QString hostText = FHost.contains(QLatin1Char(':')) ? QLatin1Char('[') + FHost + QLatin1Char(']') : FHost;
    const QString peer = hostText + QLatin1Char(':') + QString::number(FPort);
    const QByteArray url = (implicitTls ? QByteArray("smtps://") : QByteArray("smtp://")) + hostText.toUtf8() + ':' +
                           QByteArray::number(FPort);
    // A ReadTimeout of 0 or less falls back to 30000 ms.
    const int timeoutMs = ReadTimeout > 0 ? ReadTimeout : 30000;

    SmtpTransfer t;
    t.owner = this;
    t.message = message;
    t.host = FHost.toUtf8();
    t.tls.tls = &FTls;
    t.tls.host = t.host;
    t.tls.handshakeDone = [this](const SSL *ssl) {
        Log(Tr(kTlsUp, FLanguage) + QStringLiteral(" (%1)").arg(QString::fromLatin1(SSL_get_version(ssl))));
    };

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    std::unique_ptr<curl_slist, ListDeleter> rcpt;
    for (const QString &to : envelopeTo)
        rcpt.reset(curl_slist_append(rcpt.release(), QByteArray('<' + to.toUtf8() + '>').constData()));
    if (!easy || !multi || !rcpt)
        throw NetworkError(QStringLiteral("The mail client could not be created"));
    // Zeroed so that errorBuffer[0] tells whether curl wrote a message.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray mailFrom = '<' + EnvelopeFrom().toUtf8() + '>';
    const QByteArray user = FUserName.toUtf8();
    const QByteArray pass = FPassWord.toUtf8();
    CURL *e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    // The handle speaks only SMTP and SMTPS.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy makes curl ignore proxy settings, including those from the environment.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs));
    // The response timeout is in whole seconds, rounded up: 30000 ms gives 30 and 1500 ms gives 2.
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, long((timeoutMs + 999) / 1000));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(e, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &SmtpTransfer::onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    // Verbose mode is what makes curl call onDebug at all.
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &SmtpTransfer::onDebug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &SmtpTransfer::onOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &SmtpTransfer::onCloseSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &t);
    if (FAuthType != SAT_NONE) {
        curl_easy_setopt(e, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(e, CURLOPT_PASSWORD, pass.constData());
        // AUTH=* lets curl choose any SASL mechanism the server offers.
        curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, "AUTH=*");
    }
    if (FAuthType == SAT_TLS && !implicitTls)
        curl_easy_setopt(e, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    UseCurlTls(e, t.tls);

    curl_multi_add_handle(multi.get(), e);
    {
        QMutexLocker lock(&FMultiLock);
        // Published under the lock so that Abort's wakeup targets only a live handle.
        FMulti = multi.get();
    }
    int running = 1;
    // Each pass lets curl work, then waits up to a second for socket activity. A wakeup from Abort
    // cuts the wait short. The loop ends when the transfer stops running, curl_multi_perform
    // fails, or FAbort is set.
    while (!FAbort) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK || !running)
            break;
        curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    {
        QMutexLocker lock(&FMultiLock);
        // Cleared before the handle is destroyed, so a late Abort never wakes freed memory.
        FMulti = nullptr;
    }
    // Stays a receive error when no DONE message arrived, for example after a multi failure.
    CURLcode rc = CURLE_RECV_ERROR;
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e)
            rc = msg->data.result;
    long verify = X509_V_OK;
    // The certificate check result is read before the handle is removed; it feeds the TLS
    // classification below.
    curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verify);
    // After a failure or a cancel nobody waits for the server's goodbye.
    if (FAbort || rc != CURLE_OK)
        CutConnection();
    curl_multi_remove_handle(multi.get(), e);
    if (FAbort || rc == CURLE_OK)
        return;

    // curl's own message is preferred. The last server reply is added unless already included, for
    // example "Login denied (535 auth failed)".
    QString detail =
        errorBuffer[0] ? QString::fromUtf8(errorBuffer).trimmed() : QString::fromUtf8(curl_easy_strerror(rc));
    // The system's reason in the window's language where it is a common one; else the library's words.
    const auto connectReason = [this](CURL *handle, const QString &fallback) {
        long osErrno = 0;
        curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
        const char *chinese = osErrno == ECONNREFUSED   ? "连接被拒绝"
                              : osErrno == ETIMEDOUT    ? "连接超时"
                              : osErrno == EHOSTUNREACH ? "没有到主机的路由"
                              : osErrno == ENETUNREACH  ? "网络不可达"
                                                        : nullptr;
        return chinese && FLanguage == HSL_CN ? QString::fromUtf8(chinese) : fallback;
    };
    const QString reply = QString::fromUtf8(t.lastReply);
    if (!reply.isEmpty() && !detail.contains(reply))
        detail += QStringLiteral(" (") + reply + QLatin1Char(')');
    // Only a failure before any server reply sets FErrLog.
    if (!t.connected)
        FErrLog = QStringLiteral("connect mail server error");
    QString text;
    // A failed TLS set-up replaces every curl-based reason.
    if (t.tls.setupFailed) {
        text = Tr(kTlsSetup, FLanguage);
    } else {
        switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            text = Tr(kCannotResolve, FLanguage).arg(FHost, detail);
            break;
        case CURLE_COULDNT_CONNECT:
            text = Tr(kCannotConnect, FLanguage).arg(peer, connectReason(e, detail));
            break;
        case CURLE_OPERATION_TIMEDOUT:
            // A timeout before the greeting counts as a failed connection; after it, the message
            // names the server's silence and the timeout in ms.
            text = t.connected ? Tr(kNoAnswer, FLanguage).arg(peer).arg(timeoutMs)
                               : Tr(kCannotConnect, FLanguage).arg(peer, detail);
            break;
        case CURLE_LOGIN_DENIED:
            text = Tr(kLoginDenied, FLanguage).arg(peer, FUserName, detail);
            break;
        case CURLE_USE_SSL_FAILED:
            text = Tr(kNoStartTls, FLanguage).arg(peer);
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION: {
            QString reason = detail;
            // TlsRefusalOf's verdict picks the reason; None keeps curl's detail.
            switch (TlsRefusalOf(t.tls, verify)) {
            case TlsRefusal::PinMismatch:
                reason = Tr(kPinMismatch, FLanguage);
                break;
            case TlsRefusal::CertificateRefused:
                reason = Tr(kCertRefused, FLanguage).arg(TlsVerifyErrorText(t.tls, verify));
                break;
            case TlsRefusal::None:
                break;
            }
            text = Tr(kTlsFailed, FLanguage).arg(peer, reason);
            break;
        }
        default:
            text = Tr(kServerError, FLanguage).arg(peer, detail);
        }
    }
    throw NetworkError(text);
}

} // namespace ov
