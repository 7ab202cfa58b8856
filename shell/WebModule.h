#pragma once
// The web command dispatcher: takes commands handed over by second starts (and the command file
// a start left for it), queues them in arrival order and runs at most one queued command per call. Actions that belong
// to other subsystems are handlers registered by the windows that own them; the dispatcher keeps its own rules
// (parameter checks, the edit routing, the clipboard hand-overs, list splitting) and the windows that commands leave
// open.
#include "foundation/ClientConfig.h"
#include "shell/WebCmd.h"

#include <QList>
#include <QMutex>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace ov {

class ClipboardAccess;

// The queue of pending commands; one per process (WebCommandQueue()).
class TWebCommand {
public:
    void Add(const TWebCmd &cmd);
    bool Pop(TWebCmd &cmd);
    int Count();

private:
    QMutex FLock;
    QList<TWebCmd> FList;
};

TWebCommand &WebCommandQueue();

// What a handler is given: the command and the lists the dispatcher has already split.
struct WebCommandArgs {
    int code = 0;
    QString cmd;
    QStringList keys;         // check-out/in: "fileKeys" at ","; batch download: "keys" at "|"
    QStringList names;        // check-out/in: "fileName" at ","; batch download: "names" at "|", "&nbsp;" a blank
    std::int64_t fileKey = 0; // edit
    QString fileName;         // edit
};

struct WebCommandResult {
    bool success = false;
    QString message; // shown unless success
};

using WebCommandHandler = std::function<WebCommandResult(const WebCommandArgs &)>;

// A window a command opened and the dispatcher keeps until the end (preview and edit windows).
class CommandWindow {
public:
    virtual ~CommandWindow() = default;
    // False once the user has closed it.
    virtual bool alive() const = 0;
    virtual QRect windowRect() const = 0;
    // Closes the embedded document before the window goes.
    virtual void closeDocument() = 0;
    // Viewer windows whose document closes with the window itself.
    virtual bool closesWithWindow() const { return false; }
    // What closing the window now would cut short (an edit not yet back on the server), for the
    // question before quitting or logging out; empty when nothing.
    virtual QString runningWork() const { return {}; }
};

// Where the dispatcher shows its messages (the preview hint window).
class WebModuleHost {
public:
    virtual ~WebModuleHost() = default;
    virtual void showCommandMessage(const QString &text) = 0;
};

class TWebModule {
public:
    // Editor kinds of the edit command.
    enum EditorKind { TextEditor = 1000, OfficeEditor = 1001 };

    TWebModule(TClientConfigX &config, ClipboardAccess *clipboard, WebModuleHost *host,
               TWebCommand &queue = WebCommandQueue());
    // Stores the placement of the last open command window as PreviewRect, closes and frees
    // the windows.
    ~TWebModule();
    TWebModule(const TWebModule &) = delete;
    TWebModule &operator=(const TWebModule &) = delete;

    // Queues the command file's command when there is one and deletes the file. The running
    // client reads it once, before anyone can hand it a command: what a start left for it.
    bool TakeCommandFile();
    // Queues a command handed over by a second start; the command file it wrote beside it is
    // deleted when it still holds this command (a later start may have written its own).
    void Receive(const TWebCmd &cmd);
    // Runs the oldest queued command, if any.
    void DoWebMessage();
    // Commands queued and not yet run.
    int Waiting() { return FQueue.Count(); }

    // Registers the action of a code (webcmd: Preview, OpenLocally, CheckOutFolder .. MailTest,
    // BatchDownload) or of an editor kind.
    void RegisterHandler(int code, WebCommandHandler handler);
    bool HasHandler(int code) const { return FHandlers.count(code) > 0; }

    // The message of a handler that finishes after it returned, shown as a returned one is.
    void ShowCommandMessage(const QString &text) { ShowMessage(text); }

    // What the commands' subsystems start once a user is logged in (the main window calls
    // LoggedIn after each login).
    void AddLoginHook(std::function<void()> hook) { FLoginHooks.push_back(std::move(hook)); }
    void LoggedIn()
    {
        for (const auto &hook : FLoginHooks)
            hook();
    }
    void AddWindow(std::unique_ptr<CommandWindow> window);
    int WindowCount() const { return int(PFrmList.size()); }
    // The running work of the open command windows (see CommandWindow::runningWork).
    QStringList RunningWork() const;
    QRect LastPreviewRect() const { return FLastPreviewRect; }

    static QString ParameterError() { return QStringLiteral("Parameter error!"); }
    QString FileParameterError() const
    {
        return FHS_Language == HSL_CN ? QStringLiteral("文件参数错误！") : QStringLiteral("File parameter error!");
    }
    QString NotAvailableText(int code) const;
    // A command number this client does not know.
    QString UnknownCommandText(int code) const;
    // The edit hand-over text of the edit and local-edit commands.
    static QString EditHandoverText(std::int64_t fileKey, const QString &fileName);

private:
    WebCommandResult Run(const TWebCmd &cmd);
    WebCommandResult CallHandler(int code, const WebCommandArgs &args);
    WebCommandResult EditRouting(const TWebCmd &cmd);
    WebCommandResult PutOnClipboard(const QString &text);
    void ShowMessage(const QString &text);

    TClientConfigX &FConfig;
    THS_Language FHS_Language;
    QString FClientPath;
    QRect FLastPreviewRect;
    ClipboardAccess *FClipboard;
    WebModuleHost *FHost;
    TWebCommand &FQueue;
    std::map<int, WebCommandHandler> FHandlers;
    std::vector<std::unique_ptr<CommandWindow>> PFrmList;
    std::vector<std::function<void()>> FLoginHooks;
};

} // namespace ov
