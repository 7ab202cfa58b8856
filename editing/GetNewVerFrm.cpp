/*
 * Builds the two dialogs of the newer-versions command: a question dialog that records which of
 * its four buttons closed it, and the main window that takes a target folder and a sub-folder
 * choice. Init starts a background TGetNewVersions lookup whose default target fills the edit box
 * when it finishes, unless the user has set a folder meanwhile. Confirm checks the folder,
 * offering to create it, and StartRun hands a fresh TGetNewVersions to a worker thread that posts
 * its log lines and its end back to the window through a HandOffTarget. Both workers share
 * FCancel, which the destructor cancels.
 */
#include "editing/GetNewVerFrm.h"

#include "editing/EditTexts.h"
#include "editing/EditUiTexts.h"
#include "editing/HintFrmXe.h"
#include "foundation/ClientConfig.h"
#include "platform/HandOff.h"
#include "uikit/UiKit.h"
#include "uikit/WindowQuestions.h"

#include <QCheckBox>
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

namespace {

// Both dialogs here use this font, chosen by whether the language is Chinese, at 9 points.
QFont windowFont(THS_Language language)
{
    return QFont(IsChinese(language) ? QStringLiteral("宋体") : QStringLiteral("Arial"), 9);
}

} // namespace

TGetNewVerHintFrm::TGetNewVerHintFrm(THS_Language language, const QString &path, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("GetNewVerHintFrm"));
    setFont(windowFont(language));
    setWindowTitle(Tr(edituitext::HintCaption, language));
    resize(373, 149);
    auto *title = new QLabel(Tr(edituitext::AskTitle, language), this);
    FileNameLabel = new QLabel(Tr(edituitext::AskFileName, language) + path, this);
    FileNameLabel->setWordWrap(true);
    auto *question = new QLabel(Tr(edituitext::AskReplace, language), this);
    btOk = new QPushButton(Tr(edituitext::Confirm, language), this);
    btAll = new QPushButton(Tr(edituitext::All, language), this);
    btBoth = new QPushButton(Tr(edituitext::KeepBoth, language), this);
    btCancel = new QPushButton(Tr(edituitext::Cancel, language), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOk);
    buttons->addWidget(btAll);
    buttons->addWidget(btBoth);
    buttons->addWidget(btCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(FileNameLabel);
    layout->addWidget(question);
    layout->addLayout(buttons);
    // Every button stores its tag in FReplaceType and accepts; a dialog closed any other way keeps
    // the default from the header, which the answer mapping in StartRun turns into "no".
    auto choose = [this](const char *type) {
        FReplaceType = QString::fromLatin1(type);
        accept();
    };
    connect(btOk, &QPushButton::clicked, this, [choose] { choose("ok"); });
    connect(btAll, &QPushButton::clicked, this, [choose] { choose("all"); });
    connect(btBoth, &QPushButton::clicked, this, [choose] { choose("both"); });
    connect(btCancel, &QPushButton::clicked, this, [choose] { choose("cancel"); });
}

TGetNewVerFrm::TGetNewVerFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent)
    : QDialog(parent), FHS_Language(language), FPrompts(prompts)
{
    setObjectName(QStringLiteral("GetNewVerFrm"));
    setFont(windowFont(language));
    setWindowTitle(Tr(edituitext::GetNewTitle, language));
    resize(373, 149);
    auto *label = new QLabel(Tr(edituitext::GetTo, language), this);
    Edit1 = new QLineEdit(this);
    btPathSelect = new QPushButton(Tr(edituitext::Select, language), this);
    CheckBox1 = new QCheckBox(Tr(edituitext::IncludeSub, language), this);
    btConfirm = new QPushButton(Tr(edituitext::Confirm, language), this);
    btCancel = new QPushButton(Tr(edituitext::Cancel, language), this);
    auto *row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(Edit1, 1);
    row->addWidget(btPathSelect);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(CheckBox1);
    buttons->addStretch(1);
    buttons->addWidget(btConfirm);
    buttons->addWidget(btCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);

    // textEdited fires only on user typing, not on setText, so FEdited marks a choice that the
    // late default from Init must not overwrite.
    connect(Edit1, &QLineEdit::textEdited, this, [this] { FEdited = true; });
    connect(btConfirm, &QPushButton::clicked, this, &TGetNewVerFrm::Confirm);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The folder dialog opens without blocking and deletes itself on close; a picked folder gets a
    // trailing separator and also counts as a user edit.
    connect(btPathSelect, &QPushButton::clicked, this, [this] {
        auto *dialog = new QFileDialog(this, Tr(edituitext::SelGetFolder, FHS_Language), Edit1->text());
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &folder) {
            FEdited = true;
            Edit1->setText(IncludeTrailingSeparator(folder));
        });
        dialog->open();
    });
    // The result is the DefaultTarget computed on the worker started in Init; it is applied only
    // if the user has not chosen a folder in the meantime.
    connect(&FInit, &QFutureWatcher<QString>::finished, this, [this] {
        if (!FEdited)
            Edit1->setText(FInit.result());
    });
}

TGetNewVerFrm::~TGetNewVerFrm()
{
    // The lookup ends at once and a run after its current file, on their own; what they report
    // after this goes nowhere.
    FCancel->cancel();
}

void TGetNewVerFrm::Init(int OwnerId, std::int64_t FolderId)
{
    FOwnerId = OwnerId;
    FFolderId = FolderId;
    const QString root = ClientConfig().WorkRoot();
    const TCheckoutRecords records(FIniFilePath);
    const THS_Language language = FHS_Language;
    // The work root is shown at once, so the box is not empty while the server lookup runs.
    Edit1->setText(root);
    // The worker captures copies and the shared cancel token, never this, so it can finish after
    // the window is gone; every client it makes carries the token, so the destructor's cancel()
    // also stops the path request.
    FInit.setFuture(QtConcurrent::run([records, root, language, OwnerId, FolderId, cancel = FCancel] {
        TGetNewVersions run(language, records);
        run.FileRoot = root;
        run.MakeClient = [cancel](int readTimeoutMs) {
            auto client = ConfigClientFactory()(readTimeoutMs);
            client->Cancel = cancel;
            return client;
        };
        run.Init(OwnerId, FolderId);
        return run.DefaultTarget();
    }));
}

void TGetNewVerFrm::Confirm()
{
    // A second Confirm while a run is in progress does nothing.
    if (Running())
        return;
    const QString caption = Tr(edituitext::HintCaption, FHS_Language);
    const QString path = IncludeTrailingSeparator(Edit1->text().trimmed());
    // A path that is not an existing folder gets a yes/no prompt; on yes it is created with its
    // parents, and a failure is shown instead of running. The Running() check in the callback
    // covers a run started while the prompt was open.
    if (!QFileInfo(path).isDir()) {
        FPrompts.ask(this, caption, Tr(edituitext::NewFolder, FHS_Language), [this, caption, path](bool yes) {
            if (!yes || Running())
                return;
            if (!QDir().mkpath(path)) {
                FPrompts.show(this, ShellPrompts::Error, caption, Tr(edituitext::NewFolderFailed, FHS_Language));
                return;
            }
            StartRun(path);
        });
        return;
    }
    StartRun(path);
}

void TGetNewVerFrm::StartRun(const QString &path)
{
    const QString caption = Tr(edituitext::HintCaption, FHS_Language);
    // The status monitor is brought up before this window hides, so the run's lines have somewhere
    // to appear.
    if (PHintFrm)
        PHintFrm->ShowAtEnd();
    hide();
    // With no owner or no folder (Init not called, or called with 0) nothing runs: the error is
    // shown and the window closes.
    if (FOwnerId == 0 || FFolderId == 0) {
        FPrompts.show(this, ShellPrompts::Error, caption, Tr(edittext::SelFolder2, FHS_Language));
        close();
        return;
    }
    // Set before the worker starts, so Running() is true from here until the final post sets
    // FOver.
    FStarted = true;
    // As in Init, everything the worker needs is copied into locals so the lambda captures values,
    // not this.
    const TCheckoutRecords records(FIniFilePath);
    const THS_Language language = FHS_Language;
    const QString root = ClientConfig().WorkRoot();
    const bool sub = CheckBox1->isChecked();
    const int owner = FOwnerId;
    const std::int64_t folder = FFolderId;
    auto cancel = FCancel;
    // The worker reports and asks only through the window's hand-over: it may outlive the window.
    const HandOffTarget window(this);
    // A newer local copy is asked about in the window's own question window.
    auto questions = TWindowQuestions::Create(this, FPrompts, caption, language);
    // Opens a TGetNewVerHintFrm for the file in q.subject and maps its tag: "ok" is yes for this
    // file, "all" is UserAnswer::yes(true), "both" keeps both copies, anything else is no.
    questions->Custom = [language](QWidget &owner, const UserQuestion &q, std::function<void(UserAnswer)> answered) {
        auto *ask = new TGetNewVerHintFrm(language, q.subject, &owner);
        ask->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(ask, &QDialog::finished, ask, [ask, answered = std::move(answered)] {
            const QString type = ask->FReplaceType;
            answered(type == QLatin1String("ok")     ? UserAnswer::yes()
                     : type == QLatin1String("all")  ? UserAnswer::yes(true)
                     : type == QLatin1String("both") ? UserAnswer::keepBoth()
                                                     : UserAnswer::no());
        });
        ask->open();
    };
    FRun.setFuture(QtConcurrent::run([window, questions, records, language, root, sub, owner, folder, path, cancel] {
        TGetNewVersions run(language, records);
        run.FileRoot = root;
        run.Cancel = cancel;
        // run.Questions borrows from the questions object captured by the worker lambda.
        run.Questions = questions.get();
        // Each progress line is handed to the window's thread and added to the monitor there; with
        // no monitor the line is dropped.
        run.OnProgress = [window](const QString &subject, const QString &text) {
            window.post([subject, text](TGetNewVerFrm &w) {
                if (w.PHintFrm)
                    w.PHintFrm->AddLog(subject, text);
            });
        };
        run.Init(owner, folder);
        QList<NewVerResult> results;
        // A false return means the run never started; its ErrorText is then logged against the
        // target path.
        const bool ran = run.Run(path, sub, results);
        const QString error = run.ErrorText();
        // After the lines, through the same hand-over: the end never overtakes one.
        window.post([ran, path, error](TGetNewVerFrm &w) {
            // After the optional error line, FOver ends Running(), runFinished is emitted and the
            // window closes.
            if (!ran && w.PHintFrm)
                w.PHintFrm->AddLog(path, error);
            w.FOver = true;
            Q_EMIT w.runFinished();
            w.close();
        });
    }));
}

} // namespace ov
