/*
 * Resolves slash-separated server paths to owner ids, folder ids and file keys by walking the
 * server's folder tree one level at a time. SplitServerPath turns the text into names, honouring
 * the "\/" and "\\" escapes. PathResolver then matches the first name to an owner, each further
 * name to exactly one sub-folder, and, for a file, the last name to exactly one file in that
 * folder. Every failure leaves a reason in the system language in m_error, and OvError exceptions
 * from server requests are caught and turned into that text. One connection, made from the client
 * configuration, serves every request of a resolver.
 */
#include "cli/ServerPaths.h"

#include "files/FileMagLoad.h"
#include "foundation/ClientConfig.h"
#include "foundation/Errors.h"
#include "foundation/Texts.h"
#include "protocol/OrgStructure.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/ShowFiles.h"

namespace ov::cli {

namespace {

// Each message is given in two languages; Tr picks one by the configured system language, and %1,
// %2 and %3 are filled with the path, the names and the clashing ids.
const BiText kBadEscape{"路径“%1”中的“\\”后只能是“/”或“\\”",
                        "in the path \"%1\" a '\\' must be followed by '/' or '\\'"};
const BiText kNoOwner{"没有名为“%1”的所有者", "no owner named \"%1\""};
const BiText kOwners{"“%1”是多个所有者的名称（%2）：请用编号", "\"%1\" names several owners (ids %2): give the id"};
const BiText kNoFolder{"“%2”中没有文件夹“%1”", "no folder \"%1\" in \"%2\""};
const BiText kFolders{"“%2”中有多个名为“%1”的文件夹（%3）", "\"%2\" holds several folders named \"%1\" (ids %3)"};
const BiText kNoFile{"“%2”中没有文件“%1”", "no file \"%1\" in \"%2\""};
const BiText kFiles{"“%2”中有多个名为“%1”的文件（%3）", "\"%2\" holds several files named \"%1\" (keys %3)"};
const BiText kNoName{"路径“%1”没有文件名", "the path \"%1\" names no file"};
const BiText kEmpty{"路径为空", "the path is empty"};

struct Owner {
    QString name;
    int id = 0;
};

// Flattens the organisation tree depth first: a group itself only when its id is positive, then
// its direct members, then each child group in turn.
void collectGroups(const THS_Org &g, QList<Owner> &out)
{
    if (g.Id > 0)
        out.append({g.Name, g.Id});
    for (const auto &m : g.Members)
        out.append({m->Name, m->Id});
    for (const auto &c : g.Childs)
        collectGroups(*c, out);
}

// For example, ids {12, 40} become "12, 40", which the error lists so that the user can give an id
// instead.
QString idList(const QList<std::int64_t> &ids)
{
    QStringList texts;
    for (std::int64_t id : ids)
        texts.append(QString::number(id));
    return texts.join(QStringLiteral(", "));
}

// Rebuilds the first count names as a quoted path for messages; for example, names {"a/b", "c",
// "d"} with count 2 give "a\/b/c".
QString joined(const QStringList &names, qsizetype count)
{
    QStringList quoted;
    for (qsizetype i = 0; i < count && i < names.size(); ++i)
        quoted.append(QuotePathName(names[i]));
    return quoted.join(QLatin1Char('/'));
}

// The owners a path may start with: the organisation's groups and members, and the user's own
// space, each id once.
QList<Owner> knownOwners(TRobotTcpClient &client)
{
    QList<Owner> all;
    QString text;
    // When the structure cannot be fetched, only the user's own space remains.
    if (client.GetOrgStructure(text) == answer::Success) {
        TOrgStructure org;
        org.ParseOrgStructure(text);
        collectGroups(org.RootOrg(), all);
    }
    TClientConfigX &config = ClientConfig();
    all.append({config.UserName(), config.UserId()});
    QList<Owner> unique;
    // An entry is dropped only when both its id and its name match an earlier one, so one id under
    // two names stays twice; owners with empty names are left out.
    for (const Owner &o : all) {
        bool seen = false;
        for (const Owner &u : unique)
            seen = seen || (u.id == o.id && u.name == o.name);
        if (!seen && !o.name.isEmpty())
            unique.append(o);
    }
    return unique;
}

} // namespace

// An empty string is no id, and only ASCII digits count, so "-5" or "+5" are taken as names.
bool IsId(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

bool SplitServerPath(const QString &path, QStringList &names, QString &error)
{
    names.clear();
    QString current;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path[i];
        if (c == QLatin1Char('\\')) {
            // A '\' at the end, or before anything but '/' or '\', fails the whole path: "a\b" is
            // refused, while "a\/b" gives the single name "a/b".
            if (i + 1 >= path.size() || (path[i + 1] != QLatin1Char('/') && path[i + 1] != QLatin1Char('\\'))) {
                error = Tr(kBadEscape, ClientConfig().SysLanguage()).arg(path);
                return false;
            }
            // Steps past the escaped character and keeps it literally in the current name.
            current += path[++i];
        } else if (c == QLatin1Char('/')) {
            // Empty names are dropped, so "/alice//docs/" gives {"alice", "docs"}.
            if (!current.isEmpty())
                names.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        names.append(current);
    if (names.isEmpty()) {
        error = Tr(kEmpty, ClientConfig().SysLanguage());
        return false;
    }
    return true;
}

QString QuotePathName(const QString &name)
{
    QString out = name;
    // Backslashes are doubled first, because doing it after escaping '/' would double the
    // backslashes just added; "a/b" becomes "a\/b", which SplitServerPath reads back as "a/b".
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('/'), QLatin1String("\\/"));
    return out;
}

PathResolver::PathResolver() : m_client(TRobotTcpClient::FromConfig()) {}

PathResolver::~PathResolver() = default;

bool PathResolver::owner(const QString &name, int &id, QString &shown)
{
    // A number is used as the id without asking the server, so it can name an owner that is not
    // listed; toInt fails for values beyond int, such as "99999999999", and shown keeps the digits
    // as given.
    if (IsId(name)) {
        bool ok = false;
        id = name.toInt(&ok, 10);
        shown = name;
        return ok;
    }
    QList<std::int64_t> ids;
    // Collects distinct ids for the name, so an owner listed twice under the same id counts once
    // and only different owners make the name ambiguous.
    for (const Owner &o : knownOwners(*m_client)) {
        if (o.name == name && !ids.contains(o.id))
            ids.append(o.id);
    }
    const THS_Language language = ClientConfig().SysLanguage();
    if (ids.isEmpty()) {
        m_error = Tr(kNoOwner, language).arg(name);
        return false;
    }
    if (ids.size() > 1) {
        m_error = Tr(kOwners, language).arg(name, idList(ids));
        return false;
    }
    id = int(ids.first());
    shown = QuotePathName(name);
    return true;
}

// Resolves the first count names: names[0] as the owner, then each further name by loading the
// current folder's children and requiring exactly one child with that text. names must be
// non-empty, which SplitServerPath guarantees.
bool PathResolver::walk(const QStringList &names, qsizetype count, ServerFolder &out)
{
    m_error.clear();
    try {
        if (!owner(names[0], out.owner, out.path))
            return false;
        // Starts at the owner's top level, so a count of 1 resolves to that top level.
        out.folder = 0;
        const THS_Language language = ClientConfig().SysLanguage();
        for (qsizetype i = 1; i < count; ++i) {
            const FolderLoad level = LoadSubFolders(*m_client, out.owner, out.folder, language);
            if (!level.error.isEmpty()) {
                m_error = level.error;
                return false;
            }
            QList<std::int64_t> ids;
            for (const FolderTreeNode &n : level.nodes) {
                if (n.text == names[i])
                    ids.append(n.data);
            }
            if (ids.isEmpty()) {
                m_error = Tr(kNoFolder, language).arg(names[i], joined(names, i));
                return false;
            }
            if (ids.size() > 1) {
                m_error = Tr(kFolders, language).arg(names[i], joined(names, i), idList(ids));
                return false;
            }
            out.folder = ids.first();
            // The path grows quoted: owner "alice" followed by folder "a/b" gives "alice/a\/b".
            out.path += QLatin1Char('/') + QuotePathName(names[i]);
        }
        return true;
    } catch (const OvError &e) {
        m_error = e.text();
        return false;
    }
}

bool PathResolver::folder(const QString &path, ServerFolder &out)
{
    QStringList names;
    if (!SplitServerPath(path, names, m_error))
        return false;
    return walk(names, names.size(), out);
}

bool PathResolver::file(const QString &path, ServerFile &out)
{
    QStringList names;
    if (!SplitServerPath(path, names, m_error))
        return false;
    const THS_Language language = ClientConfig().SysLanguage();
    // A file path needs an owner and a name at least, so "alice" alone is refused.
    if (names.size() < 2) {
        m_error = Tr(kNoName, language).arg(path);
        return false;
    }
    ServerFolder where;
    // Walks every name but the last, which is then looked up as a file.
    if (!walk(names, names.size() - 1, where))
        return false;
    // An owner's top level holds folders only.
    if (where.folder == 0) {
        m_error = Tr(kNoFile, language).arg(names.last(), where.path);
        return false;
    }
    try {
        QString text;
        // Prefers the server's answer text as the reason and falls back to the client's last error
        // when that text is empty.
        if (m_client->LoadFolderFiles(where.owner, text, where.folder) != answer::Success) {
            m_error = text.isEmpty() ? m_client->GetLastError() : text;
            return false;
        }
        QList<std::int64_t> keys;
        for (const FolderFileInfo &f : ParseFolderFiles(text)) {
            // Entries with a non-empty subFolder are skipped, so only files directly in this
            // folder can match.
            if (f.subFolder.isEmpty() && f.name == names.last())
                keys.append(f.id);
        }
        if (keys.isEmpty()) {
            m_error = Tr(kNoFile, language).arg(names.last(), where.path);
            return false;
        }
        if (keys.size() > 1) {
            m_error = Tr(kFiles, language).arg(names.last(), where.path, idList(keys));
            return false;
        }
        out = {where.owner, where.folder, keys.first(), where.path + QLatin1Char('/') + QuotePathName(names.last())};
        return true;
    } catch (const OvError &e) {
        m_error = e.text();
        return false;
    }
}

// Appends to out without clearing it. At the top it lists the owners as folders; otherwise it
// lists sub-folders and then files. A failed file listing is ignored, so the folders alone are
// still returned.
bool PathResolver::entries(const ServerFolder &where, bool top, QList<ServerEntry> &out)
{
    try {
        if (top) {
            for (const Owner &o : knownOwners(*m_client))
                out.append({o.name, true});
            return true;
        }
        const FolderLoad level = LoadSubFolders(*m_client, where.owner, where.folder, ClientConfig().SysLanguage());
        if (!level.error.isEmpty()) {
            m_error = level.error;
            return false;
        }
        for (const FolderTreeNode &n : level.nodes)
            out.append({n.text, true});
        QString text;
        if (m_client->LoadFolderFiles(where.owner, text, where.folder) == answer::Success) {
            for (const FolderFileInfo &f : ParseFolderFiles(text)) {
                if (f.subFolder.isEmpty())
                    out.append({f.name, false});
            }
        }
        return true;
    } catch (const OvError &e) {
        m_error = e.text();
        return false;
    }
}

} // namespace ov::cli
