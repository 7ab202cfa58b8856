/*
 * Holds the window-independent rules behind the login, QR-login and server-address windows as
 * static helpers, so the dialogs only connect widgets to them. LoginDialogCore checks the typed
 * server fields, builds the base URL and asks the server for its QR mode. QrLoginCore turns the QR
 * page's usercode value into a Reading and stores it in the configuration. ServerAddressCore runs
 * a connection test and turns a client's failure into text for the user. The network helpers
 * create their own client on each call and keep no state between calls.
 */
#include "shell/LoginCore.h"

#include "foundation/Aes.h"
#include "foundation/Helper.h"
#include "foundation/Texts.h"
#include "platform/Autostart.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/SSLHttp.h"

#include <QDir>

namespace ov {

QString LoginDialogCore::PortForTls(const QString &port, bool ssl)
{
    // Only the two default ports swap, and the match is exact: with ssl on, "80" gives "443", but
    // "8080" or " 80" (with a blank) comes back unchanged.
    if (ssl && port == QLatin1String("80"))
        return QStringLiteral("443");
    if (!ssl && port == QLatin1String("443"))
        return QStringLiteral("80");
    return port;
}

std::optional<int> LoginDialogCore::ParsePort(const QString &text)
{
    bool ok = false;
    // Base 10 with an ok flag, so "0x50" or "12a" fail while " 8080 " passes as 8080; the range
    // check then rejects 0, negatives and values such as 70000.
    const int v = text.trimmed().toInt(&ok, 10);
    // Above 65535 it would name another port once narrowed.
    if (!ok || v <= 0 || v > 65535)
        return std::nullopt;
    return v;
}

bool LoginDialogCore::HasServer(const QString &address, const QString &port)
{
    return !address.trimmed().isEmpty() && ParsePort(port).has_value();
}

QString LoginDialogCore::ServerBase(const QString &address, int port, bool ssl)
{
    return (ssl ? QStringLiteral("https://") : QStringLiteral("http://")) + address + QLatin1Char(':') +
           QString::number(port);
}

int LoginDialogCore::FetchQrMode(const QString &address, int port, bool ssl, const TlsOptions &tls)
{
    // An exception from the HTTP client and a body that is not an integer both end as 0, which the
    // login dialog reads as no QR login.
    try {
        TSSLHttp http(ssl, tls);
        http.ReadTimeout = 12000;
        bool ok = false;
        const int mode =
            http.Get(ServerBase(address, port, ssl) + QStringLiteral("/QRLogin?opr=config")).trimmed().toInt(&ok, 10);
        // E.g. a body of " 2\n" trims to "2" and gives 2, while "off" gives 0.
        return ok ? mode : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

bool LoginDialogCore::StartsWithSystem(const QString &programPath)
{
    // The comparison ignores case, so an entry that differs from the path only in letter case
    // still counts as this program.
    return Autostart::program().compare(programPath, Qt::CaseInsensitive) == 0;
}

void LoginDialogCore::UpdateStartWithSystem(bool checked, const QString &programPath)
{
    if (!checked) {
        Autostart::remove();
        return;
    }
    // Unlike StartsWithSystem, this comparison is case-sensitive, so an entry that differs only in
    // case is written again.
    if (Autostart::program() != programPath)
        Autostart::set(programPath);
}

QSize QrLoginCore::ClientSize(int enableQr)
{
    // Only mode 2 gets the larger window; 0, 1 and any other value get 480 x 480.
    return enableQr == 2 ? QSize(540, 600) : QSize(480, 480);
}

QString QrLoginCore::FetchPagePath(const QString &base, bool ssl, const TlsOptions &tls)
{
    try {
        TSSLHttp http(ssl, tls);
        http.ReadTimeout = 16000;
        return http.Get(base + QStringLiteral("/QRLogin?opr=url")).trimmed();
    } catch (const std::exception &) {
        return {};
    }
}

QrLoginCore::Reading QrLoginCore::Read(const std::optional<QString> &userCode, THS_Language language)
{
    Reading r;
    // Without a value the Reading stays Waiting with no error.
    if (!userCode)
        return r;
    // From here the result is Failed unless the decoding reaches its end.
    r.kind = Reading::Failed;
    if (userCode->isEmpty()) {
        r.error = Tr({"得到用户登录数据失败！", "Failed to get the login data!"}, language);
        return r;
    }
    // contains() matches "E:" anywhere in the value, while mid(2, 128) always drops the first two
    // characters and keeps at most 128, e.g. "E:expired" gives "expired".
    if (userCode->contains(QLatin1String("E:"))) {
        r.error = userCode->mid(2, 128);
        return r;
    }
    const QString plain = DecryptText(*userCode, 1);
    bool ok = false;
    // A missing or non-numeric UserId2 tag leaves userId at 0, yet the Reading still ends as
    // LoggedIn.
    r.userId = GetTagValue(plain, QStringLiteral("UserId2")).toInt(&ok, 10);
    if (!ok)
        r.userId = 0;
    r.encryptUserId = GetTagValue(plain, QStringLiteral("UserId"));
    r.userName = GetTagValue(plain, QStringLiteral("UserName"));
    r.kind = Reading::LoggedIn;
    return r;
}

bool QrLoginCore::Store(TClientConfigX &config, const Reading &reading)
{
    // The copy lets a failed Save undo all four setters, so the caller never sees a half-stored
    // identity.
    const TClientConfigX before = config;
    config.SetUserId(reading.userId);
    config.SetEncryptUserID(reading.encryptUserId);
    config.SetUserName(reading.userName);
    config.SetStartStyle(SS_ACTIVTX);
    if (config.Save())
        return true;
    config = before;
    return false;
}

bool ServerAddressCore::TestConnection(const QString &address, int port, bool ssl, const TlsOptions &tls,
                                       THS_Language language, QString *why, std::shared_ptr<CancelToken> cancel,
                                       int readTimeoutMs)
{
    TRobotTcpClient client(ssl, tls);
    client.Host = address;
    client.Port = quint16(port);
    client.ReadTimeout = readTimeoutMs;
    client.SetLanguage(language);
    // The shared token lets another thread stop IP_Test while it is running.
    if (cancel)
        client.Cancel = cancel;
    const bool ok = client.IP_Test();
    if (!ok && why) {
        *why = FailureText(client, language);
        // FailureText is empty when the client records no network failure, so the client's last
        // error text is used instead.
        if (why->isEmpty())
            *why = client.GetLastError();
    }
    return ok;
}

QString ServerAddressCore::FailureText(const TPipeTcpClient &client, THS_Language language)
{
    QString what;
    // Other returns only the network layer's text; every other kind puts the translated sentence
    // first and the detail on a new line, e.g. "The server refused the connection.\n" followed by
    // the error, or the sentence alone when there is no error text.
    switch (client.LastFailure()) {
    case NetFailure::None:
        return {};
    case NetFailure::Refused:
        what = Tr({"服务器拒绝了连接。", "The server refused the connection."}, language);
        break;
    case NetFailure::TimedOut:
        what = Tr({"服务器没有应答（超时）。", "No answer from the server (timed out)."}, language);
        break;
    case NetFailure::HostNotFound:
        what = Tr({"找不到服务器名称。", "Server name not found."}, language);
        break;
    case NetFailure::Certificate:
        what = Tr({"服务器证书被拒绝：", "Server certificate refused: "}, language) + client.LastFailureReason();
        break;
    case NetFailure::Cancelled:
        what = Tr({"已取消。", "Cancelled."}, language);
        break;
    case NetFailure::Other:
        return client.GetLastError();
    }
    const QString detail = client.GetLastError();
    return detail.isEmpty() ? what : what + QLatin1Char('\n') + detail;
}

bool WorkFolderCore::Create(const QString &path)
{
    // mkpath also creates every missing parent folder, and returns true when the folder already
    // exists.
    return QDir().mkpath(path);
}

} // namespace ov
