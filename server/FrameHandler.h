#pragma once
// The server side of the request catalogue: one framed request in, one answer out, every
// answer computed from the store.
#include "foundation/Helper.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/WiTcpClient.h"
#include "server/Store.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace ov {

class LoginThrottle;
class SessionCache;
class Store;

struct FrameAnswer {
    std::uint8_t type = 0;
    std::int32_t freeInt = 0;
    std::int32_t freeInt2 = 0;
    QString text;
    qint64 notBefore = 0; // MonotonicMs() before which the answer must not leave; 0 = at once
};

class FrameHandler {
public:
    // logins slows down repeated failed logins; null = no slowing down.
    FrameHandler(Store &store, SessionCache &sessions, LoginThrottle *logins = nullptr);

    // peer gives the client's address, asked for only by the requests that record it.
    FrameAnswer handle(const THeadInfo &head, const QString &text, const std::function<QString()> &peer);
    FrameAnswer handle(const THeadInfo &head, const QString &text, const QString &peer)
    {
        return handle(head, text, [&peer] { return peer; });
    }

private:
    Store &m_store;
    SessionCache &m_sessions;
    LoginThrottle *m_logins;

    // The caller and the file named by keyTag, or the code that refuses the request (not logged
    // in, no such file (or a deleted one, when deletedIsMissing), no access).
    struct FileAccess {
        qint64 user = 0;
        std::optional<FileRecord> file;
        int refusal = 0;
    };
    FileAccess fileFor(const QString &text, const char *keyTag, bool deletedIsMissing = false);

    THS_Language languageOf(const QString &text);
    // The user of the request's token (in the given item), 0 when it has none or an unknown one.
    qint64 userOf(const QString &text, const char *tag = "EncryptCode");
    QString refusalText(int code, const QString &text);
    FrameAnswer refuse(int code, const QString &text);

    FrameAnswer login(const QString &text, const std::function<QString()> &peer);
    FrameAnswer orgStructure(const QString &text);
    FrameAnswer ownerFolders(const THeadInfo &head, const QString &text);
    FrameAnswer subFolders(const THeadInfo &head, const QString &text);
    FrameAnswer myGroups(const QString &text);
    FrameAnswer userGroup(const QString &text);
    FrameAnswer allUsers(const QString &text);
    FrameAnswer userMessages(const QString &text);
    FrameAnswer folderFiles(const QString &text);
    FrameAnswer entryLines(const QString &text, bool files, bool folders);
    FrameAnswer foldersDesc(const QString &text);
    FrameAnswer filePrtList(const QString &text);
    FrameAnswer fileName(const QString &text);
    FrameAnswer resourceInfo(const QString &text);
    FrameAnswer logs(const QString &text);
    FrameAnswer maxFileSize();
    FrameAnswer uploadLimit();
    FrameAnswer serverFileNum(const QString &text);
    FrameAnswer userSpecificFolder(const THeadInfo &head, const QString &text);
    FrameAnswer downloadFiles(const QString &text);
    FrameAnswer createFolder(const QString &text);
    FrameAnswer lockFile(const QString &text);
    FrameAnswer unlockFile(const QString &text);
    FrameAnswer lastModifyTime(const QString &text);
    FrameAnswer newVersions(const QString &text);
    FrameAnswer serverPath(const QString &text);
    FrameAnswer sendFileMessage(const QString &text);
    FrameAnswer canDownload(const QString &text);
    FrameAnswer inWriteAudit(const QString &text);
    FrameAnswer retrieveDesc(const QString &text);
    FrameAnswer updateDesc(const QString &text);
    FrameAnswer updateExtInfo(const QString &text);
    FrameAnswer folderFileList(const QString &text);
    FrameAnswer reportFolderTree(const QString &text);
    FrameAnswer recordOperation(const QString &text);
    FrameAnswer messageInterval();
    FrameAnswer deleteFolder(const QString &text);
    FrameAnswer deleteFile(const QString &text);
    FrameAnswer fileFreshness(const QString &text);
};

} // namespace ov
