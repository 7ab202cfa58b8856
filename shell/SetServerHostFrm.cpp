/*
 * Edits the server address and port, and tests the connection before anything is kept. Connect and
 * Save both read and check the fields, then run ServerAddressCore::TestConnection in the
 * background through RunWaiting while the window shows that it waits. Connect only reports the
 * outcome. Save writes host and port to the config and saves it only when the test passes, and
 * closes the dialog either way. m_wait is the running wait: while it is set, both buttons ignore
 * clicks, and Cancel or closing the window cancels it.
 */
#include "shell/SetServerHostFrm.h"

#include "foundation/ClientConfig.h"
#include "protocol/Tls.h"
#include "shell/LoginCore.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <utility>

namespace ov {

namespace {

struct Texts {
    const char *caption;
    const char *connect;
    const char *save;
    const char *cancel;
    const char *group;
    const char *address;
    const char *port;
    const char *note;
    const char *portError;
    const char *connected;
    const char *failed;
    const char *hint;
    const char *testing;
};

// There is one row per language column picked by TextColumn. The strings must follow the field
// order of Texts.
constexpr Texts kTexts[2] = {
    {"服务器地址设置", "连接测试", "保存设置", "取消", "设置服务器地址、端口", "地址：", "端口：",
     "系统默认值是80，或者和系统管理员联系", "输入的端口错误，重新输入！", "成功连接服务器！", "连接服务器失败！",
     "提示", "正在连接服务器…"},
    {"Server address setting", "Connection test", "Save Settings", "Cancel", " Set server address and port ",
     "Address:", "Port:", "Default port number is 80.", "Port error, please enter it again! ",
     "Connected to server successfully! ", "Failed to connect to server! ", "Hint", "Connecting to the server..."},
};

} // namespace

TSetServerHostFrm::TSetServerHostFrm(TClientConfigX &config, ShellServices &services, QWidget *parent)
    : QDialog(parent), FConfig(config), FServices(services), FLanguage(config.SysLanguage())
{
    const Texts &t = kTexts[TextColumn(FLanguage)];
    setWindowTitle(QString::fromUtf8(t.caption));
    setFont(WindowFont(FLanguage));
    setFixedSize(368, 189);

    auto *group = new QGroupBox(QString::fromUtf8(t.group), this);
    group->setGeometry(12, 8, 344, 128);
    auto label = [group](const char *text, int y) {
        auto *l = new QLabel(QString::fromUtf8(text), group);
        l->setGeometry(8, y, 64, 22);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    };
    label(t.address, 26);
    edtIp = new QLineEdit(group);
    edtIp->setGeometry(78, 26, 250, 22);
    label(t.port, 58);
    // The "80" is only the initial text; the constructor overwrites it with the configured port
    // further down.
    edtPort = new QLineEdit(QStringLiteral("80"), group);
    edtPort->setGeometry(78, 58, 80, 22);
    auto *note = new QLabel(QString::fromUtf8(t.note), group);
    note->setGeometry(78, 90, 258, 22);
    QPalette np = note->palette();
    np.setColor(QPalette::WindowText, Qt::gray);
    note->setPalette(np);

    bbtConnect = new QPushButton(QString::fromUtf8(t.connect), this);
    bbtConnect->setGeometry(12, 148, 110, 28);
    bbtSave = new QPushButton(QString::fromUtf8(t.save), this);
    bbtSave->setGeometry(148, 148, 110, 28);
    BitBtn1 = new QPushButton(QString::fromUtf8(t.cancel), this);
    BitBtn1->setGeometry(268, 148, 88, 28);
    connect(bbtConnect, &QPushButton::clicked, this, &TSetServerHostFrm::bbtConnectClick);
    connect(bbtSave, &QPushButton::clicked, this, &TSetServerHostFrm::bbtSaveClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TSetServerHostFrm::BitBtn1Click);

    // Ip and Port start as the configured values; readFields later replaces them with what the
    // user entered.
    Ip = config.ServerHost();
    Port = config.ServerPort();
    edtIp->setText(Ip);
    edtPort->setText(QString::number(Port));
}

bool TSetServerHostFrm::readFields()
{
    const Texts &t = kTexts[TextColumn(FLanguage)];
    // The address is trimmed and written back, so the field shows exactly what will be tested and
    // saved.
    Ip = edtIp->text().trimmed();
    edtIp->setText(Ip);
    const auto port = LoginDialogCore::ParsePort(edtPort->text());
    // On a bad port the message is shown and Port keeps its previous value.
    if (!port) {
        FServices.prompts->show(this, ShellPrompts::Error, QString::fromUtf8(t.hint), QString::fromUtf8(t.portError));
        return false;
    }
    Port = *port;
    return true;
}

void TSetServerHostFrm::testConnection(std::function<void(bool, const QString &)> then)
{
    // Everything the work needs is copied here, because the work runs off the window's thread and
    // must not read the dialog. ReadTimeoutMs is taken at the start, so a change to it applies to
    // the next test.
    const QString ip = Ip;
    const int port = Port;
    const bool ssl = FConfig.IsSSL();
    const TlsOptions tls = TlsOptionsFromConfig(FConfig);
    const THS_Language language = FLanguage;
    const int timeout = ReadTimeoutMs;
    // BitBtn1 is passed as the widget that stays enabled, so Cancel can still be clicked while the
    // rest of the window is disabled.
    m_wait = RunWaiting(
        this, QString::fromUtf8(kTexts[TextColumn(FLanguage)].testing),
        [ip, port, ssl, tls, language, timeout](const WaitCancelled &cancel) {
            QString reason;
            const bool ok = ServerAddressCore::TestConnection(ip, port, ssl, tls, language, &reason, cancel, timeout);
            return std::make_pair(ok, reason);
        },
        [then = std::move(then)](const std::pair<bool, QString> &r) { then(r.first, r.second); }, {BitBtn1});
}

QString TSetServerHostFrm::failedText(const QString &why) const
{
    const QString failed = QString::fromUtf8(kTexts[TextColumn(FLanguage)].failed);
    // For example, "timeout" gives the failed text, a newline, then "timeout"; an empty reason
    // gives the failed text alone.
    return why.isEmpty() ? failed : failed + QLatin1Char('\n') + why;
}

void TSetServerHostFrm::BitBtn1Click()
{
    // While a test runs, Cancel stops it; otherwise it closes the window.
    if (m_wait) {
        // Cancelling ends the wait; clearing m_wait means the next Cancel click closes the window.
        m_wait->cancel();
        m_wait.clear();
        return;
    }
    reject();
}

void TSetServerHostFrm::reject()
{
    // Closing the window stops a test on its way.
    if (m_wait) {
        // Escape and the close button also come here, so no test runs on after the window has
        // closed.
        m_wait->cancel();
        m_wait.clear();
    }
    QDialog::reject();
}

void TSetServerHostFrm::bbtConnectClick()
{
    // A click during a running test is ignored. A false from readFields has already shown its
    // message.
    if (m_wait || !readFields())
        return;
    testConnection([this](bool ok, const QString &why) {
        const Texts &t = kTexts[TextColumn(FLanguage)];
        if (ok)
            FServices.prompts->show(this, ShellPrompts::Information, QString::fromUtf8(t.hint),
                                    QString::fromUtf8(t.connected));
        else
            FServices.prompts->show(this, ShellPrompts::Error, QString::fromUtf8(t.hint), failedText(why));
    });
}

void TSetServerHostFrm::bbtSaveClick()
{
    if (m_wait || !readFields())
        return;
    testConnection([this](bool ok, const QString &why) {
        const Texts &t = kTexts[TextColumn(FLanguage)];
        if (ok) {
            // Host and port reach the config, and Save persists them, only after a passed test.
            FConfig.SetServerHost(Ip);
            FConfig.SetServerPort(Port);
            FConfig.Save();
            FServices.prompts->show(this, ShellPrompts::Information, QString::fromUtf8(t.hint),
                                    QString::fromUtf8(t.connected));
            accept();
        } else {
            FServices.prompts->show(this, ShellPrompts::Error, QString::fromUtf8(t.hint), failedText(why));
            // A failed test closes the dialog as rejected and leaves the saved address as it was.
            reject();
        }
    });
}

} // namespace ov
