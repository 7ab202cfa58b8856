/*
 * Maps the file-manager actions to command-line ids and labels, picks the ones that fit a
 * selection from the check-out records alone, and runs them. DesktopActions::run sends each action
 * to one handler. Check-in, undo and newer versions first try to hand the job to the running
 * client as a web command. Those three, compare and upload otherwise run ovc, while the web action
 * opens the browser directly. The ovc output is read as tab-separated lines whose first field is
 * counted for the result text, and fromOvc turns the exit code into success or failure.
 */
#include "desktop/DesktopActions.h"

#include "editing/VersionControl.h"
#include "files/FileMag.h"
#include "foundation/ClientConfig.h"
#include "foundation/DateTime.h"
#include "foundation/Texts.h"
#include "platform/ProgramPath.h"
#include "platform/ShellOpen.h"
#include "protocol/RobotTcpClient.h"
#include "shell/HandOver.h"
#include "shell/WebCmd.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace ov {

namespace {

// One row ties an action to its command-line id and bilingual label; the lookups below scan the
// rows in order, so an action without a row gets an empty id and label.
struct ActionText {
    DesktopAction action;
    const char *id;
    BiText label;
};

// Ids must differ, since ActionFromId returns the first row whose id matches.
const ActionText kActions[] = {
    {DesktopAction::Upload, "upload", {"上传到服务器…", "Upload to the server…"}},
    {DesktopAction::CheckIn, "checkin", {"签入", "Check in"}},
    {DesktopAction::UndoCheckout, "undo-checkout", {"撤销签出", "Undo check-out"}},
    {DesktopAction::Compare, "compare", {"与服务器比较", "Compare with the server"}},
    {DesktopAction::OpenWeb, "web", {"在网页中打开", "Open in the web application"}},
    {DesktopAction::GetNew, "getnew", {"获取新版本", "Get newer versions"}},
};

const BiText kNoRecord = {"%1 不是有签出记录的工作副本。", "%1 is not a working copy with a check-out record."};
const BiText kNoServerFolder = {"%1 中没有有签出记录的工作副本，无法确定它的服务器文件夹。",
                                "%1 holds no working copy with a check-out record: its server folder is not known."};
const BiText kOneFile = {"请只选择一个文件。", "Choose one file only."};
const BiText kOneFolder = {"请只选择一个文件夹。", "Choose one folder only."};
const BiText kOneParent = {"所选项目须在同一个文件夹中。", "The chosen items must lie in one folder."};
const BiText kNoOvc = {"找不到 ovc 程序。", "The ovc program was not found."};
const BiText kNoBrowser = {"无法打开浏览器。", "No browser could be started."};
const BiText kNoServerInfo = {"服务器没有给出文件 %1 的信息。", "The server told nothing about the file %1."};
const BiText kHandedOver = {"已交给正在运行的客户端。", "Handed to the running client."};
// The %1 of the done and failed titles is filled by titleOf, the action's label without a trailing
// ellipsis.
const BiText kDone = {"%1：完成", "%1: done"};
const BiText kFailed = {"%1：失败", "%1: failed"};
const BiText kCheckedIn = {"已签入 %1 个文件。", "%1 file(s) checked in."};
const BiText kUndone = {"已撤销 %1 个文件的签出。", "The check-out of %1 file(s) was undone."};
const BiText kUploaded = {"已上传 %1 个文件。", "%1 file(s) uploaded."};
const BiText kGot = {"获取了 %1 个新版本。", "%1 newer version(s) fetched."};
const BiText kKept = {"保留了 %1 个较新的本地文件。", "%1 newer local file(s) kept."};
const BiText kCompared = {"%1 项相同，%2 项不同。", "%1 item(s) the same, %2 differing."};
const BiText kOpened = {"已在浏览器中打开。", "Opened in the browser."};

// The label as a notification's title names the action: without the dots of a menu entry that
// opens more.
QString titleOf(DesktopAction action, THS_Language language)
{
    QString label = ActionLabel(action, language);
    // QChar 0x2026 is the single ellipsis character; a label ending in three separate dots would
    // keep them.
    if (label.endsWith(QChar(0x2026)))
        label.chop(1);
    return label;
}

// Resolves links when the path exists; canonicalFilePath is empty for a missing path, so the
// absolute path is used and records of deleted files can still be compared.
QString canonical(const QString &path)
{
    const QFileInfo info(path);
    const QString c = info.canonicalFilePath();
    return c.isEmpty() ? info.absoluteFilePath() : c;
}

// Counts lines whose first tab-separated field equals first; a line without a tab is compared
// whole. Example: "got\tx\ngot\ty\nkept\tz" with "got" gives 2.
int countLines(const QString &out, const QString &first)
{
    int n = 0;
    for (const QString &line : out.split(QLatin1Char('\n')))
        if (line.section(QLatin1Char('\t'), 0, 0) == first)
            ++n;
    return n;
}

} // namespace

QString ActionId(DesktopAction action)
{
    for (const ActionText &a : kActions)
        if (a.action == action)
            return QString::fromLatin1(a.id);
    return {};
}

// Exact, case-sensitive match on the id; anything else, such as "menu", gives none.
std::optional<DesktopAction> ActionFromId(const QString &id)
{
    for (const ActionText &a : kActions)
        if (id == QLatin1String(a.id))
            return a.action;
    return std::nullopt;
}

QString ActionLabel(DesktopAction action, THS_Language language)
{
    for (const ActionText &a : kActions)
        if (a.action == action)
            return Tr(a.label, language);
    return {};
}

std::optional<std::int64_t> RecordedKeyOf(const QString &path, const TCheckoutRecords &records)
{
    // Records with a non-positive key or an empty path are ignored; when two records name the same
    // file, the first one's key is returned.
    const QString wanted = canonical(path);
    for (const CheckoutEntry &e : records.AllCheckouts())
        if (e.key > 0 && !e.path.isEmpty() && canonical(e.path) == wanted)
            return e.key;
    return std::nullopt;
}

QList<CheckoutEntry> RecordsIn(const QString &folder, const TCheckoutRecords &records)
{
    // A record counts when its file's parent directory, made canonical, equals the canonical
    // folder, so only direct children match, not copies in subfolders.
    const QString wanted = canonical(folder);
    QList<CheckoutEntry> in;
    for (const CheckoutEntry &e : records.AllCheckouts())
        if (e.key > 0 && !e.path.isEmpty() && canonical(QFileInfo(e.path).absolutePath()) == wanted)
            in.append(e);
    return in;
}

QList<MenuEntry> MenuFor(const QStringList &paths, const TCheckoutRecords &records, THS_Language language)
{
    QList<MenuEntry> menu;
    // An empty selection gets no entries, not even upload.
    if (paths.isEmpty())
        return menu;
    const auto add = [&](DesktopAction a) { menu.append({a, ActionId(a), ActionLabel(a, language)}); };
    add(DesktopAction::Upload);
    // One path that is not an existing regular file, or has no record, rules out the check-in
    // group, so a selection with a folder never gets it.
    bool allRecorded = true;
    for (const QString &p : paths)
        if (!QFileInfo(p).isFile() || !RecordedKeyOf(p, records))
            allRecorded = false;
    if (allRecorded) {
        add(DesktopAction::CheckIn);
        add(DesktopAction::UndoCheckout);
        if (paths.size() == 1) {
            add(DesktopAction::Compare);
            add(DesktopAction::OpenWeb);
        }
    } else if (paths.size() == 1 && QFileInfo(paths.first()).isDir() && !RecordsIn(paths.first(), records).isEmpty()) {
        add(DesktopAction::GetNew);
    }
    return menu;
}

QList<CopyEmblem> EmblemsIn(const QString &folder, const TCheckoutRecords &records)
{
    QList<CopyEmblem> emblems;
    const QList<CheckoutEntry> in = RecordsIn(folder, records);
    if (in.isEmpty())
        return emblems;
    // A failure to build the client from the configuration is swallowed: every copy then keeps the
    // checked-out emblem and no server is asked.
    std::unique_ptr<TRobotTcpClient> client;
    try {
        client = TRobotTcpClient::FromConfig();
    } catch (const std::exception &) {
    }
    bool reachable = client != nullptr;
    for (const CheckoutEntry &e : in) {
        // Each copy starts as checked out and only becomes changed on a server answer that shows
        // it.
        CopyEmblem emblem{canonical(e.path), CopyState::CheckedOut};
        if (reachable) {
            try {
                const QString info = client->GetResourceInfo(e.key);
                // A missing or unparsable DT tag gives the default DateTime; the test below skips
                // the comparison when its days field is zero.
                const DateTime server = StrToDateTimeDef(GetTagValue(info, QStringLiteral("DT")), DateTime());
                const QDateTime local = QFileInfo(e.path).lastModified();
                // Changed when the server answered and MayOverwriteWithoutAsking says no or
                // LocalCopyMayHoldChanges says yes for the local and server times.
                if (!info.isEmpty() && server.days != 0 &&
                    (!MayOverwriteWithoutAsking(local, server.toQDateTime()) ||
                     LocalCopyMayHoldChanges(local, server.toQDateTime())))
                    emblem.state = CopyState::Changed;
            } catch (const std::exception &) {
                // One refusal is enough: the rest would wait for the same server.
                reachable = false;
            }
        }
        emblems.append(emblem);
    }
    return emblems;
}

QString EmblemName(CopyState state)
{
    // Emblems every icon theme has: a mark for "yours now", a warning for "changed here".
    return state == CopyState::Changed ? QStringLiteral("emblem-important") : QStringLiteral("emblem-default");
}

OvcRunner DefaultOvcRunner()
{
    // The runner prefers an executable ovc beside this program, then searches PATH; when neither
    // is found it returns the default run, exit code -1 with empty err, which fromOvc reports as
    // ovc not found.
    return [](const QStringList &args) {
        OvcRun r;
        QString ovc = QFileInfo(ProgramPath()).absolutePath() + QStringLiteral("/ovc");
        if (!QFileInfo(ovc).isExecutable())
            ovc = QStandardPaths::findExecutable(QStringLiteral("ovc"));
        if (ovc.isEmpty())
            return r;
        QProcess p;
        // No terminal: ovc answers its questions from its options, never from a prompt.
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(ovc, args);
        // waitForFinished(-1) waits with no time limit; a start or wait failure keeps exit code -1
        // but sets err, so fromOvc shows that error instead.
        if (!p.waitForStarted() || !p.waitForFinished(-1)) {
            r.err = p.errorString();
            return r;
        }
        // A crash is reported as exit code -1 together with whatever error output was captured.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError()).trimmed();
        return r;
    };
}

DesktopActions::DesktopActions(TCheckoutRecords records, THS_Language language, OvcRunner ovc)
    : m_records(std::move(records)), m_language(language), m_ovc(std::move(ovc))
{
}

// Failure results are never marked as handed over; why becomes the body.
ActionResult DesktopActions::failed(DesktopAction action, const QString &why) const
{
    return {false, false, Tr(kFailed, m_language).arg(titleOf(action, m_language)), why};
}

ActionResult DesktopActions::fromOvc(DesktopAction action, const OvcRun &run, const QString &doneText) const
{
    // Exit code -1 with no error text is read as ovc not found.
    if (run.exitCode < 0 && run.err.isEmpty())
        return failed(action, Tr(kNoOvc, m_language));
    // ovc's codes for "nothing was to be done" and "a local file was kept, nobody being there to
    // ask" are results, not failures.
    constexpr int kNothingToDo = 3, kLocalKept = 6;
    // Any other non-zero code fails with ovc's error output, or with the done text when that is
    // empty; codes 3 and 6 succeed with the done text, so code 3 with no output counts 0 items.
    if (run.exitCode != 0 && run.exitCode != kNothingToDo && run.exitCode != kLocalKept)
        return failed(action, run.err.isEmpty() ? doneText : run.err);
    return {true, false, Tr(kDone, m_language).arg(titleOf(action, m_language)), doneText};
}

ActionResult DesktopActions::run(DesktopAction action, const QStringList &paths)
{
    switch (action) {
    case DesktopAction::Upload:
        return upload(paths);
    case DesktopAction::CheckIn:
        return checkIn(paths, false);
    case DesktopAction::UndoCheckout:
        return checkIn(paths, true);
    case DesktopAction::Compare:
        return compare(paths);
    case DesktopAction::OpenWeb:
        return openWeb(paths);
    case DesktopAction::GetNew:
        return getNew(paths);
    }
    // Reached only for a value outside the enum; the default result is a failure with empty texts.
    return {};
}

// All or nothing: the first path without a record sets error and returns an empty list, so callers
// test for emptiness; otherwise the keys keep the order of the paths.
QList<std::int64_t> DesktopActions::recordedKeys(const QStringList &paths, QString &error) const
{
    QList<std::int64_t> keys;
    for (const QString &p : paths) {
        const auto key = RecordedKeyOf(p, m_records);
        if (!key) {
            error = Tr(kNoRecord, m_language).arg(p);
            return {};
        }
        keys.append(*key);
    }
    return keys;
}

std::optional<DesktopActions::ServerFolder> DesktopActions::serverFolderOf(std::int64_t key, QString &error) const
{
    // Any exception from building the client or asking it becomes the error text.
    try {
        auto client = TRobotTcpClient::FromConfig();
        const QString info = client->GetResourceInfo(key);
        ServerFolder f{GetTagValue(info, QStringLiteral("OwnerId")).toInt(),
                       GetTagValue(info, QStringLiteral("FolderId")).toLongLong()};
        // Both ids must be positive; a missing tag converts to 0 and fails this test.
        if (f.owner > 0 && f.folder > 0)
            return f;
        // The client's own last error is preferred over the generic no-information text.
        error = client->GetLastError().isEmpty() ? Tr(kNoServerInfo, m_language).arg(key) : client->GetLastError();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

std::optional<DesktopActions::ServerFolder> DesktopActions::serverFolderOfLocal(const QString &folder,
                                                                                QString &error) const
{
    const QList<CheckoutEntry> in = RecordsIn(folder, m_records);
    if (in.isEmpty()) {
        error = Tr(kNoServerFolder, m_language).arg(folder);
        return std::nullopt;
    }
    // Only the first record's key is asked about; other copies in the folder are not consulted.
    return serverFolderOf(in.first().key, error);
}

ActionResult DesktopActions::checkIn(const QStringList &paths, bool undo)
{
    const DesktopAction action = undo ? DesktopAction::UndoCheckout : DesktopAction::CheckIn;
    QString error;
    const QList<std::int64_t> keys = recordedKeys(paths, error);
    if (keys.isEmpty())
        return failed(action, error.isEmpty() ? Tr(kNoRecord, m_language).arg(QString()) : error);
    QStringList keyTexts, names;
    for (int i = 0; i < keys.size(); ++i) {
        // keys[i] belongs to paths[i] because recordedKeys keeps path order and returns nothing on
        // any gap.
        keyTexts << QString::number(keys[i]);
        // The names only label the client's monitor; these characters would end the list or item.
        QString name = QFileInfo(paths[i]).fileName();
        for (const QChar c : {QLatin1Char(','), QLatin1Char('['), QLatin1Char(']')})
            name.replace(c, QLatin1Char('_'));
        names << name;
    }
    if (!m_client.isEmpty()) {
        // Example: keys 12 and 34 on a.txt and b[1].txt give
        // "[fileKeys]12,34[/fileKeys][fileName]a.txt,b_1_.txt[/fileName]".
        const TWebCmd cmd{undo ? webcmd::UndoCheckOut : webcmd::CheckIn,
                          QStringLiteral("[fileKeys]%1[/fileKeys][fileName]%2[/fileName]")
                              .arg(keyTexts.join(QLatin1Char(',')), names.join(QLatin1Char(',')))};
        // When the hand-over fails, the job falls through to ovc as if no client were running.
        if (HandOverTo(m_client, cmd))
            return {true, true, Tr(kDone, m_language).arg(titleOf(action, m_language)), Tr(kHandedOver, m_language)};
    }
    const OvcRun r = m_ovc(QStringList{undo ? QStringLiteral("undo-checkout") : QStringLiteral("checkin")} + keyTexts);
    // A check-in counts three outcome lines as checked in: checked-in, pending-audit and released.
    const int n = undo ? countLines(r.out, QStringLiteral("undone"))
                       : countLines(r.out, QStringLiteral("checked-in")) +
                             countLines(r.out, QStringLiteral("pending-audit")) +
                             countLines(r.out, QStringLiteral("released"));
    return fromOvc(action, r, Tr(undo ? kUndone : kCheckedIn, m_language).arg(n));
}

ActionResult DesktopActions::compare(const QStringList &paths)
{
    if (paths.size() != 1)
        return failed(DesktopAction::Compare, Tr(kOneFile, m_language));
    QString error;
    const QList<std::int64_t> keys = recordedKeys(paths, error);
    if (keys.isEmpty())
        return failed(DesktopAction::Compare, error);
    const auto f = serverFolderOf(keys.first(), error);
    if (!f)
        return failed(DesktopAction::Compare, error);
    // ovc gets the file's server folder and its local parent folder, so the whole folder is
    // compared, not only the chosen file.
    const OvcRun r = m_ovc({QStringLiteral("compare"), QString::number(f->owner), QString::number(f->folder),
                            QFileInfo(paths.first()).absolutePath()});
    const int same = countLines(r.out, QStringLiteral("same"));
    // Every non-empty output line is one compared item and those led by "same" are equal; 5 lines
    // with 3 "same" give 3 the same and 2 differing.
    const int all = int(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
    return fromOvc(DesktopAction::Compare, r, Tr(kCompared, m_language).arg(same).arg(all - same));
}

ActionResult DesktopActions::openWeb(const QStringList &paths)
{
    if (paths.size() != 1)
        return failed(DesktopAction::OpenWeb, Tr(kOneFile, m_language));
    QString error;
    const QList<std::int64_t> keys = recordedKeys(paths, error);
    if (keys.isEmpty())
        return failed(DesktopAction::OpenWeb, error);
    // No hand-over or ovc here: the preview URL for the key, built from the client configuration,
    // goes straight to the system's URL opener.
    if (!CreateSystemShellOpen()->openUrl(PreviewPageUrl(ClientConfig(), keys.first())))
        return failed(DesktopAction::OpenWeb, Tr(kNoBrowser, m_language));
    return {true, false, Tr(kDone, m_language).arg(titleOf(DesktopAction::OpenWeb, m_language)),
            Tr(kOpened, m_language)};
}

ActionResult DesktopActions::getNew(const QStringList &paths)
{
    // The path must still be an existing directory when the action runs.
    if (paths.size() != 1 || !QFileInfo(paths.first()).isDir())
        return failed(DesktopAction::GetNew, Tr(kOneFolder, m_language));
    QString error;
    const auto f = serverFolderOfLocal(paths.first(), error);
    if (!f)
        return failed(DesktopAction::GetNew, error);
    if (!m_client.isEmpty()) {
        const TWebCmd cmd{webcmd::NewerVersions,
                          QStringLiteral("[ownerId]%1[/ownerId][folderId]%2[/folderId]").arg(f->owner).arg(f->folder)};
        if (HandOverTo(m_client, cmd))
            return {true, true, Tr(kDone, m_language).arg(titleOf(DesktopAction::GetNew, m_language)),
                    Tr(kHandedOver, m_language)};
    }
    const OvcRun r = m_ovc({QStringLiteral("getnew"), QString::number(f->owner), QString::number(f->folder),
                            QStringLiteral("--dir"), canonical(paths.first())});
    QString text = Tr(kGot, m_language).arg(countLines(r.out, QStringLiteral("got")));
    // The kept files are added to the text only when there are any.
    if (const int kept = countLines(r.out, QStringLiteral("kept")))
        text += QLatin1Char(' ') + Tr(kKept, m_language).arg(kept);
    return fromOvc(DesktopAction::GetNew, r, text);
}

ActionResult DesktopActions::upload(const QStringList &paths)
{
    // An empty selection fails with the same-folder message.
    if (paths.isEmpty())
        return failed(DesktopAction::Upload, Tr(kOneParent, m_language));
    // All chosen paths must share one canonical parent, whose recorded copies supply the server
    // folder; a parent holding no record makes the upload fail.
    const QString parent = canonical(QFileInfo(paths.first()).absolutePath());
    for (const QString &p : paths)
        if (canonical(QFileInfo(p).absolutePath()) != parent)
            return failed(DesktopAction::Upload, Tr(kOneParent, m_language));
    QString error;
    const auto f = serverFolderOfLocal(parent, error);
    if (!f)
        return failed(DesktopAction::Upload, error);
    QStringList args{QStringLiteral("upload"), QString::number(f->owner), QString::number(f->folder)};
    for (const QString &p : paths)
        args << QFileInfo(p).absoluteFilePath();
    const OvcRun r = m_ovc(args);
    return fromOvc(DesktopAction::Upload, r,
                   Tr(kUploaded, m_language).arg(countLines(r.out, QStringLiteral("uploaded"))));
}

} // namespace ov
