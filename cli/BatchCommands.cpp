/*
 * Implements the "ovc batch" subcommands: RunBatch picks a command by its first word, and each cmd
 * function parses its own arguments with Args and reads or writes task records through
 * TBatchTranConfig and BatchTasks. Commands that change a task's index or record first claim the
 * task through BatchTaskClaims, so that no other process works on it at the same time. "run"
 * drives a BatchController inside a local event loop. It turns the controller's signals into a
 * terminal progress line, per-task counts and an exit code, and it answers Ctrl+C and pause
 * requests from other processes. Any OvError that escapes a command becomes a Fail result in
 * RunBatch.
 */
#include "cli/BatchCommands.h"

#include "batch/BatchController.h"
#include "batch/BatchFileDeal.h"
#include "batch/BatchTasks.h"
#include "batch/DryRun.h"
#include "batch/FileIndex.h"
#include "cli/Args.h"
#include "cli/CliCommon.h"
#include "cli/Progress.h"
#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "platform/HandOff.h"
#include "platform/Terminal.h"
#include "protocol/RobotTcpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QTextStream>
#include <QThread>
#include <QTimer>

namespace ov::cli {

namespace {

// Every usage error points the user to "ovc batch help".
int usage(const QString &text)
{
    return Usage(text, QStringLiteral("ovc batch help"));
}

// Exit code of a run that Ctrl+C ended; it is also handed to WatchInterrupts for a second Ctrl+C
// that ends the process at once.
constexpr int kInterrupted = 130;
// How long "pause" waits for the process running the task (it looks every fifth of a second).
constexpr int kPauseAnswerMs = 30000;
// The timer in cmdRun looks for pause requests at this interval, so a "pause" waiting
// kPauseAnswerMs gives the running process about 150 looks before it gives up.
constexpr int kPauseLookMs = 200;

// The options listed here must match the sets passed to Args in cmdAdd and cmdRun; an option shown
// here but missing there is refused as unknown.
const char kBatchHelp[] = R"(usage: ovc batch COMMAND [ARGUMENTS]

  add upload --source PATH (--owner ID [--folder ID] | --folder PATH) [--folder-name NAME]
             [--props TEXT] [--remark TEXT | --ext-info TEXT] [OPTIONS]
                         a task that uploads a local folder (or file) to a server folder
  add download (--owner ID --folder ID | --folder PATH) [--name NAME] --dest PATH
               [--no-keep-newer] [OPTIONS]
                         a task that downloads a server folder (with --file: the file whose
                         key is --folder) into a local folder; NAME is asked of the server
                         when not given; a server PATH (OWNER/FOLDER/..., see 'ovc help')
                         in --folder names the owner too (with --file: the file's path)
      OPTIONS: --id N  --file  --no-subfolders  --no-root  --every HOURS  --start HH:MM[:SS]
               --from DATE --to DATE  --min-size BYTES --max-size BYTES
               --types EXT[,EXT...]  --sc N
                         without --every the task runs once; --no-root leaves out the source
                         folder's own name on the target side
  list [--json]          "ID DIRECTION KIND STATE STATETEXT EVERY SOURCE TARGET" lines
  show ID [--json]       the transfer conditions, the state and the last log of a task
  files ID               the task's files: "KEY STATE STATETEXT SIZE MODIFIED PATH" lines
                         (builds the index: a local scan, or the server's list for downloads)
  run [ID...] [--watch] [--now] [--log] [--transfers N] [--json] [--dry-run]
                         runs the named tasks (default: every task that is due) until their
                         run is over, then prints "ID STATETEXT DONE/ALL"; --watch keeps
                         periodic tasks running on their schedule; --now runs periodic tasks
                         at once; --log prints the task log lines as "ID LINE"; Ctrl+C pauses
                         the tasks in a run and ends, and the next run goes on with them; a
                         task paused with "pause" runs again only when named
                         ("ovc batch run ID" continues it where it stopped); --transfers:
                         files sent or fetched at once per task, each on its own connection,
                         fixed (default: the count follows the link, from "BatchTransfers"
                         of ovc.sys (4) up to "BatchTransfersMax" (48); 1: one by one);
                         --dry-run sends nothing and writes nothing: "ID would-send SIZE
                         PATH" for each file the run would send (upload tasks; exit 3 when
                         there is none); --json: one JSON object a line (see 'ovc help')
  pause ID               pauses a task, also one that another ovc is running
  restart ID | delete ID
  exclude ID KEY...      leaves these files out of the task (see "files")
)";

// Trims the text and reads it in base 10; empty or non-numeric text returns false, so a missing
// option read with no default fails here.
bool parseInt64(const QString &text, std::int64_t &v)
{
    bool ok = false;
    v = text.trimmed().toLongLong(&ok, 10);
    return ok;
}

// Zero is refused as an ID, but a negative number passes; callers that need a positive ID check
// the sign themselves.
bool parseId(const QString &text, std::int32_t &id)
{
    bool ok = false;
    id = text.trimmed().toInt(&ok, 10);
    return ok && id != 0;
}

// Maps the transfer style to the word used in list and show output; any style not listed here
// prints as "other".
QString directionText(TTranStyle s)
{
    switch (s) {
    case TS_Upload:
        return QStringLiteral("upload");
    case TS_Download:
        return QStringLiteral("download");
    case TS_DataImport:
        return QStringLiteral("import");
    default:
        return QStringLiteral("other");
    }
}

// The command line's answers to the task editor's questions.
class EditorAnswers : public FixedAnswers {
public:
    // The user named the folder: it is made.
    EditorAnswers() : FixedAnswers(true) {}
};

// Takes the task for this command, or says why not.
bool claimTask(BatchTaskClaims &claims, std::int32_t id, int &rc)
{
    QString error;
    // Fails when another process holds the task; the error text, in the configured language,
    // becomes the command's failure message and rc.
    if (claims.claim(id, error, ClientConfig().SysLanguage()))
        return true;
    rc = Fail(error);
    return false;
}

// Builds a TaskEdit from the options in this order: the owner and folder, the schedule, the
// filters, then the fields for the chosen direction. CheckTask then validates the whole edit
// before BatchTasks::Add stores it, and the new ID is printed.
int cmdAdd(const QStringList &argv)
{
    const Args a(argv,
                 {QStringLiteral("source"), QStringLiteral("owner"), QStringLiteral("folder"),
                  QStringLiteral("folder-name"), QStringLiteral("props"), QStringLiteral("remark"),
                  QStringLiteral("ext-info"), QStringLiteral("name"), QStringLiteral("dest"), QStringLiteral("id"),
                  QStringLiteral("every"), QStringLiteral("start"), QStringLiteral("from"), QStringLiteral("to"),
                  QStringLiteral("min-size"), QStringLiteral("max-size"), QStringLiteral("types"),
                  QStringLiteral("sc")},
                 {QStringLiteral("file"), QStringLiteral("no-subfolders"), QStringLiteral("no-root"),
                  QStringLiteral("no-keep-newer")});
    if (!a.ok())
        return usage(a.error());
    // Exactly one positional word is allowed, and it must be the direction.
    if (a.positionals().size() != 1 ||
        (a.positionals()[0] != QLatin1String("upload") && a.positionals()[0] != QLatin1String("download")))
        return usage(QStringLiteral("batch add needs 'upload' or 'download'"));
    const bool upload = a.positionals()[0] == QLatin1String("upload");

    TaskEdit edit;
    TBatchTransport &t = edit.task;
    // Starts from the store's defaults for a new record; the options below only overwrite what
    // they name.
    t = TBatchTranConfig::NewTaskRecord();
    t.TranStyle = upload ? TS_Upload : TS_Download;
    // This kind is provisional for uploads: the upload branch below sets it from what the source
    // really is.
    t.FF = a.has(QStringLiteral("file")) ? taskform::File : taskform::Folder;
    t.IsIncludeSubFolder = !a.has(QStringLiteral("no-subfolders"));
    t.IncludeRootPath = !a.has(QStringLiteral("no-root"));
    t.KeepClientNewFile = !a.has(QStringLiteral("no-keep-newer"));

    std::int64_t owner = 0, folder = 0;
    const QString folderText = a.value(QStringLiteral("folder"));
    // "--folder 42" takes the numeric branch; "--folder OWNER/Docs" is a server path, so the owner
    // comes from the resolver and a login is needed to ask the server.
    if (a.has(QStringLiteral("folder")) && !folderText.isEmpty() && !IsId(folderText.trimmed())) {
        // A server path names the owner too.
        if (a.has(QStringLiteral("owner")))
            return usage(QStringLiteral("--folder PATH names the owner: leave --owner out"));
        if (!LoggedIn())
            return NeedLogin();
        PathResolver resolver;
        // For a download with --file, the path names a file, and that file's key is stored as the
        // folder, as the help text describes.
        if (!upload && a.has(QStringLiteral("file"))) {
            ServerFile f;
            if (!resolver.file(folderText, f))
                return FailFor(folderText, resolver.error());
            owner = f.owner;
            folder = f.key;
        } else {
            ServerFolder f;
            if (!resolver.folder(folderText, f))
                return FailFor(folderText, resolver.error());
            owner = f.owner;
            folder = f.folder;
        }
    } else {
        // The owner must fit in 32 bits because it is cast to std::int32_t when it is stored in
        // DestOwnerId or SourceOwnerId.
        if (!parseInt64(a.value(QStringLiteral("owner")), owner) || owner <= 0 || owner > INT32_MAX)
            return usage(QStringLiteral("batch add needs --owner ID (a positive number), or --folder PATH"));
        // --folder is optional here and 0 is accepted; the download branch below demands a folder
        // above 0.
        if (a.has(QStringLiteral("folder")) && (!parseInt64(folderText, folder) || folder < 0))
            return usage(QStringLiteral("--folder needs a number, or a PATH without --owner"));
    }
    std::int32_t wantedId = 0;
    // parseId already refuses 0, so the sign check catches values such as "-5".
    if (a.has(QStringLiteral("id")) && (!parseId(a.value(QStringLiteral("id")), wantedId) || wantedId < 0))
        return usage(QStringLiteral("--id needs a positive number"));

    // Period and schedule.
    if (a.has(QStringLiteral("every"))) {
        bool ok = false;
        // Fractional hours such as "0.5" are allowed; the !(x > 0) form also refuses NaN, which
        // fails every comparison.
        t.TaskCyc = a.value(QStringLiteral("every")).toDouble(&ok);
        if (!ok || !(t.TaskCyc > 0))
            return usage(QStringLiteral("--every needs a number of hours above 0"));
        edit.periodic = true;
    }
    if (a.has(QStringLiteral("start"))) {
        // The default days value of -1 marks text that does not parse; only days in [0, 1), a bare
        // time of day, are taken.
        const DateTime start = StrToDateTimeDef(a.value(QStringLiteral("start")), DateTime{-1});
        if (start.days < 0 || start.days >= 1)
            return usage(QStringLiteral("--start needs a time of day HH:MM[:SS]"));
        t.TaskStartTime = start;
    }
    // Filters: a range counts only when both ends are given.
    if (a.has(QStringLiteral("from")) || a.has(QStringLiteral("to"))) {
        // Both ends are converted whenever either one is given; a ConversionError from either
        // becomes a usage error that carries the converter's text.
        try {
            t.FileStartDate = StrToDateTimeStrict(a.value(QStringLiteral("from")));
            t.FileEndDate = StrToDateTimeStrict(a.value(QStringLiteral("to")));
        } catch (const ConversionError &e) {
            return usage(QStringLiteral("--from and --to need dates (YYYY-MM-DD[ HH:MM:SS]): ") + e.text());
        }
        edit.dateRange = true;
    }
    if (a.has(QStringLiteral("min-size")) || a.has(QStringLiteral("max-size"))) {
        // --min-size falls back to "0", but --max-size has no default, so --max-size must be
        // present whenever either option is given.
        if (!parseInt64(a.value(QStringLiteral("min-size"), QStringLiteral("0")), t.MinSize) ||
            !parseInt64(a.value(QStringLiteral("max-size")), t.MaxSize))
            return usage(QStringLiteral("--min-size and --max-size need byte counts with min < max"));
        edit.sizeRange = true;
    }
    edit.types = a.value(QStringLiteral("types"));
    if (a.has(QStringLiteral("sc"))) {
        std::int64_t sc = 0;
        // The range check keeps the value within std::uint8_t before the cast below.
        if (!parseInt64(a.value(QStringLiteral("sc")), sc) || sc < 0 || sc > 255)
            return usage(QStringLiteral("--sc needs a number 0..255"));
        t.SC = std::uint8_t(sc);
    }

    if (upload) {
        if (!a.has(QStringLiteral("source")))
            return usage(QStringLiteral("batch add upload needs --source PATH"));
        const QFileInfo source(a.value(QStringLiteral("source")));
        // An upload source must exist locally when the task is added.
        if (!source.exists())
            return Fail(QStringLiteral("no such file or folder: %1").arg(a.value(QStringLiteral("source"))));
        // The kind follows what the source is; --file only insists on a file.
        if (source.isFile())
            t.FF = taskform::File;
        else if (t.FF == taskform::File)
            return usage(QStringLiteral("--file needs a file as --source"));
        t.SourceFolderName = a.value(QStringLiteral("source"));
        t.DestOwnerId = std::int32_t(owner);
        t.DestFolderId = folder;
        t.DestFolderName = a.value(QStringLiteral("folder-name"));
        t.FilePrtParams = a.value(QStringLiteral("props"));
        // When --remark is given it goes to the edit and --ext-info is ignored; otherwise
        // --ext-info is stored raw in ExtInfo.
        if (a.has(QStringLiteral("remark")))
            edit.remark = a.value(QStringLiteral("remark"));
        else
            t.ExtInfo = a.value(QStringLiteral("ext-info"));
    } else {
        // This also holds when a server path was resolved above, because the resolved key lands in
        // folder too.
        if (folder <= 0)
            return usage(
                QStringLiteral("batch add download needs --folder ID (the folder, or with --file the file key)"));
        if (!a.has(QStringLiteral("dest")))
            return usage(QStringLiteral("batch add download needs --dest PATH"));
        t.SourceOwnerId = std::int32_t(owner);
        t.SourceFolderId = folder;
        t.SourceFolderName = a.value(QStringLiteral("name"));
        // Without --name, the name is asked of the server, which needs a login; the bool tells
        // ServerSourceName whether the key is a folder or a file.
        if (t.SourceFolderName.isEmpty()) {
            if (!LoggedIn())
                return Fail(QStringLiteral("not logged in: run 'ovc login' first, or give --name"));
            QString error;
            t.SourceFolderName = BatchTasks::ServerSourceName(folder, t.FF == taskform::Folder, error);
            if (t.SourceFolderName.isEmpty())
                return Fail(error);
        }
        t.DestFolderName = a.value(QStringLiteral("dest"));
    }

    const THS_Language lang = ClientConfig().SysLanguage();
    EditorAnswers answers;
    // Nothing is written until this check passes; its text is the failure message.
    const TaskEditResult checked = BatchTasks::CheckTask(edit, answers, lang);
    if (!checked.ok())
        return Fail(checked.text);

    TBatchTranConfig store;
    BatchTasks tasks(store);
    // Without --id, t.Id keeps the value from NewTaskRecord, and the ID that Add returns is the
    // one printed.
    if (wantedId > 0) {
        if (store.HasTask(wantedId))
            return Fail(QStringLiteral("task %1 exists already").arg(wantedId));
        t.Id = wantedId;
    }
    std::int32_t id = 0;
    try {
        // Add throws FileError when the task store cannot be written; the error becomes the
        // failure message.
        id = tasks.Add(t);
    } catch (const FileError &e) {
        return Fail(e.text());
    }
    Out() << id << Qt::endl;
    return 0;
}

// Prints each stored task as a JSON array or as tab-separated lines; a task without a period shows
// null under "everyHours" in JSON and "once" in text.
int cmdList(const QStringList &argv)
{
    const Args a(argv, {}, {QStringLiteral("json")});
    if (!a.ok())
        return usage(a.error());
    if (!a.positionals().isEmpty())
        return usage(QStringLiteral("batch list takes no arguments"));
    const THS_Language lang = ClientConfig().SysLanguage();
    if (a.has(QStringLiteral("json"))) {
        QJsonArray tasks;
        for (const TBatchTransport &t : TBatchTranConfig().GetAllTask())
            tasks.append(QJsonObject{
                {QStringLiteral("id"), t.Id},
                {QStringLiteral("direction"), directionText(t.TranStyle)},
                {QStringLiteral("kind"), t.FF == taskform::File ? QStringLiteral("file") : QStringLiteral("folder")},
                {QStringLiteral("state"), int(t.St)},
                {QStringLiteral("stateText"), TBatchTranConfig::TaskStateText(t.St, lang)},
                {QStringLiteral("everyHours"), t.TaskCyc > 0 ? QJsonValue(t.TaskCyc) : QJsonValue()},
                {QStringLiteral("source"), t.SourceFolderName},
                {QStringLiteral("target"), t.DestFolderName}});
        PrintJson(tasks);
        return 0;
    }
    for (const TBatchTransport &t : TBatchTranConfig().GetAllTask()) {
        Out() << t.Id << '\t' << directionText(t.TranStyle) << '\t' << (t.FF == taskform::File ? "file" : "folder")
              << '\t' << t.St << '\t' << TBatchTranConfig::TaskStateText(t.St, lang) << '\t'
              << (t.TaskCyc > 0 ? QString::number(t.TaskCyc) : QStringLiteral("once")) << '\t'
              << TerminalText(t.SourceFolderName) << '\t' << TerminalText(t.DestFolderName) << Qt::endl;
    }
    return 0;
}

// Expects exactly one positional, a nonzero ID, and loads that record; a record that comes back
// with Id 0 means no such task. On failure, rc holds the exit code for the caller to return.
bool taskArgument(const QStringList &argv, const char *command, std::int32_t &id, TBatchTransport &task,
                  const TBatchTranConfig &store, int &rc)
{
    if (argv.size() != 1 || !parseId(argv[0], id)) {
        rc = usage(QStringLiteral("batch %1 needs a task ID").arg(QLatin1String(command)));
        return false;
    }
    task = store.GetTask(id);
    if (task.Id == 0) {
        rc = Fail(QStringLiteral("no task %1").arg(id));
        return false;
    }
    return true;
}

// Shows a task's conditions, its state, its last and next run, and its log file, as text or as one
// JSON object.
int cmdShow(const QStringList &argv)
{
    const Args a(argv, {}, {QStringLiteral("json")});
    if (!a.ok())
        return usage(a.error());
    std::int32_t id = 0;
    TBatchTransport t;
    int rc = 0;
    const TBatchTranConfig store;
    if (!taskArgument(a.positionals(), "show", id, t, store, rc))
        return rc;
    const THS_Language lang = ClientConfig().SysLanguage();
    if (a.has(QStringLiteral("json"))) {
        // LastRunStart is given the current time and LastRunEnd is not; either may be empty, and
        // an empty one prints as null or "-".
        const auto start = BatchTasks::LastRunStart(t, DateTime::now());
        const auto end = BatchTasks::LastRunEnd(t);
        QString log;
        // A task that has not run yet may have no log file; the FileError is swallowed and the log
        // stays empty.
        try {
            log = LoadTextFile(TBatchTranConfig::IndexFileName(id, ".log"));
        } catch (const FileError &) {
        }
        PrintJson(QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("direction"), directionText(t.TranStyle)},
            {QStringLiteral("kind"), t.FF == taskform::File ? QStringLiteral("file") : QStringLiteral("folder")},
            {QStringLiteral("source"), t.SourceFolderName},
            {QStringLiteral("target"), t.DestFolderName},
            {QStringLiteral("conditions"), BatchController::TaskConditionText(t, lang)},
            {QStringLiteral("state"), int(t.St)},
            {QStringLiteral("stateText"), TBatchTranConfig::TaskStateText(t.St, lang)},
            {QStringLiteral("lastRunStart"), start ? JsonTime(*start) : QJsonValue()},
            {QStringLiteral("lastRunEnd"), end ? JsonTime(*end) : QJsonValue()},
            {QStringLiteral("nextRun"), t.IsPeriodic() ? JsonTime(BatchTasks::NextRunTime(t)) : QJsonValue()},
            {QStringLiteral("log"), log}});
        return 0;
    }
    Out() << TerminalLines(BatchController::TaskConditionText(t, lang)) << Qt::endl << Qt::endl;
    Out() << "State\t" << t.St << '\t' << TBatchTranConfig::TaskStateText(t.St, lang) << Qt::endl;
    const auto start = BatchTasks::LastRunStart(t, DateTime::now());
    const auto end = BatchTasks::LastRunEnd(t);
    Out() << "Last run\t" << (start ? DateTimeToText(*start) : QStringLiteral("-")) << " - "
          << (end ? DateTimeToText(*end) : QStringLiteral("-")) << Qt::endl;
    if (t.IsPeriodic())
        Out() << "Next run\t" << DateTimeToText(BatchTasks::NextRunTime(t)) << Qt::endl;
    QString log;
    try {
        log = LoadTextFile(TBatchTranConfig::IndexFileName(id, ".log"));
    } catch (const FileError &) {
    }
    if (!log.isEmpty()) {
        // The terminal text may lose its final newline; one is added so the shell prompt starts on
        // a fresh line.
        log = TerminalLines(log);
        Out() << Qt::endl << log;
        if (!log.endsWith(QLatin1Char('\n')))
            Out() << Qt::endl;
    }
    Out().flush();
    return 0;
}

// Takes no options: argv goes straight to taskArgument, so any extra word is a usage error.
// Download tasks need a login because their index is the server's list.
int cmdFiles(const QStringList &argv)
{
    std::int32_t id = 0;
    TBatchTransport t;
    int rc = 0;
    const TBatchTranConfig store;
    if (!taskArgument(argv, "files", id, t, store, rc))
        return rc;
    if (t.TranStyle == TS_Download && !LoggedIn())
        return NeedLogin();
    // Building the index writes it: not while another process works on the task.
    BatchTaskClaims claims;
    if (!claimTask(claims, id, rc))
        return rc;
    const THS_Language lang = ClientConfig().SysLanguage();
    // Each file is printed as the index is built; errors are collected and returned as one text,
    // and only a non-empty text fails the command.
    const QString errors = BatchTasks::ListTaskFiles(t, [lang](const TTidyFile &f) {
        Out() << f.PathHash << '\t' << f.Dealed << '\t' << BatchTasks::FileStateText(f.Dealed, lang) << '\t' << f.Size
              << '\t' << DateTimeToText(f.ModifyDT) << '\t' << TerminalText(f.Path) << '\n';
    });
    Out().flush();
    if (!errors.isEmpty())
        return Fail(errors);
    return 0;
}

// pause claims nothing, because the process running the task holds the claim and answers through
// answerPauseRequests in cmdRun. restart and delete claim the task and reload the store before
// they change it.
int cmdSetState(const QStringList &argv, const QString &command)
{
    TBatchTranConfig store;
    std::int32_t id = 0;
    TBatchTransport t;
    int rc = 0;
    if (!taskArgument(argv, command.toLatin1().constData(), id, t, store, rc))
        return rc;
    const THS_Language lang = ClientConfig().SysLanguage();
    BatchTasks tasks(store);
    if (command == QLatin1String("pause")) {
        // A run of the task in another process is asked to pause, and answers when it has.
        QString error;
        // Waits up to kPauseAnswerMs; NoAnswer carries the reason in error.
        switch (tasks.Pause(id, kPauseAnswerMs, error, lang)) {
        case BatchTasks::PauseResult::Paused:
            break;
        case BatchTasks::PauseResult::NoTask:
            return Fail(QStringLiteral("no task %1").arg(id));
        case BatchTasks::PauseResult::Completed:
            return Fail(QStringLiteral("task %1 is completed; 'ovc batch restart %1' runs it again").arg(id));
        case BatchTasks::PauseResult::NoAnswer:
            return Fail(error);
        }
        Out() << "paused\t" << id << Qt::endl;
        return 0;
    }
    // The task's index and record are changed: not while another process works on it.
    BatchTaskClaims claims;
    if (!claimTask(claims, id, rc))
        return rc;
    store.Reload();
    if (command == QLatin1String("restart"))
        tasks.Restart(id);
    else
        tasks.SetState(id, taskstate::Deleted);
    Out() << (command == QLatin1String("restart") ? "restarted" : "deleted") << '\t' << id << Qt::endl;
    return 0;
}

// The first word is the task ID and the rest are file keys as listed by "files". Only the ID is
// passed to taskArgument, since it demands exactly one word.
int cmdExclude(const QStringList &argv)
{
    if (argv.size() < 2)
        return usage(QStringLiteral("batch exclude needs a task ID and one or more file KEYs"));
    int rc = 0;
    std::int32_t id = 0;
    TBatchTransport t;
    const TBatchTranConfig store;
    if (!taskArgument(argv.mid(0, 1), "exclude", id, t, store, rc))
        return rc;
    BatchTaskClaims claims;
    if (!claimTask(claims, id, rc))
        return rc;
    QList<std::int64_t> keys;
    for (const QString &k : argv.mid(1)) {
        std::int64_t key = 0;
        // The keys are checked after the task has been claimed, so a bad key fails the command
        // while the claim is held.
        if (!parseInt64(k, key))
            return usage(QStringLiteral("'%1' is not a file key").arg(k));
        keys.append(key);
    }
    // Prints the count that ExcludeFiles returns, which is not checked against the number of keys
    // given.
    const int count = BatchTasks::ExcludeFiles(id, keys, true);
    Out() << "excluded\t" << id << '\t' << count << Qt::endl;
    return 0;
}

// ---- run ----

// The progress line of a run on a terminal: the task's files and bytes, and its current file.
// Log lines are printed above it, never through it; they come straight from the workers, so
// that a line is out before its file is sent.
class BatchProgress {
public:
    // With shown false, draw never prints, but above and note still write their text.
    BatchProgress(BatchController &c, bool shown) : m_c(c), m_shown(shown) { m_clock.start(); }

    // A new file starts at 0 bytes done.
    void file(int id, const QString &path)
    {
        QMutexLocker lock(&m_lock);
        m_id = id;
        m_path = path;
        m_fileDone = 0;
        draw(false);
    }
    // Byte updates are throttled by draw, so at most one redraw every 250 ms comes from here.
    void bytes(int id, qint64 done)
    {
        QMutexLocker lock(&m_lock);
        m_id = id;
        m_fileDone = done;
        draw(false);
    }
    // The file's bytes are now in the worker's IndexDoneSize, so the per-file count goes back to 0
    // to avoid counting them twice.
    void files(int id, bool last)
    {
        QMutexLocker lock(&m_lock);
        m_id = id;
        m_fileDone = 0;
        // The last count of a run is always shown.
        draw(last);
    }
    // Prints on standard output above the line, from any thread. The line comes back at once
    // on the main thread, else with the next progress.
    void above(const QString &text)
    {
        QMutexLocker lock(&m_lock);
        // Only the main thread redraws at once; log lines arrive on worker threads, and their
        // redraw waits for the next progress call.
        const bool redraw = m_drawn && QThread::currentThread() == QCoreApplication::instance()->thread();
        clear();
        Out() << text << '\n';
        Out().flush();
        if (redraw)
            draw(true);
    }
    // A message on standard error, below the line.
    void note(const QString &text)
    {
        // A line that is drawn is ended with a newline and left on screen; the message goes below
        // it, and the next draw starts a fresh line.
        QMutexLocker lock(&m_lock);
        if (m_drawn)
            Err() << Qt::endl;
        m_drawn = false;
        Err() << text << Qt::endl;
    }
    // Leaves the line as it is and goes on below it.
    void finish()
    {
        QMutexLocker lock(&m_lock);
        if (m_drawn)
            Err() << Qt::endl;
        m_drawn = false;
    }

private:
    void clear()
    {
        if (!m_drawn)
            return;
        // A carriage return and an erase to the end of the line wipe the drawn progress line so
        // text can take its place.
        Err() << "\r\x1b[K";
        Err().flush();
        m_drawn = false;
    }

    void draw(bool force)
    {
        // Unless forced, a redraw within 250 ms of the last one is skipped.
        if (!m_shown || (!force && m_lastDraw.isValid() && m_lastDraw.elapsed() < 250))
            return;
        // The worker may already be gone, for example after stopWorker; nothing is drawn then.
        TCustomBathFileDeal *w = m_c.worker(m_id);
        if (!w)
            return;
        m_lastDraw.start();
        // Every file done counts, also one the server already held (nothing was sent).
        const double done = double(w->IndexDoneSize() + m_fileDone);
        const double total = double(w->IndexTotalSize());
        // The first draw fixes the baseline, so bytes already done before this process started, as
        // after a resume, do not inflate the speed.
        if (m_baseAt < 0) {
            m_baseAt = m_clock.elapsed();
            m_base = done;
        }
        const double seconds = (m_clock.elapsed() - m_baseAt) / 1000.0;
        // The speed stays 0 for the first half second after the baseline. For example, 10 MB in 4
        // s gives 2.5 MB/s, and 30 MB still left then gives 12 s, shown as "0:12".
        const double rate = seconds > 0.5 ? (done - m_base) / seconds : 0;
        QString left = QStringLiteral("--:--");
        if (rate > 0 && total > done) {
            const qint64 s = qint64((total - done) / rate);
            // Minutes are not capped at 60: 3725 s prints as "62:05".
            left = QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
        }
        // The worker's own counts: right from the start of a run, and after a resume.
        const QPair<qint64, qint64> counts{w->FinishedCount(), w->AllCount()};
        QString line = QStringLiteral("[%1] %2/%3 files  %4 / %5  %6/s  %7 left  %8")
                           .arg(m_id)
                           .arg(counts.first)
                           .arg(counts.second)
                           .arg(FormatBytes(done), FormatBytes(total), FormatBytes(rate), left, TerminalText(m_path));
        // A long line keeps its first 100 and last 47 characters around "...", 150 characters in
        // all, so the current file's name stays visible.
        if (line.size() > 150)
            line = line.left(100) + QStringLiteral("...") + line.right(47);
        Err() << '\r' << line << "\x1b[K";
        Err().flush();
        m_drawn = true;
    }

    QMutex m_lock;
    BatchController &m_c;
    const bool m_shown;
    QElapsedTimer m_clock;
    QElapsedTimer m_lastDraw;
    int m_id = 0;
    QString m_path;
    qint64 m_fileDone = 0;
    qint64 m_baseAt = -1;
    double m_base = 0;
    bool m_drawn = false;
};

// What a task of the run has done: its worker's counters, taken while it has one.
struct RunCounts {
    // Both stay 0 for a task whose worker was never read.
    qint64 done = 0, all = 0;
};

// What "run" would send: the upload tasks named, or those that would start with the others,
// each file as "would-send ID SIZE PATH". Nothing is claimed, written or asked of the server.
int dryRun(const QList<std::int32_t> &named, bool json)
{
    const TBatchTranConfig store;
    QList<std::int32_t> ids = named;
    if (ids.isEmpty()) {
        for (const TBatchTransport &t : store.GetAllTask())
            if (BatchTasks::ContinuesWithTheOthers(t))
                ids.append(t.Id);
    }
    int listed = 0, failures = 0, planned = 0;
    for (std::int32_t id : ids) {
        const TBatchTransport t = store.GetTask(id);
        if (t.Id == 0)
            return Fail(QStringLiteral("no task %1").arg(id));
        if (t.TranStyle != TS_Upload) {
            FailFor(QStringLiteral("task %1").arg(id),
                    QStringLiteral("a dry run lists what upload tasks would send; this task downloads"));
            ++failures;
            continue;
        }
        const UploadPlan plan = PlanUploadRun(t);
        if (!plan.error.isEmpty()) {
            FailFor(QStringLiteral("task %1").arg(id), plan.error);
            ++failures;
            continue;
        }
        ++planned;
        for (const PlannedUpload &f : plan.files) {
            ++listed;
            if (json)
                PrintJson(QJsonObject{{QStringLiteral("task"), id},
                                      {QStringLiteral("action"), QStringLiteral("would-send")},
                                      {QStringLiteral("path"), f.path},
                                      {QStringLiteral("size"), qint64(f.size)},
                                      {QStringLiteral("modified"), JsonTime(f.modified)}});
            else
                Out() << id << "\twould-send\t" << f.size << '\t' << TerminalText(f.path) << Qt::endl;
        }
    }
    if (failures)
        return ItemsExit(planned, failures);
    return listed ? exitcode::Success : exitcode::NothingToDo;
}

// Claims the tasks, starts a worker for each due one, and runs an event loop until every started
// worker has finished or Ctrl+C ends the run. Then it prints each task's stored state and counts,
// and picks the exit code.
int cmdRun(const QStringList &argv)
{
    const Args a(argv, {QStringLiteral("transfers")},
                 {QStringLiteral("watch"), QStringLiteral("now"), QStringLiteral("log"), QStringLiteral("dry-run"),
                  QStringLiteral("json")});
    if (!a.ok())
        return usage(a.error());
    int transfers = 0;
    if (a.has(QStringLiteral("transfers"))) {
        bool ok = false;
        transfers = a.value(QStringLiteral("transfers")).toInt(&ok);
        // 0, when --transfers is absent, leaves the count of transfers to the controller.
        if (!ok || transfers < 1 || transfers > TCustomBathFileDeal::kMaxTransfers)
            return usage(QStringLiteral("--transfers needs a number 1..%1").arg(TCustomBathFileDeal::kMaxTransfers));
    }
    QList<std::int32_t> ids;
    for (const QString &p : a.positionals()) {
        std::int32_t id = 0;
        if (!parseId(p, id))
            return usage(QStringLiteral("'%1' is not a task ID").arg(p));
        // Repeated IDs are dropped and the first order is kept.
        if (!ids.contains(id))
            ids.append(id);
    }
    const bool watch = a.has(QStringLiteral("watch")), now = a.has(QStringLiteral("now")),
               log = a.has(QStringLiteral("log")), json = a.has(QStringLiteral("json"));
    // A dry run comes before the login check because it asks nothing of the server.
    if (a.has(QStringLiteral("dry-run")))
        return dryRun(ids, json);
    if (!LoggedIn())
        return NeedLogin();

    // Let go only after the controller has stored its workers' records.
    BatchTaskClaims claims;
    // Locals are destroyed in reverse order, so the controller goes before claims and the claims
    // are released only after the controller is gone.
    BatchController controller;
    // Nobody looks at a finished run here: report it at once.
    controller.setEndOfRunPause(0);
    controller.setTransfers(transfers);
    TBatchTranConfig &store = controller.store();
    const THS_Language lang = controller.language();
    int rc = 0;

    // The tasks to run: the named ones, or those that start with the others (and those that
    // Ctrl+C stopped). A task the user paused, or that failed, waits to be named.
    if (ids.isEmpty()) {
        try {
            // The store is tidied before the tasks to run are chosen; a FileError ends the
            // command.
            store.Tidy();
        } catch (const FileError &e) {
            return Fail(e.text());
        }
        for (const TBatchTransport &t : store.GetAllTask()) {
            if (BatchTasks::ContinuesWithTheOthers(t))
                ids.append(t.Id);
            else if ((t.St == taskstate::Paused || t.St == taskstate::Failed) && json)
                PrintJson(QJsonObject{{QStringLiteral("task"), t.Id},
                                      {QStringLiteral("state"), int(t.St)},
                                      {QStringLiteral("stateText"), TBatchTranConfig::TaskStateText(t.St, lang)},
                                      {QStringLiteral("run"), false}});
            else if (t.St == taskstate::Paused || t.St == taskstate::Failed)
                Out() << t.Id << '\t' << TBatchTranConfig::TaskStateText(t.St, lang) << "\tnot run: 'ovc batch run "
                      << t.Id << "' continues it" << Qt::endl;
        }
    }
    QList<std::int32_t> claimed;
    for (std::int32_t id : ids) {
        // An unknown ID fails the whole command, even when earlier tasks have already been
        // claimed.
        if (!store.HasTask(id))
            return Fail(QStringLiteral("no task %1").arg(id));
        QString error;
        // A task held by another process is skipped with rc 1, and the other tasks still run.
        if (!claims.claim(id, error, lang)) {
            Err() << "ovc: " << error << Qt::endl;
            rc = 1;
            continue;
        }
        claimed.append(id);
    }
    // What the task's last holder stored counts from here on.
    store.Reload();

    QList<std::int32_t> started;
    for (std::int32_t id : claimed) {
        TBatchTransport t = store.GetTask(id);
        // --now makes a periodic task due and stores that first, so the worker reads a due record.
        if (now && t.IsPeriodic()) {
            BatchTasks::MakeDue(t);
            try {
                store.SetTask(t);
            } catch (const FileError &e) {
                return Fail(e.text());
            }
        }
        // Under --watch, tasks that are not due are still started and wait for their schedule;
        // without it, they are reported, released and left out.
        if (!watch && !BatchTasks::IsDue(t, DateTime::now())) {
            if (json)
                PrintJson(QJsonObject{{QStringLiteral("task"), t.Id},
                                      {QStringLiteral("run"), false},
                                      {QStringLiteral("nextRun"), JsonTime(BatchTasks::NextRunTime(t))}});
            else
                Out() << t.Id << "\tnot due before\t" << DateTimeToText(BatchTasks::NextRunTime(t)) << Qt::endl;
            claims.release(id);
            continue;
        }
        started.append(t.Id);
    }
    // Nothing to run: rc is 0, or 1 when a claim failed.
    if (started.isEmpty())
        return rc;
    // Old interrupted marks are cleared; a Ctrl+C in this run sets them again.
    for (std::int32_t id : started)
        BatchTasks::ClearInterrupted(id);

    QEventLoop loop;
    // The workers' signals come from their threads: this object takes them on this one.
    QObject here;
    // The progress line is drawn only when standard error is a terminal.
    BatchProgress progress(controller, IsTerminal(StdStream::Error));
    QSet<int> ran, finished, failed;
    // Periodic tasks not in a run: before their first one, and between two under --watch.
    QSet<int> waiting;
    for (int id : started)
        if (store.GetTask(id).IsPeriodic())
            waiting.insert(id);
    QHash<int, RunCounts> counts;
    // The counts are read only while the task has a worker; once the worker is gone, the last
    // values read stay.
    const auto takeCounts = [&](int id) {
        if (TCustomBathFileDeal *w = controller.worker(id)) {
            RunCounts &c = counts[id];
            c.done = w->FinishedCount();
            c.all = w->AllCount();
        }
    };
    QString storeError;
    // A store error is only remembered here and decides the exit code after the loop.
    QObject::connect(&controller, &BatchController::storeError, &here, [&](const QString &e) { storeError = e; });
    // A run logs from its first step on.
    QObject::connect(&controller, &BatchController::logLine, &here,
                     [&](int id, const QString &) { waiting.remove(id); });
    if (log)
        QObject::connect(&controller, &BatchController::logLine, [&progress](int id, const QString &line) {
            progress.above(QString::number(id) + QLatin1Char('\t') + TerminalText(line));
        });
    QObject::connect(&controller, &BatchController::fileStarted, &here,
                     [&](int id, const QString &p) { progress.file(id, p); });
    QObject::connect(&controller, &BatchController::transferProgress, &here,
                     [&](int id, qint64 done, qint64) { progress.bytes(id, done); });
    QObject::connect(&controller, &BatchController::filesDone, &here,
                     [&](int id, qint64 done, qint64 all) { progress.files(id, done == all); });
    QObject::connect(&controller, &BatchController::runOver, &here, [&](int id, const QString &errors) {
        ran.insert(id);
        takeCounts(id);
        if (!errors.isEmpty()) {
            failed.insert(id);
            progress.note(QStringLiteral("ovc: task %1: %2 file(s) failed; see 'ovc batch show %1'")
                              .arg(id)
                              .arg(errors.count(QStringLiteral("\r\n")) + 1));
        }
    });
    QObject::connect(&controller, &BatchController::taskStateChanged, &here, [&](int id, int st) {
        // Tasks not started by this command are ignored.
        if (!started.contains(id))
            return;
        if (st == taskstate::Failed) {
            failed.insert(id);
            takeCounts(id);
            TCustomBathFileDeal *w = controller.worker(id);
            progress.note(QStringLiteral("ovc: task %1 stopped after errors: %2")
                              .arg(id)
                              .arg(TerminalLines(w ? w->LastLogStr() : QString())));
            // The failed task's worker is stopped so that the loop can end.
            controller.stopWorker(id);
        } else if (st == taskstate::Waiting && ran.contains(id)) {
            // A periodic task has had its run: it says so, and waits for the next one or ends.
            if (watch) {
                waiting.insert(id);
                const TBatchTransport t = controller.store().GetTask(id);
                const RunCounts c = counts.value(id);
                progress.above(QStringLiteral("%1\t%2\t%3/%4\tnext run\t%5")
                                   .arg(id)
                                   .arg(TBatchTranConfig::TaskStateText(taskstate::Waiting, lang))
                                   .arg(c.done)
                                   .arg(c.all)
                                   .arg(DateTimeToText(BatchTasks::NextRunTime(t))));
            } else {
                // Without --watch the worker is stopped after its run, so workerFinished comes and
                // the command can end.
                controller.stopWorker(id);
            }
        }
    });
    QObject::connect(&controller, &BatchController::workerFinished, &here, [&](int id) {
        finished.insert(id);
        // The task is left as stored: another process may take it now.
        claims.release(id);
        // The loop quits only when every started task's worker has finished.
        for (int s : started)
            if (!finished.contains(s))
                return;
        loop.quit();
    });

    // A pause asked by another process: the task's record is stored as paused here, and its
    // worker stopped.
    QTimer requests;
    // The timer fires on the main thread, so pause requests change the controller there.
    QObject::connect(&requests, &QTimer::timeout, &here, [&] {
        claims.answerPauseRequests([&](std::int32_t id) {
            TCustomBathFileDeal *w = controller.worker(id);
            // A run-once task whose run is over is reported as completed, not paused.
            if (!w || w->TaskInfo().St == taskstate::Finished)
                return;
            takeCounts(id);
            controller.pause(id);
            controller.stopWorker(id);
            progress.note(QStringLiteral("ovc: task %1 paused from elsewhere").arg(id));
        });
    });
    requests.start(kPauseLookMs);

    // Ctrl+C: the tasks in a run are stored as paused and their workers stopped; a periodic task
    // waiting for its next run keeps waiting. A second Ctrl+C while the first one is being
    // handled ends at once: the index and the store are safe against that.
    bool interrupted = false;
    // The handler may run outside the main thread; HandOff::Post moves the work into the loop's
    // thread.
    WatchInterrupts(
        [&] {
            HandOff::Post(&loop, [&] {
                interrupted = true;
                for (int id : started)
                    takeCounts(id);
                progress.note(QStringLiteral("ovc: pausing..."));
                // The next run of all tasks goes on with those cut short here.
                for (int id : started)
                    if (controller.worker(id) && !waiting.contains(id))
                        BatchTasks::MarkInterrupted(id);
                controller.shutdown(true);
                // Tasks waiting for their next run are stored as Waiting rather than paused.
                for (int id : waiting)
                    controller.storeTaskState(id, taskstate::Waiting);
                loop.quit();
            });
        },
        kInterrupted);

    // The workers start only after every connection is made, so no signal is missed.
    for (std::int32_t id : started)
        controller.start(id);
    loop.exec();
    StopWatchingInterrupts();
    requests.stop();
    // What the workers reported before they ended is still on its way.
    QCoreApplication::sendPostedEvents();
    // Ends the progress line so the summary starts on its own line.
    progress.finish();

    // Every task's state as stored, and what it has done.
    const TBatchTranConfig &final = controller.store();
    // The counts are the last ones taken, from runOver, a failure, a pause or Ctrl+C; a task never
    // counted shows 0/0.
    for (int id : started) {
        const TBatchTransport t = final.GetTask(id);
        const RunCounts c = counts.value(id);
        if (json)
            PrintJson(QJsonObject{{QStringLiteral("task"), id},
                                  {QStringLiteral("state"), int(t.St)},
                                  {QStringLiteral("stateText"), TBatchTranConfig::TaskStateText(t.St, lang)},
                                  {QStringLiteral("done"), c.done},
                                  {QStringLiteral("all"), c.all},
                                  {QStringLiteral("failed"), failed.contains(id)}});
        else
            Out() << id << '\t' << TBatchTranConfig::TaskStateText(t.St, lang) << '\t' << c.done << '/' << c.all
                  << Qt::endl;
    }
    // The exit code goes by this order: interrupt, then store error, then failures. Partial means
    // some but not all started tasks failed; with no failures, rc shows whether a claim was
    // refused.
    if (interrupted)
        return kInterrupted;
    if (!storeError.isEmpty())
        return Fail(storeError);
    if (failed.isEmpty())
        return rc;
    return failed.size() < started.size() ? exitcode::Partial : exitcode::Failed;
}

} // namespace

// No arguments print the help and exit 2, while "help" or "--help" exits 0. An OvError thrown by
// any command becomes a Fail, and an unknown command word is a usage error.
int RunBatch(const QStringList &args)
{
    if (args.isEmpty() || args[0] == QLatin1String("help") || args[0] == QLatin1String("--help")) {
        Out() << kBatchHelp;
        Out().flush();
        return args.isEmpty() ? 2 : 0;
    }
    const QString command = args[0];
    const QStringList rest = args.mid(1);
    try {
        if (command == QLatin1String("add"))
            return cmdAdd(rest);
        if (command == QLatin1String("list"))
            return cmdList(rest);
        if (command == QLatin1String("show"))
            return cmdShow(rest);
        if (command == QLatin1String("files"))
            return cmdFiles(rest);
        if (command == QLatin1String("run"))
            return cmdRun(rest);
        if (command == QLatin1String("pause") || command == QLatin1String("restart") ||
            command == QLatin1String("delete"))
            return cmdSetState(rest, command);
        if (command == QLatin1String("exclude"))
            return cmdExclude(rest);
    } catch (const OvError &e) {
        return Fail(e.text());
    }
    return usage(QStringLiteral("unknown batch command '%1'").arg(command));
}

} // namespace ov::cli
