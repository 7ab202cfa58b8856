// The comparison window for scripts/screenshots, which runs it under its display with the
// configuration "ovc login" left in HOME:
//   ov_shot_compare LANGUAGE OWNER FOLDER LOCAL_FOLDER
// It prints "comparison shown" once the rows are on screen and runs until it is ended.
#include "editing/ShowDiffFrm.h"
#include "uikit/UiKit.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <cstdio>

using namespace ov;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: ov_shot_compare LANGUAGE OWNER FOLDER LOCAL_FOLDER\n");
        return 2;
    }
    const THS_Language language = args[1] == QLatin1String("2") ? HSL_CN : HSL_ENG;
    TShowDiffFrm frm(language, StandardPrompts());
    QObject::connect(&frm, &TShowDiffFrm::Shown, [] {
        std::fprintf(stderr, "comparison shown\n");
        std::fflush(stderr);
    });
    frm.Init(args[2].toInt(), args[3].toLongLong());
    frm.show();
    // As a user would: the path panel on the screen first, then "Confirm".
    QTimer wait;
    QObject::connect(&wait, &QTimer::timeout, [&] {
        if (frm.Busy() || !frm.windowHandle() || !frm.windowHandle()->isExposed())
            return;
        wait.stop();
        frm.EdtLocalPath->setText(args[4]);
        frm.BtShowDiff->click();
    });
    wait.start(50);
    return app.exec();
}
