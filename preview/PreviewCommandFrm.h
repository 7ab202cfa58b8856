#pragma once
// The preview command (13) with its windows: plans the preview, asks for the engineering
// viewer where more than one could show the file, and opens the window of the file's type. A
// type without one goes to the desktop's application for it where the document's rights allow
// saving and printing; otherwise the hint window names the type and offers the web
// application's preview page.
#include "preview/PdfPreviewFrm.h"

#include <functional>
#include <memory>

namespace ov {

class AppRegistry;
class ShellOpen;
class TPreViewHint;
class TOpenCommand;
class TRobotTcpClient;
class TWebModule;

struct TPreviewCommandServices {
    TPdfPreviewServices pdf;               // unset members: the system's
    const AppRegistry *registry = nullptr; // unset: the desktop's
    ShellOpen *shell = nullptr;            // unset: the desktop's
    TOpenCommand *opener = nullptr;        // command 14's; unset: one of the handler's own
    // The server clients of the windows; unset: made from the configuration.
    std::function<std::unique_ptr<TRobotTcpClient>()> clientFactory;
    QString relationsFile; // the remembered viewer choices; empty: the configuration folder's
};

// Registers the handler of command 13 on the dispatcher; the windows it opens join the
// dispatcher's window list and report in hint. Removes the preview copies that processes which
// ended abnormally left behind. The handler plans each preview on a worker (the desktop's
// registrations are asked by running programs) and opens its window when the plan comes; the
// function returned tells how many plans are still under way.
std::function<int()> RegisterPreviewCommand(TWebModule &module, TPreViewHint *hint,
                                            TPreviewCommandServices services = {});

} // namespace ov
