// The main window's own states: maximise and restore through the window system, the title bar's
// double-click, the smallest size; and Qt's own texts in the chosen language.
#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "shell/Language.h"
#include "shell/ORVAClientFrm.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/UiTests.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QtTest>

using namespace ov;
using namespace ov::test;

namespace {

// The window with an identity the web application handed over: no login dialog, and its
// geometry needs no server.
struct HandedOverWindow {
    HandedOverWindow()
    {
        QFile::remove(GetConfigFolder() + QStringLiteral("ovc.sys"));
        RecreateClientConfig();
        TClientConfigX &c = ClientConfig();
        c.SetValueEx(QStringLiteral("Language"), QStringLiteral("2"));
        c.SetUserId(7);
        c.SetEncryptUserID(QStringLiteral("TOKEN"));
        c.SetUserName(QStringLiteral("alice"));
        c.SetStartStyle(SS_ACTIVTX);
        window = std::make_unique<TORVAClientFrm>(c, desk.services);
        window->show();
    }
    Desk desk;
    std::unique_ptr<TORVAClientFrm> window;
};

void doubleClickTitle(TORVAClientFrm &window)
{
    auto *title = window.findChild<QWidget *>(QStringLiteral("plUserInfo"));
    QVERIFY(title);
    QTest::mouseDClick(title, Qt::LeftButton, {}, QPoint(20, 25));
}

QRect inWindow(QWidget *w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

} // namespace

// The file window and the batch window share the work area: whichever way one comes up (a button,
// the start after login, another window showing it), the other goes.
void WindowStatesTest::workAreaShowsOneWindowAtATime()
{
    HandedOverWindow fixture;
    TORVAClientFrm &w = *fixture.window;
    auto *files = new QWidget;
    auto *batch = new QWidget;
    w.SetFileManagementWindow(files);
    w.SetBatchWindow(batch, [] { return false; });
    PostClientMessage(&w, UM_Run);
    QTRY_VERIFY(files->isVisible());
    QVERIFY(!batch->isVisible());
    w.imgUploadClick();
    QVERIFY(batch->isVisible() && !files->isVisible());
    w.imgFilesClick();
    QVERIFY(files->isVisible() && !batch->isVisible());
    // Shown by someone else (the file window's bulk transfer opens the batch window).
    batch->show();
    QVERIFY(batch->isVisible() && !files->isVisible());
}

void WindowStatesTest::maximiseRestoreAndDoubleClick()
{
    HandedOverWindow fixture;
    TORVAClientFrm &w = *fixture.window;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect area = w.screen()->availableGeometry();
    // The first placement lies on the screen, however small it is.
    QVERIFY2(area.contains(w.geometry()), qPrintable(QStringLiteral("%1 %2").arg(w.width()).arg(w.x())));

    const QRect normal(area.topLeft() + QPoint(40, 30), TORVAClientFrm::MinimumWindowSize() + QSize(20, 10));
    w.setGeometry(normal);
    QTRY_COMPARE(w.geometry(), normal);

    // Several cycles, in by the button and out by a double-click and the other way round.
    for (int i = 0; i < 4; ++i) {
        if (i % 2)
            w.imgNormalClick();
        else
            doubleClickTitle(w);
        QTRY_VERIFY(w.isMaximized());
        QTRY_COMPARE(w.geometry(), area);
        if (i % 2)
            doubleClickTitle(w);
        else
            w.imgNormalClick();
        QTRY_VERIFY(!w.isMaximized());
        QTRY_COMPARE(w.geometry(), normal);
        QCOMPARE(w.NormalGeometry(), normal);
    }

    // Hidden to the tray and called back while maximised, it comes back maximised and then
    // restores to where it was.
    w.imgNormalClick();
    QTRY_VERIFY(w.isMaximized());
    w.imgMinClick();
    QTRY_VERIFY(!w.isVisible() || w.isMinimized());
    PostClientMessage(&w, UM_Tray, 0, kLeftButtonDown);
    QTRY_VERIFY(w.isVisible() && !w.isMinimized());
    QTRY_COMPARE(w.geometry(), area);
    doubleClickTitle(w);
    QTRY_COMPARE(w.geometry(), normal);

    // A normal geometry as large as the screen and half off it (what a window manager may leave
    // behind) is not kept: the restored window has its normal size, wholly on the screen.
    w.setGeometry(area.translated(-240, 0));
    w.imgNormalClick();
    QTRY_VERIFY(w.isMaximized());
    w.imgNormalClick();
    QTRY_VERIFY(!w.isMaximized());
    QTRY_VERIFY(area.contains(w.geometry()));
    QVERIFY(w.geometry() != area);
}

void WindowStatesTest::nothingOverlapsAtTheMinimumSize()
{
    HandedOverWindow fixture;
    TORVAClientFrm &w = *fixture.window;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(1, 1);
    QTRY_COMPARE(w.size(), TORVAClientFrm::MinimumWindowSize());

    QList<QWidget *> parts;
    for (const char *name :
         {"imgHome", "imgUpload", "imgFiles", "imgConfig", "imgExit", "imgMin", "imgNormal", "imgClose"}) {
        auto *part = w.findChild<QWidget *>(QLatin1String(name));
        QVERIFY2(part && part->isVisible(), name);
        parts << part;
    }
    // Wait for the layout to follow the size.
    QTRY_COMPARE(inWindow(parts.last()).right(), w.width() - 2);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QRect r = inWindow(parts[i]);
        QVERIFY2(w.rect().contains(r), qPrintable(parts[i]->objectName()));
        for (qsizetype j = i + 1; j < parts.size(); ++j)
            QVERIFY2(!r.intersects(inWindow(parts[j])),
                     qPrintable(parts[i]->objectName() + QLatin1Char('/') + parts[j]->objectName()));
    }
}

void WindowStatesTest::qtTextsFollowTheLanguage()
{
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No);
    auto texts = [&box] {
        QStringList t;
        for (auto b : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Yes, QDialogButtonBox::No})
            t << box.button(b)->text().remove(QLatin1Char('&'));
        return t;
    };
    const QStringList english = texts();
    QString why;
    QVERIFY2(UseQtTranslation(HSL_CN, &why), qPrintable(why));
    // A button box made now speaks Chinese; so does the one that exists (it hears the change).
    QDialogButtonBox fresh(QDialogButtonBox::Cancel);
    QCOMPARE(fresh.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    QTRY_VERIFY2(texts().filter(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))).size() == 4,
                 qPrintable(texts().join(QLatin1Char(' '))));
    // Back to English at run time.
    QVERIFY(UseQtTranslation(HSL_ENG));
    QTRY_COMPARE(texts(), english);
    QCOMPARE(english, QStringList({QStringLiteral("OK"), QStringLiteral("Cancel"), QStringLiteral("Yes"),
                                   QStringLiteral("No")}));
}
