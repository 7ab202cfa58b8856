// ovclient-action: what the file managers run. "menu PATH..." prints the entries that fit the
// selection ("ID<tab>LABEL" lines, in the client's language); "ID PATH..." runs one, through the
// running client when there is one, else through ovc, and reports the result as a desktop
// notification (and on standard error, with exit code 1, when it failed). "emblems FOLDER..."
// prints "PATH<tab>EMBLEM" for the working copies there; "records" the file that the emblems
// follow.
#include "desktop/DesktopActions.h"
#include "foundation/ClientConfig.h"
#include "platform/Notifier.h"
#include "shell/HandOver.h"
#include "shell/Language.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QTextStream out(stdout), err(stderr);
    if (args.isEmpty()) {
        err << "usage: ovclient-action menu PATH... | ACTION PATH... | emblems FOLDER... | records\n";
        return 2;
    }
    const QString command = args.takeFirst();
    const ov::THS_Language language = ov::ClientConfig().SysLanguage();
    const ov::TCheckoutRecords records;
    if (command == QLatin1String("menu")) {
        for (const ov::MenuEntry &e : ov::MenuFor(args, records, language))
            out << e.id << '\t' << e.label << '\n';
        return 0;
    }
    if (command == QLatin1String("emblems")) {
        for (const QString &folder : args)
            for (const ov::CopyEmblem &e : ov::EmblemsIn(folder, records))
                out << e.path << '\t' << ov::EmblemName(e.state) << '\n';
        return 0;
    }
    // The file whose changes change the emblems: the extensions watch it.
    if (command == QLatin1String("records")) {
        out << records.CheckoutFileName() << '\n';
        return 0;
    }
    const auto action = ov::ActionFromId(command);
    if (!action || args.isEmpty()) {
        err << "ovclient-action: unknown action or no path: " << command << '\n';
        return 2;
    }
    ov::DesktopActions actions(records, language, ov::DefaultOvcRunner());
    actions.setRunningClient(ov::FindRunningClient());
    const ov::ActionResult r = actions.run(*action, args);
    if (!r.handedOver) {
        ov::Notifier notifier(ov::Tr(ov::ProductName(), language));
        QString why;
        if (!notifier.sendAndWait({r.summary, r.body, QStringLiteral("ovclient"), {}}, &why))
            err << "ovclient-action: no notification: " << why << '\n';
    }
    (r.ok ? out : err) << r.summary << ": " << r.body << '\n';
    return r.ok ? 0 : 1;
}
