#pragma once
// The web command that scans or photographs pages into a server folder: the first one opens the
// capture window, every one sets its target and shows it again.
class QWidget;

namespace ov {

class Camera;
class Scanner;
class ShellPrompts;
class TWebModule;

// Registers the handler of command 21 on the dispatcher; the window belongs to owner. Without a
// scanner or camera given, the system's are used.
void RegisterScanCommand(TWebModule &module, QWidget *owner, ShellPrompts *prompts = nullptr,
                         Scanner *scanner = nullptr, Camera *camera = nullptr);

} // namespace ov
