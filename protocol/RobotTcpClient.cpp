/*
 * Gives each server request its own method on the TCP client. Each method builds a tagged request
 * text, mostly led by the session's cached EncryptCode item, and sends it under a type from req.
 * It then returns the answer frame's TranType or parses the answer text. DirectExchange throws on
 * a failed exchange, and the Tcp_GetText and Tcp_Post calls report failure through their return
 * value. Only Login, GetUserMsg and ApiConnectTest catch exceptions themselves. SetUserEncryptId
 * must run before session requests, and GetFileType must directly follow GetMaxFileSize, whose
 * request type it resends.
 */
#include "protocol/RobotTcpClient.h"

#include "protocol/RequestText.h"

#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "foundation/DateTime.h"
#include "foundation/Errors.h"
#include "foundation/Texts.h"

namespace ov {

namespace {

// Trims and parses in base 10, falling back to def: " 14\n" gives 14, while "abc" or an empty
// answer gives 0.
int toIntDef(const QString &text, int def = 0)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : def;
}

// The same parse for 64-bit values such as folder ids and ticks; a non-numeric answer gives def.
std::int64_t toInt64Def(const QString &text, std::int64_t def = 0)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    return ok ? v : def;
}

const BiText kUnknownStatus{"服务器返回了本客户端不认识的状态 %1",
                            "The server answered with the status %1, which this client does not know"};
const BiText kNoResourceInfo{"服务器没有给出文件 %1 的信息", "The server sent no information about the file %1"};

} // namespace

// Only the transport choice is stored here; Host, Port and ReadTimeout are left to the caller to
// set, as FromConfig does.
TRobotTcpClient::TRobotTcpClient(bool isSSL, const TlsOptions &tls)
{
    FUseTls = isSSL;
    FTlsOptions = tls;
}

TRobotTcpClient::~TRobotTcpClient() = default;

// Copies the server address, the TLS settings, the user's encrypted id and the language from the
// shared configuration into a new client.
std::unique_ptr<TRobotTcpClient> TRobotTcpClient::FromConfig(int readTimeoutMs)
{
    TClientConfigX &c = ClientConfig();
    auto client = std::make_unique<TRobotTcpClient>(c.IsSSL(), TlsOptionsFromConfig(c));
    client->Host = c.ServerHost();
    client->Port = quint16(c.ServerPort());
    client->ReadTimeout = readTimeoutMs;
    client->SetUserEncryptId(c.EncryptUserID());
    client->SetLanguage(c.SysLanguage());
    return client;
}

// The tagged item is built once and cached, so each request can prepend FUserEncryptStr as it is.
void TRobotTcpClient::SetUserEncryptId(const QString &value)
{
    FUserEncryptId = value;
    FUserEncryptStr = request::Item("EncryptCode", value);
}

QString TRobotTcpClient::GetDesc(std::uint8_t code) const
{
    const QString text = GetResultText(code, FLanguage);
    // A code outside the table still says what happened.
    if (text.isEmpty())
        return TrChosen(kUnknownStatus, FLanguage).arg(code);
    return text;
}

// Returns the parsed code either way, and sets the error text only when it differs from success.
// For a LockFile answer "14" the result is 14, with the table's text for that code. A non-numeric
// answer parses to 0 and gets code 0's text.
int TRobotTcpClient::AnswerCode(const QString &answer, int success)
{
    const int v = toIntDef(answer);
    if (v != success)
        FErrorTxt = GetDesc(std::uint8_t(v));
    return v;
}

QString TRobotTcpClient::LangItem() const
{
    return request::Item("language", int(FLanguage));
}

// Sets the head's type and the body, then throws if the exchange fails. On success the answer text
// goes to the out parameter and the result is the answer head's type, so callers without a try
// pass the exception on.
int TRobotTcpClient::DirectExchange(std::uint8_t type, const QString &request, QString &answer)
{
    SetTranType(type);
    SetSendText(request);
    ExecuteExchangeOrThrow();
    answer = ReceivedText();
    return ReceiveHead.TranType;
}

int TRobotTcpClient::Login(const QString &Name, const QString &PassWord, const QString &Mac, const QString &BindingIp,
                           const QString &BindingPort, QString &UserName, QString &UserId, int &UserId2)
{
    try {
        const QString request = request::Item("Name", Name) + request::Item("PassWord", PassWord) +
                                request::Item("Mac", Mac) + request::Item("BindingIp", BindingIp) +
                                request::Item("BindingPort", BindingPort);
        QString answer;
        // A failed exchange answers 0 and leaves its reason (network, TLS) in the error text.
        Tcp_GetText(req::Login, request, answer);
        // The answer's type decides the outcome: LoggedIn carries the user tags, and Refused or
        // Disabled carry the server's reason as text.
        const int type = ReceiveHead.TranType;
        if (type == answer::LoggedIn) {
            UserName = GetTagValue(answer, QStringLiteral("UserName"));
            UserId = GetTagValue(answer, QStringLiteral("UserId"));
            UserId2 = toIntDef(GetTagValue(answer, QStringLiteral("UserId2")));
        } else if (type == answer::Refused || type == answer::Disabled) {
            FErrorTxt = answer;
        }
        return type;
    } catch (const std::exception &e) {
        SetNetworkError(e);
        // Any thrown failure answers ConnectionFailed, which has the same value as
        // DuplicateFolder; the reason stays in the client's network error.
        return rc::ConnectionFailed;
    }
}

int TRobotTcpClient::GetOrgStructure(QString &Text, int TranStyle)
{
    QString request = request::Item("userinfo", FUserEncryptStr) + LangItem();
    // The TranStyle item is sent only for data import; every other style sends the plain request.
    if (TranStyle == TS_DataImport)
        request += request::Item("TranStyle", int(TS_DataImport));
    return DirectExchange(req::GetOrgStructure, request, Text);
}

int TRobotTcpClient::GetOwnerFolders(int OwnerId, QString &Text)
{
    // The owner travels in the head's FreeInt, and the body carries only the session item.
    SendHead.FreeInt = OwnerId;
    return DirectExchange(req::GetOwnerFolders, FUserEncryptStr, Text);
}

int TRobotTcpClient::GetSubFolders(int OwnerId, std::int64_t FolderId, QString &Text)
{
    SendHead.FreeInt = OwnerId;
    SendHead.FreeInt2 = std::int32_t(FolderId);
    const int type = DirectExchange(req::GetSubFolders, FUserEncryptStr, Text);
    // The answer is trimmed before it is handed back.
    Text = Text.trimmed();
    return type;
}

int TRobotTcpClient::GetMyGroups(QString &Text)
{
    return DirectExchange(req::GetMyGroups, FUserEncryptStr, Text);
}

QString TRobotTcpClient::GetUserGroup()
{
    QString answer;
    Tcp_GetText(req::GetUserGroup, FUserEncryptStr, answer);
    return answer;
}

int TRobotTcpClient::GetAllUsersList(QString &Text)
{
    return DirectExchange(req::GetAllUsersList, FUserEncryptStr, Text);
}

int TRobotTcpClient::GetUserMsg(const QString &Url, QString &Text)
{
    try {
        // A NetworkError has already been recorded by the exchange; any other exception is
        // recorded here. Both answer Failed, so the message poll never throws.
        return DirectExchange(req::GetUserMsg, FUserEncryptStr + request::Item("url", Url) + LangItem(), Text);
    } catch (const NetworkError &) {
        return answer::Failed; // the exchange kept the reason
    } catch (const std::exception &e) {
        SetNetworkError(e);
        return answer::Failed;
    }
}

int TRobotTcpClient::LoadFolderFiles(int OwnerId, QString &Text, std::int64_t FolderId)
{
    return DirectExchange(req::LoadFolderFiles,
                          FUserEncryptStr + request::Item("FolderId", FolderId) + request::Item("OwnerId", OwnerId),
                          Text);
}

int TRobotTcpClient::GetFileList(int OwnerId, QString &Text, std::int64_t FolderId)
{
    return DirectExchange(req::GetFileList,
                          FUserEncryptStr + request::Item("OwnerId", OwnerId) + request::Item("FolderId", FolderId),
                          Text);
}

int TRobotTcpClient::GetFolderList(int OwnerId, QString &Text, std::int64_t FolderId)
{
    return DirectExchange(req::GetFolderList,
                          FUserEncryptStr + request::Item("OwnerId", OwnerId) + request::Item("FolderId", FolderId),
                          Text);
}

int TRobotTcpClient::GetFoldersDesc(int OwnerId, QString &Text)
{
    return DirectExchange(req::GetFoldersDesc, FUserEncryptStr + request::Item("OwnerId", OwnerId), Text);
}

int TRobotTcpClient::GetFilePrtList(const QString &Cond, QString &Text)
{
    return DirectExchange(req::GetFilePrtList, FUserEncryptStr + Cond + LangItem(), Text);
}

int TRobotTcpClient::GetFileName(QString &Text, std::int64_t Key)
{
    return DirectExchange(req::GetFileName, FUserEncryptStr + request::Item("Key", Key), Text);
}

QString TRobotTcpClient::GetResourceInfo(std::int64_t FileKey)
{
    QString answer;
    DirectExchange(req::GetResourceInfo, FUserEncryptStr + request::Item("Key", FileKey), answer);
    // A blank answer is still returned, but the error text then names the file key.
    if (answer.trimmed().isEmpty())
        FErrorTxt = Tr(kNoResourceInfo, FLanguage).arg(FileKey);
    return answer;
}

int TRobotTcpClient::GetLogs(const QString &Cond, QString &Text)
{
    return DirectExchange(req::GetLogs, FUserEncryptStr + Cond, Text);
}

int TRobotTcpClient::GetMaxFileSize()
{
    SetSendText(QString());
    // The limit arrives in the answer head's FreeInt; when the post fails, the default is used
    // instead. The request type stays in SendHead for GetFileType to reuse.
    return Tcp_Post(req::GetMaxFileSize, 0, 0) ? ReceiveHead.FreeInt : kDefaultMaxFileSizeMb;
}

QList<std::uint32_t> TRobotTcpClient::GetFileType()
{
    // Repeats the type of the previous request on this object (the size limit request).
    QString answer;
    DirectExchange(SendHead.TranType, QString(), answer);
    bool ok = false;
    // The answer lists Count, then Type0 to Type{Count-1}. With Count 2, Type0 42 and Type1
    // missing, the result is [42, 1], because an unparsable code becomes 1.
    const int count = GetTagValue(answer, QStringLiteral("Count")).toInt(&ok, 10);
    QList<std::uint32_t> types;
    if (!ok || count <= 0)
        return types;
    // The count comes from the server: never reserve more than the answer can describe.
    for (int i = 0; i < count && i <= answer.size(); ++i) {
        bool okCode = false;
        const std::uint32_t code = GetTagValue(answer, QStringLiteral("Type%1").arg(i)).toUInt(&okCode, 10);
        types.append(okCode ? code : 1);
    }
    return types;
}

void TRobotTcpClient::GetUploadLimit(std::array<int, 2> &Limit)
{
    QString answer;
    SetSendText(QString());
    Tcp_GetText(req::GetUploadLimit, 0, 0, answer);
    // Limit[0] comes from UploadLimitB and Limit[1] from UploadLimitT; a missing or non-numeric
    // tag gives 0.
    Limit[0] = toIntDef(GetTagValue(answer, QStringLiteral("UploadLimitB")));
    Limit[1] = toIntDef(GetTagValue(answer, QStringLiteral("UploadLimitT")));
}

QString TRobotTcpClient::GetServerFileNum(const QString &GroupID)
{
    QString answer;
    Tcp_GetText(req::GetServerFileNum, FUserEncryptStr + request::Item("GroupID", GroupID), answer);
    return answer;
}

std::int64_t TRobotTcpClient::GetUserSpecificFolderID(int Ownerid)
{
    QString answer;
    // The owner travels in the head; the body proves the session.
    SetSendText(FUserEncryptStr);
    Tcp_GetText(req::GetUserSpecificFolderID, Ownerid, 0, answer);
    // The answer text is the folder id; anything non-numeric gives 0.
    return toInt64Def(answer);
}

int TRobotTcpClient::GetDownloadFiles(const QString &Cond, QString &FileTxt, QString &FileSummary, QString &FolderInfo,
                                      QString &ErrorTxt)
{
    QString answer;
    // Here the condition comes before the session item, and the answer packs four tagged parts.
    const int type = DirectExchange(req::GetDownloadFiles, Cond + FUserEncryptStr, answer);
    FileTxt = GetTagValue(answer, QStringLiteral("F"));
    FileSummary = GetTagValue(answer, QStringLiteral("Summary"));
    FolderInfo = GetTagValue(answer, QStringLiteral("FolderInfo"));
    ErrorTxt = GetTagValue(answer, QStringLiteral("ErrorTxt"));
    return type;
}

int TRobotTcpClient::CreateFolder(int Ownerid, std::int64_t FatherFolderId, std::int64_t &FolderId,
                                  const QString &FolderName)
{
    QString answer;
    const int type =
        DirectExchange(req::CreateFolder,
                       FUserEncryptStr + request::Item("Ownerid", Ownerid) +
                           request::Item("FatherFolderId", FatherFolderId) + request::Item("FolderName", FolderName),
                       answer);
    // The answer text is the new folder's id; a non-numeric answer leaves FolderId 0 while the
    // type is still returned.
    FolderId = toInt64Def(answer);
    return type;
}

void TRobotTcpClient::RefreshFolder(int Ownerid, std::int64_t FolderId)
{
    QString answer;
    // No session item is sent, and the answer is not read.
    Tcp_GetText(req::RefreshFolder, request::Item("OwnerId", Ownerid) + request::Item("FolderId", FolderId), answer);
}

int TRobotTcpClient::LockFile(std::int64_t FileKey)
{
    QString answer;
    // A failed exchange answers 0 and keeps its reason as the error text.
    if (!Tcp_GetText(req::LockFile, FUserEncryptStr + request::Item("FileKey", FileKey), answer))
        return rc::Unknown;
    // Success is the text answer "1" (Done); any other code is returned with its description set
    // as the error text.
    return AnswerCode(answer, rc::Done);
}

int TRobotTcpClient::UnLockFile(bool IsCancel, std::int64_t FileKey)
{
    QString answer;
    // IsCancel travels as "True" or "False".
    if (!Tcp_GetText(req::UnLockFile,
                     FUserEncryptStr + request::Item("FileKey", FileKey) +
                         request::Item("IsCancel", request::BoolText(IsCancel)),
                     answer))
        return rc::Unknown;
    return AnswerCode(answer, rc::Done);
}

QDateTime TRobotTcpClient::GetLastModifyTime(std::int64_t FileKey)
{
    QString answer;
    Tcp_GetText(req::GetLastModifyTime, FUserEncryptStr + request::Item("FileKey", FileKey), answer);
    bool ok = false;
    // The answer is a tick count; anything else throws ConversionError quoting the answer.
    const qlonglong ticks = answer.trimmed().toLongLong(&ok, 10);
    if (!ok)
        throw ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(answer));
    return TicksToDateTime(ticks).toQDateTime();
}

QString TRobotTcpClient::GetNewVer(int Ownerid, std::int64_t FolderId, bool IsIncludeSub, const QString &Cond)
{
    // The folder item is closed as "[/FolderID]": the server reads it that way.
    const QString request = FUserEncryptStr + request::Item("OwnerId", Ownerid) + QStringLiteral("[FolderId]") +
                            QString::number(FolderId) + QStringLiteral("[/FolderID]") +
                            request::Item("IsIncludeSub", request::BoolText(IsIncludeSub)) + Cond;
    QString answer;
    Tcp_GetText(req::GetNewVer, request, answer);
    return answer;
}

QString TRobotTcpClient::GetServerPath(std::int64_t FileKey, bool IsFolder)
{
    QString answer;
    Tcp_GetText(req::GetServerPath,
                FUserEncryptStr + request::Item("FileKey", FileKey) +
                    request::Item("IsFolder", request::BoolText(IsFolder)),
                answer);
    return answer;
}

int TRobotTcpClient::SendFileMsg(int OwnerId, const QString &Key)
{
    QString answer;
    return DirectExchange(req::SendFileMsg,
                          FUserEncryptStr + request::Item("OwnerId", OwnerId) + request::Item("Key", Key), answer);
}

int TRobotTcpClient::CanDownloadFile(std::int64_t FileKey)
{
    QString answer;
    DirectExchange(req::CanDownloadFile, FUserEncryptStr + request::Item("fileKey", FileKey) + LangItem(), answer);
    // Success here is MayDownload (10), not Done; any other code sets the error text.
    return AnswerCode(answer, rc::MayDownload);
}

int TRobotTcpClient::IsInWriteAudit(std::int64_t FileKey)
{
    QString answer;
    DirectExchange(req::IsInWriteAudit, FUserEncryptStr + request::Item("Key", FileKey), answer);
    // The answer is read as a plain number, 0 when non-numeric, and sets no error text.
    return toIntDef(answer);
}

int TRobotTcpClient::RetrieveFileDesc(QString &Text, std::int64_t FileKey)
{
    return DirectExchange(req::RetrieveFileDesc, FUserEncryptStr + request::Item("filekey", FileKey), Text);
}

int TRobotTcpClient::UpdateFileDesc(const QString &Desc, std::int64_t FileKey)
{
    QString answer;
    return DirectExchange(req::UpdateFileDesc,
                          FUserEncryptStr + request::Item("filekey", FileKey) + request::Item("desc", Desc), answer);
}

QString TRobotTcpClient::UpdateFileExtInfo(std::int64_t FileKey, const QString &FieldAndValue)
{
    QString answer;
    // Unlike the other requests, the file key travels encrypted by EncryptText rather than as
    // plain digits.
    Tcp_GetText(req::UpdateFileExtInfo,
                FUserEncryptStr + request::Item("Key", EncryptText(QString::number(FileKey), 3)) +
                    request::Item("ExtInfo", FieldAndValue),
                answer);
    return answer;
}

int TRobotTcpClient::ApiPostText(std::uint8_t TranType, const QString &Text, QString &Answer)
{
    // Passes the caller's type and text through as they are; no session or language item is added.
    return DirectExchange(TranType, Text, Answer);
}

bool TRobotTcpClient::ApiConnectTest()
{
    try {
        // Only opens and closes the stream, with no request frame. A failure returns false and
        // keeps its reason as the network error.
        NetStream stream;
        OpenStream(stream);
        stream.close();
        return true;
    } catch (const std::exception &e) {
        SetNetworkError(e);
        return false;
    }
}

} // namespace ov
