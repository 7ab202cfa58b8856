// The first argument of a start: options, their decoding, and the command file.
#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "foundation/Helper.h"
#include "platform/CodePage.h"
#include "shell/ProgramEntry.h"
#include "tests/shell/ShellTests.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QtTest/QtTest>

using namespace ov;

namespace {

void freshConfig()
{
    // Deletes ovc.sys and the command file from the config folder, then recreates the client
    // config, so each test starts with no stored settings and no pending command.
    QFile::remove(GetConfigFolder() + QStringLiteral("ovc.sys"));
    QFile::remove(WebCmdFileName(GetConfigFolder()));
    RecreateClientConfig();
}

// What a start with this argument leaves in the configuration file.
TClientConfigX applied(const QString &argument)
{
    freshConfig();
    TClientConfigX config;
    ApplyEntrySettings(config, ParseEntryArgument(argument));
    // A new object is returned instead of config, so a setting kept only in memory and never saved
    // would fail the checks.
    return TClientConfigX();
}

} // namespace

void EntryTest::languageInUrlWithTrailingSlash()
{
    // %20 is the encoded blank between option and value; the trailing slash a browser adds must
    // not end up in the value.
    TClientConfigX config = applied(QStringLiteral("OvClient://-l%202/"));
    QCOMPARE(config.GetValueEx(QStringLiteral("Language")), QStringLiteral("2"));
    // Language 2 selects HSL_CN, and line below shows 1 selects HSL_ENG.
    QCOMPARE(config.SysLanguage(), HSL_CN);
    // Not a number counts as 2; the scheme is removed whatever its letter case.
    QCOMPARE(applied(QStringLiteral("ovclient://-l%20x")).GetValueEx(QStringLiteral("Language")), QStringLiteral("2"));
    QCOMPARE(applied(QStringLiteral("-l 1")).SysLanguage(), HSL_ENG);
}

void EntryTest::serverOption_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("ssl");
    // The server value is host#port#ssl: a missing port gives 80 and a missing flag gives false.
    QTest::newRow("all three") << "-s host.example#8080#1"
                               << "host.example" << 8080 << true;
    QTest::newRow("host only") << "-s host.example"
                               << "host.example" << 80 << false;
    // Leading slashes before the host and the trailing slash after the flag are both stripped.
    QTest::newRow("slashes removed") << "OvClient://-s%20//10.1.2.3/#8443#0/"
                                     << "10.1.2.3" << 8443 << false;
    // A port that is not a number falls back to 80, while the flag after it is still read.
    QTest::newRow("port not a number") << "-s h#x#1"
                                       << "h" << 80 << true;
}

void EntryTest::serverOption()
{
    QFETCH(QString, argument);
    const TClientConfigX config = applied(argument);
    QTEST(config.ServerHost(), "host");
    QTEST(config.ServerPort(), "port");
    QTEST(config.IsSSL(), "ssl");
}

void EntryTest::identityOption()
{
    const QString value =
        EncryptText(QStringLiteral("[UserId2]42[/UserId2][UserId]TOKEN-1[/UserId][UserName]张三[/UserName]"), 1);
    TClientConfigX config = applied(QStringLiteral("-u ") + value);
    QCOMPARE(config.UserId(), 42);
    QCOMPARE(config.EncryptUserID(), QStringLiteral("TOKEN-1"));
    QCOMPARE(config.UserName(), QStringLiteral("张三"));
    // Any -u sets this start style, whether its value decrypts or not, as the second case shows.
    QCOMPARE(config.StartStyle(), SS_ACTIVTX);

    // What cannot be decrypted gives empty fields, stored as they are.
    config = applied(QStringLiteral("-u 0011ZZ"));
    QCOMPARE(config.UserId(), 0);
    QVERIFY(config.UserName().isEmpty());
    QCOMPARE(config.StartStyle(), SS_ACTIVTX);
}

void EntryTest::commandCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("kept");
    // Only 1 to 511 are kept; zero, negative numbers, 512 and non-numbers all become 0.
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("negative") << "-3" << 0;
    QTest::newRow("512") << "512" << 0;
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("13") << "13" << 13;
    // Kept whole: in one byte 256 would be no command and 267 would run as 11.
    QTest::newRow("511") << "511" << 511;
    QTest::newRow("256") << "256" << 256;
    QTest::newRow("267") << "267" << 267;
}

void EntryTest::commandCodes()
{
    QFETCH(QString, code);
    QFETCH(int, kept);
    // Tags here are lower case, while commandFile uses [Code] and [CMD]; both spellings parse.
    const ParsedEntry e = ParseEntryArgument(QStringLiteral("-p [code]%1[/code][cmd]x[/cmd]").arg(code));
    QCOMPARE(int(e.command.Code), kept);
}

void EntryTest::commandFile()
{
    freshConfig();
    const QString folder = GetConfigFolder();
    // "##" stands for a blank; the file holds the whole code, in the code page, no mark.
    ParsedEntry e = ParseEntryArgument(
        QStringLiteral("OvClient://-p%20[Code]15[/Code][CMD][filekey]7[/filekey][filename]a##b.txt[/filename][/CMD]"));
    QCOMPARE(int(e.command.Code), 15);
    // The command is the whole inner text of the Cmd tag, nested tags included.
    QCOMPARE(e.command.Cmd, QStringLiteral("[filekey]7[/filekey][filename]a b.txt[/filename]"));
    QVERIFY(WriteWebCmdFile(folder, e.command));
    // The file uses the [Code] and [Cmd] spelling whatever the link used.
    QCOMPARE(test::ReadFileBytes(WebCmdFileName(folder)),
             QByteArray("[Code]15[/Code][Cmd][filekey]7[/filekey][filename]a b.txt[/filename][/Cmd]"));

    TWebCmd chinese;
    chinese.Code = 267;
    chinese.Cmd = QStringLiteral("[filename]中文.doc[/filename]");
    QVERIFY(WriteWebCmdFile(folder, chinese));
    // Code 267 is written as the full decimal number, and the text bytes are exactly what ToAnsi
    // gives.
    QCOMPARE(test::ReadFileBytes(WebCmdFileName(folder)),
             QByteArray("[Code]267[/Code][Cmd]") + ToAnsi(chinese.Cmd) + QByteArray("[/Cmd]"));
}

void EntryTest::urlDecoding_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QString>("bs");
    QTest::addColumn<QString>("expected");
    // Without a switch, plain ASCII with well-formed escapes is decoded, and a plus stays a plus
    // rather than becoming a blank.
    QTest::newRow("ascii, well formed: decoded") << "a%20b%2Fc+d"
                                                 << ""
                                                 << "a b/c+d";
    // "%u" is not well-formed percent-encoding: only the browser switch decodes it.
    QTest::newRow("%u escape: left alone") << "%u4E2D%u6587.doc"
                                           << ""
                                           << "%u4E2D%u6587.doc";
    QTest::newRow("%u escape, chrome") << "%u4E2D%u6587.doc"
                                       << "chrome"
                                       << "中文.doc";
    // The two %u halves must join into one character, which UTF-8 writes in four bytes.
    QTest::newRow("surrogate pair") << "%uD83D%uDE00"
                                    << "chrome" << QString::fromUtf8("\xF0\x9F\x98\x80");
    // Percent-encoded UTF-8 bytes are decoded into the character they form.
    QTest::newRow("utf-8 bytes") << "%E4%B8%AD"
                                 << ""
                                 << "中";
    QTest::newRow("non-ascii: left alone") << "中%20文"
                                           << ""
                                           << "中%20文";
    QTest::newRow("non-ascii, chrome: decoded") << "中%20文"
                                                << "chrome"
                                                << "中 文";
    QTest::newRow("bad escape: left alone") << "50%zz"
                                            << ""
                                            << "50%zz";
    // A lone % at the very end is left as it is and does not stop the value from being taken.
    QTest::newRow("short tail still well formed") << "100%"
                                                  << ""
                                                  << "100%";
    // Only the exact lower-case "chrome" turns the wider decoding on.
    QTest::newRow("Chrome is case-sensitive") << "50%zz"
                                              << "Chrome"
                                              << "50%zz";
}

void EntryTest::urlDecoding()
{
    QFETCH(QString, cmd);
    QFETCH(QString, bs);
    const QString value = QStringLiteral("[code]13[/code][cmd]%1[/cmd]").arg(cmd) +
                          (bs.isEmpty() ? QString() : QStringLiteral("[bs]%1[/bs]").arg(bs));
    const auto parsed = ParseWebCommandOption(value);
    // Code 13 is valid, so the parse must give a value for every row.
    QVERIFY(parsed);
    QTEST(parsed->Cmd, "expected");
}

void EntryTest::optionWalk()
{
    // "-r" ends the walk: what came before it counts, nothing after it.
    ParsedEntry e = ParseEntryArgument(QStringLiteral("-l 1 -r -l 2 -p [code]13[/code][cmd]x[/cmd]"));
    QVERIFY(e.registerScheme);
    QCOMPARE(e.settings.size(), 1);
    QCOMPARE(e.settings[0].language, 1);
    // Code 0 shows that the -p after -r was never read.
    QCOMPARE(int(e.command.Code), 0);

    // A value is also examined as an option; an option without a value is ignored.
    e = ParseEntryArgument(QStringLiteral("-l -s h#81"));
    QCOMPARE(e.settings.size(), 2);
    // -l takes "-s" as its value, which is not a number and so gives 2; "-s" is then read again as
    // an option with h#81 as its value.
    QCOMPARE(e.settings[0].language, 2);
    QCOMPARE(e.settings[1].server.port, 81);
    // A lone -l with nothing after it adds no setting.
    QVERIFY(ParseEntryArgument(QStringLiteral("-l")).settings.isEmpty());
    // Empty items (two blanks) match nothing.
    QVERIFY(ParseEntryArgument(QStringLiteral("-s  h")).settings.value(0).server.host.isEmpty());

    // A later valid "-p" replaces an earlier one; an invalid one does not.
    e = ParseEntryArgument(
        QStringLiteral("-p [code]13[/code][cmd]a[/cmd] -p [code]14[/code][cmd]b[/cmd] -p [code]0[/code]"));
    // The third -p has code 0, so it is invalid and the second one (14, b) stays.
    QCOMPARE(int(e.command.Code), 14);
    QCOMPARE(e.command.Cmd, QStringLiteral("b"));
}

void EntryTest::serverChangeAsksFirst()
{
    freshConfig();
    TClientConfigX config;
    const ParsedEntry toB = ParseEntryArgument(QStringLiteral("-s b.example#8088#0"));
    // Nothing configured yet: the link may set the server.
    QVERIFY(!ServerChangeToConfirm(config, toB));
    config.SetServerHost(QStringLiteral("a.example"));
    config.SetServerPort(8088);
    QVERIFY(ServerChangeToConfirm(config, toB));
    // The question carries the host the link asks for.
    QCOMPARE(ServerChangeToConfirm(config, toB)->host, QStringLiteral("b.example"));
    // The same server, or only a TLS switch, is judged as a change only when something differs.
    QVERIFY(!ServerChangeToConfirm(config, ParseEntryArgument(QStringLiteral("-s A.example#8088#0"))));
    // A change of the TLS flag alone still needs a question.
    QVERIFY(ServerChangeToConfirm(config, ParseEntryArgument(QStringLiteral("-s a.example#8088#1"))));
}

void EntryTest::repeatedServerOptions_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("asked"); // the server the question shows; empty: no question
    QTest::addColumn<QString>("stored");
    // The question and the stored server both follow the last -s; when that one equals the current
    // server there is no question, and other options between the -s values do not change this.
    QTest::newRow("two others") << "-s b.example#8088#0 -s c.example#8088#0"
                                << "c.example:8088"
                                << "c.example:8088";
    QTest::newRow("back to the current one") << "-s b.example#8088#0 -s a.example#8088#0"
                                             << ""
                                             << "a.example:8088";
    QTest::newRow("current then other") << "-s a.example#8088#0 -s b.example#9#1"
                                        << "b.example:9 (TLS)"
                                        << "b.example:9 (TLS)";
    QTest::newRow("with options between") << "-s b.example -l 1 -u x -s c.example#81 -l 2"
                                          << "c.example:81"
                                          << "c.example:81";
}

// Of several "-s" the last one wins, for the question and for what is stored alike.
void EntryTest::repeatedServerOptions()
{
    QFETCH(QString, argument);
    QFETCH(QString, asked);
    QFETCH(QString, stored);
    freshConfig();
    TClientConfigX config;
    config.SetServerHost(QStringLiteral("a.example"));
    config.SetServerPort(8088);
    // The rows that expect a.example:8088 read it back from storage, so the starting server must
    // be saved.
    config.Save();
    const ParsedEntry e = ParseEntryArgument(argument);
    const auto question = ServerChangeToConfirm(config, e);
    // EntryServerText writes host:port and adds " (TLS)" when the flag is set.
    QCOMPARE(question ? EntryServerText(*question) : QString(), asked);
    QVERIFY(ApplyEntrySettings(config, e));
    // A fresh object reads what ApplyEntrySettings saved.
    const TClientConfigX after;
    QCOMPARE(EntryServerText({after.ServerHost(), after.ServerPort(), after.IsSSL()}), stored);
}

// A link's identity is outside input: its user name is stored as itself, switches nothing, and
// one too long to store stops the start's settings.
void EntryTest::hostileIdentity()
{
    // The name holds tags of other settings; it must be stored verbatim while TlsVerify stays
    // empty and AutoLogin stays off.
    const QString name = QStringLiteral("Mallory[TlsVerify]0[/TlsVerify][AutoLogin]1[/AutoLogin]");
    const QString value =
        EncryptText(QStringLiteral("[UserId2]7[/UserId2][UserId]T[/UserId][UserName]%1[/UserName]").arg(name), 1);
    TClientConfigX config = applied(QStringLiteral("-u ") + value);
    QCOMPARE(config.UserName(), name);
    QVERIFY(config.GetValueEx(QStringLiteral("TlsVerify")).isEmpty());
    QVERIFY(!config.AutoLogin());

    freshConfig();
    TClientConfigX c;
    const QString huge = EncryptText(QStringLiteral("[UserId2]7[/UserId2][UserId]T[/UserId][UserName]%1[/UserName]")
                                         .arg(QString(kMaxStoredValue + 1, QLatin1Char('M'))),
                                     1);
    // One character over kMaxStoredValue makes the apply fail and SaveError name OwnerName;
    // neither the -s host nor the user id reaches storage.
    QVERIFY(!ApplyEntrySettings(c, ParseEntryArgument(QStringLiteral("-u %1 -s b.example").arg(huge))));
    QVERIFY(c.SaveError().contains(QStringLiteral("OwnerName")));
    QVERIFY(TClientConfigX().ServerHost().isEmpty());
    QCOMPARE(TClientConfigX().UserId(), 0);
}

void EntryTest::malformedLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("fine") << "OvClient://-l%201%20-p%20[code]13[/code][cmd]x[/cmd]/"
                          << ""
                          << "";
    QTest::newRow("bare options, fine") << "-l 1"
                                        << ""
                                        << "";
    // Bare options, unlike a link, report no problem, even with a bad code and a -p without a
    // value.
    QTest::newRow("bare options keep quiet") << "-l 1 -p [code]x[/code] -p"
                                             << ""
                                             << "";
    QTest::newRow("code not a number")
        << "OvClient://-p%20[code]x[/code][cmd]a[/cmd]"
        << "the command \"[code]x[/code][cmd]a[/cmd]\" has no command number from 1 to 511"
        << "命令 \"[code]x[/code][cmd]a[/cmd]\" 没有 1 到 511 之间的命令号";
    QTest::newRow("code 512") << "OvClient://-p%20[code]512[/code][cmd]a[/cmd]"
                              << "has no command number"
                              << "命令号";
    QTest::newRow("option without value") << "OvClient://-l%201%20-p"
                                          << "the option -p has no value"
                                          << "选项 -p 缺少值";
    QTest::newRow("nothing") << "OvClient://hello/"
                             << "holds no option"
                             << "没有任何选项";
}

void EntryTest::malformedLinks()
{
    QFETCH(QString, link);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    const ParsedEntry e = ParseEntryArgument(link);
    const QString en = EntryProblemText(e, HSL_ENG);
    // Both languages are built from the same parse.
    const QString cn = EntryProblemText(e, HSL_CN);
    if (english.isEmpty()) {
        QVERIFY2(en.isEmpty() && cn.isEmpty(), qPrintable(en));
        return;
    }
    QVERIFY2(en.startsWith(QStringLiteral("This OvClient:// link is malformed")) && en.contains(english),
             qPrintable(en));
    QVERIFY2(cn.startsWith(QStringLiteral("此 OvClient:// 链接有误")) && cn.contains(chinese), qPrintable(cn));
    // What could be read still counts.
    if (link.contains(QLatin1String("-l%201")))
        QCOMPARE(e.settings.size(), 1);
}
