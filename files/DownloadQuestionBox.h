#pragma once
// The download questions of a window: put with the window's prompts while the worker waits.
#include "foundation/Helper.h"
#include "uikit/WindowQuestions.h"

#include <memory>

class QWidget;

namespace ov {

class ShellPrompts;

// On the window's thread. Data of another download is discarded without asking: it can never be
// continued, and no one made it by hand.
std::shared_ptr<TWindowQuestions> DownloadQuestionBox(QWidget *window, ShellPrompts &prompts, THS_Language language);

} // namespace ov
