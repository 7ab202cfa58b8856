/*
 * Runs the terminal commands checkout, undo-checkout, the bulk forms of checkin, compare, getnew
 * and edit. Each Run function parses its Args, checks the login and then turns PATH arguments into
 * server keys or folders through ResolveKey and ResolveFolder, since that lookup needs the server.
 * It then hands the work to an editing class (TVersionControl, TFolderCompare, TGetNewVersions,
 * TLocalEdit or TOfficeEdit) and reports each result as a tab-separated line or as JSON, with
 * failures going through FailFor. Where items are counted, the exit code comes from ItemsExit over
 * the done and failed counts. Edit keeps polling the opened document through waitUntil, which
 * Ctrl+C cuts short while the check-out stays in place.
 */
#include "cli/EditCommands.h"

#include "cli/Args.h"
#include "cli/CliCommon.h"
#include "cli/Conflicts.h"
#include "cli/DryRun.h"
#include "cli/TransferCommands.h"
#include "editing/EditTexts.h"
#include "editing/FolderCompare.h"
#include "editing/GetNewVersions.h"
#include "editing/LocalEdit.h"
#include "editing/OfficeEdit.h"
#include "editing/VersionControl.h"
#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "platform/AppRegistry.h"
#include "platform/FileInUse.h"
#include "platform/WindowList.h"
#include "preview/OpenLocal.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RobotTcpClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <algorithm>

namespace ov::cli {

namespace {

// File KEYs (numbers) or paths; a path stands as 0 until resolveKeys has asked the server.
bool parseKeys(const QStringList &texts, QList<std::int64_t> &keys)
{
    // An empty text rejects the whole list. A text IsId does not accept gets the placeholder 0, so
    // keys stays aligned index for index with texts, which resolveKeys relies on.
    for (const QString &t : texts) {
        if (t.isEmpty())
            return false;
        if (!IsId(t)) {
            keys.append(0);
            continue;
        }
        // A text IsId accepts still fails when toLongLong overflows or when it is 0 or negative.
        // For example, "0" gives key 0 and the command shows its usage.
        bool ok = false;
        const std::int64_t key = t.toLongLong(&ok, 10);
        if (!ok || key <= 0)
            return false;
        keys.append(key);
    }
    // No positionals at all is a usage error too.
    return !keys.isEmpty();
}

// 0 when every path of texts names a file, else the exit code after the error.
int resolveKeys(const QStringList &texts, QList<std::int64_t> &keys)
{
    // Walks keys beside the same texts that parseKeys read, and looks up only the placeholders.
    // The first path that cannot be resolved stops the walk with its exit code, and the later
    // placeholders stay 0.
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys[i] != 0)
            continue;
        if (const int rc = ResolveKey(texts[i], keys[i]))
            return rc;
    }
    return 0;
}

// The files with their names on the server; a key the server does not name fails here.
bool namedFiles(const QList<std::int64_t> &keys, QList<VersionFile> &files, int &failures)
{
    // One client serves every key, and each lookup is its own request.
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
            // Once the server is unreachable the walk stops, and the caller reports the
            // unreachable text once instead of one failure per key.
            if (!UnreachableText().isEmpty())
                return false;
            // When there is no error text, the client's last error is shown instead.
            FailFor(QString::number(key), name.isEmpty() ? client->GetLastError() : name);
            ++failures;
            continue;
        }
        files.append({key, name.trimmed()});
    }
    return true;
}

// An unknown kind prints as its number.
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
    // A missing side, or a time whose days field is 0, prints as "-".
    return item && item->ModifyTime.days != 0 ? DateTimeToText(item->ModifyTime) : QStringLiteral("-");
}

bool parseOwnerFolder(const QStringList &p, int &owner, std::int64_t &folder)
{
    bool okOwner = false, okFolder = false;
    owner = p.value(0).toInt(&okOwner, 10);
    folder = p.value(1).toLongLong(&okFolder, 10);
    // Both fields must parse and be positive, so "3 0" or "x 5" fails.
    return okOwner && okFolder && owner > 0 && folder > 0;
}

// Waits until the deadline, or until Ctrl+C; false when interrupted.
bool waitUntil(const QDeadlineTimer &deadline, const CancelToken &interrupt)
{
    // Sleeps in steps of at most 100 ms and at least 1 ms, so Ctrl+C is noticed within about 100
    // ms. For example, 250 ms left sleeps 100, 100, then 50.
    while (!deadline.hasExpired()) {
        if (interrupt.isCancelled())
            return false;
        QThread::msleep(std::min<qint64>(100, std::max<qint64>(1, deadline.remainingTime())));
    }
    // Checked again after the deadline, so an interrupt during the last step still counts.
    return !interrupt.isCancelled();
}

// After the start the application gets this long to open the document before the watch looks.
constexpr int kQuietMs = 5000;
// The pause between two checks of whether the document is still being edited.
constexpr int kWatchEveryMs = 2000;

} // namespace

int RunCheckout(const QStringList &args)
{
    const Args a(args, {QStringLiteral("dir"), kOnConflict},
                 {QStringLiteral("keep-local"), QStringLiteral("overwrite-newer")});
    if (!a.ok())
        return Usage(a.error());
    CommandQuestions answers;
    QString conflictError;
    // The conflict policy comes from the options, with the overwrite-newer flag named to it. An
    // invalid combination is a usage error.
    if (!answers.read(a, QStringLiteral("overwrite-newer"), conflictError))
        return Usage(conflictError);
    QList<std::int64_t> keys;
    if (!parseKeys(a.positionals(), keys))
        return Usage(QStringLiteral("checkout needs one or more file KEYs (numbers) or PATHs"));
    if (!LoggedIn())
        return NeedLogin();
    if (const int rc = resolveKeys(a.positionals(), keys))
        return rc;
    TClientConfigX &config = ClientConfig();
    int failures = 0;
    QList<VersionFile> files;
    // False only when the server became unreachable; that is reported once.
    if (!namedFiles(keys, files, failures))
        return Fail(UnreachableText());
    // Every key failed and each was already reported.
    if (files.isEmpty())
        return exitcode::Failed;
    int done = 0;
    TVersionControl vc(config.SysLanguage());
    vc.Questions = &answers;
    vc.Cancel = InstallBreakOnInterrupt();
    QString folder = a.value(QStringLiteral("dir"));
    // Without --dir, the folder is derived from the first file's key, the last check-out path and
    // the work root.
    if (folder.isEmpty())
        folder = vc.DefaultCheckoutFolder(files.first().key, config.LastCheckoutPath(), config.WorkRoot());
    folder = QFileInfo(folder).absoluteFilePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return Fail(QStringLiteral("the folder %1 cannot be created").arg(folder));
    // Each result is either a checked-out line or a failure, so done + failures equals the number
    // of results.
    for (const VersionResult &r : vc.CheckOut(files, {folder, a.has(QStringLiteral("keep-local")), false})) {
        if (r.ok) {
            Report("checked-out", r.key, r.subject);
            ++done;
        } else {
            FailFor(r.subject, r.text);
            ++failures;
        }
    }
    // ItemsExit's code passes through answers.exitCode, so the conflict answers given can bear on
    // it.
    return answers.exitCode(ItemsExit(done, failures));
}

int RunUndoCheckout(const QStringList &args)
{
    const Args a(args, {}, {});
    if (!a.ok())
        return Usage(a.error());
    QList<std::int64_t> keys;
    if (!parseKeys(a.positionals(), keys))
        return Usage(QStringLiteral("undo-checkout needs one or more file KEYs (numbers) or PATHs"));
    if (!LoggedIn())
        return NeedLogin();
    if (const int rc = resolveKeys(a.positionals(), keys))
        return rc;
    QList<VersionFile> files;
    // No name lookup is done here, so the key number serves as the shown name.
    for (std::int64_t key : keys)
        files.append({key, QString::number(key)});
    TVersionControl vc(ClientConfig().SysLanguage());
    vc.Cancel = InstallBreakOnInterrupt();
    int failures = 0, done = 0;
    for (const VersionResult &r : vc.CancelCheckout(files)) {
        if (r.ok) {
            Out() << "undone\t" << r.key << Qt::endl;
            ++done;
        } else {
            FailFor(r.subject, r.text);
            ++failures;
        }
    }
    return ItemsExit(done, failures);
}

int RunEditCheckin(const QStringList &args)
{
    const Args a(args, {}, {QStringLiteral("all"), QStringLiteral("dry-run"), QStringLiteral("json")});
    if (!a.ok())
        return Usage(a.error());
    const QStringList &p = a.positionals();
    const bool dryRun = a.has(QStringLiteral("dry-run"));
    // --dry-run given without --all is a usage error.
    if (dryRun && !a.has(QStringLiteral("all")))
        return Usage(QStringLiteral("--dry-run goes with checkin --all"));
    // "KEY PATH": the file PATH as the new version of KEY.
    bool secondIsKey = false;
    // Only the second positional is tested. "checkin 12 report.docx" goes to RunCheckin with the
    // original args, while "checkin 12 13" is two keys.
    if (p.size() == 2)
        p[1].toLongLong(&secondIsKey, 10);
    if (!a.has(QStringLiteral("all")) && p.size() == 2 && !secondIsKey)
        return RunCheckin(args);
    QList<std::int64_t> keys;
    // With --all no positionals are allowed; otherwise they must parse as keys or paths.
    if (a.has(QStringLiteral("all")) ? !p.isEmpty() : !parseKeys(p, keys))
        return Usage(QStringLiteral("checkin needs a file KEY and a PATH, file KEYs (numbers) or PATHs, or --all"));
    if (!LoggedIn())
        return NeedLogin();
    // Set before the dry run, so PrintPlan and the Report lines use the same format.
    SetJsonOutput(a.has(QStringLiteral("json")));
    if (dryRun) {
        const QList<PlannedItem> plan = PlanCheckinAll();
        if (plan.isEmpty())
            Err() << "ovc: no file is checked out here" << Qt::endl;
        return PrintPlan(plan, JsonOutput());
    }
    // With --all, keys is empty here, so this resolves nothing.
    if (const int rc = resolveKeys(p, keys))
        return rc;
    TVersionControl vc(ClientConfig().SysLanguage());
    vc.Cancel = InstallBreakOnInterrupt();
    QList<VersionFile> files;
    if (a.has(QStringLiteral("all"))) {
        // For --all the shown names are the file names of the recorded working copies.
        for (const CheckoutEntry &e : vc.Records().AllCheckouts())
            files.append({e.key, QFileInfo(e.path).fileName()});
        if (files.isEmpty()) {
            Err() << "ovc: no file is checked out here" << Qt::endl;
            return exitcode::NothingToDo;
        }
    } else {
        for (std::int64_t key : keys)
            files.append({key, QString::number(key)});
    }
    int failures = 0, done = 0;
    // Uploaded, audit-started and released results all count as done; any other code is a failure.
    for (const VersionResult &r : vc.BathCheckin(files)) {
        if (r.code == rc::UploadEnabled) {
            Report("checked-in", r.key, r.subject);
        } else if (r.code == rc::AuditStarted) {
            Report("pending-audit", r.key, r.subject);
            Err() << "ovc: " << TerminalText(r.subject) << ": " << TerminalLines(r.text) << Qt::endl;
        } else if (CheckinEffectOf(r.code).unlock) {
            // Nothing to send: the check-out is given up.
            Report("released", r.key, r.subject);
            Err() << "ovc: " << TerminalText(r.subject) << ": " << TerminalLines(r.text) << Qt::endl;
        } else {
            FailFor(r.subject, r.text);
            ++failures;
            continue;
        }
        ++done;
    }
    return ItemsExit(done, failures);
}

int RunCompare(const QStringList &args)
{
    const Args a(args, {}, {QStringLiteral("json")});
    if (!a.ok())
        return Usage(a.error());
    int owner0 = 0;
    std::int64_t folder0 = 0;
    // n counts the leading positionals that name the folder, and 0 means none do. At most one
    // LOCALDIR may follow. With n of 2 they must be a positive owner and folder.
    const qsizetype n = FolderArgCount(a.positionals());
    if (n == 0 || a.positionals().size() > n + 1 || (n == 2 && !parseOwnerFolder(a.positionals(), owner0, folder0)))
        return Usage(QStringLiteral("compare needs OWNER and FOLDER (numbers) or a PATH, and an optional LOCALDIR"));
    if (!LoggedIn())
        return NeedLogin();
    ServerFolder place;
    if (const int rc = ResolveFolder(a.positionals(), n, place))
        return rc;
    // A folder of 0 or less is an owner's root, which cannot be compared.
    if (place.folder <= 0)
        return FailFor(a.positionals()[0], QStringLiteral("names an owner, not a folder"));
    TFolderCompare cmp(ClientConfig().SysLanguage());
    cmp.FileRoot = ClientConfig().WorkRoot();
    cmp.Init(place.owner, place.folder);
    // A LOCALDIR given on the command line takes the place of the folder TFolderCompare found.
    if (a.positionals().size() == n + 1)
        cmp.SetLocalPath(QFileInfo(a.positionals()[n]).absoluteFilePath());
    // An empty server path together with an unreachable text means Init could not reach the
    // server.
    if (cmp.ServerPath().isEmpty() && !UnreachableText().isEmpty())
        return Fail(UnreachableText());
    if (!cmp.Refresh())
        return Fail(cmp.ErrorText());
    // A missing local folder is only a warning; the rows still come back.
    if (!QFileInfo(cmp.LocalPath()).isDir())
        Err() << "ovc: " << TerminalText(cmp.LocalPath()) << ": no such folder; every server entry is server-only"
              << Qt::endl;
    if (a.has(QStringLiteral("json"))) {
        // In JSON a side that is missing, or nobody holding the file, is null, not "-".
        QJsonArray rows;
        for (const CompareRow &r : cmp.Rows())
            rows.append(QJsonObject{
                {QStringLiteral("class"), className(r.kind)},
                {QStringLiteral("name"), r.name()},
                {QStringLiteral("folder"), r.isFolder()},
                {QStringLiteral("serverModified"), r.server ? JsonTime(r.server->ModifyTime) : QJsonValue()},
                {QStringLiteral("localModified"), r.local ? JsonTime(r.local->ModifyTime) : QJsonValue()},
                {QStringLiteral("checkedOutBy"),
                 r.server && !r.server->CheckOutUser.isEmpty() ? QJsonValue(r.server->CheckOutUser) : QJsonValue()},
                {QStringLiteral("key"), r.server ? QJsonValue(qint64(r.server->Id)) : QJsonValue()}});
        PrintJson(QJsonObject{{QStringLiteral("serverPath"), PrintedPath(cmp.ServerPath())},
                              {QStringLiteral("localPath"), cmp.LocalPath()},
                              {QStringLiteral("rows"), rows}});
        return 0;
    }
    for (const CompareRow &r : cmp.Rows()) {
        const QString name = r.name() + (r.isFolder() ? QStringLiteral("/") : QString());
        // The columns are class, name (folders end in "/"), server time, local time, who holds the
        // check-out, and the key, which is 0 for a local-only row.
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
    const Args a(args, {QStringLiteral("dir"), kOnConflict},
                 {QStringLiteral("recursive"), QStringLiteral("overwrite-newer"), QStringLiteral("dry-run"),
                  QStringLiteral("json")});
    if (!a.ok())
        return Usage(a.error());
    CommandQuestions answers;
    QString conflictError;
    if (!answers.read(a, QStringLiteral("overwrite-newer"), conflictError))
        return Usage(conflictError);
    int owner = 0;
    std::int64_t folder = 0;
    const qsizetype n = FolderArgCount(a.positionals());
    // Unlike compare, no extra positional is allowed.
    if (n == 0 || a.positionals().size() != n || (n == 2 && !parseOwnerFolder(a.positionals(), owner, folder)))
        return Usage(QStringLiteral("getnew needs OWNER and FOLDER (numbers) or a PATH"));
    if (!LoggedIn())
        return NeedLogin();
    ServerFolder place;
    if (const int rc = ResolveFolder(a.positionals(), n, place))
        return rc;
    if (place.folder <= 0)
        return FailFor(a.positionals()[0], QStringLiteral("names an owner, not a folder"));
    owner = place.owner;
    folder = place.folder;
    SetJsonOutput(a.has(QStringLiteral("json")));
    if (a.has(QStringLiteral("dry-run"))) {
        QList<PlannedItem> plan;
        QString error;
        const QString dir =
            a.has(QStringLiteral("dir")) ? QFileInfo(a.value(QStringLiteral("dir"))).absoluteFilePath() : QString();
        if (!PlanGetNew(owner, folder, dir, a.has(QStringLiteral("recursive")), answers.policy(), plan, error))
            return Fail(error);
        return PrintPlan(plan, JsonOutput());
    }
    TClientConfigX &config = ClientConfig();
    TGetNewVersions run(config.SysLanguage());
    run.FileRoot = config.WorkRoot();
    run.Questions = &answers;
    run.Cancel = InstallBreakOnInterrupt();
    run.Init(owner, folder);
    const QString target = a.has(QStringLiteral("dir")) ? QFileInfo(a.value(QStringLiteral("dir"))).absoluteFilePath()
                                                        : run.DefaultTarget();
    QList<NewVerResult> results;
    // False means the run failed as a whole; per-file failures come back in results.
    if (!run.Run(target, a.has(QStringLiteral("recursive")), results))
        return Fail(run.ErrorText());
    int failures = 0, done = 0, kept = 0;
    for (const NewVerResult &r : results) {
        switch (r.status) {
        // A copy fetched beside the local file is reported like a plain fetch.
        case NewVerResult::Got:
        case NewVerResult::GotBeside:
            Report("got", r.key, r.path);
            ++done;
            break;
        case NewVerResult::Kept:
            Report("kept", r.key, r.path);
            ++kept;
            break;
        // Files already as new as the server's print nothing and count nowhere.
        case NewVerResult::Same:
            break;
        case NewVerResult::Failed:
            FailFor(r.path, r.text);
            ++failures;
            break;
        }
    }
    // Every file as new here as on the server: nothing was to be fetched.
    if (done + kept + failures == 0)
        return exitcode::NothingToDo;
    return answers.exitCode(ItemsExit(done, failures));
}

} // namespace ov::cli

namespace ov::cli {

namespace {

// A display to show the office program's window on.
bool OfficeCanShowDocuments()
{
    // Without an X11 or Wayland display the office window cannot be shown, so RunEdit uses the
    // desktop application path.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    return OfficeEditSession(OfficeEditSession::Options{}).isInstalled();
}

// The office edit of the client, driven from the terminal: the document opens in the office
// program; once the user closes it there, what was saved goes up as the new version (store,
// upload, close), and a document closed unsaved gives the check-out up.
int runOfficeEdit(std::int64_t key, const QString &name, THS_Language language)
{
    // The session is shared with the edit, and failure messages are read back from it.
    auto session = std::make_shared<TEditSession>(key, language);
    TOfficeEdit edit(session);
    edit.Name(name, ExtractFileExtNoDot(name));
    if (!edit.Fetch(true))
        return Fail(session->MessageText());
    Out() << "downloaded\t" << key << '\t' << TerminalText(edit.WorkingCopy()) << Qt::endl;
    const auto interrupt = InstallBreakOnInterrupt();
    QString reason;
    // The watched open is tried first. If it fails and Ctrl+C was not pressed, an unwatched open
    // follows, and the first attempt's reason is printed as a note.
    if (edit.OpenControlled(QFileInfo(name).fileName(), interrupt.get(), reason)) {
        Out() << "opened\t" << TerminalText(edit.WorkingCopy()) << "\toffice" << Qt::endl;
    } else if (!interrupt->isCancelled() && edit.OpenUncontrolled()) {
        Out() << "opened\t" << TerminalText(edit.WorkingCopy()) << "\toffice-unwatched" << Qt::endl;
        if (!reason.isEmpty())
            Err() << "ovc: " << TerminalLines(reason) << Qt::endl;
    } else {
        // Cancel comes before returning, when neither open worked.
        edit.Cancel();
        if (interrupt->isCancelled())
            return InterruptedExit();
        return FailFor(edit.WorkingCopy(), Tr(edittext::OpenFailed2, language).trimmed() +
                                               (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
    }
    TOfficeEdit::State state;
    for (;;) {
        // Polls every 500 ms; a Poll that returns false is simply retried on the next turn.
        if (!waitUntil(QDeadlineTimer(500), *interrupt)) {
            // What was saved stays in the working copy, with its check-out and record.
            Err() << "ovc: interrupted; " << TerminalText(edit.WorkingCopy()) << " stays checked out: 'ovc checkin "
                  << key << "' sends what was saved" << Qt::endl;
            // 130 is the usual exit code of a command ended by SIGINT.
            return 130;
        }
        if (edit.Poll(state) && state.closed)
            break;
    }
    if (!state.saved) {
        // A document closed unsaved has its edit cancelled, and that still ends with exit 0.
        edit.Cancel();
        Out() << "unchanged\t" << key << '\t' << TerminalText(edit.WorkingCopy()) << Qt::endl;
        return 0;
    }
    TOfficeEdit::Failure stored;
    // The working copy's path is read before Upload, and the lines after the upload print this
    // copy.
    const QString copy = edit.WorkingCopy();
    if (!edit.Upload(stored))
        return Fail(stored.failed() ? stored.text(IsChinese(language)) : session->MessageText());
    if (session->AwaitsApproval()) {
        Out() << "pending-audit\t" << key << '\t' << TerminalText(copy) << Qt::endl;
        Err() << "ovc: " << TerminalLines(Tr(edittext::Audit, language)) << Qt::endl;
        return 0;
    }
    Out() << "uploaded\t" << key << '\t' << TerminalText(copy) << Qt::endl;
    return 0;
}

} // namespace

int RunEdit(const QStringList &args)
{
    const Args a(args, {QStringLiteral("version"), kOnConflict}, {});
    if (!a.ok())
        return Usage(a.error());
    CommandQuestions answers;
    QString conflictError;
    if (!answers.read(a, QString(), conflictError))
        return Usage(conflictError);
    // A PATH leaves key at -1 for ResolveKey to fill in. A --version that is not a number clears
    // ok. For example, "edit 42 --version x" and "edit 0" both show the usage.
    bool ok = a.positionals().size() == 1 && !a.positionals()[0].isEmpty();
    std::int64_t key = ok && IsId(a.positionals()[0]) ? a.positionals()[0].toLongLong(&ok, 10) : -1;
    int version = -1;
    if (ok && a.has(QStringLiteral("version")))
        version = a.value(QStringLiteral("version")).toInt(&ok, 10);
    if (!ok || key == 0)
        return Usage(QStringLiteral("edit needs a file KEY (number) or PATH and an optional --version N"));
    if (!LoggedIn())
        return NeedLogin();
    if (const int rc = ResolveKey(a.positionals()[0], key))
        return rc;
    TClientConfigX &config = ClientConfig();
    const THS_Language language = config.SysLanguage();
    // Office documents go to the office program under its bridge, as the client edits them,
    // wherever it can show them here; everything else to the desktop's application.
    if (version < 0) {
        QString name;
        auto client = TRobotTcpClient::FromConfig(30000);
        try {
            // A file the server does not name, or a thrown error, leaves the name empty. Then no
            // office extension matches and the desktop path follows.
            if (client->GetFileName(name, key) != answer::Found)
                name.clear();
        } catch (const OvError &) {
            name.clear();
        }
        if (IsOfficeEditExtension(ExtractFileExtNoDot(name.trimmed())) && OfficeCanShowDocuments())
            return runOfficeEdit(key, name.trimmed(), language);
    }
    TLocalEdit edit(language);
    edit.WorkRoot = config.WorkRoot();
    edit.Questions = &answers;
    // The web application checks a file out before it hands the edit over; here ovc does.
    edit.CheckOutFirst = true;
    TEditedFileInfo info;
    QString error;
    if (!edit.Fetch(key, version, info, error))
        return Fail(error);
    Out() << "downloaded\t" << key << '\t' << TerminalText(info.PathAndFile) << Qt::endl;

    // Programs, scripts and launchers would run instead of opening.
    if (OpenRefusalForFile(info.PathAndFile) != TOpenRefusal::None) {
        // The refused download is given up before failing.
        edit.GiveUp(info);
        return Fail(OpenRefusedText(info.FileName, language));
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info.PathAndFile);
    // The desktop application is chosen by the file's MIME type; when there is none, or it cannot
    // start, the edit is given up.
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
    // Ctrl+C leaves the working copy checked out and names the checkin command that sends it.
    auto interrupted = [&] {
        Err() << "ovc: interrupted; " << TerminalText(info.PathAndFile) << " stays checked out: 'ovc checkin " << key
              << "' sends it" << Qt::endl;
        return 130;
    };
    // Gives the application kQuietMs to open the document before the first check, so a file not
    // yet opened does not count as done.
    if (!waitUntil(QDeadlineTimer(kQuietMs), *interrupt))
        return interrupted();
    // Watching continues while the started process runs or State still says Editing; both must
    // end.
    while (ProcessRunning(pid) || edit.State(info, windows.get(), *inUse) == LocalEditState::Editing) {
        if (!waitUntil(QDeadlineTimer(kWatchEveryMs), *interrupt))
            return interrupted();
    }
    // Finish decides between upload, pending audit and unchanged.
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
    // Only the Failed outcome gets here.
    return Fail(out.text);
}

} // namespace ov::cli
