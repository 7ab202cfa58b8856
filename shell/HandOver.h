#pragma once
// A start with a link: what the link sets is stored, its web command goes to the command file,
// and a client that is already running is handed the command and told to show itself. A second
// "ovclient" start and "ovc open-url" both go through here.
#include "shell/ProgramEntry.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace ov {

class TClientConfigX;

// The main-window classes that count as a running client.
const QStringList &RunningClientClasses();

// The window class of this user's running client; empty when none runs.
QString FindRunningClient();

struct StoredEntry {
    enum Status {
        Stored,     // the settings are saved and the configuration read anew
        Refused,    // the server change was not confirmed: nothing is stored, no command written
        SaveFailed, // a setting could not be saved (error says why): no command written
    } status = Stored;
    QString error;
    // The link carried a web command and the command file holds it now.
    bool commandWritten = false;
};

// Asked before a link moves an already configured client to another server.
using ConfirmServerChange = std::function<bool(const EntryServer &current, const EntryServer &next)>;

// Stores what the link sets in the configuration (after confirm agrees to a server change) and
// writes its web command to the command file of the configuration folder.
StoredEntry StoreEntry(const ParsedEntry &entry, const ConfirmServerChange &confirm);

// Hands the running client of that window class the command (none when its code is None) and
// tells it to show itself: the command, the tray notice and bring-to-front, in this order over
// one connection. True once the client has taken the first of them; false when it did not, and
// then the command file stays for the client's next start.
bool HandOverTo(const QString &windowClass, const TWebCmd &command = {});

} // namespace ov
