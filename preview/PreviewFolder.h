#pragma once
// The private folder of this process's preview copies: below the temporary folder, readable by
// the user alone, held by a lock while the process runs, so that what a process left behind
// when it ended abnormally is known as such and removed by the next one.
#include <QString>
#include <memory>

class QLockFile;

namespace ov {

class PreviewFolder {
public:
    // The folder of this process, made on first use below the temporary folder; empty when it
    // cannot be made.
    static PreviewFolder &Shared();

    // Makes a new private folder below root (0700), after removing the folders of processes
    // that are gone.
    explicit PreviewFolder(const QString &root);
    ~PreviewFolder();
    PreviewFolder(const PreviewFolder &) = delete;
    PreviewFolder &operator=(const PreviewFolder &) = delete;

    // The folder with a separator at its end; empty when it could not be made.
    QString path() const { return m_path; }

    // Removes the preview folders below root whose process has ended; returns how many.
    static int RemoveLeftovers(const QString &root);
    // A copy's file made readable and writable by the user alone.
    static bool MakePrivate(const QString &file);

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace ov
