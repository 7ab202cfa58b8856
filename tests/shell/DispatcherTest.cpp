// The dispatcher: the command file, the queue, its own rules and the windows it keeps.
#include "foundation/ClientConfig.h"
#include "foundation/Helper.h"
#include "shell/WebModule.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ShellTests.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QtTest/QtTest>

using namespace ov;
using namespace ov::test;

namespace {

struct Fixture {
    Fixture()
    {
        QFile::remove(WebCmdFileName(GetConfigFolder()));
        config.SetValueEx(QStringLiteral("Language"), QStringLiteral("1"));
        module = std::make_unique<TWebModule>(config, &clipboard, &messages, queue);
    }
    // A command a start left in the command file, taken as the client takes it when it starts.
    void commandFile(const QString &code, const QString &cmd)
    {
        WriteFileBytes(WebCmdFileName(GetConfigFolder()),
                       QStringLiteral("[Code]%1[/Code][Cmd]%2[/Cmd]").arg(code, cmd).toUtf8());
        QVERIFY(module->TakeCommandFile());
    }
    bool fileExists() const { return QFile::exists(WebCmdFileName(GetConfigFolder())); }

    TClientConfigX config;
    FakeClipboard clipboard;
    RecordedMessages messages;
    TWebCommand queue;
    std::unique_ptr<TWebModule> module;
};

class FakeWindow : public CommandWindow {
public:
    FakeWindow(QRect rect, bool live, bool withWindow, QStringList *log)
        : r(rect), live(live), withWindow(withWindow), log(log)
    {
    }
    bool alive() const override { return live; }
    QRect windowRect() const override { return r; }
    void closeDocument() override { *log << QStringLiteral("close %1").arg(r.left()); }
    bool closesWithWindow() const override { return withWindow; }
    QRect r;
    bool live;
    bool withWindow;
    QStringList *log;
};

} // namespace

void DispatcherTest::parameterErrors()
{
    Fixture f;
    f.commandFile(QStringLiteral("15"), QStringLiteral("[filename]a.txt[/filename]"));
    f.module->DoWebMessage();
    QVERIFY(!f.fileExists());
    QCOMPARE(f.messages.shown, QStringList{QStringLiteral("File parameter error!")});

    f.commandFile(QStringLiteral("13"), QString());
    f.module->DoWebMessage();
    QVERIFY(!f.fileExists());
    QCOMPARE(f.messages.shown.last(), QStringLiteral("Parameter error!"));

    // An empty file: code 0, no parameters.
    WriteFileBytes(WebCmdFileName(GetConfigFolder()), QByteArray());
    QVERIFY(f.module->TakeCommandFile());
    f.module->DoWebMessage();
    QCOMPARE(f.messages.shown.size(), 3);
    QCOMPARE(f.messages.shown.last(), QStringLiteral("Parameter error!"));

    // 26 needs a file key as well.
    f.commandFile(QStringLiteral("26"), QStringLiteral("[filekey]0[/filekey]"));
    f.module->DoWebMessage();
    QCOMPARE(f.messages.shown.last(), QStringLiteral("File parameter error!"));
}

void DispatcherTest::unknownCodes()
{
    Fixture f;
    // "nothing" is a known command and stays silent.
    f.commandFile(QStringLiteral("24"), QStringLiteral("[x]1[/x]"));
    f.module->DoWebMessage();
    QVERIFY(!f.fileExists());
    QVERIFY(f.messages.shown.isEmpty());
    // Numbers this client does not know are reported and run nothing, whole numbers above a byte
    // included (267 must not run as 11).
    for (const char *code : {"10", "27", "127", "256", "267", "511", "abc"}) {
        f.commandFile(QLatin1String(code), QStringLiteral("[x]1[/x]"));
        f.module->DoWebMessage();
        QVERIFY2(!f.fileExists(), code);
        const int number = QByteArray(code).toInt();
        QCOMPARE(f.messages.shown.last(), f.module->UnknownCommandText(number));
        QVERIFY(f.messages.shown.last().startsWith(QStringLiteral("Unknown web command (number %1)").arg(number)));
    }
    QCOMPARE(f.messages.shown.size(), 7);
    QVERIFY(f.clipboard.content.isEmpty());
    QCOMPARE(f.queue.Count(), 0);
}

void DispatcherTest::clipboardHandovers()
{
    Fixture f;
    f.commandFile(QStringLiteral("11"), QStringLiteral("just some text"));
    f.module->DoWebMessage();
    QCOMPARE(f.clipboard.content, QStringLiteral("just some text"));

    f.commandFile(QStringLiteral("26"), QStringLiteral("[filekey]77[/filekey][filename]plan.dwg[/filename]"));
    f.module->DoWebMessage();
    QCOMPARE(f.clipboard.content, QStringLiteral("[Key]77[/Key][FileName]plan.dwg[/FileName]"));

    // A clipboard that cannot be written fails silently.
    f.clipboard.broken = true;
    f.commandFile(QStringLiteral("12"), QStringLiteral("x"));
    f.module->DoWebMessage();
    QVERIFY(f.messages.shown.isEmpty());
}

void DispatcherTest::editRouting_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("route");
    QTest::newRow("text") << "notes.TXT"
                          << "text";
    QTest::newRow("word") << "a.docx"
                          << "office";
    QTest::newRow("wps sheet") << "b.et"
                               << "office";
    QTest::newRow("other") << "c.pdf"
                           << "clipboard";
    QTest::newRow("no extension") << "README"
                                  << "clipboard";
}

void DispatcherTest::editRouting()
{
    QFETCH(QString, fileName);
    QFETCH(QString, route);
    Fixture f;
    QString routed = QStringLiteral("clipboard");
    std::int64_t key = 0;
    f.module->RegisterHandler(TWebModule::TextEditor, [&](const WebCommandArgs &a) {
        routed = QStringLiteral("text");
        key = a.fileKey;
        return WebCommandResult{true, {}};
    });
    f.module->RegisterHandler(TWebModule::OfficeEditor, [&](const WebCommandArgs &a) {
        routed = QStringLiteral("office");
        key = a.fileKey;
        return WebCommandResult{true, {}};
    });
    f.commandFile(QStringLiteral("15"),
                  QStringLiteral("[filekey]9007199254740993[/filekey][filename]%1[/filename]").arg(fileName));
    f.module->DoWebMessage();
    QCOMPARE(routed, route);
    if (route == QLatin1String("clipboard"))
        QCOMPARE(f.clipboard.content,
                 QStringLiteral("[Key]9007199254740993[/Key][FileName]%1[/FileName]").arg(fileName));
    else
        QCOMPARE(key, std::int64_t(9007199254740993LL));
}

void DispatcherTest::listsAndUnregisteredCodes()
{
    Fixture f;
    WebCommandArgs got;
    f.module->RegisterHandler(25, [&](const WebCommandArgs &a) {
        got = a;
        return WebCommandResult{};
    });
    f.commandFile(QStringLiteral("25"),
                  QStringLiteral("[keys]1| 2 ||3[/keys][names]a&nbsp;b.doc|c&NBSP;&nbsp;d.xls||e[/names]"));
    f.module->DoWebMessage();
    QCOMPARE(got.keys, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    QCOMPARE(got.names, (QStringList{QStringLiteral("a b.doc"), QStringLiteral("c  d.xls"), QStringLiteral("e")}));
    // The handler reported no success and no message: nothing is shown.
    QVERIFY(f.messages.shown.isEmpty());

    f.module->RegisterHandler(18, [&](const WebCommandArgs &a) {
        got = a;
        return WebCommandResult{false, QStringLiteral("checked out 2")};
    });
    f.commandFile(QStringLiteral("18"), QStringLiteral("[fileKeys]5,6[/fileKeys][fileName]x.doc,y.doc[/fileName]"));
    f.module->DoWebMessage();
    QCOMPARE(got.keys, (QStringList{QStringLiteral("5"), QStringLiteral("6")}));
    QCOMPARE(got.names, (QStringList{QStringLiteral("x.doc"), QStringLiteral("y.doc")}));
    QCOMPARE(f.messages.shown, QStringList{QStringLiteral("checked out 2")});

    // A code whose window is not part of this build says so, and the command is used up.
    f.commandFile(QStringLiteral("13"), QStringLiteral("[filekey]5[/filekey]"));
    f.module->DoWebMessage();
    QVERIFY(!f.fileExists());
    QCOMPARE(f.messages.shown.last(), f.module->NotAvailableText(13));
    QVERIFY(f.messages.shown.last().contains(QLatin1String("13")));
}

void DispatcherTest::queueAndHandOver()
{
    Fixture f;
    QStringList ran;
    f.module->RegisterHandler(16, [&](const WebCommandArgs &a) {
        ran << a.cmd;
        return WebCommandResult{true, {}};
    });
    f.queue.Add({16, QStringLiteral("first")});
    f.queue.Add({16, QStringLiteral("second")});
    f.commandFile(QStringLiteral("16"), QStringLiteral("third"));
    QVERIFY(!f.fileExists());
    QVERIFY(!f.module->TakeCommandFile());
    // One command per call, oldest first; the file joined the end of the queue.
    f.module->DoWebMessage();
    QCOMPARE(ran, QStringList{QStringLiteral("first")});
    f.module->DoWebMessage();
    f.module->DoWebMessage();
    f.module->DoWebMessage();
    QCOMPARE(ran, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
    QCOMPARE(f.module->Waiting(), 0);

    // Readers accept a UTF-16 file with its mark.
    SaveTextFile(WebCmdFileName(GetConfigFolder()), QStringLiteral("[Code]16[/Code][Cmd]宽字符[/Cmd]"));
    QVERIFY(f.module->TakeCommandFile());
    f.module->DoWebMessage();
    QCOMPARE(ran.last(), QStringLiteral("宽字符"));

    // Second starts write the file and hand the same command over: the command runs once and
    // its file goes. A start that wrote after this one keeps its file until its own hand-over
    // comes; a text outside the code page still matches what it left in the file.
    const TWebCmd a{16, QStringLiteral("甲 ü ☃")};
    const TWebCmd b{16, QStringLiteral("乙")};
    QVERIFY(WriteWebCmdFile(GetConfigFolder(), a));
    QVERIFY(WriteWebCmdFile(GetConfigFolder(), b));
    f.module->Receive(a);
    QVERIFY(f.fileExists());
    f.module->Receive(b);
    QVERIFY(!f.fileExists());
    QCOMPARE(f.module->Waiting(), 2);
    f.module->DoWebMessage();
    f.module->DoWebMessage();
    QCOMPARE(ran.mid(ran.size() - 2), (QStringList{a.Cmd, b.Cmd}));
}

void DispatcherTest::windowsOnDestruction()
{
    QStringList log;
    {
        Fixture f;
        f.module->AddWindow(std::make_unique<FakeWindow>(QRect(10, 20, 900, 700), true, false, &log));
        f.module->AddWindow(std::make_unique<FakeWindow>(QRect(30, 40, 1000, 800), true, true, &log));
        f.module->AddWindow(std::make_unique<FakeWindow>(QRect(50, 60, 1100, 900), false, false, &log));
        QCOMPARE(f.module->WindowCount(), 3);
        f.module.reset();
        // The last open window's placement is kept; the closed one counts for nothing.
        QCOMPARE(TClientConfigX().PreviewRect(), QRect(30, 40, 1000, 800));
    }
    // Documents are closed first, except where the window closes its own.
    QCOMPARE(log, QStringList{QStringLiteral("close 10")});
}
