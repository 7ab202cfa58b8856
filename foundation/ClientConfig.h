#pragma once
// The client's settings and the logged-in identity, kept as one tagged text ("ovc.sys") and
// read item by item on demand; "ovc.dsc" holds three more keys and is read and written at once.
#include "foundation/DateTime.h"
#include "foundation/Helper.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

namespace ov {

enum TStartStyle : std::uint8_t { SS_NONE = 0, SS_ACTIVTX = 1, MODEL_EXE = 2 };

struct TScInfo {
    std::uint8_t SC = 0;
    QString CnName;
    QString EngName;
    QString Icon;
};

class TClientConfigX {
public:
    // The server port while none is configured.
    static constexpr int kDefaultServerPort = 8088;

    // Loads "ovc.sys" from the configuration folder; a missing or unreadable file gives an empty
    // configuration.
    TClientConfigX();

    QString ConfigPath() const;
    QString ServerUrl() const;
    const QString &AllInfo() const { return FConfigStr; }

    QString GetValueEx(const QString &name) const;
    bool SetValueEx(const QString &name, const QString &value);

    // Values are stored so that they read back as themselves (StoreTagValue). A setter refuses
    // a value longer than kMaxStoredValue: it returns false, the item keeps its value, and Save()
    // fails until that item is set to a value that can be stored.

    // Writes the file atomically, readable by the user only. False when it could not be written
    // or a value was refused (the file then stays as it was); SaveError() tells why.
    bool Save();
    QString SaveError() const { return FSaveError; }
    void Clear();

    QString ServerHost() const;
    bool SetServerHost(const QString &v);
    int ServerPort() const;
    void SetServerPort(int v);
    QString BindingIp() const;
    bool SetBindingIp(const QString &v);
    int BindingPort() const;
    void SetBindingPort(int v);
    QString EncryptUserID() const;
    bool SetEncryptUserID(const QString &v);
    int UserId() const;
    void SetUserId(int v);
    QString UserName() const;
    bool SetUserName(const QString &v);
    QString LoginName() const;
    bool SetLoginName(const QString &v);
    QString LoginPassword() const;
    bool SetLoginPassword(const QString &v);
    QString MyPicFileName() const;
    bool SetMyPicFileName(const QString &v);
    // The folders read as set (or their defaults); reading creates none of them.
    QString MsgRoot() const;
    bool SetMsgRoot(const QString &v);
    QString WorkRoot() const;
    bool SetWorkRoot(const QString &v);
    // The check-out folder the user saved as the default; empty until one is saved, so that a
    // check-out goes to its server folder's own local folder.
    QString LastCheckoutPath() const;
    bool SetLastCheckoutPath(const QString &v);
    QString DownloadRoot() const;
    bool SetDownloadRoot(const QString &v);
    bool IsInit() const;
    void SetIsInit(bool v);
    bool AutoLogin() const;
    void SetAutoLogin(bool v);
    bool SaveLoginInfo() const;
    void SetSaveLoginInfo(bool v);
    bool SavePassword() const;
    void SetSavePassword(bool v);
    int LastGroupId() const;
    void SetLastGroupId(int v);
    QString FontName() const;
    bool SetFontName(const QString &v);
    int FontSize() const;
    void SetFontSize(int v);
    int FontColor() const;
    void SetFontColor(int v);
    QString FontStyle() const;
    bool SetFontStyle(const QString &v);
    // The stored language, or the system's; windows take it when they are created.
    THS_Language SysLanguage() const;
    void SetSysLanguage(THS_Language v);
    TStartStyle StartStyle() const;
    void SetStartStyle(TStartStyle v);
    bool ShowBackupTask() const;
    void SetShowBackupTask(bool v);
    bool AutovuexOpenOfficeFile() const;
    void SetAutovuexOpenOfficeFile(bool v);
    QString FileExtInfo() const;
    bool SetFileExtInfo(const QString &v);
    bool IsSSL() const;
    void SetIsSSL(bool v);
    bool IsCreateShortcut() const;
    void SetIsCreateShortcut(bool v);
    bool HorizontalOfImagePrint() const;
    void SetHorizontalOfImagePrint(bool v);
    QRect PreviewRect() const;
    void SetPreviewRect(const QRect &v);
    DateTime LastTimeOfViewMsg() const;
    void SetLastTimeOfViewMsg(DateTime v);
    int WebSocketPort() const;
    void SetWebSocketPort(int v);
    int EnableQR() const;
    void SetEnableQR(int v);

    // "ovc.dsc": read and written at once.
    bool DisplayEditGuide() const;
    void SetDisplayEditGuide(bool show);
    QString LastUploadPath() const;
    bool SetLastUploadPath(const QString &v);
    bool IsIncludeRoot() const;
    void SetIsIncludeRoot(bool v);

    const QList<TScInfo> &ScInfos() const { return FScInfos; }
    void SetScInfos(const QList<TScInfo> &v) { FScInfos = v; }

private:
    static QString DecryptUserId(const QString &stored);
    static THS_Language LanguageOf(int stored);
    QString ReadText(const char *key) const;
    int ReadInt(const char *key, int def) const;
    bool ReadBool(const char *key, bool def) const;
    QString ReadFolder(const char *key, const QString &def) const;
    bool WriteText(const char *key, const QString &v);
    void WriteInt(const char *key, int v);
    void WriteBool(const char *key, bool v);
    QString DscValue(const char *key) const;
    bool SetDscValue(const char *key, const QString &v);

    // Worked out when loaded and when set, so that the getters only read: a copy of the
    // configuration may be read on a worker.
    QString FEncryptUserTxt; // EncryptId decrypted
    QStringList FRefused;    // items whose last value was refused
    QString FSaveError;
    QString FConfigFileName;
    QString FConfigStr;
    THS_Language FLanguage = HSL_NONE;
    QList<TScInfo> FScInfos;
};

// The process-wide configuration.
TClientConfigX &ClientConfig();
// Re-reads it from the file (after the command line has written options).
void RecreateClientConfig();

} // namespace ov
