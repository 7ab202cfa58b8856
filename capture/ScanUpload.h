#pragma once
// Scanned and photographed pages on their way to a server folder, without the pictures: the page
// files' folder, the JPEG files made from them and their names, the upload run and the link to an
// archive record. Needs no GUI library, so "ovc" links it; capture/ScanCapture.h adds the
// pictures (turning, the watermark, JPEG files of pictures).
#include "foundation/Helper.h"
#include "foundation/Texts.h"
#include "platform/CancelToken.h"
#include "protocol/Tls.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class QImage;

namespace ov {

class TClientConfigX;

// Texts of the upload dialog.
constexpr BiText WLS_UploadCaption{"上传扫描件", "Upload scanned documents"};
constexpr BiText WLS_Ok{"上传成功", "Upload successful"};
constexpr BiText WLS_Error{"错误：", "Error: "};
constexpr BiText WLS_Uploading{"正在上传，请等待...", "Uploading,please wait..."};
constexpr BiText WLS_InputFileName{"请输入文件名称！", "Please input file name!"};
constexpr BiText WLS_ArcLinkFailed{"错误，文件关联档案失败！",
                                   "Error: the file could not be linked to the archive record!"};
// Why a page failed when the server gave no text of its own, and the count of pages left out.
constexpr BiText WLS_NotStored{"服务器没有保存此文件", "the server did not store the file"};
constexpr BiText WLS_NotLinked{"已上传，但关联档案失败", "uploaded, but not linked to the archive record"};
constexpr BiText WLS_Stopped{"上传已停止", "the upload was stopped"};
constexpr BiText WLS_PagesNotUploaded{"%2页中有%1页没有上传：", "%1 of %2 pages were not uploaded:"};
// A typed name that would leave the page folder or cannot be a file name.
constexpr BiText WLS_BadFileName{"文件名称不能包含 / \\ 或控制字符",
                                 "The file name cannot hold / \\ or control characters"};

// The JPEG quality of uploaded pages (and of "Save as").
constexpr int kJpegQuality = 90;

// The pages of one capture window (or one "ovc scan"): files named "ovscan_" + number + ".bmp"
// in a folder of their own below the temporary folder, readable by the user alone (folder 0700,
// files 0600). Going away deletes the listed pages' files and the folder once it is empty.
// add, replace and load work on pictures: they are defined in ov_capture_image.
class ScanPages {
public:
    explicit ScanPages(const QString &parent = GetTempFolder());
    ~ScanPages();
    ScanPages(const ScanPages &) = delete;
    ScanPages &operator=(const ScanPages &) = delete;

    // False when the folder could not be made; error() says why.
    bool ok() const { return !m_folder.isEmpty(); }
    QString error() const { return m_error; }
    // With its final separator.
    QString folder() const { return m_folder; }

    int count() const { return int(m_names.size()); }
    QStringList names() const { return m_names; }
    QString path(int index) const;
    // The number the next page's file gets.
    int nextNumber() const { return m_next; }

    // Writes the page under the next number and lists it; its index, or -1 with error() set.
    int add(const QImage &page);
    // Lists a page file written elsewhere in the folder (by a scanning worker, through
    // WritePageFile) under the next number; its index, or -1 with error() set.
    int adopt(const QString &file);
    // Where a worker may write page n of its scan before the page is adopted.
    QString incomingPath(int serial) const;
    // Writes an edited page over its file.
    bool replace(int index, const QImage &page);
    QImage load(int index) const;
    // Empties the list; with deleteFiles the listed files go too. Numbering starts again at 0
    // only when the files went.
    void clear(bool deleteFiles);
    // Unlists the page of that file and deletes the file; false when it is no listed page.
    bool drop(const QString &path);
    // Files kept after a failed upload: leaving them is what going away then does.
    void keepFiles() { m_keep = true; }

private:
    QString m_folder;
    QString m_error;
    QStringList m_names;
    int m_next = 0;
    bool m_keep = false;
};

// Writes a page file (a bitmap, as WritePageFile writes them: 24 bits, or 1, 4 or 8 with a
// palette) as a JPEG file readable by the user alone; false with error set.
bool WritePageAsJpeg(const QString &pageFile, const QString &path, QString *error, int quality = kJpegQuality);

// Digits of a page's number in the file names of a run of count pages.
int PageNumberDigits(int count);
// The file name of page k (from 0) of count pages typed as name: name up to its first ".jpg",
// "_" and the number from 1 when there are several pages, then ".jpg".
QString PageFileName(const QString &name, int k, int count);
// The file name of all pages as one PDF file: name up to its first ".pdf" or else ".jpg", then ".pdf".
QString PdfFileName(const QString &name);
// Empty when the typed name can be used, else why not.
QString CheckTypedName(const QString &name, THS_Language language);

// Where an upload run goes and as whom; taken from the configuration when the run starts.
struct ScanUploadTarget {
    QString host;
    quint16 port = 0;
    bool ssl = false;
    TlsOptions tls;
    QString serverUrl;
    QString userId; // the session's encrypted identity
    int numericUserId = 0;
    THS_Language language = HSL_ENG;
    int ownerId = 0;
    std::int64_t folderId = 0;
    std::int64_t arcId = 0; // 0: no archive record
};
ScanUploadTarget ScanUploadTargetFromConfig(const TClientConfigX &config, int ownerId, std::int64_t folderId,
                                            std::int64_t arcId);

// The progress bar's position for a transfer: 0..100, and 100 when there is nothing to send.
int UploadProgress(std::int64_t total, std::int64_t done);

// What a run reports while it goes; called on the thread that runs it.
struct ScanUploadEvents {
    std::function<void(int position)> progress;                      // 0..100 of the file being sent
    std::function<void(int k, int count, const QString &name)> page; // file k starts
    std::function<void(std::int64_t key, const QString &answer)> linkFailed;
    // The text of page k of count is being recognised, percent of it done.
    std::function<void(int k, int count, int percent)> recognizing;
};

struct ScanUploadResult {
    QList<std::int64_t> keys;     // one per file sent, 0 where the server stored nothing
    QList<QStringList> filePages; // the page files in each of them
    QStringList names;            // the file name each of them was sent as
    QStringList reasons;          // why each of them failed (not stored, or not linked); empty if it did not
    int pageCount = 0;            // pages the run was given, sent or not
    int fileCount = 0;            // files the run meant to send
    QString hint;                 // the status line at the end: what failed, page by page
    QString error;                // what interrupted the run; empty when it went through
    QString notice;               // what was sent in a lesser form than asked, and why
    bool stopped = false;         // the stop token ended it
    int linkFailures = 0;
    // Every page is on the server (and linked where asked): the pages' files may go.
    bool complete() const;
    // The page files the server stored; sending them again would make new versions of them.
    QStringList storedPages() const;
    // Pages the server does not hold: refused, or never sent.
    int notUploaded() const { return pageCount - int(storedPages().size()); }
};

// The status line after a run: success, or what failed page by page.
QString ScanUploadHint(const ScanUploadResult &result, THS_Language language);

// Uploads the page files one by one as JPEG files named after name, each linked to the archive
// record when there is one. The JPEG copies go right after their upload; the page files stay.
ScanUploadResult RunScanUpload(const ScanUploadTarget &target, const QStringList &pageFiles, const QString &name,
                               const ScanUploadEvents &events, const std::shared_ptr<CancelToken> &stop);

// One file an upload run makes from pages and sends.
struct ScanUploadFile {
    QString name;      // sent under this name
    QStringList pages; // the page files it is made of
};
// Writes file k of a run to path; false with error set (a stop ends the run without one).
// notice gets what the file lacks of what was asked, if anything.
using ScanFileWriter = std::function<bool(int k, const QString &path, QString *error, QString *notice)>;
// The run behind RunScanUpload for any files made from the pages: each is written beside its
// first page, sent, linked and deleted again.
ScanUploadResult RunScanFilesUpload(const ScanUploadTarget &target, const QList<ScanUploadFile> &files,
                                    const ScanFileWriter &write, const ScanUploadEvents &events,
                                    const std::shared_ptr<CancelToken> &stop);

// The text the archive link sends, before its encryption.
QString ArchiveLinkText(std::int64_t key, std::int64_t arcId, int userId);
// Links an uploaded file to the archive record; true when the server answered "ok". answer gets
// the server's answer or the reason the request failed.
bool LinkArchive(const ScanUploadTarget &target, std::int64_t key, QString *answer = nullptr);

// The file of the server's watermark picture as the server sends it; empty when the server has
// none (any answer but 200), or with error set when the request failed.
QByteArray FetchWatermarkFile(const ScanUploadTarget &target, int timeoutMs, QString *error = nullptr);

} // namespace ov
