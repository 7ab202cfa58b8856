#pragma once
// The web command that tests the SMTP settings of the web application: it opens the mail test
// window prefilled with them and, when the window closes after a passed test, tells the user to
// go back to the page and save them.
#include "foundation/Helper.h"

class QWidget;

namespace ov {

class ShellPrompts;
class TWebModule;

// Registers the handler of command 23 on the dispatcher; the windows it opens belong to owner.
void RegisterSmtpTestCommand(TWebModule &module, QWidget *owner, THS_Language language,
                             ShellPrompts *prompts = nullptr);

} // namespace ov
