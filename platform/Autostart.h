#pragma once
// Starting the client with the user's desktop session: one entry in the user's autostart folder.
#include <QString>

namespace ov {

class Autostart {
public:
    // The program the entry starts; empty when there is no entry.
    static QString program();
    // Writes (or replaces) the entry; false when it could not be written.
    static bool set(const QString &programPath);
    // Removes the entry; true when there is none afterwards.
    static bool remove();
    static QString entryFile();
};

} // namespace ov
