#pragma once
// A folder reached from a root folder without passing a symbolic link, and the files in it.
// Downloads create what a server names below a target folder through this, so that a link
// found there cannot send the data elsewhere.
#include <QString>
#include <QStringList>
#include <memory>

namespace ov {

class SafeFolder {
public:
    enum class Entry { None, File, Folder, Link, Other };

    // Why an operation was refused or failed: a link (or a non-folder) on the way, named by
    // blocked, or a system error in text.
    struct Failure {
        QString blocked;
        QString text;
    };

    // Opens root/parts..., one folder at a time. The root is taken as it is (the user chose it);
    // no part below it may be a link or anything but a folder. With create, missing folders
    // (the root's own parents included) are made. Null with failure set when not possible.
    static std::unique_ptr<SafeFolder> Open(const QString &root, const QStringList &parts, bool create,
                                            Failure *failure = nullptr);
    ~SafeFolder();
    SafeFolder(const SafeFolder &) = delete;
    SafeFolder &operator=(const SafeFolder &) = delete;

    const QString &path() const { return m_path; }
    Entry entry(const QString &name) const;

    // A descriptor of name, never through a link at that name; -1 with failure set when not.
    // Writing creates a missing file; truncate empties it.
    int openRead(const QString &name, Failure *failure = nullptr) const;
    int openWrite(const QString &name, bool truncate, Failure *failure = nullptr) const;
    // Renaming replaces an entry at to (a link there is replaced, not followed).
    bool rename(const QString &from, const QString &to, Failure *failure = nullptr) const;
    bool remove(const QString &name) const;

    // Hands a file's data to the disk.
    static bool Sync(int fd);

private:
    SafeFolder(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd;
    QString m_path;
};

} // namespace ov
