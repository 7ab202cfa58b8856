#pragma once
// The rules of the login and connection windows: the port that follows the TLS box, field
// validation, whether the server offers QR-code login, the start-with-the-system entry, the
// QR page's answer, and the connection test.
#include "foundation/ClientConfig.h"
#include "platform/CancelToken.h"
#include "protocol/Tls.h"
#include "protocol/WiTcpClient.h"

#include <QSize>
#include <QString>
#include <memory>
#include <optional>

namespace ov {

class LoginDialogCore {
public:
    // "80" becomes "443" when TLS is switched on and back when it is switched off; any other
    // port stays as typed.
    static QString PortForTls(const QString &port, bool ssl);
    // A positive integer (after trimming).
    static std::optional<int> ParsePort(const QString &text);
    // The trimmed address is not empty and the port is valid.
    static bool HasServer(const QString &address, const QString &port);

    static QString ServerBase(const QString &address, int port, bool ssl);
    // The server's QR-code login mode ("/QRLogin?opr=config"); 0 on any failure. Worker-safe.
    static int FetchQrMode(const QString &address, int port, bool ssl, const TlsOptions &tls);

    // Whether the system starts this program with the session (the entry names it).
    static bool StartsWithSystem(const QString &programPath);
    // Writes the entry when checked (unless it already names the program), removes it otherwise.
    static void UpdateStartWithSystem(bool checked, const QString &programPath);
};

class QrLoginCore {
public:
    struct Reading {
        enum Kind { Waiting, Failed, LoggedIn } kind = Waiting;
        QString error;
        int userId = 0;
        QString encryptUserId;
        QString userName;
    };

    // 540 x 600 for mode 2, else 480 x 480.
    static QSize ClientSize(int enableQr);
    // The path of the QR page ("/QRLogin?opr=url"); empty on failure. Worker-safe.
    static QString FetchPagePath(const QString &base, bool ssl, const TlsOptions &tls);
    // The "usercode" field's value: nullopt while the page has none. The error of an empty value
    // is in the language; the server's own error text ("E:...") is shown as it came.
    static Reading Read(const std::optional<QString> &userCode, THS_Language language);
    // Stores the identity as a handed-over one and saves. False when the configuration could not
    // be saved; it is then left as it was.
    static bool Store(TClientConfigX &config, const Reading &reading);
};

class ServerAddressCore {
public:
    // Opens a connection to the server; on failure why (when given) names the reason in the
    // language (FailureText). Setting cancel ends the test at once. Worker-safe.
    static bool TestConnection(const QString &address, int port, bool ssl, const TlsOptions &tls,
                               THS_Language language = HSL_ENG, QString *why = nullptr,
                               std::shared_ptr<CancelToken> cancel = {}, int readTimeoutMs = 30000);
    // Why a client's exchange failed, for the user: first what happened (refused, no answer,
    // name not found, certificate refused and why) in the language, then the network layer's
    // own words. Empty when the client had no network failure.
    static QString FailureText(const TPipeTcpClient &client, THS_Language language);
};

class WorkFolderCore {
public:
    // Creates the folder with its missing parents.
    static bool Create(const QString &path);
};

} // namespace ov
