/*
 * Queues web commands and runs them one per DoWebMessage call, through a mutex-guarded
 * first-in-first-out list that one process-wide instance backs by default. Commands arrive through
 * Receive, from a second start, or through TakeCommandFile, from the file a start left in the
 * client path. DoWebMessage pops the oldest command, rejects one with no parameter text, and hands
 * the rest to Run. Run switches on the code: clipboard and local-edit commands go straight to the
 * clipboard, the edit command goes through EditRouting, and list commands get their tag values
 * split before the handler registered for the code runs. A failed result's message goes to the
 * host, and an empty message is dropped.
 */
#include "shell/WebModule.h"

#include "foundation/Codes.h"
#include "foundation/Helper.h"
#include "platform/ClipboardAccess.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace ov {

// With QtWarningMsg as the default, only warnings and above are enabled for this category, so the
// qCInfo lines below stay quiet unless logging rules turn the category on.
Q_LOGGING_CATEGORY(lcDispatch, "ov.shell.dispatch", QtWarningMsg)

namespace {

// Parses a decimal integer after trimming blanks. Anything that does not parse, an empty text
// included, yields 0, which the callers treat as a missing file key. Example: " 42 " gives 42, and
// "4x" gives 0.
std::int64_t toInt64(const QString &text)
{
    bool ok = false;
    const std::int64_t v = text.trimmed().toLongLong(&ok, 10);
    return ok ? v : 0;
}

} // namespace

void TWebCommand::Add(const TWebCmd &cmd)
{
    // Add, Pop and Count all take FLock, so one thread can add commands while another pops them.
    QMutexLocker lock(&FLock);
    FList.append(cmd);
}

bool TWebCommand::Pop(TWebCmd &cmd)
{
    QMutexLocker lock(&FLock);
    // Add appends at the back and Pop takes from the front, so commands run in arrival order. On
    // an empty list, cmd is left untouched and false is returned.
    if (FList.isEmpty())
        return false;
    cmd = FList.takeFirst();
    return true;
}

int TWebCommand::Count()
{
    QMutexLocker lock(&FLock);
    return int(FList.size());
}

TWebCommand &WebCommandQueue()
{
    // A function-local static is built on first use, and C++11 makes that initialisation
    // thread-safe. It is shared by every TWebModule built with the default queue argument.
    static TWebCommand queue;
    return queue;
}

// Language, client path and preview rectangle are copied from the config here, so later config
// changes do not reach these members. The clipboard and host may be null, because PutOnClipboard
// and ShowMessage check them.
TWebModule::TWebModule(TClientConfigX &config, ClipboardAccess *clipboard, WebModuleHost *host, TWebCommand &queue)
    : FConfig(config), FHS_Language(config.SysLanguage()), FClientPath(config.ConfigPath()),
      FLastPreviewRect(config.PreviewRect()), FClipboard(clipboard), FHost(host), FQueue(queue)
{
}

TWebModule::~TWebModule()
{
    // Each window still alive writes its rectangle and saves the config. The rectangle left in
    // PreviewRect is therefore that of the last live window in the list.
    for (auto &window : PFrmList) {
        if (!window->alive())
            continue;
        FConfig.SetPreviewRect(window->windowRect());
        FConfig.Save();
        // Windows whose document closes with them skip closeDocument. The others have their
        // document closed before clear releases the unique_ptrs.
        if (!window->closesWithWindow())
            window->closeDocument();
    }
    PFrmList.clear();
}

void TWebModule::RegisterHandler(int code, WebCommandHandler handler)
{
    // A second registration for the same code replaces the first.
    FHandlers[code] = std::move(handler);
}

void TWebModule::AddWindow(std::unique_ptr<CommandWindow> window)
{
    PFrmList.push_back(std::move(window));
}

QStringList TWebModule::RunningWork() const
{
    QStringList running;
    // Only live windows reporting non-empty work are listed, one entry each, in the order they
    // were added.
    for (const auto &window : PFrmList)
        if (window->alive())
            if (const QString work = window->runningWork(); !work.isEmpty())
                running << work;
    return running;
}

QString TWebModule::NotAvailableText(int code) const
{
    // Chinese text is used only for HSL_CN; every other language gets English.
    return FHS_Language == HSL_CN
               ? QStringLiteral("本版本客户端尚不能执行此命令（命令号 %1）。").arg(code)
               : QStringLiteral("This client cannot carry out this command yet (command %1).").arg(code);
}

QString TWebModule::UnknownCommandText(int code) const
{
    return FHS_Language == HSL_CN
               ? QStringLiteral("未知的网页命令（命令号 %1），未执行。请确认客户端是否为最新版本。").arg(code)
               : QStringLiteral("Unknown web command (number %1); nothing was done. The client may need an update.")
                     .arg(code);
}

QString TWebModule::EditHandoverText(std::int64_t fileKey, const QString &fileName)
{
    // Wraps the key and name in tags. Example: key 42 and name a.doc give
    // [Key]42[/Key][FileName]a.doc[/FileName].
    return QStringLiteral("[Key]%1[/Key][FileName]%2[/FileName]").arg(fileKey).arg(fileName);
}

bool TWebModule::TakeCommandFile()
{
    const QString file = WebCmdFileName(FClientPath);
    if (!QFileInfo::exists(file))
        return false;
    QString text;
    // A read failure is only logged and leaves text empty. That empty text is still parsed and
    // queued, and the file is still removed.
    try {
        text = LoadTextFile(file);
    } catch (const std::exception &e) {
        qCWarning(lcDispatch) << "command file unreadable:" << e.what();
    }
    const TWebCmd cmd = ParseWebCmdText(text);
    FQueue.Add(cmd);
    // Removing the file after queueing keeps a later call from queueing the same command again.
    QFile::remove(file);
    qCInfo(lcDispatch) << "command file read, code" << cmd.Code;
    return true;
}

void TWebModule::Receive(const TWebCmd &cmd)
{
    // The command is queued before the file is looked at, so it runs even when the file is missing
    // or unreadable.
    FQueue.Add(cmd);
    qCInfo(lcDispatch) << "command" << cmd.Code << "queued," << FQueue.Count() << "waiting";
    const QString file = WebCmdFileName(FClientPath);
    if (!QFileInfo::exists(file))
        return;
    try {
        // The file is removed only while its text still holds this same command. A file that a
        // later start wrote with another command stays in place.
        if (WebCmdFileHolds(LoadTextFile(file), cmd))
            QFile::remove(file);
    } catch (const std::exception &e) {
        qCWarning(lcDispatch) << "command file unreadable:" << e.what();
    }
}

void TWebModule::DoWebMessage()
{
    TWebCmd cmd;
    // Only one command is taken per call; any others stay queued for later calls.
    if (!FQueue.Pop(cmd))
        return;
    // A command with empty parameter text never reaches Run, even the Nothing code. Its message is
    // the fixed English ParameterError whatever the language.
    if (cmd.Cmd.isEmpty()) {
        qCInfo(lcDispatch) << "command" << cmd.Code << "without parameters";
        ShowMessage(ParameterError());
        return;
    }
    const WebCommandResult r = Run(cmd);
    qCInfo(lcDispatch) << "command" << cmd.Code << "done" << (r.success ? "ok" : "");
    // Successes show nothing. A failure with an empty message, such as a clipboard failure, is
    // dropped by ShowMessage.
    if (!r.success)
        ShowMessage(r.message);
}

WebCommandResult TWebModule::Run(const TWebCmd &cmd)
{
    // args carries the raw code and text to every handler; only some cases add split lists.
    WebCommandArgs args;
    args.code = cmd.Code;
    args.cmd = cmd.Cmd;
    switch (cmd.Code) {
    case webcmd::ClipboardText:
    case webcmd::ClipboardText2:
        // The whole parameter text goes to the clipboard unchanged.
        return PutOnClipboard(cmd.Cmd);
    case webcmd::Edit:
        return EditRouting(cmd);
    case webcmd::CheckOut:
    case webcmd::UndoCheckOut:
    case webcmd::CheckIn:
        // Check-out, undo and check-in split the fileKeys and fileName tags at commas. Example:
        // fileKeys "5,7" and fileName "a.txt,b.txt" give keys [5, 7] and names [a.txt, b.txt].
        args.keys = SplitToStringArray(GetTagValue(cmd.Cmd, QStringLiteral("fileKeys")), QLatin1Char(','));
        args.names = SplitToStringArray(GetTagValue(cmd.Cmd, QStringLiteral("fileName")), QLatin1Char(','));
        return CallHandler(cmd.Code, args);
    case webcmd::BatchDownload:
        // Batch download splits the keys and names tags at "|". Each "&nbsp;" in names becomes a
        // blank before splitting, so "my&nbsp;file" stays one entry, "my file".
        args.keys = SplitToStringArray(GetTagValue(cmd.Cmd, QStringLiteral("keys")), QLatin1Char('|'));
        args.names = SplitToStringArray(ReplaceTextAll(GetTagValue(cmd.Cmd, QStringLiteral("names")),
                                                       QStringLiteral("&nbsp;"), QStringLiteral(" ")),
                                        QLatin1Char('|'));
        return CallHandler(cmd.Code, args);
    case webcmd::LocalEdit: {
        // Local edit never consults the editor handlers and always hands the key and name over on
        // the clipboard. A key that is 0 or does not parse stops it with the file-parameter
        // message.
        const std::int64_t key = toInt64(GetTagValue(cmd.Cmd, QStringLiteral("filekey")));
        if (key == 0)
            return {false, FileParameterError()};
        return PutOnClipboard(EditHandoverText(key, GetTagValue(cmd.Cmd, QStringLiteral("filename"))));
    }
    case webcmd::Preview:
    case webcmd::OpenLocally:
    case webcmd::CheckOutFolder:
    case webcmd::NewerVersions:
    case webcmd::Scan:
    case webcmd::ClipboardUpload:
    case webcmd::MailTest:
        return CallHandler(cmd.Code, args);
    case webcmd::Nothing:
        // Nothing succeeds without doing anything.
        return {true, QString()};
    default:
        // A web page newer than this client, or a damaged link: say so instead of doing nothing.
        qCInfo(lcDispatch) << "unknown command" << cmd.Code;
        return {false, UnknownCommandText(cmd.Code)};
    }
}

WebCommandResult TWebModule::CallHandler(int code, const WebCommandArgs &args)
{
    const auto it = FHandlers.find(code);
    // A code with no registered handler fails with the not-available text. For editor kinds, the
    // number in that text is the command's own code from args, not 1000 or 1001.
    if (it == FHandlers.end())
        return {false, NotAvailableText(args.code)};
    return it->second(args);
}

WebCommandResult TWebModule::EditRouting(const TWebCmd &cmd)
{
    WebCommandArgs args;
    args.code = cmd.Code;
    args.cmd = cmd.Cmd;
    args.fileKey = toInt64(GetTagValue(cmd.Cmd, QStringLiteral("filekey")));
    // A key that is 0 or does not parse ends the edit command before any routing.
    if (args.fileKey == 0)
        return {false, FileParameterError()};
    args.fileName = GetTagValue(cmd.Cmd, QStringLiteral("filename"));
    // Routing goes by the lower-cased extension without its dot. "txt" goes to TextEditor,
    // extensions that IsOfficeEditExtension accepts go to OfficeEditor, and any other, no
    // extension included, is handed over on the clipboard as local edit does. Example: Report.TXT
    // goes to TextEditor.
    const QString ext = ExtractFileExtNoDot(args.fileName).toLower();
    if (ext == QLatin1String("txt"))
        return CallHandler(TextEditor, args);
    if (IsOfficeEditExtension(ext))
        return CallHandler(OfficeEditor, args);
    return PutOnClipboard(EditHandoverText(args.fileKey, args.fileName));
}

WebCommandResult TWebModule::PutOnClipboard(const QString &text)
{
    // Succeeds only when a clipboard object exists and setText reports success; a null clipboard
    // fails the same way.
    WebCommandResult r;
    // A failure here is silent: the message stays empty.
    r.success = FClipboard && FClipboard->setText(text);
    return r;
}

void TWebModule::ShowMessage(const QString &text)
{
    // Empty texts and a missing host make this do nothing.
    if (text.isEmpty())
        return;
    if (FHost)
        FHost->showCommandMessage(text);
}

} // namespace ov
