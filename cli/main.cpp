/*
 * Entry point of ovc: a lone --version prints before any Qt setup; otherwise the application is
 * named and the remaining arguments go to RunOvc.
 */
#include "cli/Ovc.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc == 2 && QByteArrayView(argv[1]) == "--version") {
        std::printf("ovc %s\n", OV_VERSION);
        return 0;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ovc"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OV_VERSION));
    return ov::cli::RunOvc(app.arguments().mid(1));
}
