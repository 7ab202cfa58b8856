#pragma once
// The server client: every server operation of the client goes through one of these methods.
//
// Errors, one rule for all methods: whatever fails, GetLastError() holds why, in the object's
// language -- the server's own text, the result code's text, or the network layer's reason
// (host, system error, TLS refusal) -- and the result says that it failed:
// - text exchanges (Tcp_GetText and the operations built on it) and the file channel return
//   their answer, status or default and never raise for the network;
// - direct exchanges raise NetworkError whose text is that of GetLastError(); the few
//   operations that answer a failure with a value instead (Login, GetUserMsg, ApiConnectTest,
//   GetMaxFileSize) keep the reason in GetLastError() just the same.
// Success never clears an older error text.
#include "foundation/DateTime.h"
#include "foundation/Helper.h"
#include "foundation/TidyFile.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/WiTcpClient.h"

#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace ov {

class SafeFolder;

class TRobotTcpClient;
using TDoTransmitState = std::function<void(TRobotTcpClient *sender, std::int64_t allSize, std::int64_t complateSize)>;
using TDoWorkEx = std::function<void(TRobotTcpClient *sender)>;

class TRobotTcpClient : public TPipeTcpClient {
public:
    // GetMaxFileSize's answer when the server cannot be asked.
    static constexpr int kDefaultMaxFileSizeMb = 200;

    explicit TRobotTcpClient(bool isSSL = false, const TlsOptions &tls = DefaultTlsOptions());
    ~TRobotTcpClient() override;

    // Host, port, TLS, identity and language from the global configuration.
    static std::unique_ptr<TRobotTcpClient> FromConfig(int readTimeoutMs = 30000);

    void SetUserEncryptId(const QString &value);
    QString UserEncryptId() const { return FUserEncryptId; }
    QString GetDesc(std::uint8_t code) const;
    // The identity item every request after login starts with.
    QString IdentityItem() const { return FUserEncryptStr; }

    TDoTransmitState OnTransmitState;
    TDoTransmitState OnTransmitOver;
    TDoWorkEx OnWorkEx;
    TDoWorkEx OnSocketError;
    // Set by callers that download below a folder (batch downloads): folders and files between
    // it and each downloaded file are never reached through a symbolic link. Empty: only the
    // downloaded file's own name and its partial name are kept from being links.
    QString DownloadRoot;
    // The folder below DownloadRoot that the caller has just opened and checked for the same
    // file (its path root/parts...): the download goes on from it instead of walking from the
    // root again. Used for one file; cleared by the caller.
    std::shared_ptr<SafeFolder> DownloadFolder;

    int Login(const QString &Name, const QString &PassWord, const QString &Mac, const QString &BindingIp,
              const QString &BindingPort, QString &UserName, QString &UserId, int &UserId2);
    // Direct exchanges: network failures raise NetworkError; the result is the answer type.
    int GetOrgStructure(QString &Text, int TranStyle = 0);
    int GetOwnerFolders(int OwnerId, QString &Text);
    int GetSubFolders(int OwnerId, std::int64_t FolderId, QString &Text);
    int GetMyGroups(QString &Text);
    QString GetUserGroup();
    int GetAllUsersList(QString &Text);
    int GetUserMsg(const QString &Url, QString &Text);
    int LoadFolderFiles(int OwnerId, QString &Text, std::int64_t FolderId);
    int GetFileList(int OwnerId, QString &Text, std::int64_t FolderId);
    int GetFolderList(int OwnerId, QString &Text, std::int64_t FolderId);
    int GetFoldersDesc(int OwnerId, QString &Text);
    int GetFilePrtList(const QString &Cond, QString &Text);
    int GetFileName(QString &Text, std::int64_t Key);
    QString GetResourceInfo(std::int64_t FileKey);
    int GetLogs(const QString &Cond, QString &Text);
    int GetMaxFileSize();
    QList<std::uint32_t> GetFileType();
    void GetUploadLimit(std::array<int, 2> &Limit);
    QString GetServerFileNum(const QString &GroupID);
    std::int64_t GetUserSpecificFolderID(int Ownerid);
    // Cond is the task record in its tagged form.
    int GetDownloadFiles(const QString &Cond, QString &FileTxt, QString &FileSummary, QString &FolderInfo,
                         QString &ErrorTxt);
    int CreateFolder(int Ownerid, std::int64_t FatherFolderId, std::int64_t &FolderId, const QString &FolderName);
    void RefreshFolder(int Ownerid, std::int64_t FolderId);
    int LockFile(std::int64_t FileKey);
    int UnLockFile(bool IsCancel, std::int64_t FileKey);
    // Raises ConversionError when the answer is not a time-stamp number.
    QDateTime GetLastModifyTime(std::int64_t FileKey);
    QString GetNewVer(int Ownerid, std::int64_t FolderId, bool IsIncludeSub, const QString &Cond);
    QString GetServerPath(std::int64_t FileKey, bool IsFolder);
    int SendFileMsg(int OwnerId, const QString &Key);
    int CanDownloadFile(std::int64_t FileKey);
    int IsInWriteAudit(std::int64_t FileKey);
    int RetrieveFileDesc(QString &Text, std::int64_t FileKey);
    int UpdateFileDesc(const QString &Desc, std::int64_t FileKey);
    QString UpdateFileExtInfo(std::int64_t FileKey, const QString &FieldAndValue);
    int ApiPostText(std::uint8_t TranType, const QString &Text, QString &Answer);
    bool ApiConnectTest();

    // The file channel. Each call opens its own connection and closes it before returning.
    std::uint8_t UploadFile(int DestOwnerId, const QString &SubFolderName, std::int64_t &FileKey, const TTidyFile &File,
                            std::int64_t DestFolderId);
    std::uint8_t UploadFile2(const QString &LocalFile, const QString &Params, std::int64_t Key);
    std::int32_t UploadKmItemFile(const QString &Ext, QIODevice &Data, std::uint8_t &Code, std::int64_t Key);
    std::uint8_t DownloadFile(const QString &LocalFile, const QString &Params, std::int64_t FileKey,
                              DateTime &ModifyTime);
    std::uint8_t DownloadFile(const QString &LocalFile, const QString &Params, std::int64_t FileKey);
    std::uint8_t DownloadFile2(const QString &LocalFile, std::int64_t FileKey);
    // Errors are not caught here: they reach the caller.
    std::uint8_t ApiReceiveFile(const QString &Params, const QString &LocalFile, DateTime ModifyTime);
    // The status and error text for a failed transfer, by the kind of error.
    std::uint8_t TranslateTransferError(const std::exception &error);

protected:
    class FileChannel;
    bool BreakRequested() const { return Cancel && Cancel->isCancelled(); }
    void SendWithResume(FileChannel &ch, QIODevice &data, bool resume);
    void SendAtOnce(FileChannel &ch, QIODevice &data, std::int64_t offset, std::int64_t size, bool resume);
    // Progress of data that left in one write: done of size bytes.
    void ReportSentAtOnce(std::int64_t size, std::int64_t done, bool sentAny, bool resume);
    // Receives a download into file through its partial name; false when the data phase did not
    // complete (the partial data then stays for the next attempt).
    bool ReceiveIntoFile(FileChannel &ch, const QString &localFile, DateTime modifyTime);
    void OnTransferFailure(const std::exception &error, int waitMs);

    // Puts the text in the body, exchanges, raises on network failure; returns the answer type.
    int DirectExchange(std::uint8_t type, const QString &request, QString &answer);
    QString LangItem() const;
    // An answer that is a result code: anything but success sets the error text to its text.
    int AnswerCode(const QString &answer, int success);

    QString FUserEncryptId;
    QString FUserEncryptStr;
};

} // namespace ov
