/*
 * A fixed-size dialog in which the user picks and stores the local work folder. It opens with the
 * configured work root in the edit box, and Select opens a folder picker whose chosen path
 * replaces that text when it is non-empty. Save checks the typed path: an existing folder is
 * stored at once, and a missing one is created only after the user agrees. Storing saves the
 * config, shows a restart hint and accepts the dialog. All texts come from one of the two rows of
 * kTexts, picked by the language.
 */
#include "shell/WorkPathFrm.h"

#include "foundation/ClientConfig.h"
#include "shell/LoginCore.h"
#include "uikit/GetPathFrm.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ov {

namespace {

struct Texts {
    const char *caption;
    const char *save;
    const char *cancel;
    const char *select;
    const char *label;
    const char *pickerTitle;
    const char *askCreate;
    const char *createFailed;
    const char *saved;
    const char *hint;
};

// Indexed by TextColumn(language). Both rows hold the texts in the field order of Texts.
constexpr Texts kTexts[2] = {
    {"工作目录设置", "保存", "取消", "选择", "选择文件夹：", "选择本地上传文件夹",
     "不存在的本地保存路径，是否新建路径？", "新建本地保存路径失败！", "成功保存，重启客户端程序才能生效！", "提示"},
    {"Working directory settings", "Save", "Cancel", "Select", "Select a folder:", "Select a local upload folder",
     "The local save path does not exist, will you create a new path?", "Failed to create a new local save path!",
     "Successfully saved. The client program should be restarted so the changes can take effect! ", "Hint"},
};

} // namespace

TWorkPathFrm::TWorkPathFrm(TClientConfigX &config, ShellServices &services, QWidget *parent)
    : QDialog(parent), FConfig(config), FServices(services), FLanguage(config.SysLanguage())
{
    const Texts &t = kTexts[TextColumn(FLanguage)];
    setWindowTitle(QString::fromUtf8(t.caption));
    setFont(WindowFont(FLanguage));
    // The size is fixed, and every child widget uses absolute coordinates inside it.
    setFixedSize(347, 120);
    lbSource = new QLabel(QString::fromUtf8(t.label), this);
    lbSource->setGeometry(12, 12, 320, 20);
    edtFolder = new QLineEdit(this);
    edtFolder->setGeometry(12, 38, 250, 24);
    BitBtn2 = new QPushButton(QString::fromUtf8(t.select), this);
    BitBtn2->setGeometry(268, 37, 67, 26);
    bbtSave = new QPushButton(QString::fromUtf8(t.save), this);
    bbtSave->setGeometry(164, 80, 80, 28);
    BitBtn1 = new QPushButton(QString::fromUtf8(t.cancel), this);
    BitBtn1->setGeometry(255, 80, 80, 28);
    connect(BitBtn2, &QPushButton::clicked, this, &TWorkPathFrm::BitBtn2Click);
    connect(bbtSave, &QPushButton::clicked, this, &TWorkPathFrm::bbtSaveClick);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);

    // FPath starts as the configured root, so the picker opens at it.
    FPath = config.WorkRoot();
    edtFolder->setText(FPath);
}

void TWorkPathFrm::BitBtn2Click()
{
    // open() returns at once, and the picker deletes itself on close. Its result is read in the
    // finished handler, where an empty FPath, as after a cancel, leaves the current path.
    auto *picker = new TGetPathFrm(this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->LanguageInit(FLanguage);
    picker->setWindowTitle(QString::fromUtf8(kTexts[TextColumn(FLanguage)].pickerTitle));
    picker->SetSelectedPath(FPath);
    connect(picker, &QDialog::finished, this, [this, picker] {
        if (!picker->FPath.isEmpty()) {
            FPath = picker->FPath;
            edtFolder->setText(FPath);
        }
    });
    picker->open();
}

void TWorkPathFrm::bbtSaveClick()
{
    const Texts &t = kTexts[TextColumn(FLanguage)];
    const QString caption = QString::fromUtf8(t.hint);
    // The trimmed edit text, not the last picked path, is what gets checked and saved.
    FPath = edtFolder->text().trimmed();
    if (!QFileInfo(FPath).isDir()) {
        // The question is asynchronous, so this handler returns at once. The callback creates and
        // saves only on yes; on no, nothing is stored and the dialog stays open.
        FServices.prompts->ask(this, caption, QString::fromUtf8(t.askCreate), [this, caption](bool yes) {
            if (!yes)
                return;
            // An empty path gets the same creation-failed message without any create attempt.
            if (FPath.isEmpty() || !WorkFolderCore::Create(FPath)) {
                FServices.prompts->show(this, ShellPrompts::Error, caption,
                                        QString::fromUtf8(kTexts[TextColumn(FLanguage)].createFailed));
                return;
            }
            SavePath();
        });
        return;
    }
    SavePath();
}

void TWorkPathFrm::SavePath()
{
    const QString caption = QString::fromUtf8(kTexts[TextColumn(FLanguage)].hint);
    // The new root is written and saved now, yet the hint says it takes effect only after a
    // restart.
    FConfig.SetWorkRoot(FPath);
    FConfig.Save();
    FServices.prompts->show(this, ShellPrompts::Information, caption,
                            QString::fromUtf8(kTexts[TextColumn(FLanguage)].saved));
    accept();
}

} // namespace ov
