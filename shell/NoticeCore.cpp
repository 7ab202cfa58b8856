/*
 * Holds the time and input rules of the small notice windows, and builds and sends the password
 * change request. Times are DateTime day counts, so the thresholds are fractions of a day.
 */
#include "shell/NoticeCore.h"

#include "foundation/Aes.h"
#include "protocol/SSLHttp.h"

namespace ov {

bool MessageNoticeCore::Expired(DateTime created, DateTime now)
{
    // 0.000347222 × 86400 ≈ 30 seconds.
    return now.days - created.days > 0.000347222;
}

int MessageNoticeCore::SnoozeChoice(bool hour, bool day, bool week)
{
    // hour is tested first, so when several buttons are checked the shortest snooze wins.
    return hour ? 1 : day ? 2 : week ? 3 : 0;
}

bool HintCore::Expired(DateTime lastText, DateTime now)
{
    // 0.0000231481 × 86400 ≈ 2 seconds.
    return now.days - lastText.days > 0.0000231481;
}

PasswordChangeCore::Check PasswordChangeCore::CheckInput(const QString &oldPassword, const QString &newPassword,
                                                         const QString &confirm)
{
    // Length is counted in UTF-16 units. It is tested first, so a short password reports
    // LengthError even when the confirmation also differs.
    if (newPassword.size() < 4 || newPassword.size() > 20)
        return LengthError;
    if (confirm != newPassword)
        return Mismatch;
    if (oldPassword == newPassword)
        return SameAsOld;
    return Ok;
}

QString PasswordChangeCore::RequestUrl(const QString &serverUrl, int userId, const QString &oldPassword,
                                       const QString &newPassword)
{
    const QString plain = QStringLiteral("[OldPs]") + oldPassword + QStringLiteral("[/OldPs][NewPs]") + newPassword +
                          QStringLiteral("[/Newps]");
    // The key joins the user id with TextKey(), so the same password pair encrypts differently for
    // each user.
    const QString cipher = EncryptTextWithKey(plain, QString::number(userId) + TextKey(), 3);
    return serverUrl + QStringLiteral("/modifypass?opr=clientmps&userid=%1&ps=").arg(userId) + cipher;
}

PasswordChangeCore::Outcome PasswordChangeCore::Send(const QString &url, bool ssl, const TlsOptions &tls)
{
    Outcome o;
    try {
        TSSLHttp http(ssl, tls);
        o.text = http.Get(url);
        // Any other answer, including "OK" in another letter case, leaves ok false and keeps the
        // answer as text.
        o.ok = o.text == QLatin1String("ok");
    } catch (const std::exception &e) {
        // The exception's message becomes the text, and ok stays false.
        o.text = QString::fromUtf8(e.what());
    }
    return o;
}

} // namespace ov
