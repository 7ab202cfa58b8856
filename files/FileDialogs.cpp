/*
 * Builds the file window's three small dialogs in code. The folder-name dialog checks the typed
 * name before accepting. The summary dialog maps Modify to accept and Close to reject. The delete
 * dialog runs DeleteSelection on a worker, sends each line to its memo on the main thread, and
 * then passes the removed list positions to the caller. A close that arrives during a run only
 * hides the delete dialog, which then frees itself once the worker ends.
 */
#include "files/FileDialogs.h"

#include "files/FileDel.h"
#include "files/FileTexts.h"
#include "protocol/RobotTcpClient.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace ov {

namespace {

constexpr BiText kNameLabel{"名称：", "Folder:"};
constexpr BiText kConfirm{"确定", "Confirm"};
constexpr BiText kCancel{"取消", "Cancel"};
constexpr BiText kSummaryCaption{"文件摘要", "File Summary"};
constexpr BiText kModify{"修改", "Modify"};
constexpr BiText kClose{"关闭", "Close"};
constexpr BiText kDeleteCaption{"删除信息", "Delete information"};
constexpr BiText kDeleteLabel{"提示", "Hint"};

} // namespace

TSetFoldrNameFrm::TSetFoldrNameFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent)
    : QDialog(parent), FHS_Language(language), FPrompts(prompts)
{
    setObjectName(QStringLiteral("TSetFoldrNameFrm"));
    setFont(WindowFont(language));
    setWindowTitle(Tr(filemagtext::WLS_FolderNameCaption, language));
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(Tr(kNameLabel, language), this));
    edtName = new QLineEdit(this);
    edtName->setMaxLength(255);
    row->addWidget(edtName, 1);
    layout->addLayout(row);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK = new QPushButton(Tr(kConfirm, language), this);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(Tr(kCancel, language), this);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &TSetFoldrNameFrm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(320, 110);
}

QString TSetFoldrNameFrm::FolderName() const
{
    // Callers read the name trimmed, while btnOKClick checks the raw text with FolderNameMessage.
    return edtName->text().trimmed();
}

void TSetFoldrNameFrm::btnOKClick()
{
    // An empty message means the name passes. Otherwise a plain prompt explains why and the dialog
    // stays open for a correction.
    const QString message = FolderNameMessage(edtName->text(), FHS_Language);
    if (!message.isEmpty()) {
        FPrompts.show(this, ShellPrompts::Plain, windowTitle(), message);
        return;
    }
    accept();
}

TFrmSummary::TFrmSummary(THS_Language language, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFrmSummary"));
    setFont(WindowFont(language));
    setWindowTitle(Tr(kSummaryCaption, language));
    auto *layout = new QVBoxLayout(this);
    Memo = new QPlainTextEdit(this);
    layout->addWidget(Memo, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnModify = new QPushButton(Tr(kModify, language), this);
    btnClose = new QPushButton(Tr(kClose, language), this);
    buttons->addWidget(btnModify);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    connect(btnModify, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    resize(420, 300);
}

TFileDelFrm::TFileDelFrm(THS_Language language, QWidget *parent) : QDialog(parent), FHS_Language(language)
{
    setObjectName(QStringLiteral("TFileDelFrm"));
    // A close that closeEvent lets through frees the dialog. One refused during a run is made up
    // for by deleteLater at the run's end.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(WindowFont(language));
    setWindowTitle(Tr(kDeleteCaption, language));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Tr(kDeleteLabel, language), this));
    Memo = new QPlainTextEdit(this);
    Memo->setReadOnly(true);
    layout->addWidget(Memo, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnClose = new QPushButton(Tr(kClose, language), this);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    // Close goes through closeEvent, so during a run it hides the dialog rather than freeing it.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    resize(496, 376);
}

void TFileDelFrm::Init(const QList<TSelectedInfo> &selection, int ownerId)
{
    // Init must come before DeleteFiles; with no selection kept, DeleteFiles does nothing.
    FSelectedInfo = selection;
    FOwnerId = ownerId;
}

void TFileDelFrm::DeleteFiles(std::function<void(const QList<int> &removed)> done)
{
    // An empty selection returns before the worker starts, and done is never called.
    if (FSelectedInfo.isEmpty())
        return;
    m_running = true;
    // Each run gets its own client, shared into the worker so it lives as long as the worker needs
    // it.
    auto client = std::shared_ptr<TRobotTcpClient>(TRobotTcpClient::FromConfig());
    // Copies of the members go to the worker so it never reads the dialog's own fields.
    const QList<TSelectedInfo> selection = FSelectedInfo;
    const int owner = FOwnerId;
    const THS_Language language = FHS_Language;
    // The guard lets queued memo lines be dropped once the dialog has been destroyed.
    QPointer<TFileDelFrm> self(this);
    struct Outcome {
        QList<int> removed;
    };
    RunInBackground(
        this,
        [client, selection, owner, language, self] {
            Outcome o;
            DeleteEvents events;
            // Positions are gathered in the order visited, last first, so done can remove them one
            // by one without shifting the rest.
            events.removed = [&o](int index) { o.removed.append(index); };
            // Each verdict reaches the memo as it comes.
            events.line = [self](const QString &line) {
                // Posting to the application object runs the append on the main thread rather than
                // on the worker.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, line] {
                        if (self)
                            self->Memo->appendPlainText(line);
                    },
                    Qt::QueuedConnection);
            };
            DeleteSelection(*client, owner, selection, events, language);
            return o;
        },
        [this, done](const Outcome &o) {
            // Clearing the flag before done lets the caller see the dialog as idle. deleteLater
            // only runs after done has returned.
            m_running = false;
            if (done)
                done(o.removed);
            if (m_closeWhenDone)
                deleteLater();
        });
}

void TFileDelFrm::closeEvent(QCloseEvent *e)
{
    if (m_running) {
        // Ignoring the event keeps the object alive for the completion handler. The flag tells
        // that handler to free the dialog.
        m_closeWhenDone = true;
        hide();
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

} // namespace ov
