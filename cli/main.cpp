#include "cli/Ovc.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ovc"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OV_VERSION));
    return ov::cli::RunOvc(app.arguments().mid(1));
}
