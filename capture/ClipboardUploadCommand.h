#pragma once
// The web command that uploads the files on the clipboard into a server folder: the first one
// opens the clipboard upload window, every one starts a run in it.
class QWidget;

namespace ov {

class ClipboardAccess;
class ShellPrompts;
class TWebModule;

// Registers the handler of command 22 on the dispatcher; the window belongs to owner.
void RegisterClipboardUploadCommand(TWebModule &module, QWidget *owner, ClipboardAccess &clipboard,
                                    ShellPrompts *prompts = nullptr);

} // namespace ov
