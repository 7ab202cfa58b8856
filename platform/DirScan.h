#pragma once
// One folder's entries in the order the system lists them, with what a scan needs of each, read
// beside the folder (a name is not looked up again from the root). Names are the file system's
// own bytes.
#include "platform/FileTimes.h"

#include <QByteArray>
#include <cstdint>

namespace ov {

class DirScan {
public:
    enum class Kind { File, Folder, Skip };

    // folder: a path in the file system's encoding.
    explicit DirScan(const QByteArray &folder);
    ~DirScan();
    DirScan(const DirScan &) = delete;
    DirScan &operator=(const DirScan &) = delete;

    bool isOpen() const { return m_dir != nullptr; }
    // The next entry other than "." and "..", valid until the next call; null at the end. A link
    // to a file is a file; links to folders are skipped (they may loop), as are broken links.
    const char *next(Kind &kind);
    // Size and times of an entry of this folder. False when they cannot be read.
    bool facts(const char *name, FileFacts &out) const;

private:
    void *m_dir = nullptr;
    int m_fd = -1;
};

} // namespace ov
