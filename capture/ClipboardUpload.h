#pragma once
// Uploading the files the user copied in a file manager into one server folder: taking the names
// from the clipboard, the upload of each file with its verdict, and the texts of the window.
#include "foundation/Helper.h"
#include "foundation/Texts.h"
#include "platform/CancelToken.h"
#include "platform/ClipboardAccess.h"
#include "protocol/Tls.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace ov {

class TRobotTcpClient;

constexpr BiText WLS_Hint{"提示", "Hint"};
constexpr BiText WLS_UploadErr{"上传失败，错误原因如下：", "Upload failed error: "};
constexpr BiText WLS_UploadOk{"已成功上传", "Successfully upload"};
constexpr BiText WLS_CurrentFile{"当前文件：", "Current: "};
constexpr BiText WLS_ErrorNum{"上传失败个数：", "Upload Failed number: "};
constexpr BiText WLS_NoFile{"先在资源管理器中拷贝文件，然后此窗口粘贴上传文件",
                            "Copy files in the windows explorer, then paste them in this window for being uploaded "
                            "automatically "};
constexpr BiText WLS_NumDesc{"共有文件%s个，已经完成%s个", "There are %s files, has completed %s"};
constexpr BiText WLS_IsFolder{"这是文件夹：文件夹请在文件管理窗口中上传",
                              "This is a folder: upload folders from the file management window"};
constexpr BiText WLS_SizeIsZero{"上传文件大小不能为0", "The size of uploaded file cannot be 0 !"};
// An entry of the clipboard that is no file of this computer.
constexpr BiText WLS_NotLocal{"不是本机上的文件，请先把它复制到本机",
                              "Not a file on this computer; copy it here first"};

// Takes what a file manager put on the clipboard and empties the clipboard, so that the same
// files are not uploaded twice by mistake. Nothing copied gives an empty list (and the
// clipboard is left alone).
QList<CopiedFile> TakeClipboardFiles(ClipboardAccess &clipboard);

// lbCurrent while a file uploads: its size in K is size div 1024 + 1.
QString CurrentFileText(const QString &path, std::int64_t size, THS_Language language);
// The memo line of a file: the path, and the reason when it failed.
QString MemoLine(const QString &path, const QString &error, THS_Language language);
// lbT after a file: how many there are and how many are done.
QString NumDescText(int total, int done, THS_Language language);
// lbT at the end of a run with failures.
QString FailedCountText(const QString &counts, int failures, THS_Language language);

struct ClipboardFileResult {
    bool ok = false;
    QString error; // empty when nothing is to be said
};

// Uploads one clipboard entry into the folder with client and judges the answer.
ClipboardFileResult UploadClipboardFile(TRobotTcpClient &client, const CopiedFile &file, int destOwnerId,
                                        std::int64_t destFolderId, THS_Language language);

// Where a run uploads to and as whom.
struct ClipboardUploadTarget {
    QString host;
    quint16 port = 0;
    bool ssl = false;
    TlsOptions tls;
    QString userId; // the session's encrypted identity
    THS_Language language = HSL_ENG;
    int destOwnerId = 0;
    std::int64_t destFolderId = 0;
};

// What a run reports while it goes; called on the thread that runs it.
struct ClipboardUploadEvents {
    std::function<void(const QString &current)> current; // lbCurrent
    std::function<void(int position)> progress;          // the progress bar, 0..100
    std::function<void(const QString &memoLine, const QString &counts)> fileDone;
};

struct ClipboardUploadSummary {
    int failures = 0;
    QString counts;       // lbT at the end
    bool stopped = false; // the stop token ended the run before every file was done
};

// Uploads the files one by one through one client. A set stop token ends the transfer in
// progress and the run; what was done so far is reported.
ClipboardUploadSummary RunClipboardUpload(const ClipboardUploadTarget &target, const QList<CopiedFile> &files,
                                          const ClipboardUploadEvents &events,
                                          const std::shared_ptr<CancelToken> &stop);

} // namespace ov
