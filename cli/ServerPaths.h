#pragma once
// Server folders and files named by path ("OWNER/FOLDER/.../NAME") instead of by number,
// resolved through the same folder and file requests the file window makes.
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace ov {
class TRobotTcpClient;
}

namespace ov::cli {

// Whether an argument is a number (an id); anything else is taken as a path.
bool IsId(const QString &text);

// The names of a path: separated by '/', with "\/" and "\\" standing for a '/' and a '\' inside
// a name. Empty names (a leading, doubled or trailing '/') are left out. False (with the reason)
// for a '\' before anything else.
bool SplitServerPath(const QString &path, QStringList &names, QString &error);
// A name written as a part of a path: its '\' and '/' escaped.
QString QuotePathName(const QString &name);

struct ServerFolder {
    int owner = 0;
    std::int64_t folder = 0; // 0: the owner's top level
    QString path;            // as resolved: the names as the server gave them, quoted
};

struct ServerFile {
    int owner = 0;
    std::int64_t folder = 0;
    std::int64_t key = 0;
    QString path;
};

// One entry below a folder, for completion.
struct ServerEntry {
    QString name;
    bool folder = false;
};

class PathResolver {
public:
    PathResolver();
    ~PathResolver();

    // "OWNER[/FOLDER/...]". False with error() naming the first part that is missing or
    // ambiguous, or the server's answer.
    bool folder(const QString &path, ServerFolder &out);
    // "OWNER/FOLDER/.../NAME", a file of the folder the path before NAME names.
    bool file(const QString &path, ServerFile &out);
    // The owners (at the top) or the sub-folders and files of a folder, for completion.
    bool entries(const ServerFolder &where, bool top, QList<ServerEntry> &out);

    QString error() const { return m_error; }

private:
    bool owner(const QString &name, int &id, QString &shown);
    bool walk(const QStringList &names, qsizetype count, ServerFolder &out);

    std::unique_ptr<TRobotTcpClient> m_client;
    QString m_error;
};

} // namespace ov::cli
