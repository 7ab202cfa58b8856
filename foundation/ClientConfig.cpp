/*
 * Keeps the whole of ovc.sys in memory as one tagged text, read at construction. Getters read a
 * tag from that text and setters rewrite a tag in it; nothing reaches disk until Save. Names that
 * the tag store refuses are remembered, and Save writes nothing while any refusal is pending. The
 * user identifier is encrypted with the adapter hardware list as its key, and the password with
 * the text key. A few values live in ovc.dsc instead, which is read and written on every access.
 * ClientConfig gives a single instance made on first use, and RecreateClientConfig replaces it.
 */
#include "foundation/ClientConfig.h"

#include "foundation/Aes.h"
#include "platform/ShellFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace ov {

namespace {

QString keyName(const char *key)
{
    return QLatin1String(key);
}

constexpr int kDefaultWebSocketPort = 13100;

} // namespace

TClientConfigX::TClientConfigX()
{
    FConfigFileName = ConfigPath() + QStringLiteral("ovc.sys");
    // A missing or unreadable file leaves an empty configuration, so every getter returns its
    // default.
    try {
        FConfigStr = LoadTextFile(FConfigFileName);
    } catch (...) {
        FConfigStr.clear();
    }
    // Worked out once here so that the getters only read (a copy may be read on a worker).
    FEncryptUserTxt = DecryptUserId(ReadText("EncryptId"));
    FLanguage = LanguageOf(ReadInt("Language", 0));
}

// A stored 1 or 2 is used as the language itself, and anything above 2 means HSL_CN. Zero, a
// negative value or a missing tag falls back to the system locale: Chinese when the native name or
// the language says so, otherwise HSL_ENG.
THS_Language TClientConfigX::LanguageOf(int stored)
{
    if (stored > 0)
        return stored > 2 ? HSL_CN : THS_Language(stored);
    const QLocale system = QLocale::system();
    return (system.nativeLanguageName().contains(QStringLiteral("中文")) || system.language() == QLocale::Chinese)
               ? HSL_CN
               : HSL_ENG;
}

QString TClientConfigX::DecryptUserId(const QString &stored)
{
    // An empty stored value gives an empty identifier without decrypting; size 3 is AES-256.
    return stored.isEmpty() ? QString() : DecryptTextWithKey(stored, GetAdapterMacList(), 3);
}

QString TClientConfigX::ConfigPath() const
{
    return GetConfigFolder();
}

QString TClientConfigX::ServerUrl() const
{
    return (IsSSL() ? QStringLiteral("https://") : QStringLiteral("http://")) + ServerHost() + QLatin1Char(':') +
           QString::number(ServerPort());
}

QString TClientConfigX::GetValueEx(const QString &name) const
{
    return ReadStoredTagValue(FConfigStr, name);
}

bool TClientConfigX::SetValueEx(const QString &name, const QString &value)
{
    // A refused name is listed only once, whatever its case. A later accepted write of the same
    // name, in any case, removes it, which lets Save proceed again.
    if (!StoreTagValue(FConfigStr, name, value)) {
        if (!FRefused.contains(name, Qt::CaseInsensitive))
            FRefused.append(name);
        return false;
    }
    for (qsizetype i = FRefused.size() - 1; i >= 0; --i)
        if (FRefused[i].compare(name, Qt::CaseInsensitive) == 0)
            FRefused.removeAt(i);
    // The cached values are kept in step with the text: the stored EncryptId is ciphertext and is
    // decrypted again here, and Language goes through LanguageOf exactly as at startup.
    if (name.compare(QLatin1String("EncryptId"), Qt::CaseInsensitive) == 0)
        FEncryptUserTxt = DecryptUserId(value);
    if (name.compare(QLatin1String("Language"), Qt::CaseInsensitive) == 0)
        FLanguage = LanguageOf(ReadInt("Language", 0));
    return true;
}

bool TClientConfigX::Save()
{
    FSaveError.clear();
    // A refused value must not leave the other half of its change on disk (a new server with
    // the old identity, say): nothing is written while one is pending.
    if (!FRefused.isEmpty()) {
        // Only the first refused name is reported.
        FSaveError = StoredValueTooLongText(FRefused.first(), SysLanguage());
        return false;
    }
    // An empty text counts as nothing to save, so the call succeeds without touching the file.
    if (FConfigStr.isEmpty())
        return true;
    ForceFileFolder(FConfigFileName);
    if (!SaveTextFile(FConfigFileName, FConfigStr)) {
        FSaveError = SysLanguage() == HSL_CN
                         ? QStringLiteral("无法写入配置文件“%1”").arg(FConfigFileName)
                         : QStringLiteral("Cannot write the configuration file \"%1\"").arg(FConfigFileName);
        return false;
    }
    return true;
}

void TClientConfigX::Clear()
{
    // Save's result is not returned here; on failure FSaveError holds the reason.
    SetStartStyle(SS_NONE);
    SetEncryptUserID(QString());
    SetUserId(0);
    SetUserName(QString());
    Save();
}

QString TClientConfigX::ReadText(const char *key) const
{
    return ReadStoredTagValue(FConfigStr, keyName(key));
}

int TClientConfigX::ReadInt(const char *key, int def) const
{
    bool ok = false;
    // Missing or non-decimal text gives def: "12" reads as 12, "0x10" gives def.
    const int v = ReadText(key).toInt(&ok, 10);
    return ok ? v : def;
}

bool TClientConfigX::ReadBool(const char *key, bool def) const
{
    const QString v = ReadText(key);
    // Only an exact "1" or "0" counts; "true" or an empty value gives def.
    if (v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("0"))
        return false;
    return def;
}

QString TClientConfigX::ReadFolder(const char *key, const QString &def) const
{
    QString v = ReadText(key);
    if (v.isEmpty())
        v = def;
    return IncludeTrailingSeparator(v);
}

bool TClientConfigX::WriteText(const char *key, const QString &v)
{
    return SetValueEx(keyName(key), v);
}

// The refusal result is dropped here, but the name stays pending, so Save still reports it.
void TClientConfigX::WriteInt(const char *key, int v)
{
    WriteText(key, QString::number(v));
}

void TClientConfigX::WriteBool(const char *key, bool v)
{
    WriteText(key, v ? QStringLiteral("1") : QStringLiteral("0"));
}

QString TClientConfigX::ServerHost() const
{
    return ReadText("ServerHost");
}
bool TClientConfigX::SetServerHost(const QString &v)
{
    return WriteText("ServerHost", v);
}

int TClientConfigX::ServerPort() const
{
    const int v = ReadInt("ServerPort", 0);
    // A stored 0 or a missing tag gives kDefaultServerPort.
    return v == 0 ? kDefaultServerPort : v;
}
void TClientConfigX::SetServerPort(int v)
{
    WriteInt("ServerPort", v);
}

QString TClientConfigX::BindingIp() const
{
    return ReadText("BindingIp");
}
bool TClientConfigX::SetBindingIp(const QString &v)
{
    return WriteText("BindingIp", v);
}
int TClientConfigX::BindingPort() const
{
    return ReadInt("BindingPort", 0);
}
void TClientConfigX::SetBindingPort(int v)
{
    WriteInt("BindingPort", v);
}

QString TClientConfigX::EncryptUserID() const
{
    return FEncryptUserTxt;
}

bool TClientConfigX::SetEncryptUserID(const QString &v)
{
    // The in-memory identifier changes only when the encrypted write is accepted.
    if (!WriteText("EncryptId", EncryptTextWithKey(v, GetAdapterMacList(), 3)))
        return false;
    FEncryptUserTxt = v;
    return true;
}

int TClientConfigX::UserId() const
{
    return ReadInt("OwnerId2", 0);
}
void TClientConfigX::SetUserId(int v)
{
    WriteInt("OwnerId2", v);
}
QString TClientConfigX::UserName() const
{
    return ReadText("OwnerName");
}
bool TClientConfigX::SetUserName(const QString &v)
{
    return WriteText("OwnerName", v);
}
QString TClientConfigX::LoginName() const
{
    return ReadText("LoginName");
}
bool TClientConfigX::SetLoginName(const QString &v)
{
    return WriteText("LoginName", v);
}
QString TClientConfigX::LoginPassword() const
{
    // A missing or non-hex stored password decrypts to an empty text.
    return DecryptText(ReadText("LoginPassword"), 3);
}
bool TClientConfigX::SetLoginPassword(const QString &v)
{
    return WriteText("LoginPassword", EncryptText(v, 3));
}
QString TClientConfigX::MyPicFileName() const
{
    return ReadText("MyPic");
}
bool TClientConfigX::SetMyPicFileName(const QString &v)
{
    return WriteText("MyPic", v);
}

QString TClientConfigX::MsgRoot() const
{
    return ReadFolder("MsgRoot", ConfigPath() + QStringLiteral("msg") + NativeSeparator);
}
bool TClientConfigX::SetMsgRoot(const QString &v)
{
    return WriteText("MsgRoot", v);
}

QString TClientConfigX::WorkRoot() const
{
    return ReadFolder("WorkRoot", GetDocumentsFolder() + QStringLiteral("OV") + NativeSeparator +
                                      QStringLiteral("work") + NativeSeparator);
}

bool TClientConfigX::SetWorkRoot(const QString &v)
{
    if (!WriteText("WorkRoot", v))
        return false;
    // The folder is created only after the write is accepted, while the file itself stays unsaved
    // until Save.
    ForceFileFolder(IncludeTrailingSeparator(v));
    return true;
}

QString TClientConfigX::LastCheckoutPath() const
{
    return ReadFolder("LastCheckoutPath", QString());
}
bool TClientConfigX::SetLastCheckoutPath(const QString &v)
{
    return WriteText("LastCheckoutPath", v);
}

QString TClientConfigX::DownloadRoot() const
{
    const QString v = ReadText("DownloadRoot");
    // A stored path that is not an existing folder falls back to the documents folder on every
    // read; the stored value is left unchanged.
    if (v.isEmpty() || !QFileInfo(v).isDir())
        return GetDocumentsFolder();
    return v;
}

bool TClientConfigX::SetDownloadRoot(const QString &v)
{
    if (!WriteText("DownloadRoot", v))
        return false;
    ForceFileFolder(IncludeTrailingSeparator(v));
    return true;
}

bool TClientConfigX::IsInit() const
{
    return ReadBool("ParameterInit", false);
}
void TClientConfigX::SetIsInit(bool v)
{
    WriteBool("ParameterInit", v);
}
bool TClientConfigX::AutoLogin() const
{
    return ReadBool("AutoLogin", false);
}
void TClientConfigX::SetAutoLogin(bool v)
{
    WriteBool("AutoLogin", v);
}
bool TClientConfigX::SaveLoginInfo() const
{
    return ReadBool("SaveLoginInfo", false);
}
void TClientConfigX::SetSaveLoginInfo(bool v)
{
    WriteBool("SaveLoginInfo", v);
}
bool TClientConfigX::SavePassword() const
{
    return ReadBool("SavePassword", false);
}
void TClientConfigX::SetSavePassword(bool v)
{
    WriteBool("SavePassword", v);
}
int TClientConfigX::LastGroupId() const
{
    return ReadInt("LastGroupId", 0);
}
void TClientConfigX::SetLastGroupId(int v)
{
    WriteInt("LastGroupId", v);
}
QString TClientConfigX::FontName() const
{
    return ReadText("FontName");
}
bool TClientConfigX::SetFontName(const QString &v)
{
    return WriteText("FontName", v);
}
int TClientConfigX::FontSize() const
{
    return ReadInt("FontSize", 0);
}
void TClientConfigX::SetFontSize(int v)
{
    WriteInt("FontSize", v);
}
int TClientConfigX::FontColor() const
{
    return ReadInt("FontColor", 0);
}
void TClientConfigX::SetFontColor(int v)
{
    WriteInt("FontColor", v);
}
QString TClientConfigX::FontStyle() const
{
    return ReadText("FontStyle");
}
bool TClientConfigX::SetFontStyle(const QString &v)
{
    return WriteText("FontStyle", v);
}

THS_Language TClientConfigX::SysLanguage() const
{
    return FLanguage;
}

void TClientConfigX::SetSysLanguage(THS_Language v)
{
    // FLanguage follows through SetValueEx, so SysLanguage reflects the change at once.
    WriteInt("Language", int(v));
}

TStartStyle TClientConfigX::StartStyle() const
{
    const int v = ReadInt("StartStyle", 0);
    // A stored number outside SS_NONE through MODEL_EXE reads as SS_NONE.
    return (v >= SS_NONE && v <= MODEL_EXE) ? TStartStyle(v) : SS_NONE;
}
void TClientConfigX::SetStartStyle(TStartStyle v)
{
    WriteInt("StartStyle", int(v));
}

bool TClientConfigX::ShowBackupTask() const
{
    return ReadBool("ShowBackupTask", true);
}
void TClientConfigX::SetShowBackupTask(bool v)
{
    WriteBool("ShowBackupTask", v);
}
bool TClientConfigX::AutovuexOpenOfficeFile() const
{
    return ReadBool("AutovuexOpenOfficeFile", false);
}
void TClientConfigX::SetAutovuexOpenOfficeFile(bool v)
{
    WriteBool("AutovuexOpenOfficeFile", v);
}
QString TClientConfigX::FileExtInfo() const
{
    return ReadText("FileExtInfo");
}
bool TClientConfigX::SetFileExtInfo(const QString &v)
{
    return WriteText("FileExtInfo", v);
}
bool TClientConfigX::IsSSL() const
{
    return ReadBool("IsSSL", false);
}
void TClientConfigX::SetIsSSL(bool v)
{
    WriteBool("IsSSL", v);
}
bool TClientConfigX::IsCreateShortcut() const
{
    // Unlike ReadBool, anything other than "1", including a missing tag, is false.
    return ReadText("IsCreateShortcut") == QLatin1String("1");
}
void TClientConfigX::SetIsCreateShortcut(bool v)
{
    WriteBool("IsCreateShortcut", v);
}
bool TClientConfigX::HorizontalOfImagePrint() const
{
    return ReadText("HorizontalOfImagePrint") == QLatin1String("1");
}
void TClientConfigX::SetHorizontalOfImagePrint(bool v)
{
    WriteBool("HorizontalOfImagePrint", v);
}

QRect TClientConfigX::PreviewRect() const
{
    // The appended -1 values fill any missing fields. A negative left or top becomes 100, and the
    // width and height are raised to at least 800 and 680; a stored width of 600 reads as 800.
    const QList<int> n = SplitToIntArray(ReadText("PreviewRect") + QStringLiteral(",-1,-1,-1,-1"), QLatin1Char(','));
    const int left = n.value(0) < 0 ? 100 : n.value(0);
    const int top = n.value(1) < 0 ? 100 : n.value(1);
    return QRect(left, top, std::max(n.value(2), 800), std::max(n.value(3), 680));
}

void TClientConfigX::SetPreviewRect(const QRect &v)
{
    WriteText("PreviewRect", QStringLiteral("%1,%2,%3,%4").arg(v.left()).arg(v.top()).arg(v.width()).arg(v.height()));
}

DateTime TClientConfigX::LastTimeOfViewMsg() const
{
    // A missing or unreadable time defaults to 365 days before now.
    return StrToDateTimeDef(ReadText("LastTimeOfViewMsg"), DateTime::fromDays(DateTime::now().days - 365));
}
void TClientConfigX::SetLastTimeOfViewMsg(DateTime v)
{
    WriteText("LastTimeOfViewMsg", DateTimeToText(v));
}

int TClientConfigX::WebSocketPort() const
{
    return ReadInt("WebSocketPort", kDefaultWebSocketPort);
}
void TClientConfigX::SetWebSocketPort(int v)
{
    WriteInt("WebSocketPort", v);
}
int TClientConfigX::EnableQR() const
{
    return ReadInt("EnableQR", 0);
}
void TClientConfigX::SetEnableQR(int v)
{
    WriteInt("EnableQR", v);
}

QString TClientConfigX::DscValue(const char *key) const
{
    // The file is read on each call, and any failure gives an empty text, so DisplayEditGuide and
    // IsIncludeRoot both default to true.
    try {
        return ReadStoredTagValue(LoadTextFile(ConfigPath() + QStringLiteral("ovc.dsc")), keyName(key));
    } catch (...) {
        return {};
    }
}

bool TClientConfigX::SetDscValue(const char *key, const QString &v)
{
    const QString file = ConfigPath() + QStringLiteral("ovc.dsc");
    QString content;
    try {
        content = LoadTextFile(file);
    } catch (...) {
        content.clear();
    }
    // The value goes straight to ovc.dsc, bypassing the in-memory text and Save. A missing file
    // starts from empty content, and a refusal or a failed write returns false.
    return StoreTagValue(content, keyName(key), v) && SaveTextFile(file, content);
}

bool TClientConfigX::DisplayEditGuide() const
{
    return DscValue("NotShowEditGuide") != QLatin1String("1");
}
void TClientConfigX::SetDisplayEditGuide(bool show)
{
    SetDscValue("NotShowEditGuide", show ? QStringLiteral("0") : QStringLiteral("1"));
}
QString TClientConfigX::LastUploadPath() const
{
    return DscValue("LastUploadPath");
}
bool TClientConfigX::SetLastUploadPath(const QString &v)
{
    return SetDscValue("LastUploadPath", v);
}
bool TClientConfigX::IsIncludeRoot() const
{
    return DscValue("IsIncludeRoot") != QLatin1String("0");
}
void TClientConfigX::SetIsIncludeRoot(bool v)
{
    SetDscValue("IsIncludeRoot", v ? QStringLiteral("1") : QStringLiteral("0"));
}

namespace {
std::unique_ptr<TClientConfigX> g_config;
}

// The first call creates the instance. RecreateClientConfig destroys it, so references must not be
// kept across that call.
TClientConfigX &ClientConfig()
{
    if (!g_config)
        g_config = std::make_unique<TClientConfigX>();
    return *g_config;
}

void RecreateClientConfig()
{
    // Rereads ovc.sys from disk, which drops unsaved changes and pending refusals.
    g_config = std::make_unique<TClientConfigX>();
}

} // namespace ov
