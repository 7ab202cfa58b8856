#pragma once
// The rules of the small notice windows: when the message notice and the hint window go away,
// which snooze the notice asks for, and the password change.
#include "foundation/DateTime.h"
#include "protocol/Tls.h"

#include <QString>

namespace ov {

class MessageNoticeCore {
public:
    // More than 30 seconds after creation.
    static bool Expired(DateTime created, DateTime now);
    // The lParam of the snooze message: 1 hour, 2 day, 3 week, 0 none.
    static int SnoozeChoice(bool hour, bool day, bool week);
};

class HintCore {
public:
    // More than 2 seconds after the last text.
    static bool Expired(DateTime lastText, DateTime now);
};

class PasswordChangeCore {
public:
    enum Check { Ok, LengthError, Mismatch, SameAsOld };
    // Length 4..20 first, then the confirmation, then that it differs from the old one.
    static Check CheckInput(const QString &oldPassword, const QString &newPassword, const QString &confirm);
    // ServerUrl + "/modifypass?opr=clientmps&userid=" + id + "&ps=" + the encrypted pair.
    static QString RequestUrl(const QString &serverUrl, int userId, const QString &oldPassword,
                              const QString &newPassword);

    struct Outcome {
        bool ok = false; // the server answered exactly "ok"
        QString text;    // otherwise its answer, or the error's text
    };
    // Worker-safe.
    static Outcome Send(const QString &url, bool ssl, const TlsOptions &tls);
};

} // namespace ov
