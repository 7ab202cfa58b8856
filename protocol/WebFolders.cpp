/*
 * Sends folder-creation and logout requests to the server's web application over HTTP or HTTPS,
 * with a small answer-size limit. Both requests carry an access token made from the encrypted user
 * id. Logout outcomes are classified into a SessionEnd rather than thrown, while folder creation
 * passes the server's text back when no id comes out of it.
 */
#include "protocol/WebFolders.h"

#include "foundation/ClientConfig.h"
#include "foundation/Texts.h"
#include "protocol/AccessToken.h"
#include "protocol/SSLHttp.h"
#include "protocol/WiTcpClient.h"

#include <QRandomGenerator>

namespace ov {

namespace {

// Answers of the web application here are a number, "ok" or a short message.
constexpr std::int64_t kMaxShortAnswer = 64 * 1024;
// Read time-out of the logout request, in milliseconds.
constexpr int kLogoutTimeoutMs = 10000;

const BiText kNotEnded{"服务器没有结束会话：%1", "the server did not end the session: %1"};
const BiText kNoAnswer{"服务器没有应答", "no answer"};
const BiText kNotOffered{"服务器不提供注销：它的会话在超时后结束",
                         "the server offers no logout: its session ends when it times out"};

} // namespace

NewFolderAnswer CreateServerFolder(TClientConfigX &config, std::int64_t ownerId, std::int64_t parentId,
                                   const QString &name)
{
    // The random number keeps caches between here and the server from answering for it.
    const QString url =
        WebUrl(config, QStringLiteral("/folderadd?opr=new&st=c&uid=") + MakeAccessToken(config.EncryptUserID()) +
                           QStringLiteral("&ownerid=") + QString::number(ownerId) + QStringLiteral("&fatherid=") +
                           QString::number(parentId) + QStringLiteral("&foldername=") + UrlEncodeValue(name) +
                           QStringLiteral("&rnd=") + QString::number(QRandomGenerator::global()->bounded(10000)));
    TSSLHttp http(config.IsSSL());
    http.MaxAnswerSize = kMaxShortAnswer;
    NewFolderAnswer r;
    // Whitespace around the answer is removed before the number test, so "123\n" is read as id
    // 123.
    r.answer = http.Get(url).trimmed();
    bool ok = false;
    const qlonglong id = r.answer.toLongLong(&ok, 10);
    // Zero, negative or non-numeric answers leave id at 0, so ok() is false and the raw text is
    // kept for the caller.
    if (ok && id > 0)
        r.id = id;
    return r;
}

SessionEnd EndServerSession(const TClientConfigX &config)
{
    return EndServerSession(config.ServerUrl(), config.IsSSL(), config.EncryptUserID(), config.SysLanguage());
}

SessionEnd EndServerSession(const QString &serverUrl, bool ssl, const QString &encryptUserId, THS_Language language)
{
    // Without an encrypted user id nobody is logged in, so Ended is returned without any request.
    if (encryptUserId.isEmpty())
        return {};
    // http is declared outside the try so that its response code can still be read in the catch.
    TSSLHttp http(ssl);
    try {
        http.ReadTimeout = kLogoutTimeoutMs;
        http.MaxAnswerSize = kMaxShortAnswer;
        const QString answer =
            http.Get(serverUrl + QStringLiteral("/logout?uid=") + MakeAccessToken(encryptUserId)).trimmed();
        if (answer == QLatin1String("ok"))
            return {};
        // Any answer other than exactly "ok" counts as a refusal. An empty answer is reported as
        // "no answer".
        return {SessionEnd::Failed, Tr(kNotEnded, language).arg(answer.isEmpty() ? Tr(kNoAnswer, language) : answer)};
    } catch (const std::exception &e) {
        // A server without the request keeps its sessions until they time out.
        if (http.ResponseCode() == 404)
            return {SessionEnd::NotOffered, Tr(kNotOffered, language)};
        // Any failure other than a 404 is reported with its network text, translated for the given
        // language.
        return {SessionEnd::Failed, Tr(kNotEnded, language).arg(NetworkErrorText(e, language))};
    }
}

} // namespace ov
