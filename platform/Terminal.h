#pragma once
// What a command-line program needs of its terminal and of Ctrl+C.
#include <QString>
#include <functional>

namespace ov {

enum class StdStream { Input, Output, Error };

bool IsTerminal(StdStream stream);

// Asks on the controlling terminal without echo. False when there is no terminal or nothing was
// entered before the input ended.
bool ReadHiddenLine(const QString &prompt, QString &line);

// Ctrl+C and termination requests, turned into a normal call of onInterrupt on a thread of its
// own (so it may take locks, set cancel tokens or post to an event loop). A second request
// while the program still runs ends it at once with exitCode. Installing again replaces the
// call; StopWatchingInterrupts restores the default handling, and once it returns no call is
// running or will run. onInterrupt must not install or stop watching itself.
void WatchInterrupts(std::function<void()> onInterrupt, int exitCode);
void StopWatchingInterrupts();

} // namespace ov
