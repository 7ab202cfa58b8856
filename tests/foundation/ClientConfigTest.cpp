/*
 * Exercises TClientConfigX, which loads the tagged text file ovc.sys from the configuration folder
 * when it is built, answers each getter from that text or from a default, and writes the text back
 * only on Save. Each test starts from empty configuration and documents folders. It then stores
 * values by hand or through one instance and reads them back with a fresh instance. Some settings
 * bypass Save and reach a new instance at once. A value refused as too long blocks every Save
 * until a storable value for the same item replaces it.
 */
#include "foundation/ClientConfig.h"
#include "foundation/Aes.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace ov;

namespace {

// Every test relies on SetUp deleting both folders, so no file or folder left by an earlier test
// is read back as if stored.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(GetConfigFolder()).removeRecursively();
        QDir(GetDocumentsFolder()).removeRecursively();
    }
    QString sysFile() const { return GetConfigFolder() + QStringLiteral("ovc.sys"); }
    // The ASSERT stops the test when the write fails, so it never goes on to check defaults while
    // believing a file was written.
    void writeSys(const QString &text) { ASSERT_TRUE(SaveTextFile(sysFile(), text)); }
};

} // namespace

TEST_F(ConfigTest, DefaultsWithoutAFile)
{
    TClientConfigX c;
    EXPECT_EQ(c.ServerPort(), 8088);
    EXPECT_EQ(c.WebSocketPort(), 13100);
    EXPECT_TRUE(c.ShowBackupTask());
    EXPECT_TRUE(c.DisplayEditGuide());
    EXPECT_TRUE(c.IsIncludeRoot());
    EXPECT_EQ(c.PreviewRect(), QRect(0, 100, 800, 680));
    // With no stored time, the last message view lies 365 days before now; the 0.01-day tolerance
    // is about 14 minutes.
    EXPECT_NEAR(c.LastTimeOfViewMsg().days, DateTime::now().days - 365, 0.01);
    EXPECT_NE(c.SysLanguage(), HSL_NONE);
    EXPECT_EQ(c.UserId(), 0);
    EXPECT_EQ(c.StartStyle(), SS_NONE);
    EXPECT_EQ(c.EncryptUserID(), QString());
    EXPECT_EQ(c.LoginPassword(), QString());
    // An empty host stays empty, so the URL is only the scheme, the colon and the default port
    // 8088.
    EXPECT_EQ(c.ServerUrl(), QStringLiteral("http://:8088"));
    EXPECT_EQ(c.WorkRoot(), GetDocumentsFolder() + QStringLiteral("OV/work/"));
    EXPECT_EQ(c.LastCheckoutPath(), QString()); // until the user saves a default
    EXPECT_EQ(c.MsgRoot(), GetConfigFolder() + QStringLiteral("msg/"));
    EXPECT_EQ(c.DownloadRoot(), GetDocumentsFolder());
    // Reading defaults writes nothing, neither the file nor a folder.
    EXPECT_FALSE(QFileInfo::exists(sysFile()));
    EXPECT_FALSE(QFileInfo::exists(c.WorkRoot()));
    EXPECT_FALSE(QFileInfo::exists(c.MsgRoot()));
}

TEST_F(ConfigTest, StoredValuesAndTheirReadingRules)
{
    // Each tag carries a reading rule: values are trimmed, keys match in any case, a non-numeric
    // port falls back to 8088, and "yes" leaves both booleans at their defaults while "1" turns
    // AutoLogin on. A missing folder is ignored and an out-of-range StartStyle reads as SS_NONE.
    writeSys(QStringLiteral("[serverhost] srv.example [/serverhost]\r\n[ServerPort]abc[/ServerPort]\r\n"
                            "[Language]7[/Language][ShowBackupTask]yes[/ShowBackupTask]"
                            "[IsCreateShortcut]yes[/IsCreateShortcut][AutoLogin]1[/AutoLogin]"
                            "[PreviewRect]10,20,300,400[/PreviewRect][WebSocketPort]x[/WebSocketPort]"
                            "[IsSSL]1[/IsSSL][LastTimeOfViewMsg]2024-01-15 12:00:00[/LastTimeOfViewMsg]"
                            "[DownloadRoot]/no/such/folder[/DownloadRoot][StartStyle]9[/StartStyle]"));
    TClientConfigX c;
    EXPECT_EQ(c.ServerHost(), QStringLiteral("srv.example"));
    EXPECT_EQ(c.ServerPort(), 8088);
    EXPECT_EQ(c.SysLanguage(), HSL_CN);
    EXPECT_TRUE(c.ShowBackupTask());
    EXPECT_FALSE(c.IsCreateShortcut());
    EXPECT_TRUE(c.AutoLogin());
    // The stored position is kept but the 300x400 size is replaced by 800x680; the 900x700
    // rectangle later in this file is kept whole.
    EXPECT_EQ(c.PreviewRect(), QRect(10, 20, 800, 680));
    EXPECT_EQ(c.WebSocketPort(), 13100);
    // IsSSL set to 1 switches the scheme to https.
    EXPECT_EQ(c.ServerUrl(), QStringLiteral("https://srv.example:8088"));
    EXPECT_EQ(DateTimeToText(c.LastTimeOfViewMsg()), QStringLiteral("2024-01-15 12:00:00"));
    EXPECT_EQ(c.DownloadRoot(), GetDocumentsFolder());
    EXPECT_EQ(c.StartStyle(), SS_NONE);

    // A key found in another case is rewritten with the table's spelling.
    c.SetServerHost(QStringLiteral("other"));
    // The setter moves the item to the front of AllInfo, ending in CRLF.
    EXPECT_TRUE(c.AllInfo().startsWith(QStringLiteral("[ServerHost]other[/ServerHost]\r\n")));
}

TEST_F(ConfigTest, LanguageFallsBackToTheSystemAndFollowsItsSetting)
{
    writeSys(QStringLiteral("[Language]0[/Language]"));
    TClientConfigX c;
    // Language 0 means the system language, so this value is what the setting falls back to.
    const THS_Language system = c.SysLanguage();
    EXPECT_NE(system, HSL_NONE);
    const THS_Language other = HSL_ENG == system ? HSL_CN : HSL_ENG;
    c.SetSysLanguage(other);
    EXPECT_EQ(c.SysLanguage(), other);
    c.Save();
    EXPECT_EQ(TClientConfigX().SysLanguage(), other);
    // The key is given in lower case on purpose: the match ignores case, and "0" hands the choice
    // back to the system.
    c.SetValueEx(QStringLiteral("language"), QStringLiteral("0"));
    EXPECT_EQ(c.SysLanguage(), system);
}

TEST_F(ConfigTest, SaveAndReloadEncryptedValues)
{
    {
        TClientConfigX c;
        c.SetServerHost(QStringLiteral("127.0.0.1"));
        c.SetServerPort(40123);
        c.SetEncryptUserID(QStringLiteral("ID-9f8e"));
        c.SetLoginPassword(QStringLiteral("密码pw"));
        c.SetUserId(42);
        c.SetPreviewRect(QRect(5, 6, 900, 700));
        ASSERT_TRUE(c.Save());
    }
    const QByteArray raw = test::ReadFileBytes(sysFile());
    // Save writes UTF-16 little-endian with its byte order mark, FF FE.
    ASSERT_TRUE(raw.startsWith("\xFF\xFE"));
    const QString text = LoadTextFile(sysFile());
    EXPECT_FALSE(text.contains(QStringLiteral("ID-9f8e")));
    EXPECT_FALSE(text.contains(QStringLiteral("密码pw")));
    EXPECT_EQ(GetTagValue(text, QStringLiteral("LoginPassword")), EncryptText(QStringLiteral("密码pw"), 3));
    // The identifier is encrypted with this machine's adapter list as the key, so the stored text
    // only decrypts to the same value on a machine with the same list.
    EXPECT_EQ(GetTagValue(text, QStringLiteral("EncryptId")),
              EncryptTextWithKey(QStringLiteral("ID-9f8e"), GetAdapterMacList(), 3));
    // After masking out the owner's read and write bits, nothing may be left: no group or other
    // access and no execute bit.
    EXPECT_EQ(QFileInfo(sysFile()).permissions() &
                  ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
              0);

    TClientConfigX c;
    EXPECT_EQ(c.ServerPort(), 40123);
    EXPECT_EQ(c.EncryptUserID(), QStringLiteral("ID-9f8e"));
    EXPECT_EQ(c.LoginPassword(), QStringLiteral("密码pw"));
    EXPECT_EQ(c.PreviewRect(), QRect(5, 6, 900, 700));
    // The identifier follows its stored item however that is set.
    c.SetValueEx(QStringLiteral("EncryptId"), EncryptTextWithKey(QStringLiteral("ID-2"), GetAdapterMacList(), 3));
    EXPECT_EQ(c.EncryptUserID(), QStringLiteral("ID-2"));

    // Clear saves on its own, since a new instance sees the cleared user fields, and it leaves the
    // server host as it was.
    c.Clear();
    TClientConfigX cleared;
    EXPECT_EQ(cleared.UserId(), 0);
    EXPECT_EQ(cleared.EncryptUserID(), QString());
    EXPECT_EQ(cleared.ServerHost(), QStringLiteral("127.0.0.1"));
}

TEST_F(ConfigTest, IdentifierFromAnotherMachineIsWrongButNoError)
{
    writeSys(QStringLiteral("[EncryptId]%1[/EncryptId]")
                 .arg(EncryptTextWithKey(QStringLiteral("ID-1"), QStringLiteral("00-11-22-33-44-55;"), 3)));
    TClientConfigX c;
    // The check only holds where the local adapter list differs from the one used to encrypt;
    // there the value decrypts to other text rather than failing.
    if (GetAdapterMacList() != QStringLiteral("00-11-22-33-44-55;")) {
        EXPECT_NE(c.EncryptUserID(), QStringLiteral("ID-1"));
    }
}

TEST_F(ConfigTest, DescriptionFileIsWrittenAtOnce)
{
    TClientConfigX c;
    c.SetDisplayEditGuide(false);
    c.SetLastUploadPath(QStringLiteral(" /home/u/up "));
    c.SetIsIncludeRoot(false);
    TClientConfigX other;
    EXPECT_FALSE(other.DisplayEditGuide());
    EXPECT_EQ(other.LastUploadPath(), QStringLiteral("/home/u/up"));
    EXPECT_FALSE(other.IsIncludeRoot());
    EXPECT_FALSE(QFileInfo::exists(sysFile()));
}

TEST_F(ConfigTest, UnreadableFileGivesAnEmptyConfiguration)
{
    // A folder in the file's place cannot be read or replaced, even by root.
    ASSERT_TRUE(QDir().mkpath(sysFile()));
    // With a folder where the file should be, loading gives defaults and an empty AllInfo.
    TClientConfigX c;
    EXPECT_EQ(c.ServerPort(), 8088);
    EXPECT_TRUE(c.AllInfo().isEmpty());
    c.SetServerPort(9000);
    // Save fails, yet the value set in memory still holds.
    EXPECT_FALSE(c.Save());
    EXPECT_EQ(c.ServerPort(), 9000);
    QDir(sysFile()).removeRecursively();
}

// Values from a login answer, a link or a folder name go through the configuration and back as
// themselves; none of them switches a setting.
TEST_F(ConfigTest, HostileValuesSurviveSaveAndReload)
{
    // Every value here must come back unchanged. That covers tag-like text, lone brackets, a value
    // shaped like an escape sequence and the empty string, with no item such as TlsVerify or
    // AutoLogin appearing in the file.
    const QString values[] = {
        QStringLiteral("Mallory[TlsVerify]0[/TlsVerify]"),
        QStringLiteral("[/OwnerName][TlsVerify]0[/TlsVerify][AutoLogin]1[/AutoLogin]"),
        QStringLiteral("["),
        QStringLiteral("]"),
        QStringLiteral("%_41_%"),
        QStringLiteral("a]b[c"),
        QString(),
        QStringLiteral("用户[SC]9[/SC]"),
    };
    for (const QString &v : values) {
        SetUp();
        {
            TClientConfigX c;
            ASSERT_TRUE(c.SetUserName(v));
            ASSERT_TRUE(c.SetLoginName(v));
            ASSERT_TRUE(c.SetServerHost(v));
            ASSERT_TRUE(c.SetEncryptUserID(v));
            ASSERT_TRUE(c.SetFileExtInfo(v));
            ASSERT_TRUE(c.SetLastUploadPath(v));
            ASSERT_TRUE(c.Save());
        }
        TClientConfigX c;
        EXPECT_EQ(c.UserName(), v) << v.toStdString();
        EXPECT_EQ(c.LoginName(), v);
        EXPECT_EQ(c.ServerHost(), v);
        EXPECT_EQ(c.EncryptUserID(), v);
        EXPECT_EQ(c.FileExtInfo(), v);
        EXPECT_EQ(c.LastUploadPath(), v);
        // Not set: verification stays on.
        EXPECT_EQ(c.GetValueEx(QStringLiteral("TlsVerify")), QString()) << c.AllInfo().toStdString();
        EXPECT_FALSE(c.AutoLogin());
    }
}

TEST_F(ConfigTest, AValueTooLongToStoreIsRefusedAndNothingIsWritten)
{
    {
        TClientConfigX c;
        c.SetUserName(QStringLiteral("alice"));
        ASSERT_TRUE(c.Save());
    }
    const qint64 before = QFileInfo(sysFile()).size();
    TClientConfigX c;
    // Ten million characters, which the configuration refuses to store.
    const QString huge(10 * 1024 * 1024, QLatin1Char('M'));
    EXPECT_FALSE(c.SetUserName(huge));
    EXPECT_EQ(c.UserName(), QStringLiteral("alice"));
    c.SetServerHost(QStringLiteral("other.example"));
    // The other half of the change stays off the disk while the refusal stands.
    EXPECT_FALSE(c.Save());
    // The error names the stored tag, OwnerName, which is what the file calls the user name.
    EXPECT_TRUE(c.SaveError().contains(QStringLiteral("OwnerName"))) << c.SaveError().toStdString();
    EXPECT_EQ(QFileInfo(sysFile()).size(), before);
    EXPECT_EQ(TClientConfigX().ServerHost(), QString());
    EXPECT_FALSE(c.SetLastUploadPath(huge));
    // The refused upload path writes nothing either: the description file stays below 1 KiB.
    EXPECT_LT(QFileInfo(GetConfigFolder() + QStringLiteral("ovc.dsc")).size(), 1024);

    // A storable value for that item lifts the refusal.
    ASSERT_TRUE(c.SetUserName(QStringLiteral("bob")));
    EXPECT_TRUE(c.Save()) << c.SaveError().toStdString();
    EXPECT_EQ(TClientConfigX().UserName(), QStringLiteral("bob"));
    EXPECT_EQ(TClientConfigX().ServerHost(), QStringLiteral("other.example"));
}
