#pragma once
// The web commands of the editing subsystem on the dispatcher: 16 the local folder of a server
// folder, 17 newer versions, 18 check out, 19 undo the check-out, 20 check in, and the text and
// office editors of command 15. Their lines go to a status monitor of the dispatcher's own.
#include "foundation/Helper.h"

class QWidget;

namespace ov {

class ShellOpen;
class ShellPrompts;
class THintFrmXe;
class TWebModule;

// The windows belong to owner; opener opens a checked-out file or folder (programs, scripts and
// launchers are refused before it is asked). Returns the status monitor.
THintFrmXe *RegisterEditingCommands(TWebModule &module, QWidget *owner, THS_Language language, ShellOpen &opener,
                                    ShellPrompts *prompts = nullptr);

} // namespace ov
