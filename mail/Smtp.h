#pragma once
// Sending mail over SMTP (libcurl): plain, STARTTLS or TLS from the start on port 465, AUTH
// through the library's SASL, and a MIME message with encoded headers. Every step goes to a
// log callback in the chosen language; the password never does.
#include "foundation/Helper.h"
#include "protocol/Tls.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>

namespace ov {

class TClientConfigX;
class TSmtpEx;

// Authentication kinds of the settings.
enum TSmtpAuthType : int { SAT_NONE = 0, SAT_DEFAULT = 1, SAT_TLS = 2 };

struct TSmtpParams {
    QString Username; // sender address; "account&address" or "address&name" carries a display name
    QString FromDisplayName;
    QString PassWord;
    QString Host;
    std::int32_t Port = 25;
    int AuthType = SAT_DEFAULT;
};

// Called on the thread that sends.
using TSmptLog = std::function<void(TSmtpEx *Sender, const QString &Msg)>;

// TLS of the mail connection: "MailTlsVerify" (default 1), "MailTlsCaFile", "MailTlsPin" of the
// configuration; the mail server is another host than the document server, so it has its own.
TlsOptions MailTlsOptionsFromConfig(const TClientConfigX &config);

// Header pieces, exposed for the tests.
namespace mime {
// RFC 2047 "B" encoded words of at most 75 characters, never splitting a character; ASCII
// text without control characters comes back as it is. Words are joined by "\r\n ".
QByteArray EncodeHeaderText(const QString &text, const QByteArray &charset = "UTF-8");
// An address with an optional name: "Name <a@b>" or "a@b"; false when it cannot be one.
bool SplitAddress(const QString &entry, QString &name, QString &address);
// "a@b, Name <c@d>; e@f": the entries, separated by "," or ";".
QStringList SplitAddressList(const QString &text);
} // namespace mime

class TSmtpEx {
public:
    TSmtpEx();
    ~TSmtpEx();
    TSmtpEx(const TSmtpEx &) = delete;
    TSmtpEx &operator=(const TSmtpEx &) = delete;

    void SetLanguage(THS_Language Val);
    THS_Language Language() const { return FLanguage; }

    static TSmtpParams StrToSmtpParams(const QString &Txt, bool PasswordIsEncrypt);
    void SetSmtpSrvParams(const TSmtpParams &Value);

    // Raise OvError for wrong settings and failures of the network (the text the user sees);
    // false only when the send was cancelled.
    bool SendEx(const QString &Recipients, const QString &CC, const QString &Bcc, const QString &Title,
                const QString &Body);
    bool SSLSend(const QString &Recipients, const QString &CC, const QString &Bcc, const QString &Title,
                 const QString &Body, const QStringList &Attachment);

    // Stops a send running on another thread at once; that send then returns false.
    void Abort();
    bool Aborted() const { return FAbort.load(); }

    // The whole message SSLSend would hand to the server now (without sending).
    QByteArray BuildMessage(const QString &Recipients, const QString &CC, const QString &Title, const QString &Body,
                            const QStringList &Attachment);
    // Envelope sender and the header addresses as SSLSend uses them.
    QString EnvelopeFrom() const;
    QString FromHeaderText() const;
    QString ReplyToText() const;

    TSmptLog FOnSmtpLog;
    QString FModulePath;
    QString FCharset;
    QString FErrLog;
    int ReadTimeout = 30000;
    // TLS from the first byte instead of STARTTLS: set by SetSmtpSrvParams for port 465, where
    // servers speak nothing else; a caller may ask for it on another port.
    bool ImplicitTls = false;
    TlsOptions FTls;

    // The applied settings (read only for callers).
    QString Host() const { return FHost; }
    int Port() const { return FPort; }
    QString UserName() const { return FUserName; }
    QString FromDisplayName2() const { return FFromDisplayName2; }
    int AuthType() const { return FAuthType; }

    QString WLS_Init, WLS_Connect, WLS_StartSendMail, WLS_SendOver;

private:
    friend struct SmtpTransfer;
    void Log(const QString &msg);
    void Perform(const QStringList &envelopeTo, const QByteArray &message);
    // Ends the connection at once: the library's goodbye would otherwise wait for an answer.
    void CutConnection();

    THS_Language FLanguage = HSL_CN;
    QString FFromDisplayName2;
    QString FHost;
    int FPort = 25;
    QString FUserName;
    QString FPassWord;
    int FAuthType = SAT_DEFAULT;
    std::atomic<bool> FAbort{false};
    QMutex FMultiLock;
    void *FMulti = nullptr; // the running transfer's multi handle, woken by Abort
    int FSocket = -1;       // its connection, cut by Abort (both under FMultiLock)
};

} // namespace ov
