#include "cli/EditCommands.h"

#include "cli/Args.h"
#include "cli/CliCommon.h"
#include "cli/TransferCommands.h"
#include "editing/EditTexts.h"
#include "editing/FolderCompare.h"
#include "editing/GetNewVersions.h"
#include "editing/LocalEdit.h"
#include "editing/VersionControl.h"
#include "foundation/ClientConfig.h"
#include "foundation/Errors.h"
#include "platform/AppRegistry.h"
#include "platform/FileInUse.h"
#include "platform/WindowList.h"
#include "preview/OpenLocal.h"
#include "protocol/ProtocolCodes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <algorithm>

namespace ov::cli {

namespace {

bool parseKeys(const QStringList &texts, QList<std::int64_t> &keys)
{
    for (const QString &t : texts) {
        bool ok = false;
        const std::int64_t key = t.toLongLong(&ok, 10);
        if (!ok || key <= 0)
            return false;
        keys.append(key);
    }
    return !keys.isEmpty();
}

// The files with their names on the server; a key the server does not name fails here.
bool namedFiles(const QList<std::int64_t> &keys, QList<VersionFile> &files, int &failures)
{
    auto client = TRobotTcpClient::FromConfig();
    for (std::int64_t key : keys) {
        QString name;
        int type = 0;
        try {
            type = client->GetFileName(name, key);
        } catch (const OvError &e) {
            name = e.text();
        }
        if (type != answer::Found) {
            if (!UnreachableText().isEmpty())
                return false;
            FailFor(QString::number(key), name.isEmpty() ? client->GetLastError() : name);
            ++failures;
            continue;
        }
        files.append({key, name.trimmed()});
    }
    return true;
}

QString className(int kind)
{
    switch (kind) {
    case DT_Same:
        return QStringLiteral("same");
    case DT_ServerOnly:
        return QStringLiteral("server-only");
    case DT_LocalOnly:
        return QStringLiteral("local-only");
    case DT_ServerNewer:
        return QStringLiteral("server-newer");
    case DT_LocalNewer:
        return QStringLiteral("local-newer");
    }
    return QString::number(kind);
}

QString timeText(const std::optional<TFileItem> &item)
{
    return item && item->ModifyTime.days != 0 ? DateTimeToText(item->ModifyTime) : QStringLiteral("-");
}

bool parseOwnerFolder(const QStringList &p, int &owner, std::int64_t &folder)
{
    bool okOwner = false, okFolder = false;
    owner = p.value(0).toInt(&okOwner, 10);
    folder = p.value(1).toLongLong(&okFolder, 10);
    return okOwner && okFolder && owner > 0 && folder > 0;
}

// Waits until the deadline, or until Ctrl+C; false when interrupted.
bool waitUntil(const QDeadlineTimer &deadline, const CancelToken &interrupt)
{
    while (!deadline.hasExpired()) {
        if (interrupt.isCancelled())
            return false;
        QThread::msleep(std::min<qint64>(100, std::max<qint64>(1, deadline.remainingTime())));
    }
    return !interrupt.isCancelled();
}

// After the start the application gets this long to open the document before the watch looks.
constexpr int kQuietMs = 5000;
constexpr int kWatchEveryMs = 2000;

} // namespace

int RunCheckout(const QStringList &args)
{
    const Args a(args, {QStringLiteral("dir")}, {QStringLiteral("keep-local"), QStringLiteral("overwrite-newer")});
    if (!a.ok())
        return Usage(a.error());
    QList<std::int64_t> keys;
    if (!parseKeys(a.positionals(), keys))
        return Usage(QStringLiteral("checkout needs one or more file KEYs (numbers)"));
    if (!LoggedIn())
        return NeedLogin();
    TClientConfigX &config = ClientConfig();
    int failures = 0;
    QList<VersionFile> files;
    if (!namedFiles(keys, files, failures))
        return Fail(UnreachableText());
    if (files.isEmpty())
        return 1;
    FixedEditingAnswers answers(a.has(QStringLiteral("overwrite-newer")));
    TVersionControl vc(config.SysLanguage());
    vc.Questions = &answers;
    vc.Cancel = InstallBreakOnInterrupt();
    QString folder = a.value(QStringLiteral("dir"));
    if (folder.isEmpty())
        folder = vc.DefaultCheckoutFolder(files.first().key, config.LastCheckoutPath(), config.WorkRoot());
    folder = QFileInfo(folder).absoluteFilePath();
    if (!QDir().mkpath(folder))
        return Fail(QStringLiteral("the folder %1 cannot be created").arg(folder));
    for (const VersionResult &r : vc.CheckOut(files, {folder, a.has(QStringLiteral("keep-local")), false})) {
        if (r.ok) {
            Out() << "checked-out\t" << r.key << '\t' << TerminalText(r.subject) << Qt::endl;
        } else {
            FailFor(r.subject, r.text);
            ++failures;
        }
    }
    return failures ? 1 : 0;
}

int RunUndoCheckout(const QStringList &args)
{
    const Args a(args, {}, {});
    if (!a.ok())
        return Usage(a.error());
    QList<std::int64_t> keys;
    if (!parseKeys(a.positionals(), keys))
        return Usage(QStringLiteral("undo-checkout needs one or more file KEYs (numbers)"));
    if (!LoggedIn())
        return NeedLogin();
    QList<VersionFile> files;
    for (std::int64_t key : keys)
        files.append({key, QString::number(key)});
    TVersionControl vc(ClientConfig().SysLanguage());
    vc.Cancel = InstallBreakOnInterrupt();
    int failures = 0;
    for (const VersionResult &r : vc.CancelCheckout(files)) {
        if (r.ok) {
            Out() << "undone\t" << r.key << Qt::endl;
        } else {
            FailFor(r.subject, r.text);
            ++failures;
        }
    }
    return failures ? 1 : 0;
}

int RunEditCheckin(const QStringList &args)
{
    const Args a(args, {}, {QStringLiteral("all")});
    if (!a.ok())
        return Usage(a.error());
    const QStringList &p = a.positionals();
    // "KEY PATH": the file PATH as the new version of KEY.
    bool secondIsKey = false;
    if (p.size() == 2)
        p[1].toLongLong(&secondIsKey, 10);
    if (!a.has(QStringLiteral("all")) && p.size() == 2 && !secondIsKey)
        return RunCheckin(args);
    QList<std::int64_t> keys;
    if (a.has(QStringLiteral("all")) ? !p.isEmpty() : !parseKeys(p, keys))
        return Usage(QStringLiteral("checkin needs a file KEY and a PATH, file KEYs (numbers), or --all"));
    if (!LoggedIn())
        return NeedLogin();
    TVersionControl vc(ClientConfig().SysLanguage());
    vc.Cancel = InstallBreakOnInterrupt();
    QList<VersionFile> files;
    if (a.has(QStringLiteral("all"))) {
        for (const CheckoutEntry &e : vc.Records().AllCheckouts())
            files.append({e.key, QFileInfo(e.path).fileName()});
        if (files.isEmpty()) {
            Err() << "ovc: no file is checked out here" << Qt::endl;
            return 0;
        }
    } else {
        for (std::int64_t key : keys)
            files.append({key, QString::number(key)});
    }
    int failures = 0;
    for (const VersionResult &r : vc.BathCheckin(files)) {
        if (r.code == rc::UploadEnabled) {
            Out() << "checked-in\t" << r.key << '\t' << TerminalText(r.subject) << Qt::endl;
        } else if (r.code == rc::AuditStarted) {
            Out() << "pending-audit\t" << r.key << '\t' << TerminalText(r.subject) << Qt::endl;
            Err() << "ovc: " << TerminalText(r.subject) << ": " << TerminalLines(r.text) << Qt::endl;
        } else if (CheckinEffectOf(r.code).unlock) {
            // Nothing to send: the check-out is given up.
            Out() << "released\t" << r.key << '\t' << TerminalText(r.subject) << Qt::endl;
            Err() << "ovc: " << TerminalText(r.subject) << ": " << TerminalLines(r.text) << Qt::endl;
        } else {
            FailFor(r.subject, r.text);
            ++failures;
        }
    }
    return failures ? 1 : 0;
}

int RunCompare(const QStringList &args)
{
    const Args a(args, {}, {});
    if (!a.ok())
        return Usage(a.error());
    int owner = 0;
    std::int64_t folder = 0;
    if (a.positionals().size() < 2 || a.positionals().size() > 3 || !parseOwnerFolder(a.positionals(), owner, folder))
        return Usage(QStringLiteral("compare needs OWNER, FOLDER (numbers) and an optional LOCALDIR"));
    if (!LoggedIn())
        return NeedLogin();
    TFolderCompare cmp(ClientConfig().SysLanguage());
    cmp.FileRoot = ClientConfig().WorkRoot();
    cmp.Init(owner, folder);
    if (a.positionals().size() == 3)
        cmp.SetLocalPath(QFileInfo(a.positionals()[2]).absoluteFilePath());
    if (cmp.ServerPath().isEmpty() && !UnreachableText().isEmpty())
        return Fail(UnreachableText());
    if (!cmp.Refresh())
        return Fail(cmp.ErrorText());
    if (!QFileInfo(cmp.LocalPath()).isDir())
        Err() << "ovc: " << TerminalText(cmp.LocalPath()) << ": no such folder; every server entry is server-only"
              << Qt::endl;
    for (const CompareRow &r : cmp.Rows()) {
        const QString name = r.name() + (r.isFolder() ? QStringLiteral("/") : QString());
        Out() << className(r.kind) << '\t' << TerminalText(name) << '\t' << timeText(r.server) << '\t'
              << timeText(r.local) << '\t'
              << (r.server && !r.server->CheckOutUser.isEmpty() ? TerminalText(r.server->CheckOutUser)
                                                                : QStringLiteral("-"))
              << '\t' << (r.server ? r.server->Id : 0) << Qt::endl;
    }
    return 0;
}

int RunGetNew(const QStringList &args)
{
    const Args a(args, {QStringLiteral("dir")}, {QStringLiteral("recursive"), QStringLiteral("overwrite-newer")});
    if (!a.ok())
        return Usage(a.error());
    int owner = 0;
    std::int64_t folder = 0;
    if (a.positionals().size() != 2 || !parseOwnerFolder(a.positionals(), owner, folder))
        return Usage(QStringLiteral("getnew needs OWNER and FOLDER (numbers)"));
    if (!LoggedIn())
        return NeedLogin();
    TClientConfigX &config = ClientConfig();
    FixedEditingAnswers answers(a.has(QStringLiteral("overwrite-newer")));
    TGetNewVersions run(config.SysLanguage());
    run.FileRoot = config.WorkRoot();
    run.Questions = &answers;
    run.Cancel = InstallBreakOnInterrupt();
    run.Init(owner, folder);
    const QString target = a.has(QStringLiteral("dir")) ? QFileInfo(a.value(QStringLiteral("dir"))).absoluteFilePath()
                                                        : run.DefaultTarget();
    QList<NewVerResult> results;
    if (!run.Run(target, a.has(QStringLiteral("recursive")), results))
        return Fail(run.ErrorText());
    int failures = 0;
    for (const NewVerResult &r : results) {
        switch (r.status) {
        case NewVerResult::Got:
            Out() << "got\t" << r.key << '\t' << TerminalText(r.path) << Qt::endl;
            break;
        case NewVerResult::Kept:
            Out() << "kept\t" << r.key << '\t' << TerminalText(r.path) << Qt::endl;
            break;
        case NewVerResult::Same:
            break;
        case NewVerResult::Failed:
            FailFor(r.path, r.text);
            ++failures;
            break;
        }
    }
    return failures ? 1 : 0;
}

} // namespace ov::cli

namespace ov::cli {

int RunEdit(const QStringList &args)
{
    const Args a(args, {QStringLiteral("version")}, {});
    if (!a.ok())
        return Usage(a.error());
    bool ok = a.positionals().size() == 1;
    const std::int64_t key = ok ? a.positionals()[0].toLongLong(&ok, 10) : 0;
    int version = -1;
    if (ok && a.has(QStringLiteral("version")))
        version = a.value(QStringLiteral("version")).toInt(&ok, 10);
    if (!ok || key <= 0)
        return Usage(QStringLiteral("edit needs a file KEY (number) and an optional --version N"));
    if (!LoggedIn())
        return NeedLogin();
    TClientConfigX &config = ClientConfig();
    const THS_Language language = config.SysLanguage();
    TLocalEdit edit(language);
    edit.WorkRoot = config.WorkRoot();
    // The web application checks a file out before it hands the edit over; here ovc does.
    edit.CheckOutFirst = true;
    TEditedFileInfo info;
    QString error;
    if (!edit.Fetch(key, version, info, error))
        return Fail(error);
    Out() << "downloaded\t" << key << '\t' << TerminalText(info.PathAndFile) << Qt::endl;

    // Programs, scripts and launchers would run instead of opening.
    if (OpenRefusalForFile(info.PathAndFile) != TOpenRefusal::None) {
        edit.GiveUp(info);
        return Fail(OpenRefusedText(info.FileName, language));
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info.PathAndFile);
    const DesktopApp app = DefaultDesktopApp(type.name());
    qint64 pid = 0;
    if (app.program.isEmpty() || !QProcess::startDetached(app.program, {info.PathAndFile}, QString(), &pid)) {
        edit.GiveUp(info);
        return FailFor(info.PathAndFile,
                       Tr(edittext::OpenFailed2, language).trimmed() + QStringLiteral(" (%1)").arg(type.name()));
    }
    Out() << "opened\t" << TerminalText(info.PathAndFile) << '\t' << TerminalText(app.desktopId) << Qt::endl;

    // The document is being edited while its application's window shows it, while a process
    // holds it, and while the program started for it runs.
    const auto windows = CreateSystemWindowList();
    const auto inUse = CreateSystemFileInUse();
    const auto interrupt = InstallBreakOnInterrupt();
    auto interrupted = [&] {
        Err() << "ovc: interrupted; " << TerminalText(info.PathAndFile) << " stays checked out: 'ovc checkin " << key
              << "' sends it" << Qt::endl;
        return 130;
    };
    if (!waitUntil(QDeadlineTimer(kQuietMs), *interrupt))
        return interrupted();
    while (ProcessRunning(pid) || edit.State(info, windows.get(), *inUse) == LocalEditState::Editing) {
        if (!waitUntil(QDeadlineTimer(kWatchEveryMs), *interrupt))
            return interrupted();
    }
    const TLocalEdit::Outcome out = edit.Finish(info);
    switch (out.kind) {
    case TLocalEdit::Outcome::Uploaded:
        Out() << "uploaded\t" << key << '\t' << TerminalText(info.PathAndFile) << Qt::endl;
        return 0;
    case TLocalEdit::Outcome::Pending:
        Out() << "pending-audit\t" << key << '\t' << TerminalText(info.PathAndFile) << Qt::endl;
        Err() << "ovc: " << TerminalLines(out.text) << Qt::endl;
        return 0;
    case TLocalEdit::Outcome::Unchanged:
        Out() << "unchanged\t" << key << '\t' << TerminalText(info.PathAndFile) << Qt::endl;
        return 0;
    case TLocalEdit::Outcome::Failed:
        break;
    }
    return Fail(out.text);
}

} // namespace ov::cli
