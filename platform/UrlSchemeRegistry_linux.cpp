/*
 * Registers the program as the current user's handler for OvClient links on freedesktop desktops.
 * registerHandler writes a desktop entry with the program and both spellings of the scheme's MIME
 * type. It then runs xdg-mime to make that entry the default and update-desktop-database to
 * refresh the cache, recording in its result how far it got. registeredProgram reads back the Exec
 * line of the same entry file.
 */
#include "platform/UrlSchemeRegistry.h"

#include "platform/DesktopEntry.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace ov {

namespace {

QString applicationsFolder()
{
    // GenericDataLocation is the user's writable data folder ($XDG_DATA_HOME), so the entry goes
    // to the per-user applications folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
}

// Runs a helper program; false with a reason when it is missing or fails.
bool runTool(const QString &program, const QStringList &args, QString *why, bool *missing = nullptr,
             QString *output = nullptr)
{
    // Looked up on PATH first, so a missing tool is told apart from one that ran and failed.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        *why = program + QStringLiteral(" is not installed");
        if (missing)
            *missing = true;
        return false;
    }
    QProcess p;
    // Standard error is merged into the output, so the failure text includes the tool's own
    // messages.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(path, args);
    // A tool that runs longer than 30 seconds is killed and waited for, so no child outlives the
    // call.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        *why = program + QStringLiteral(" did not finish");
        if (output)
            *output = QStringLiteral("timed out");
        return false;
    }
    // A crash counts as a failure, just like a nonzero exit code.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(p.readAll()).trimmed();
        *why = program + QStringLiteral(" failed: ") + said;
        if (output)
            *output = said;
        return false;
    }
    return true;
}

} // namespace

SchemeRegistration UrlSchemeRegistry::registerHandler(const QString &programPath)
{
    // step starts at EntryNotWritten and ok at false; each stage below moves them on only after it
    // succeeds.
    SchemeRegistration r;
    r.entryFile = applicationsFolder() + QLatin1Char('/') + entryName();
    r.program = programPath;
    // Desktops lower-case the scheme; xdg-open's generic path takes it as written in the link.
    const QStringList mimes = {QStringLiteral("x-scheme-handler/") + scheme(),
                               QStringLiteral("x-scheme-handler/OvClient")};
    r.mimeTypes = mimes;
    // In Exec, %u makes the desktop pass the clicked URL as one argument after the program path.
    const QStringList lines = {
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=" OV_PRODUCT_NAME),
        QStringLiteral("Name[zh_CN]=" OV_PRODUCT_NAME_ZH),
        QStringLiteral("Comment=URL:OvClientProtocol"),
        QStringLiteral("Exec=") + DesktopExecArgument(programPath) + QStringLiteral(" %u"),
        QStringLiteral("Icon=") + programPath,
        QStringLiteral("Terminal=false"),
        QStringLiteral("NoDisplay=true"),
        QStringLiteral("MimeType=") + mimes.join(QLatin1Char(';')) + QLatin1Char(';'),
    };
    if (!WriteDesktopEntry(r.entryFile, lines)) {
        r.notes << QStringLiteral("The handler entry %1 could not be written.").arg(r.entryFile);
        return r;
    }
    QString why;
    // From here on the entry exists, so any failure reports NotDefault along with the tool's name
    // and output.
    r.step = SchemeRegistration::NotDefault;
    r.tool = QStringLiteral("xdg-mime");
    // For example, this runs: xdg-mime default ovclient-url-handler.desktop
    // x-scheme-handler/ovclient x-scheme-handler/OvClient.
    if (!runTool(r.tool, QStringList{QStringLiteral("default"), entryName()} + mimes, &why, &r.toolMissing,
                 &r.toolOutput)) {
        r.notes << QStringLiteral("The handler entry %1 was written, but it could not be made the default "
                                  "for %2: %3 (install xdg-utils).")
                       .arg(r.entryFile, mimes.first(), why);
        return r;
    }
    // Optional: desktops that read the cache see the new entry at once.
    QString ignored;
    // Its outcome does not change the result.
    runTool(QStringLiteral("update-desktop-database"), {applicationsFolder()}, &ignored);
    r.ok = true;
    r.step = SchemeRegistration::Registered;
    // The tool field only names a failing helper, so it is cleared on success.
    r.tool.clear();
    r.notes << QStringLiteral("OvClient:// links now start %1.").arg(programPath);
    return r;
}

QString UrlSchemeRegistry::registeredProgram()
{
    const QString file = applicationsFolder() + QLatin1Char('/') + entryName();
    // Reads the same file that registerHandler writes, so it reflects this program's own entry,
    // not whichever handler xdg-mime holds as the default.
    return DesktopExecProgram(ReadDesktopEntryValue(file, QStringLiteral("Exec")));
}

} // namespace ov
