// The rules beside the windows: snoozes and the message schedule, clipboard hand-overs, user
// settings, the login dialog's fields, the QR answer, the password rules and the notices.
#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "foundation/Helper.h"
#include "shell/LoginCore.h"
#include "shell/LoginService.h"
#include "shell/MainWindowCore.h"
#include "shell/NoticeCore.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/shell/ShellTests.h"

#include <QFile>
#include <QUrlQuery>
#include <QtTest/QtTest>

using namespace ov;
using namespace ov::test;

namespace {

// One second as a fraction of a day, because DateTime counts in days; for example 120 * kSecond is
// 120 / 86400, about 0.00139 days.
constexpr double kSecond = 1.0 / 86400.0;

// Builds a DateTime from a plain day count, so the tests can write moments as a base day plus
// multiples of kSecond.
DateTime at(double days)
{
    return DateTime::fromDays(days);
}

} // namespace

// Rows map each snooze choice to the days it adds: 1 is the hour, 2 a day and 3 a week, while 0
// and the unknown 4 both add nothing.
void RulesTest::snoozeArithmetic_data()
{
    QTest::addColumn<qint64>("choice");
    QTest::addColumn<double>("days");
    QTest::newRow("hour") << qint64(1) << 0.041677;
    QTest::newRow("day") << qint64(2) << 1.0;
    QTest::newRow("week") << qint64(3) << 7.0;
    QTest::newRow("none") << qint64(0) << 0.0;
    QTest::newRow("unknown") << qint64(4) << 0.0;
}

void RulesTest::snoozeArithmetic()
{
    QFETCH(qint64, choice);
    QFETCH(double, days);
    // The base of 45000.5 carries a half day, so the sums are checked from a moment inside a day
    // and not only from its start.
    const DateTime now = at(45000.5);
    QCOMPARE(MainWindowCore::SnoozeUntil(choice, now).days, now.days + days);
}

// A fresh schedule has no interval until SetIntervalFromAnswer gives it one; the answer is read as
// seconds, so "120" becomes 120 * kSecond days.
void RulesTest::messageSchedule()
{
    const DateTime start = at(45000.0);
    MessageSchedule s(start);
    QVERIFY(s.NeedsInterval());
    s.SetIntervalFromAnswer(QStringLiteral("120"));
    QVERIFY(!s.NeedsInterval());
    QCOMPARE(s.IntervalDays(), 120 * kSecond);
    // Empty, non-numeric, zero and negative answers all leave the interval at its 60-second
    // fallback.
    for (const char *bad : {"", "x", "0", "-5"}) {
        MessageSchedule t(start);
        t.SetIntervalFromAnswer(QLatin1String(bad));
        QCOMPARE(t.IntervalDays(), 60 * kSecond);
    }

    // Passed as the snooze-until argument of Due, a moment a year back means no snooze is in
    // force.
    const DateTime yearAgo = at(start.days - 365);
    // The first check is due at once (the last one lies a day back).
    QVERIFY(s.Due(start, yearAgo));
    // Checked records the check time, and the next check is due once 120 seconds have passed: 119
    // seconds later it is not due, 121 seconds later it is.
    s.Checked(start);
    QVERIFY(!s.Due(at(start.days + 119 * kSecond), yearAgo));
    QVERIFY(s.Due(at(start.days + 121 * kSecond), yearAgo));

    // Snoozed for an hour: no check until then, and after it the interval still counts.
    const DateTime snooze = MainWindowCore::SnoozeUntil(1, start);
    // Choice 1 snoozes for an hour. Half an hour in, nothing is due, and at the snooze moment
    // itself nothing is due either, so the end of a snooze is not yet past it; one second later a
    // check is due.
    QVERIFY(!s.Due(at(start.days + 1800 * kSecond), snooze));
    QVERIFY(!s.Due(snooze, snooze));
    QVERIFY(s.Due(at(snooze.days + kSecond), snooze));
    s.Checked(at(snooze.days + kSecond));
    // Sixty seconds after the snooze is 59 seconds after the last check, still under the
    // 120-second interval.
    QVERIFY(!s.Due(at(snooze.days + 60 * kSecond), snooze));
}

// Each row states whether the text counts as an edit request, a batch request and a stale request.
// An edit needs a nonzero numeric Key. A zero or non-numeric Key is no edit but still counts as
// stale. A lower-case key tag holding the largest 64-bit value is an edit yet not stale. A batch
// needs TranStyle 2 together with FF 1, and plain text matches none of these.
void RulesTest::clipboardRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("batch");
    QTest::addColumn<bool>("stale");
    QTest::newRow("edit request") << "[Key]123[/Key][FileName]a.dwg[/FileName]" << true << false << true;
    QTest::newRow("key 0") << "[Key]0[/Key][FileName]a.dwg[/FileName]" << false << false << true;
    QTest::newRow("key not a number") << "[Key]abc[/Key]" << false << false << true;
    QTest::newRow("64-bit key") << "[key]9223372036854775807[/key]" << true << false << false;
    QTest::newRow("batch request") << "[TranStyle]2[/TranStyle][FF]1[/FF]" << false << true << true;
    QTest::newRow("batch without FF") << "[TranStyle]2[/TranStyle][FF]0[/FF]" << false << false << true;
    QTest::newRow("plain text") << "hello" << false << false << false;
}

// Each matching take hands back the text and overwrites the clipboard with two spaces. A take that
// does not match leaves the clipboard as it was. DropPending blanks only stale text.
void RulesTest::clipboardRules()
{
    QFETCH(QString, text);
    QFETCH(bool, edit);
    QFETCH(bool, batch);
    QFETCH(bool, stale);
    QCOMPARE(ClipboardHandover::IsEditRequest(text), edit);
    QCOMPARE(ClipboardHandover::IsBatchRequest(text), batch);
    QCOMPARE(ClipboardHandover::IsStaleRequest(text), stale);

    FakeClipboard clipboard;
    ClipboardHandover handover(clipboard);
    // The content is reset before each step because the step before it may already have blanked
    // it.
    clipboard.content = text;
    const auto taken = handover.TakeEditRequest();
    QCOMPARE(taken.has_value(), edit);
    QCOMPARE(clipboard.content, edit ? QStringLiteral("  ") : text);
    if (edit)
        QCOMPARE(*taken, text);

    clipboard.content = text;
    QCOMPARE(handover.TakeBatchRequest().has_value(), batch);
    QCOMPARE(clipboard.content, batch ? QStringLiteral("  ") : text);

    clipboard.content = text;
    handover.DropPending();
    QCOMPARE(clipboard.content, stale ? QStringLiteral("  ") : text);
}

// With the fake marked broken, the take yields nothing and DropPending writes nothing. Once the
// fake works again, the original text is still there, so no write slipped through.
void RulesTest::clipboardFailureIsSilent()
{
    FakeClipboard clipboard;
    clipboard.content = QStringLiteral("[Key]5[/Key]");
    clipboard.broken = true;
    ClipboardHandover handover(clipboard);
    QVERIFY(!handover.TakeEditRequest());
    handover.DropPending();
    clipboard.broken = false;
    QCOMPARE(clipboard.content, QStringLiteral("[Key]5[/Key]"));
}

// Entries are split on semicolons and fields on commas, with spaces trimmed around both. Only
// three of the entries survive: "1", the padded "2" and "x", whose non-numeric id reads as 0. The
// entry with an empty name, the one with four fields, the empty entry and the one with two fields
// are all dropped.
void RulesTest::userSettings()
{
    const QList<TScInfo> sc = MainWindowCore::ParseScInfos(
        QStringLiteral("1,公开,Public; 2 , 秘密 , Secret ;x,内部,Internal;3,,Empty;4,a,b,c;;5,only"));
    QCOMPARE(sc.size(), 3);
    QCOMPARE(int(sc[0].SC), 1);
    QCOMPARE(sc[1].CnName, QStringLiteral("秘密"));
    QCOMPARE(sc[1].EngName, QStringLiteral("Secret"));
    QCOMPARE(int(sc[2].SC), 0);
    QVERIFY(MainWindowCore::ParseScInfos(QString()).isEmpty());
}

void RulesTest::handedOverIdentityAndHomePage()
{
    // Removing the saved file makes the new config start without values left by earlier runs.
    QFile::remove(GetConfigFolder() + QStringLiteral("ovc.sys"));
    TClientConfigX config;
    config.SetUserId(7);
    config.SetEncryptUserID(QStringLiteral("TOKEN"));
    config.SetUserName(QStringLiteral("Ann"));
    // An id, a token and a name are not enough; the identity counts as handed over only with start
    // style SS_ACTIVTX and a non-empty user name.
    QVERIFY(!MainWindowCore::HasHandedOverIdentity(config));
    config.SetStartStyle(SS_ACTIVTX);
    QVERIFY(MainWindowCore::HasHandedOverIdentity(config));
    config.SetUserName(QString());
    QVERIFY(!MainWindowCore::HasHandedOverIdentity(config));

    // The home page URL appends /index with opr=fromclient and an sn value. Decrypting sn in mode
    // 1 gives tagged text whose U tag holds the token and whose Dt tag is filled.
    const QString url = MainWindowCore::HomePageUrl(QStringLiteral("http://h:8088"), QStringLiteral("TOKEN"));
    const QString prefix = QStringLiteral("http://h:8088/index?opr=fromclient&sn=");
    QVERIFY(url.startsWith(prefix));
    const QString plain = DecryptText(url.mid(prefix.size()), 1);
    QCOMPARE(GetTagValue(plain, QStringLiteral("U")), QStringLiteral("TOKEN"));
    QVERIFY(!GetTagValue(plain, QStringLiteral("Dt")).isEmpty());
}

// PortForTls turns 80 into 443 when TLS is on and 443 into 80 when it is off. Every other port,
// and text that is not a number, stays as it is.
void RulesTest::loginDialogFields_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("ssl");
    QTest::addColumn<QString>("after");
    QTest::newRow("80 with TLS") << "80" << true << "443";
    QTest::newRow("443 without TLS") << "443" << false << "80";
    QTest::newRow("8443 stays") << "8443" << true << "8443";
    QTest::newRow("8443 stays off") << "8443" << false << "8443";
    QTest::newRow("80 stays without TLS") << "80" << false << "80";
    QTest::newRow("text stays") << "abc" << true << "abc";
}

void RulesTest::loginDialogFields()
{
    QFETCH(QString, port);
    QFETCH(bool, ssl);
    QTEST(LoginDialogCore::PortForTls(port, ssl), "after");
}

void RulesTest::loginValidation()
{
    // ParsePort trims spaces, then rejects empty text, 0, negatives, trailing letters and anything
    // above 65535.
    QCOMPARE(LoginDialogCore::ParsePort(QStringLiteral(" 8088 ")), std::optional<int>(8088));
    for (const char *bad : {"", "0", "-1", "80a", "65536"})
        QVERIFY2(!LoginDialogCore::ParsePort(QLatin1String(bad)), bad);
    // HasServer needs a host that is not blank and a port that is not 0; port 1 is enough.
    QVERIFY(LoginDialogCore::HasServer(QStringLiteral(" host "), QStringLiteral("1")));
    QVERIFY(!LoginDialogCore::HasServer(QStringLiteral("   "), QStringLiteral("80")));
    QVERIFY(!LoginDialogCore::HasServer(QStringLiteral("host"), QStringLiteral("0")));
    QCOMPARE(LoginDialogCore::ServerBase(QStringLiteral("h"), 443, true), QStringLiteral("https://h:443"));
}

void RulesTest::loginKeepsTheRefusalReason()
{
    // Starts a TLS test server, then tries two wrong trust settings in each language: a pin of 64
    // 'A's and a CA file taken from a separate self-signed certificate.
    test::ServerProcess::Options o;
    o.tls = true;
    test::ServerProcess server(o);
    QVERIFY2(server.start(), qPrintable(server.error()));
    // The temporary directory is removed when it goes out of scope, so otherCa is valid only
    // inside this test.
    QTemporaryDir other;
    const QString otherCa = test::MakeSelfSignedCert(other.path()).certFile;
    struct Case {
        const char *name;
        const char *setting;
        QString value;
        const char *reason;
    };
    const Case cases[] = {
        {"wrong pin", "TlsPin", QString(64, QLatin1Char('A')), "does not match the pinned fingerprint"},
        {"other CA", "TlsCaFile", otherCa, "certificate was refused"},
    };
    for (const Case &c : cases) {
        for (const char *language : {"1", "2"}) {
            // The config is fetched for every pair, and the setting and language are written again
            // each time.
            TClientConfigX &config = test::ConfigFor(server);
            config.SetValueEx(QLatin1String(c.setting), c.value);
            config.SetValueEx(QStringLiteral("Language"), QLatin1String(language));
            LoginService service(config, nullptr);
            LoginInput in{QStringLiteral("127.0.0.1"), QString::number(server.port()), true, QStringLiteral("alice"),
                          QStringLiteral("secret")};
            const LoginOutcome r = service.login(in, 5000);
            // Puts the case, the language and the returned error into the failure message, so a
            // failed check shows which pair broke.
            const QByteArray where = QByteArray(c.name) + " / " + language + ": " + r.error.toUtf8();
            QVERIFY2(!r.ok, where.constData());
            QVERIFY2(r.error.contains(QLatin1String(c.reason)), where.constData());
            // In language 2 the TLS reason follows a fixed Chinese prefix; in language 1 it stands
            // alone. In both languages the specific refusal reason has to survive.
            if (QByteArray(language) == "2")
                QVERIFY2(r.error.startsWith(QStringLiteral("与服务器通信失败：TLS connection")), where.constData());
            else
                QVERIFY2(r.error.startsWith(QStringLiteral("TLS connection")), where.constData());
        }
    }
}

void RulesTest::qrAnswer()
{
    // The client size follows the language value: 2 gives 540 by 600 and 1 gives 480 by 480.
    QCOMPARE(QrLoginCore::ClientSize(2), QSize(540, 600));
    QCOMPARE(QrLoginCore::ClientSize(1), QSize(480, 480));

    // No answer yet reads as Waiting. An empty answer reads as Failed, with a message in the
    // language passed in.
    QCOMPARE(QrLoginCore::Read(std::nullopt, HSL_CN).kind, QrLoginCore::Reading::Waiting);
    QrLoginCore::Reading r = QrLoginCore::Read(QString(), HSL_CN);
    QCOMPARE(r.kind, QrLoginCore::Reading::Failed);
    QCOMPARE(r.error, QStringLiteral("得到用户登录数据失败！"));
    QCOMPARE(QrLoginCore::Read(QString(), HSL_ENG).error, QStringLiteral("Failed to get the login data!"));
    // The server's own error text comes as it is, in either language.
    r = QrLoginCore::Read(QStringLiteral("E:") + QString(200, QLatin1Char('x')), HSL_ENG);
    QCOMPARE(r.kind, QrLoginCore::Reading::Failed);
    // After the "E:" prefix, 200 characters of server text are cut to their first 128.
    QCOMPARE(r.error, QString(128, QLatin1Char('x')));

    // The encrypted answer maps UserId2 to the numeric user id, UserId to the encrypted id and
    // UserName to the name.
    r = QrLoginCore::Read(
        EncryptText(QStringLiteral("[UserId2]12[/UserId2][UserId]S1[/UserId][UserName]Bo[/UserName]"), 1), HSL_CN);
    QCOMPARE(r.kind, QrLoginCore::Reading::LoggedIn);
    QFile::remove(GetConfigFolder() + QStringLiteral("ovc.sys"));
    TClientConfigX config;
    QrLoginCore::Store(config, r);
    // A config built after Store reads the values back, including start style SS_ACTIVTX, which
    // shows that Store saved them.
    TClientConfigX saved;
    QCOMPARE(saved.UserId(), 12);
    QCOMPARE(saved.EncryptUserID(), QStringLiteral("S1"));
    QCOMPARE(saved.UserName(), QStringLiteral("Bo"));
    QCOMPARE(saved.StartStyle(), SS_ACTIVTX);
}

void RulesTest::passwordRules_data()
{
    // A new password must be 4 to 20 characters long; the rows sit on both sides of each bound, at
    // 3, 4, 20 and 21.
    QTest::addColumn<QString>("oldPs");
    QTest::addColumn<QString>("newPs");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<int>("check");
    QTest::newRow("3 characters") << "old1"
                                  << "abc"
                                  << "abc" << int(PasswordChangeCore::LengthError);
    QTest::newRow("21 characters") << "old1" << QString(21, QLatin1Char('a')) << QString(21, QLatin1Char('a'))
                                   << int(PasswordChangeCore::LengthError);
    QTest::newRow("4 characters") << "old1"
                                  << "abcd"
                                  << "abcd" << int(PasswordChangeCore::Ok);
    QTest::newRow("20 characters") << "old1" << QString(20, QLatin1Char('a')) << QString(20, QLatin1Char('a'))
                                   << int(PasswordChangeCore::Ok);
    QTest::newRow("confirmation differs") << "old1"
                                          << "abcd"
                                          << "abce" << int(PasswordChangeCore::Mismatch);
    QTest::newRow("same as old") << "abcd"
                                 << "abcd"
                                 << "abcd" << int(PasswordChangeCore::SameAsOld);
    // The length comes first, then the confirmation, and only then the old password.
    QTest::newRow("short and same") << "abc"
                                    << "abc"
                                    << "abc" << int(PasswordChangeCore::LengthError);
    QTest::newRow("differs and same") << "abcd"
                                      << "abcd"
                                      << "x" << int(PasswordChangeCore::Mismatch);
}

void RulesTest::passwordRules()
{
    QFETCH(QString, oldPs);
    QFETCH(QString, newPs);
    QFETCH(QString, confirm);
    // The result is cast to int to match the int column.
    QTEST(int(PasswordChangeCore::CheckInput(oldPs, newPs, confirm)), "check");
}

void RulesTest::passwordRequest()
{
    // The user id goes into the query as it is, while both passwords, with the # and & they
    // contain, travel inside the ps cipher.
    const QString url = PasswordChangeCore::RequestUrl(QStringLiteral("https://h:443"), 42, QStringLiteral("old#1"),
                                                       QStringLiteral("new&2"));
    const QString prefix = QStringLiteral("https://h:443/modifypass?opr=clientmps&userid=42&ps=");
    QVERIFY(url.startsWith(prefix));
    const QString cipher = url.mid(prefix.size());
    // Hexadecimal: nothing in it needs escaping in the query.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]+$")).match(cipher).hasMatch());
    // Decryption in mode 3 uses the user id followed by TextKey() as its key, and gives the old
    // and new passwords as tagged text.
    QCOMPARE(DecryptTextWithKey(cipher, QStringLiteral("42") + TextKey(), 3),
             QStringLiteral("[OldPs]old#1[/OldPs][NewPs]new&2[/Newps]"));
}

void RulesTest::noticeRules()
{
    const DateTime created = at(45000.0);
    // A message notice expires between 29 and 31 seconds after it was made, and a hint between 1.5
    // and 2.5 seconds.
    QVERIFY(!MessageNoticeCore::Expired(created, at(created.days + 29 * kSecond)));
    QVERIFY(MessageNoticeCore::Expired(created, at(created.days + 31 * kSecond)));
    QVERIFY(!HintCore::Expired(created, at(created.days + 1.5 * kSecond)));
    QVERIFY(HintCore::Expired(created, at(created.days + 2.5 * kSecond)));
    // The three flags map to choices 1, 2 and 3, the same hour, day and week values SnoozeUntil
    // takes; with no flag set the choice is 0.
    QCOMPARE(MessageNoticeCore::SnoozeChoice(false, false, false), 0);
    QCOMPARE(MessageNoticeCore::SnoozeChoice(true, false, false), 1);
    QCOMPARE(MessageNoticeCore::SnoozeChoice(false, true, false), 2);
    QCOMPARE(MessageNoticeCore::SnoozeChoice(false, false, true), 3);
}
