#pragma once
// The open command (code 14): downloads a server file into the temporary folder and opens it in
// the application the desktop chose for its type. The download runs off the user-interface
// thread; its outcome is shown by the dispatcher's message window. Commands that arrive while
// one runs wait their turn, so that one never deletes the copy another is writing.
#include "foundation/Helper.h"
#include "preview/PreviewParams.h"

#include <QObject>
#include <QString>
#include <deque>
#include <memory>

namespace ov {

class CancelToken;
class ShellOpen;
class TWebModule;
struct WebCommandArgs;
struct WebCommandResult;

class TOpenCommand : public QObject {
    Q_OBJECT
public:
    TOpenCommand(TWebModule &module, ShellOpen &shell, THS_Language language, QObject *parent = nullptr);
    // A download still running is stopped.
    ~TOpenCommand() override;

    // The dispatcher's handler: what fails at once is its result, the rest follows.
    WebCommandResult Run(const WebCommandArgs &args);
    // The same for a command already read (a preview handed to the desktop).
    WebCommandResult Run(const TPreviewCommand &command);
    bool Busy() const { return FRunning; }

Q_SIGNALS:
    // One command is done: the copy handed to the application, or the error shown.
    void finished(const QString &localFile, const QString &error);

private:
    void startNext();
    void done(const QString &localFile, const QString &error);

    TWebModule &FModule;
    ShellOpen &FShell;
    THS_Language FHS_Language;
    bool FRunning = false;
    std::deque<std::pair<TPreviewCommand, QString>> FPending; // the command and its local path
    std::shared_ptr<CancelToken> FCancel;
};

// Registers command 14 on the dispatcher; the command object belongs to owner. Previews of types
// without a viewer of ours go through the same object, so that copies wait their turn.
TOpenCommand *RegisterOpenCommand(TWebModule &module, ShellOpen &shell, THS_Language language, QObject *owner);

} // namespace ov
