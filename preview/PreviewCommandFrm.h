#pragma once
// The preview command (13) with its windows: plans the preview, asks for the engineering
// viewer where more than one could show the file, and opens the window of the file's type or
// says in the hint window why there is none.
#include "preview/PdfPreviewFrm.h"

#include <functional>
#include <memory>

namespace ov {

class AppRegistry;
class TPreviewHintFrm;
class TRobotTcpClient;
class TWebModule;

struct TPreviewCommandServices {
    TPdfPreviewServices pdf;               // unset members: the system's
    const AppRegistry *registry = nullptr; // unset: the desktop's
    // The server clients of the windows; unset: made from the configuration.
    std::function<std::unique_ptr<TRobotTcpClient>()> clientFactory;
    QString relationsFile; // the remembered viewer choices; empty: the configuration folder's
};

// Registers the handler of command 13 on the dispatcher; the windows it opens join the
// dispatcher's window list and report in hint. Removes the preview copies that processes which
// ended abnormally left behind.
void RegisterPreviewCommand(TWebModule &module, TPreviewHintFrm *hint, TPreviewCommandServices services = {});

} // namespace ov
