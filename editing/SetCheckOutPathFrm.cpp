/*
 * A dialog that picks the local folder bound to a server folder, or the work root when the folder
 * id is 0. Init fills the box straight from FileRoot for an id of 0 or less. For a positive id it
 * clears the box and asks the server on a worker, and the watcher shows the answer only while
 * FEdited is false, so typing or picking a folder first always wins. Confirm offers to create a
 * missing folder, then StorePath writes the choice and accepts. The shared cancel token lets the
 * destructor end a lookup still running.
 */
#include "editing/SetCheckOutPathFrm.h"

#include "editing/CheckoutRecords.h"
#include "editing/EditTexts.h"
#include "editing/EditUiTexts.h"
#include "editing/ServerAccess.h"
#include "foundation/ClientConfig.h"
#include "uikit/UiKit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace ov {

TSetCheckOutPathFrm::TSetCheckOutPathFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent)
    : QDialog(parent), FHS_Language(language), FPrompts(prompts)
{
    setObjectName(QStringLiteral("SetCheckOutPathFrm"));
    setFont(QFont(IsChinese(language) ? QStringLiteral("宋体") : QStringLiteral("Arial"), 9));
    setWindowTitle(Tr(edituitext::WorkPath, language));
    auto *label = new QLabel(Tr(edituitext::SelectFolder, language), this);
    Edit1 = new QLineEdit(this);
    btSelect = new QPushButton(Tr(edituitext::Select, language), this);
    btConfirm = new QPushButton(Tr(edituitext::Confirm, language), this);
    btCancel = new QPushButton(Tr(edituitext::Cancel, language), this);
    auto *row = new QHBoxLayout;
    row->addWidget(Edit1, 1);
    row->addWidget(btSelect);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btConfirm);
    buttons->addWidget(btCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(row);
    layout->addLayout(buttons);
    resize(420, 130);

    // textEdited fires only for the user's own typing, not for setText, so the lookup's answer
    // never marks the box as edited.
    connect(Edit1, &QLineEdit::textEdited, this, [this] { FEdited = true; });
    connect(btConfirm, &QPushButton::clicked, this, &TSetCheckOutPathFrm::Confirm);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btSelect, &QPushButton::clicked, this, [this] {
        // Opened with open() rather than exec(), and deleted when it closes; it starts at whatever
        // the box holds.
        auto *dialog = new QFileDialog(this, Tr(edituitext::CheckPath, FHS_Language), Edit1->text());
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &folder) {
            // A picked folder counts as an edit too, so a lookup that answers later does not
            // overwrite it.
            FEdited = true;
            Edit1->setText(IncludeTrailingSeparator(folder));
            raise();
            activateWindow();
        });
        dialog->open();
    });
    // Runs on the dialog's thread when Init's worker ends. Its answer, empty when the server
    // record lacked a path, replaces the box only when the user has not touched it.
    connect(&FPathWatcher, &QFutureWatcher<QString>::finished, this, [this] {
        if (!FEdited)
            Edit1->setText(FPathWatcher.result());
    });
}

TSetCheckOutPathFrm::~TSetCheckOutPathFrm()
{
    // The lookup ends on its own; its answer goes nowhere.
    FCancel->cancel();
}

void TSetCheckOutPathFrm::Init(const QString &FileRoot, const QString &IniFilePath, std::int64_t FolderId)
{
    FFileRoot = FileRoot;
    FIniFilePath = IniFilePath;
    FFolderId = FolderId;
    FEdited = false;
    // With a positive id the box stays empty until the lookup answers.
    Edit1->setText(FolderId <= 0 ? FileRoot : QString());
    if (FolderId <= 0)
        return;
    const TCheckoutRecords records(IniFilePath);
    // The worker captures copies of the records, the root, the id and the cancel token, never
    // this, so it can finish after the dialog is gone; its client is made for this one request
    // with the request timeout.
    FPathWatcher.setFuture(QtConcurrent::run([records, FileRoot, FolderId, cancel = FCancel] {
        const auto client = ConfigClientFactory()(kEditRequestTimeoutMs);
        client->Cancel = cancel;
        const QString record = client->GetServerPath(FolderId, true);
        const QString pathStr = GetTagValue(record, QStringLiteral("PathStr"));
        // A record missing either the path text or the path ids gives an empty answer rather than
        // a guessed folder.
        if (pathStr.isEmpty() || GetTagValue(record, QStringLiteral("PathIdStr")).isEmpty())
            return QString();
        return LocalFolderOf(record, records, FileRoot);
    }));
}

void TSetCheckOutPathFrm::Confirm()
{
    // Blank input, spaces included, does nothing and the dialog stays open.
    FPath = Edit1->text().trimmed();
    if (FPath.isEmpty())
        return;
    const QString caption = Tr(edittext::Hint, FHS_Language);
    if (!QFileInfo(FPath).isDir()) {
        // The answer comes later through the callback, so Confirm returns at once; a "no" leaves
        // the dialog open for another choice.
        FPrompts.ask(this, caption, Tr(edituitext::NewFolder, FHS_Language), [this, caption](bool yes) {
            if (!yes)
                return;
            // mkpath also makes any missing parent folders; on failure the error shows and nothing
            // is stored.
            if (!QDir().mkpath(FPath)) {
                FPrompts.show(this, ShellPrompts::Error, caption, Tr(edituitext::NewFolderFailed, FHS_Language));
                return;
            }
            StorePath();
        });
        return;
    }
    StorePath();
}

void TSetCheckOutPathFrm::StorePath()
{
    const QString caption = Tr(edittext::Hint, FHS_Language);
    // Hidden before the stores and the notice, and accepted only after them; a caller can read the
    // chosen folder from FPath.
    hide();
    if (FFolderId != 0) {
        // Any nonzero id is stored as that folder's binding in the records file; 0 alone goes to
        // the work root in the client configuration.
        TCheckoutRecords(FIniFilePath).SetWorkPath(FFolderId, FPath);
    } else {
        TClientConfigX &config = ClientConfig();
        config.SetWorkRoot(FPath);
        config.Save();
        FPrompts.show(this, ShellPrompts::Information, caption, Tr(edituitext::Restart, FHS_Language));
    }
    accept();
}

} // namespace ov
