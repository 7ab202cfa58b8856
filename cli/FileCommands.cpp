/*
 * Runs the terminal commands upload, rm, rmdir, rename and summary. Arguments are checked before
 * the login, and then paths are resolved to owners, folders and keys on the server. guarded turns
 * network and other errors thrown during that work into exit codes. Upload expands every local
 * path first and asks the server's limits once. It then either prints what would be sent
 * (--dry-run) or sends each path as its own drop, with events driving a progress line and the
 * output lines. Deletion groups the items by owner, runs DeleteSelection once per owner, and
 * reports in the order the items were given through their index.
 */
#include "cli/FileCommands.h"

#include "cli/Args.h"
#include "cli/CliCommon.h"
#include "cli/Progress.h"
#include "cli/TransferCommands.h"
#include "files/FileDel.h"
#include "files/FileMag.h"
#include "files/FileUpload.h"
#include "foundation/ClientConfig.h"
#include "foundation/Errors.h"
#include "protocol/RobotTcpClient.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <memory>

namespace ov::cli {

namespace {

bool parseId(const QString &text, std::int64_t &v)
{
    // Only the parse is checked; callers test for positive values.
    bool ok = false;
    v = text.toLongLong(&ok, 10);
    return ok;
}

// Without --yes the first refusal ends the upload; with it every refusal is passed over. A
// server that cannot be reached ends it either way.
class CliQuestion : public UploadQuestion {
public:
    explicit CliQuestion(bool yes) : m_yes(yes) {}
    // The refused file's path and reason are not used; only --yes and reachability decide.
    bool Continue(const QString &, const QString &) override { return m_yes && UnreachableText().isEmpty(); }

private:
    bool m_yes;
};

// Runs a server operation that raises network errors, turning them into its exit code.
template <class F> int guarded(F body)
{
    // NetworkError is caught ahead of OvError, so it is the one reported through FailNetwork.
    try {
        return body();
    } catch (const NetworkError &e) {
        return FailNetwork(e.text());
    } catch (const OvError &e) {
        return Fail(e.text());
    }
}

int deleteItems(const QStringList &argv, bool folders)
{
    const char *what = folders ? "rmdir" : "rm";
    // "OWNER KEY..." / "OWNER FOLDER" by number, or paths that name their owners.
    const bool byNumber = !argv.isEmpty() && IsId(argv[0]);
    // By number there must be OWNER and at least one key, and rmdir takes exactly OWNER FOLDER. By
    // path there must be at least one path, and rmdir takes exactly one. For example, "rm 5 10 11"
    // is accepted and "rmdir 5 10 11" is not.
    bool ok = byNumber ? argv.size() >= 2 && (folders ? argv.size() == 2 : true)
                       : !argv.isEmpty() && (folders ? argv.size() == 1 : true);
    for (int i = byNumber ? 1 : 0; ok && i < argv.size(); ++i) {
        std::int64_t key = 0;
        // Numeric keys must be positive. In the path form any argument IsId accepts is refused, so
        // numbers and paths do not mix.
        ok = byNumber ? parseId(argv[i], key) && key > 0 : !argv[i].isEmpty() && !IsId(argv[i]);
    }
    if (!ok)
        return Usage(folders ? QStringLiteral("rmdir needs OWNER and FOLDER (numbers), or a PATH")
                             : QStringLiteral("rm needs OWNER and one or more file KEYs (numbers), or file PATHs"),
                     QStringLiteral("ovc help %1").arg(QLatin1String(what)));
    if (!LoggedIn())
        return NeedLogin();
    // The items by owner, in the order given.
    QList<QPair<int, QList<TSelectedInfo>>> owners;
    // The linear search keeps the owners in the order they were first seen.
    auto add = [&](int owner, const TSelectedInfo &item) {
        for (auto &o : owners) {
            if (o.first == owner) {
                o.second.append(item);
                return;
            }
        }
        owners.append({owner, {item}});
    };
    // index is each item's position in the order given. It indexes verdicts, deleted and all.
    int index = 0;
    if (byNumber) {
        for (int i = 1; i < argv.size(); ++i)
            add(argv[0].toInt(), TSelectedInfo{argv[i].toLongLong(), argv[i], index++, folders});
    } else {
        PathResolver resolver;
        for (const QString &path : argv) {
            int owner = 0;
            std::int64_t key = 0;
            if (folders) {
                ServerFolder f;
                if (!resolver.folder(path, f))
                    return FailFor(path, resolver.error());
                // An owner's root cannot be removed as a folder.
                if (f.folder <= 0)
                    return FailFor(path, QStringLiteral("names an owner, not a folder"));
                owner = f.owner;
                key = f.folder;
            } else {
                ServerFile f;
                if (!resolver.file(path, f))
                    return FailFor(path, resolver.error());
                owner = f.owner;
                key = f.key;
            }
            add(owner, TSelectedInfo{key, path, index++, folders});
        }
    }
    auto client = TRobotTcpClient::FromConfig();
    // Deleted from the last to the first; reported in the order given.
    QList<QString> verdicts(index);
    QList<bool> deleted(index, false);
    QList<TSelectedInfo> all(index);
    DeleteEvents events;
    // Called by DeleteSelection for each item it settles, deleted or not.
    events.done = [&](const TSelectedInfo &item, bool done, const QString &why) {
        deleted[item.Index] = done;
        verdicts[item.Index] = why;
    };
    int done = 0, failures = 0;
    for (auto &o : owners) {
        for (const TSelectedInfo &item : o.second)
            all[item.Index] = item;
        const DeleteRunResult r = DeleteSelection(*client, o.first, o.second, events, ClientConfig().SysLanguage());
        // An owner's run that deleted nothing while the server is unreachable ends the command;
        // later owners are not tried.
        if (r.deleted == 0 && !UnreachableText().isEmpty())
            return Fail(QString());
    }
    // Each item is reported in the order given, whichever owner held it.
    for (const TSelectedInfo &item : all) {
        if (deleted[item.Index]) {
            Out() << "deleted\t" << item.FileKey << Qt::endl;
            ++done;
        } else {
            FailFor(item.FileName, verdicts[item.Index]);
            ++failures;
        }
    }
    return ItemsExit(done, failures);
}

} // namespace

int RunFileUpload(const QStringList &args)
{
    const Args a(args, {QStringLiteral("subfolder")},
                 {QStringLiteral("yes"), QStringLiteral("json"), QStringLiteral("dry-run")});
    if (!a.ok())
        return Usage(a.error());
    const qsizetype n = FolderArgCount(a.positionals());
    // At least one local path must follow the folder arguments.
    if (n == 0 || a.positionals().size() < n + 1)
        return Usage(
            QStringLiteral("upload needs OWNER and FOLDER (numbers) or a PATH, and one or more files or folders"));
    if (!LoggedIn())
        return NeedLogin();
    // Every path is there before anything is sent.
    QStringList paths;
    // Every local path is checked before the server is asked anything, and is made absolute and
    // cleaned.
    for (const QString &path : a.positionals().mid(n)) {
        const QFileInfo info(path);
        if (!info.isFile() && !info.isDir())
            return FailFor(path, QStringLiteral("not a file or folder"));
        paths.append(QDir::cleanPath(info.absoluteFilePath()));
    }
    const bool json = a.has(QStringLiteral("json"));
    const QString subfolder = a.value(QStringLiteral("subfolder"));
    QList<QStringList> lists;
    int listed = 0;
    // Each path is expanded on its own, so lists[i] belongs to paths[i].
    for (const QString &path : paths) {
        lists.append(ExpandDroppedFolders({path}));
        listed += int(lists.last().size());
    }
    // When every folder is empty, this ends before the server folder is resolved.
    if (listed == 0) {
        Err() << "ovc: nothing to upload: the folders hold no files" << Qt::endl;
        return exitcode::NothingToDo;
    }
    ServerFolder place;
    if (const int rc = guarded([&] { return ResolveFolder(a.positionals(), n, place); }))
        return rc;

    const THS_Language language = ClientConfig().SysLanguage();
    auto client = UploadClient(true);
    client->Cancel = InstallBreakOnInterrupt();
    // The limits are asked once and serve both the dry run and the real upload.
    const UploadLimits limits = AskUploadLimits(*client);

    if (a.has(QStringLiteral("dry-run"))) {
        // What a real upload would send, and what the client would refuse before sending.
        int refusals = 0;
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const QString base = DropBaseFolder({paths[i]});
            for (const QString &file : lists[i]) {
                const TTidyFile described = DescribeLocalFile(file);
                const UploadCheck check = CheckUpload(described, limits);
                // The server subfolder the file would land in, below the optional --subfolder.
                const QString below = PrintedPath(ListSubFolderBelow(subfolder, base, file));
                const QString reason = check == UploadCheck::TooLarge ? SizeErrorText(limits, language)
                                       : check == UploadCheck::WrongKind
                                           ? QStringLiteral("the server takes no files of this type")
                                           : QString();
                refusals += check != UploadCheck::Ok;
                if (json) {
                    QJsonObject line{{QStringLiteral("action"), check == UploadCheck::Ok
                                                                    ? QStringLiteral("would-upload")
                                                                    : QStringLiteral("would-refuse")},
                                     {QStringLiteral("path"), file},
                                     {QStringLiteral("size"), qint64(described.Size)},
                                     {QStringLiteral("folder"), below}};
                    if (!reason.isEmpty())
                        line.insert(QStringLiteral("reason"), reason);
                    PrintJson(line);
                } else {
                    Out() << (check == UploadCheck::Ok ? "would-upload\t" : "would-refuse\t") << described.Size << '\t'
                          << TerminalText(file) << '\t' << TerminalText(below) << Qt::endl;
                    if (!reason.isEmpty())
                        Err() << "ovc: " << TerminalText(file) << ": " << TerminalLines(reason) << Qt::endl;
                }
            }
        }
        // No refusal gives success, all refused gives failure, anything between gives partial. For
        // example, 3 files with one too large gives Partial.
        return refusals == 0 ? exitcode::Success : (refusals == listed ? exitcode::Failed : exitcode::Partial);
    }

    std::unique_ptr<ProgressLine> progress;
    // Transfer progress shows only while a file's progress line exists.
    client->OnTransmitState = [&progress](TRobotTcpClient *, std::int64_t all, std::int64_t done) {
        if (progress)
            progress->update(done, all);
    };
    CliQuestion question(a.has(QStringLiteral("yes")));
    ListUploadEvents events;
    events.current = [&](const QString &shown) {
        // A fresh progress line, titled by the file name, is made for each file being sent.
        progress = std::make_unique<ProgressLine>(QFileInfo(shown).fileName());
    };
    events.done = [&](const QString &path, std::int64_t key) {
        // The progress line is cleared before any output line is printed, for a finished or a
        // refused file.
        progress.reset();
        if (json)
            PrintJson(QJsonObject{{QStringLiteral("action"), QStringLiteral("uploaded")},
                                  {QStringLiteral("key"), qint64(key)},
                                  {QStringLiteral("path"), path}});
        else
            Out() << "uploaded\t" << key << '\t' << TerminalText(path) << Qt::endl;
    };
    events.refused = [&](const QString &path, const QString &why) {
        progress.reset();
        // An unreachable server is reported once, as every command reports it.
        if (!client->Cancel->isCancelled() && UnreachableText().isEmpty()) {
            if (json)
                PrintJson(QJsonObject{{QStringLiteral("action"), QStringLiteral("refused")},
                                      {QStringLiteral("path"), path},
                                      {QStringLiteral("reason"), why}});
            // FailFor follows the JSON line too, so a refusal is reported both ways.
            FailFor(path, why);
        }
    };
    int refused = 0, uploaded = 0;
    // Each path is sent as a drop of it alone: a folder's files keep their place below it.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const ListUploadResult r =
            UploadFileList(*client, limits, place.owner, place.folder, DropBaseFolder({paths[i]}), lists[i], question,
                           events, language, subfolder);
        // Cleared after each drop, whatever ended it.
        progress.reset();
        refused += r.refused;
        uploaded += r.uploaded;
        if (client->Cancel->isCancelled())
            return InterruptedExit();
        if (!UnreachableText().isEmpty())
            return Fail(QString());
        // stopped ends the upload (for instance when a refusal is not passed over without --yes);
        // the remaining paths are not sent.
        if (r.stopped)
            break;
    }
    return ItemsExit(uploaded, refused);
}

int RunRm(const QStringList &args)
{
    return deleteItems(args, false);
}

int RunRmdir(const QStringList &args)
{
    return deleteItems(args, true);
}

int RunRename(const QStringList &args)
{
    const qsizetype n = FolderArgCount(args);
    // When n is 2 the folder must be positive. The NAME is checked by FolderNameMessage with
    // English messages before the login, so a bad name shows the usage.
    if (n == 0 || args.size() != n + 1 || (n == 2 && args[1].toLongLong() <= 0) ||
        !FolderNameMessage(args[n], HSL_ENG).isEmpty())
        return Usage(QStringLiteral("rename needs OWNER and FOLDER (numbers) or a PATH, and a NAME"),
                     QStringLiteral("ovc help rename"));
    if (!LoggedIn())
        return NeedLogin();
    return guarded([&] {
        ServerFolder place;
        if (const int rc = ResolveFolder(args, n, place))
            return rc;
        if (place.folder <= 0)
            return FailFor(args[0], QStringLiteral("names an owner, not a folder"));
        // The name is trimmed before it is sent and printed.
        const QString name = args[n].trimmed();
        const RenameFolderAnswer r = RenameServerFolder(ClientConfig(), place.owner, place.folder, name);
        if (!r.ok)
            return Fail(r.answer.isEmpty() ? QStringLiteral("the server did not rename the folder") : r.answer);
        Out() << "renamed\t" << place.folder << '\t' << TerminalText(name) << Qt::endl;
        return 0;
    });
}

int RunSummary(const QStringList &args)
{
    const Args a(args, {QStringLiteral("set")}, {QStringLiteral("json")});
    if (!a.ok())
        return Usage(a.error(), QStringLiteral("ovc help summary"));
    std::int64_t key = 0;
    // A PATH is allowed, while a numeric KEY must parse and be positive.
    if (a.positionals().size() != 1 || a.positionals()[0].isEmpty() ||
        (IsId(a.positionals()[0]) && (!parseId(a.positionals()[0], key) || key <= 0)))
        return Usage(QStringLiteral("summary needs a file KEY (number) or PATH"), QStringLiteral("ovc help summary"));
    if (!LoggedIn())
        return NeedLogin();
    const bool json = a.has(QStringLiteral("json"));
    return guarded([&] {
        if (const int rc = ResolveKey(a.positionals()[0], key))
            return rc;
        auto client = TRobotTcpClient::FromConfig();
        if (a.has(QStringLiteral("set"))) {
            // An empty error text means the summary was stored.
            const QString error = StoreSummary(*client, key, a.value(QStringLiteral("set")));
            if (!error.isEmpty())
                return Fail(error);
            if (json)
                PrintJson(QJsonObject{{QStringLiteral("key"), qint64(key)},
                                      {QStringLiteral("summary"), a.value(QStringLiteral("set"))}});
            else
                Out() << "updated\t" << key << Qt::endl;
            return 0;
        }
        const SummaryAnswer r = RetrieveSummary(*client, key);
        if (!r.ok)
            return Fail(r.text);
        if (json)
            PrintJson(QJsonObject{{QStringLiteral("key"), qint64(key)}, {QStringLiteral("summary"), r.text}});
        else if (!r.text.isEmpty())
            Out() << TerminalLines(r.text) << Qt::endl;
        return 0;
    });
}

} // namespace ov::cli
