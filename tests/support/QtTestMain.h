#pragma once
// main() of a QtTest program: HOME and the XDG folders go to a temporary folder of the
// program's own, then every listed test object runs in a QApplication.
#include <QApplication>
#include <QtTest/QtTest>
#include <memory>
#include <vector>

namespace ov::test {
void InitTestHome();
void CleanupTestHome();
} // namespace ov::test

template <class... Tests> int RunQtTests(int argc, char **argv)
{
    ov::test::InitTestHome();
    int failed = 0;
    {
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        auto run = [&](QObject &&test) { failed += QTest::qExec(&test, argc, argv); };
        (run(Tests()), ...);
    }
    ov::test::CleanupTestHome();
    return failed;
}
