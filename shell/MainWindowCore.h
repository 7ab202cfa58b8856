#pragma once
// What the main window decides without showing anything: the start-up login choice, the user
// settings after login, the message-check schedule and its snoozes, the clipboard hand-overs
// from the web application and the home page address.
#include "foundation/ClientConfig.h"
#include "foundation/DateTime.h"
#include "protocol/Tls.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace ov {

class ClipboardAccess;
class TRobotTcpClient;

class MainWindowCore {
public:
    // The web application handed an identity over on the command line: no login request.
    static bool HasHandedOverIdentity(TClientConfigX &config);

    // The end of a snooze chosen in the message notice (1 hour, 2 day, 3 week, else none).
    static DateTime SnoozeUntil(qint64 choice, DateTime now);

    // "level,Chinese,English;..." entries with three non-empty parts; others are skipped.
    static QList<TScInfo> ParseScInfos(const QString &answer);

    // ServerUrl + "/index?opr=fromclient&sn=" + a fresh access token.
    static QString HomePageUrl(const QString &serverUrl, const QString &encryptUserId);

    struct UserSettings {
        bool haveScInfos = false;
        QList<TScInfo> scInfos;
        bool haveFileExtInfo = false;
        QString fileExtInfo;
        QByteArray logo; // empty: keep the current picture
    };
    // The three web requests after login, in order; the first failure ends the sequence.
    // Safe on a worker thread: it reads no configuration.
    static UserSettings FetchUserSettings(const QString &serverUrl, int userId, bool ssl, const TlsOptions &tls,
                                          bool english);
};

// When the server is asked for messages: an interval (asked once from the server) since the
// last check, and never before the end of a snooze.
class MessageSchedule {
public:
    explicit MessageSchedule(DateTime now);

    bool NeedsInterval() const { return m_intervalDays <= 0; }
    // The server's "Space" item in seconds; anything that is not a positive number gives 60.
    void SetIntervalFromAnswer(const QString &space);
    double IntervalDays() const { return m_intervalDays; }
    bool Due(DateTime now, DateTime snoozedUntil) const;
    void Checked(DateTime now) { m_lastCheck = now; }
    DateTime LastCheck() const { return m_lastCheck; }

    // The server exchanges of a check; both are safe on a worker thread.
    static QString AskInterval(TRobotTcpClient &client);
    static bool HasMessages(TRobotTcpClient &client, const QString &host);

private:
    double m_intervalDays = 0;
    DateTime m_lastCheck;
};

// Requests the web application leaves on the clipboard as a tagged text. Taking one replaces the
// clipboard text with two blanks so that it is taken once.
class ClipboardHandover {
public:
    explicit ClipboardHandover(ClipboardAccess &clipboard) : FClipboard(clipboard) {}

    static QString ConsumedText() { return QStringLiteral("  "); }
    // A "Key" item holding a non-zero 64-bit number.
    static bool IsEditRequest(const QString &text);
    // "TranStyle" and "FF" items holding non-zero numbers.
    static bool IsBatchRequest(const QString &text);
    // Left over from before a login: holds "[TranStyle]" or "[Key]".
    static bool IsStaleRequest(const QString &text);

    std::optional<QString> TakeEditRequest();
    std::optional<QString> TakeBatchRequest();
    void DropPending();

private:
    std::optional<QString> Take(bool (*accept)(const QString &));
    ClipboardAccess &FClipboard;
};

} // namespace ov
