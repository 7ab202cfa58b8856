/*
 * Makes the main window's decisions that need no widgets: whether a handed-over identity skips the
 * login, when a snooze ends, how the server's level list is parsed, the home page address and the
 * three settings requests after login. MessageSchedule keeps the last check time and an interval
 * that starts at zero, so the caller first asks the server for the interval and then lets Due()
 * decide each message query. ClipboardHandover reads a tagged request off the clipboard and
 * overwrites it with ConsumedText() before returning it.
 */
#include "shell/MainWindowCore.h"

#include "foundation/Helper.h"
#include "platform/ClipboardAccess.h"
#include "protocol/AccessToken.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/SSLHttp.h"

namespace ov {

namespace {

// Converts the server's interval in seconds into the day fractions that DateTime counts in.
constexpr double kSecondsPerDay = 86400.0;

// Empty or non-numeric text fails the conversion and counts as zero, so a missing tag never
// matches.
bool nonZeroNumber(const QString &text)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    return ok && v != 0;
}

} // namespace

bool MainWindowCore::HasHandedOverIdentity(TClientConfigX &config)
{
    return config.StartStyle() == SS_ACTIVTX && config.UserId() > 0 && !config.EncryptUserID().isEmpty() &&
           !config.UserName().isEmpty();
}

DateTime MainWindowCore::SnoozeUntil(qint64 choice, DateTime now)
{
    switch (choice) {
    case 1:
        // 0.041677 days × 86400 ≈ 3601 seconds, a little over an hour.
        return DateTime::fromDays(now.days + 0.041677);
    case 2:
        return DateTime::fromDays(now.days + 1);
    case 3:
        return DateTime::fromDays(now.days + 7);
    default:
        return now;
    }
}

QList<TScInfo> MainWindowCore::ParseScInfos(const QString &answer)
{
    QList<TScInfo> out;
    for (const QString &entry : answer.split(QLatin1Char(';'))) {
        const QStringList parts = entry.split(QLatin1Char(','));
        // An empty answer splits into one empty entry with a single part, which is skipped, so the
        // result is an empty list.
        if (parts.size() != 3)
            continue;
        TScInfo sc;
        bool ok = false;
        const int level = parts[0].trimmed().toInt(&ok, 10);
        // A level that is not a number becomes 0, and a number above 255 wraps in the cast: 300
        // gives 44.
        sc.SC = std::uint8_t(ok ? level : 0);
        sc.CnName = parts[1].trimmed();
        sc.EngName = parts[2].trimmed();
        if (sc.CnName.isEmpty() || sc.EngName.isEmpty())
            continue;
        out << sc;
    }
    return out;
}

QString MainWindowCore::HomePageUrl(const QString &serverUrl, const QString &encryptUserId)
{
    return serverUrl + QStringLiteral("/index?opr=fromclient&sn=") + MakeAccessToken(encryptUserId);
}

MainWindowCore::UserSettings MainWindowCore::FetchUserSettings(const QString &serverUrl, int userId, bool ssl,
                                                               const TlsOptions &tls, bool english)
{
    UserSettings s;
    // Each request builds its own TSSLHttp with a 16-second read timeout; a bytes target is used
    // for the logo and a text target otherwise.
    auto get = [&](const QString &path, QByteArray *bytes, QString *text) {
        TSSLHttp http(ssl, tls);
        http.ReadTimeout = 16000;
        if (bytes)
            *bytes = http.GetBytes(serverUrl + path);
        else
            *text = http.Get(serverUrl + path);
    };
    // An exception ends the sequence. Each have* flag is set only after its request returned, so
    // the caller applies only what arrived, and an empty logo means none came.
    try {
        QString sc;
        get(QStringLiteral("/user?opr=sc&userid=%1").arg(userId), nullptr, &sc);
        s.scInfos = ParseScInfos(sc);
        s.haveScInfos = true;
        get(QStringLiteral("/linkX?opr=clientconfig&userid=%1").arg(userId), nullptr, &s.fileExtInfo);
        s.haveFileExtInfo = true;
        get(english ? QStringLiteral("/static/clientLogo_ENG2.png") : QStringLiteral("/static/clientLogo2.png"),
            &s.logo, nullptr);
    } catch (const std::exception &) {
        // Silent: what was fetched so far is kept.
    }
    return s;
}

// The last check starts one day back, so for any interval up to a day the first Due() passes as
// soon as the interval is set.
MessageSchedule::MessageSchedule(DateTime now) : m_lastCheck(DateTime::fromDays(now.days - 1)) {}

void MessageSchedule::SetIntervalFromAnswer(const QString &space)
{
    bool ok = false;
    // "120" gives 120 / 86400 ≈ 0.00139 days; "", "0" and "-5" all give 60 seconds.
    const int seconds = space.trimmed().toInt(&ok, 10);
    // A zero or negative interval would ask the server on every tick.
    m_intervalDays = (ok && seconds > 0 ? seconds : 60) / kSecondsPerDay;
}

bool MessageSchedule::Due(DateTime now, DateTime snoozedUntil) const
{
    // Not due until a full interval has passed since Checked() last recorded a time.
    if (now.days - m_lastCheck.days < m_intervalDays)
        return false;
    // A snooze that ends exactly now still blocks the check, which then goes ahead on a later
    // tick.
    return snoozedUntil.days < now.days;
}

QString MessageSchedule::AskInterval(TRobotTcpClient &client)
{
    QString answer;
    // A failed exchange returns an empty string, which SetIntervalFromAnswer turns into the
    // 60-second default.
    if (!client.Tcp_GetText(req::MessageInterval, QString(), answer))
        return {};
    return GetTagValue(answer, QStringLiteral("Space"));
}

bool MessageSchedule::HasMessages(TRobotTcpClient &client, const QString &host)
{
    QString text;
    // Only answer::Success counts, and the message text itself is discarded.
    return client.GetUserMsg(host, text) == answer::Success;
}

bool ClipboardHandover::IsEditRequest(const QString &text)
{
    return nonZeroNumber(GetTagValue(text, QStringLiteral("Key")));
}

bool ClipboardHandover::IsBatchRequest(const QString &text)
{
    return nonZeroNumber(GetTagValue(text, QStringLiteral("TranStyle"))) &&
           nonZeroNumber(GetTagValue(text, QStringLiteral("FF")));
}

bool ClipboardHandover::IsStaleRequest(const QString &text)
{
    // This test is looser than the two request tests: the bare tag names are enough, whatever the
    // tags hold.
    return text.contains(QLatin1String("[TranStyle]")) || text.contains(QLatin1String("[Key]"));
}

std::optional<QString> ClipboardHandover::Take(bool (*accept)(const QString &))
{
    const std::optional<QString> text = FClipboard.text();
    if (!text || !accept(*text))
        return std::nullopt;
    // If the overwrite fails, the request is not returned, so it stays on the clipboard and is
    // tried again on a later call. It is never run while it could still be taken a second time.
    if (!FClipboard.setText(ConsumedText()))
        return std::nullopt;
    return text;
}

std::optional<QString> ClipboardHandover::TakeEditRequest()
{
    return Take(&IsEditRequest);
}

std::optional<QString> ClipboardHandover::TakeBatchRequest()
{
    return Take(&IsBatchRequest);
}

void ClipboardHandover::DropPending()
{
    const std::optional<QString> text = FClipboard.text();
    if (text && IsStaleRequest(*text))
        FClipboard.setText(ConsumedText());
}

} // namespace ov
