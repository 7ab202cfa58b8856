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

#include <memory>

namespace ov::cli {

namespace {

bool parseId(const QString &text, std::int64_t &v)
{
    bool ok = false;
    v = text.toLongLong(&ok, 10);
    return ok;
}

// Without --yes the first refusal ends the upload; with it every refusal is passed over. A
// server that cannot be reached ends it either way.
class CliQuestion : public UploadQuestion {
public:
    explicit CliQuestion(bool yes) : m_yes(yes) {}
    bool Continue(const QString &, const QString &) override { return m_yes && UnreachableText().isEmpty(); }

private:
    bool m_yes;
};

// Runs a server operation that raises network errors, turning them into exit code 1.
template <class F> int guarded(F body)
{
    try {
        return body();
    } catch (const OvError &e) {
        return Fail(e.text());
    }
}

int deleteItems(const QStringList &argv, bool folders)
{
    const char *what = folders ? "rmdir" : "rm";
    std::int64_t owner = 0;
    QList<TSelectedInfo> selection;
    bool ok = argv.size() >= 2 && (folders ? argv.size() == 2 : true) && parseId(argv[0], owner);
    for (int i = 1; ok && i < argv.size(); ++i) {
        std::int64_t key = 0;
        ok = parseId(argv[i], key) && key > 0;
        selection.append(TSelectedInfo{key, argv[i], i - 1, folders});
    }
    if (!ok)
        return Usage(folders ? QStringLiteral("rmdir needs OWNER and FOLDER (numbers)")
                             : QStringLiteral("rm needs OWNER and one or more file KEYs (numbers)"),
                     QStringLiteral("ovc help %1").arg(QLatin1String(what)));
    if (!LoggedIn())
        return NeedLogin();
    auto client = TRobotTcpClient::FromConfig();
    // Deleted from the last to the first; reported in the order given.
    QList<QString> verdicts(selection.size());
    QList<bool> deleted(selection.size(), false);
    DeleteEvents events;
    events.done = [&](const TSelectedInfo &item, bool done, const QString &why) {
        deleted[item.Index] = done;
        verdicts[item.Index] = why;
    };
    const DeleteRunResult r = DeleteSelection(*client, int(owner), selection, events, ClientConfig().SysLanguage());
    if (r.deleted == 0 && !UnreachableText().isEmpty())
        return Fail(QString());
    for (const TSelectedInfo &item : selection) {
        if (deleted[item.Index])
            Out() << "deleted\t" << item.FileKey << Qt::endl;
        else
            FailFor(item.FileName, verdicts[item.Index]);
    }
    return r.failures ? 1 : 0;
}

} // namespace

int RunFileUpload(const QStringList &args)
{
    const Args a(args, {QStringLiteral("subfolder")}, {QStringLiteral("yes")});
    if (!a.ok())
        return Usage(a.error());
    std::int64_t owner = 0, folder = 0;
    if (a.positionals().size() < 3 || !parseId(a.positionals()[0], owner) || !parseId(a.positionals()[1], folder))
        return Usage(QStringLiteral("upload needs OWNER, FOLDER (numbers) and one or more files or folders"));
    if (!LoggedIn())
        return NeedLogin();
    // Every path is there before anything is sent.
    QStringList paths;
    for (const QString &path : a.positionals().mid(2)) {
        const QFileInfo info(path);
        if (!info.isFile() && !info.isDir())
            return FailFor(path, QStringLiteral("not a file or folder"));
        paths.append(QDir::cleanPath(info.absoluteFilePath()));
    }

    const THS_Language language = ClientConfig().SysLanguage();
    auto client = UploadClient(true);
    client->Cancel = InstallBreakOnInterrupt();
    std::unique_ptr<ProgressLine> progress;
    client->OnTransmitState = [&progress](TRobotTcpClient *, std::int64_t all, std::int64_t done) {
        if (progress)
            progress->update(done, all);
    };
    const UploadLimits limits = AskUploadLimits(*client);
    CliQuestion question(a.has(QStringLiteral("yes")));
    ListUploadEvents events;
    events.current = [&](const QString &shown) {
        progress = std::make_unique<ProgressLine>(QFileInfo(shown).fileName());
    };
    events.done = [&](const QString &path, std::int64_t key) {
        progress.reset();
        Out() << "uploaded\t" << key << '\t' << TerminalText(path) << Qt::endl;
    };
    events.refused = [&](const QString &path, const QString &why) {
        progress.reset();
        // An unreachable server is reported once, as every command reports it.
        if (!client->Cancel->isCancelled() && UnreachableText().isEmpty())
            FailFor(path, why);
    };
    int refused = 0;
    // Each path is sent as a drop of it alone: a folder's files keep their place below it.
    for (const QString &path : paths) {
        const ListUploadResult r =
            UploadFileList(*client, limits, int(owner), folder, DropBaseFolder({path}), ExpandDroppedFolders({path}),
                           question, events, language, a.value(QStringLiteral("subfolder")));
        progress.reset();
        refused += r.refused;
        if (client->Cancel->isCancelled())
            return InterruptedExit();
        if (!UnreachableText().isEmpty())
            return Fail(QString());
        if (r.stopped)
            break;
    }
    return refused ? 1 : 0;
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
    std::int64_t owner = 0, folder = 0;
    if (args.size() != 3 || !parseId(args[0], owner) || !parseId(args[1], folder) || folder <= 0 ||
        !FolderNameMessage(args[2], HSL_ENG).isEmpty())
        return Usage(QStringLiteral("rename needs OWNER, FOLDER (numbers) and a NAME"),
                     QStringLiteral("ovc help rename"));
    if (!LoggedIn())
        return NeedLogin();
    return guarded([&] {
        const QString name = args[2].trimmed();
        const RenameFolderAnswer r = RenameServerFolder(ClientConfig(), owner, folder, name);
        if (!r.ok)
            return Fail(r.answer.isEmpty() ? QStringLiteral("the server did not rename the folder") : r.answer);
        Out() << "renamed\t" << folder << '\t' << TerminalText(name) << Qt::endl;
        return 0;
    });
}

int RunSummary(const QStringList &args)
{
    const Args a(args, {QStringLiteral("set")}, {});
    if (!a.ok())
        return Usage(a.error(), QStringLiteral("ovc help summary"));
    std::int64_t key = 0;
    if (a.positionals().size() != 1 || !parseId(a.positionals()[0], key) || key <= 0)
        return Usage(QStringLiteral("summary needs a file KEY (number)"), QStringLiteral("ovc help summary"));
    if (!LoggedIn())
        return NeedLogin();
    return guarded([&] {
        auto client = TRobotTcpClient::FromConfig();
        if (a.has(QStringLiteral("set"))) {
            const QString error = StoreSummary(*client, key, a.value(QStringLiteral("set")));
            if (!error.isEmpty())
                return Fail(error);
            Out() << "updated\t" << key << Qt::endl;
            return 0;
        }
        const SummaryAnswer r = RetrieveSummary(*client, key);
        if (!r.ok)
            return Fail(r.text);
        if (!r.text.isEmpty())
            Out() << TerminalLines(r.text) << Qt::endl;
        return 0;
    });
}

} // namespace ov::cli
