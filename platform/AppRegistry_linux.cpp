/*
 * Answers the registry questions from the desktop's MIME defaults. xdg-mime names the default
 * desktop entry of a type, the entry is located among the application folders, and its Exec
 * program is resolved to an executable. Office checks query the legacy MIME type of each program
 * and derive the level from the Open XML type in the same entry; for WPS the version is read from
 * dpkg. Helpers run synchronously with a five-second limit, so each query blocks its caller. The
 * embedded-viewer queries return fixed answers.
 */
#include "platform/AppRegistry.h"

#include "platform/DesktopEntry.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

namespace ov {

namespace {

// Standard output of a helper program; empty when it is missing, fails or hangs.
QString toolOutput(const QString &program, const QStringList &args)
{
    // A helper that is not on PATH yields an empty answer, the same as "unknown".
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return {};
    QProcess p;
    p.start(path, args);
    // A helper still running after five seconds is killed and waited for again before p goes out
    // of scope; its partial output is dropped.
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    // A crash or non-zero exit also yields empty, so error output is never taken as an answer.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The legacy type queried for the default application, the Open XML type that sets the level, and
// the WPS program's file name.
struct OfficeTypes {
    const char *oldMime;
    const char *openXmlMime;
    const char *wpsProgram;
};

OfficeTypes typesOf(OfficeProgram program)
{
    // Word, and any value outside the enum, fall through to Word's types.
    switch (program) {
    case OfficeProgram::Excel:
        return {"application/vnd.ms-excel", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "et"};
    case OfficeProgram::PowerPoint:
        return {"application/vnd.ms-powerpoint",
                "application/vnd.openxmlformats-officedocument.presentationml.presentation", "wpp"};
    case OfficeProgram::Word:
        break;
    }
    return {"application/msword", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "wps"};
}

// The version of the Debian package that installed a file; empty when none did.
QString packageVersionOf(const QString &file)
{
    const QString owner = toolOutput(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), file});
    // dpkg-query -S prints "package: path" lines; the first line's text before its first colon is
    // the package, e.g. "wps-office: /usr/bin/wps" gives "wps-office".
    const QString package = owner.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(':'), 0, 0).trimmed();
    if (package.isEmpty())
        return {};
    return toolOutput(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Version}"), package});
}

class SystemAppRegistry : public AppRegistry {
public:
    // Advances the state step by step: NotExists without a default, NotOpen when the entry or its
    // program cannot be found, and Found otherwise.
    OfficeInstall office(OfficeProgram program) const override
    {
        const OfficeTypes types = typesOf(program);
        const DesktopApp app = DefaultDesktopApp(QLatin1String(types.oldMime));
        OfficeInstall out;
        if (app.desktopId.isEmpty())
            return out;
        out.state = OfficeInstall::NotOpen;
        if (app.entryFile.isEmpty() || app.program.isEmpty())
            return out;
        out.state = OfficeInstall::Found;
        out.program = app.program;
        out.keyExists = QFileInfo(app.program).isExecutable();
        // The desktop has no office version numbers: a program that also opens the Open XML
        // form of the documents stands level with the versions that introduced it.
        const QStringList mimes = ReadDesktopEntryValue(app.entryFile, QStringLiteral("MimeType"))
                                      .split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // For Excel, an entry whose MimeType lists spreadsheetml.sheet gets 12; one listing only
        // the old type gets 11.
        out.level = mimes.contains(QLatin1String(types.openXmlMime)) ? 12 : 11;
        const QString base = QFileInfo(app.program).fileName();
        // WPS is recognised by the program's file name (wps, et or wpp for the three kinds) or by
        // a desktop id starting with wps-office.
        out.isWps = base == QLatin1String(types.wpsProgram) || app.desktopId.startsWith(QLatin1String("wps-office"));
        if (out.isWps)
            out.version = packageVersionOf(QFileInfo(app.program).canonicalFilePath());
        return out;
    }

    int pdfReader() const override { return 1; }
    ViewerInstall autoVue() const override { return {}; }
    bool eDrawingsInstalled() const override { return false; }
    QString eDrawingsVersion() const override { return {}; }
    bool caxaInstalled() const override { return false; }
    QString localApplication(const QString &fileName) const override
    {
        // Matches on the extension only, so the file need not exist or be readable.
        const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
        // A type the database does not know has no application of its own.
        if (!type.isValid() || type.isDefault())
            return {};
        const DesktopApp app = DefaultDesktopApp(type.name());
        // A default whose program cannot be resolved counts as none.
        return app.program.isEmpty() ? QString() : app.desktopId;
    }
};

} // namespace

DesktopApp DefaultDesktopApp(const QString &mimeType)
{
    DesktopApp app;
    app.desktopId =
        toolOutput(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType})
            .section(QLatin1Char('\n'), 0, 0)
            .trimmed();
    // Anything but a bare "name.desktop" file name is refused before it can reach locate(),
    // including a path or extra text.
    if (app.desktopId.isEmpty() || !app.desktopId.endsWith(QLatin1String(".desktop")) ||
        app.desktopId.contains(QLatin1Char('/')))
        return app;
    app.entryFile = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, app.desktopId);
    // "vendor-name.desktop" may also live as "vendor/name.desktop".
    for (qsizetype dash = app.desktopId.indexOf(QLatin1Char('-')); app.entryFile.isEmpty() && dash > 0;
         dash = app.desktopId.indexOf(QLatin1Char('-'), dash + 1)) {
        QString nested = app.desktopId;
        nested[dash] = QLatin1Char('/');
        app.entryFile = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, nested);
    }
    if (app.entryFile.isEmpty())
        return app;
    const QString exec = DesktopExecProgram(ReadDesktopEntryValue(app.entryFile, QStringLiteral("Exec")));
    if (exec.isEmpty())
        return app;
    // An absolute Exec program must be executable as written; a bare name is looked up on PATH;
    // both give empty when missing.
    app.program = QFileInfo(exec).isAbsolute() ? (QFileInfo(exec).isExecutable() ? exec : QString())
                                               : QStandardPaths::findExecutable(exec);
    return app;
}

std::unique_ptr<AppRegistry> CreateSystemAppRegistry()
{
    return std::make_unique<SystemAppRegistry>();
}

} // namespace ov
