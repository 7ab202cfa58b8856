#pragma once
// Registering this program as the handler of the "OvClient://" URL scheme for the current user.
#include <QString>
#include <QStringList>

namespace ov {

struct SchemeRegistration {
    enum Step { EntryNotWritten, NotDefault, Registered };
    Step step = EntryNotWritten;
    bool ok = false;          // the handler entry was written and made the default
    QString entryFile;        // the desktop entry written
    QStringList mimeTypes;    // the scheme types the entry handles
    QString program;          // what the links start
    QString tool;             // NotDefault: the helper that failed
    bool toolMissing = false; // NotDefault: it is not installed
    QString toolOutput;       // NotDefault: what it said
    QStringList notes;        // the same in English, for logs
};

class UrlSchemeRegistry {
public:
    // The scheme as the desktop knows it (letter case does not matter in URL schemes).
    static QString scheme() { return QStringLiteral("ovclient"); }
    static QString entryName() { return QStringLiteral("ovclient-url-handler.desktop"); }

    // Writes the handler entry into the user's applications folder ($XDG_DATA_HOME/applications)
    // and makes it the default for x-scheme-handler/ovclient with xdg-mime.
    static SchemeRegistration registerHandler(const QString &programPath);
    // The program the current registration starts; empty when there is none.
    static QString registeredProgram();
};

} // namespace ov
