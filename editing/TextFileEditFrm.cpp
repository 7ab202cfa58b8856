/*
 * Builds the text editor window and runs one edit through the session. Edit downloads the server
 * file to a time-stamped temporary name, decodes it and shows it as plain text. SaveAndUpload
 * writes it back with the encoding and line ends it was read with, then uploads it. CancelEdit
 * releases the lock and erases the check-out record. Both server steps go through RunWork, whose
 * second callable receives the outcome as a bool. The format buttons and the cursor share
 * FUpdating: while selectionChanged copies the current format onto the buttons, the toggles this
 * causes are not applied back to the text. FEditing, FClosing and Working() together decide in
 * closeEvent whether the window may close.
 */
#include "editing/TextFileEditFrm.h"

#include "editing/EditTexts.h"
#include "editing/EditUiTexts.h"
#include "uikit/UiKit.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QSaveFile>
#include <QSpinBox>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QToolButton>
#include <QVBoxLayout>

namespace ov {

namespace {

// Makes an auto-raised button with the given caption; the checkable ones act as toggles whose
// state selectionChanged keeps in step with the cursor.
QToolButton *toolButton(QWidget *parent, const QString &text, bool checkable = false)
{
    auto *b = new QToolButton(parent);
    b->setText(text);
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    return b;
}

} // namespace

TTextFileEditFrm::TTextFileEditFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent)
    : TFileEditBaseFrm(language, prompts, parent)
{
    setObjectName(QStringLiteral("TextFileEditFrm"));
    LoadTexts();
    setFont(QFont(IsChinese(language) ? QStringLiteral("宋体") : QStringLiteral("Tahoma"), 9));

    plToolbar = new QWidget(this);
    plToolbar->setFixedHeight(32);
    spbSave = toolButton(plToolbar, Tr(edituitext::SaveUpload, language));
    spbCancel = toolButton(plToolbar, Tr(edituitext::CancelModify, language));
    // The tool buttons' colour.
    plToolbar->setStyleSheet(QStringLiteral("QToolButton { color: #0076A3; }"));
    auto *panel = new QHBoxLayout(plToolbar);
    panel->setContentsMargins(4, 0, 4, 0);
    panel->addWidget(spbSave);
    panel->addWidget(spbCancel);
    panel->addStretch(1);
    plToolbar->hide();

    auto *tools = new QWidget(this);
    CutButton = toolButton(tools, Tr(edituitext::Cut, language));
    CopyButton = toolButton(tools, Tr(edituitext::Copy, language));
    PasteButton = toolButton(tools, Tr(edituitext::Paste, language));
    UndoButton = toolButton(tools, Tr(edituitext::Undo, language));
    FontName = new QFontComboBox(tools);
    FontSize = new QSpinBox(tools);
    // The range and start value are set before valueChanged is connected below, so the start value
    // formats nothing.
    FontSize->setRange(1, 400);
    FontSize->setValue(10);
    BoldButton = toolButton(tools, Tr(edituitext::Bold, language), true);
    ItalicButton = toolButton(tools, Tr(edituitext::Italic, language), true);
    UnderlineButton = toolButton(tools, Tr(edituitext::Underline, language), true);
    LeftAlign = toolButton(tools, Tr(edituitext::AlignLeft, language), true);
    CenterAlign = toolButton(tools, Tr(edituitext::AlignCenter, language), true);
    RightAlign = toolButton(tools, Tr(edituitext::AlignRight, language), true);
    BulletsButton = toolButton(tools, Tr(edituitext::Bullets, language), true);
    // Hidden and without a click handler, yet selectionChanged still checks it when the cursor
    // stands in a list.
    BulletsButton->hide();
    auto *bar = new QHBoxLayout(tools);
    bar->setContentsMargins(2, 2, 2, 2);
    for (QWidget *w : std::initializer_list<QWidget *>{CutButton, CopyButton, PasteButton, UndoButton, FontName,
                                                       FontSize, BoldButton, ItalicButton, UnderlineButton, LeftAlign,
                                                       CenterAlign, RightAlign, BulletsButton})
        bar->addWidget(w);
    bar->addStretch(1);

    Editor = new QTextEdit(this);
    Editor->setObjectName(QStringLiteral("Editor"));
    // Any format the tool bar sets lives only in the view: SaveAndUpload writes toPlainText, so
    // bold, fonts and alignment are not saved.
    Editor->setAcceptRichText(false);
    Editor->setLineWrapMode(QTextEdit::NoWrap);
    Editor->document()->setDocumentMargin(6);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(plToolbar);
    layout->addWidget(tools);
    layout->addWidget(Editor, 1);

    connect(CutButton, &QToolButton::clicked, Editor, &QTextEdit::cut);
    connect(CopyButton, &QToolButton::clicked, Editor, &QTextEdit::copy);
    connect(PasteButton, &QToolButton::clicked, Editor, &QTextEdit::paste);
    connect(UndoButton, &QToolButton::clicked, Editor, &QTextEdit::undo);
    // toggled also fires from setChecked inside selectionChanged; applyFormat returns at once
    // during that pass, so mirroring a format never rewrites the text.
    connect(BoldButton, &QToolButton::toggled, this, [this](bool on) {
        applyFormat([on](QTextCharFormat &f) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); });
    });
    connect(ItalicButton, &QToolButton::toggled, this,
            [this](bool on) { applyFormat([on](QTextCharFormat &f) { f.setFontItalic(on); }); });
    connect(UnderlineButton, &QToolButton::toggled, this,
            [this](bool on) { applyFormat([on](QTextCharFormat &f) { f.setFontUnderline(on); }); });
    connect(FontName, &QFontComboBox::currentFontChanged, this, [this](const QFont &font) {
        applyFormat([font](QTextCharFormat &f) { f.setFontFamilies({font.family()}); });
    });
    connect(FontSize, &QSpinBox::valueChanged, this,
            [this](int size) { applyFormat([size](QTextCharFormat &f) { f.setFontPointSize(size); }); });
    // A click applies its alignment only outside a mirror pass. selectionChanged then reads the
    // real alignment back, so the three buttons act as one choice: clicking Center unchecks Left
    // and Right, and clicking an already checked button checks it again.
    auto align = [this](Qt::Alignment a) {
        if (!FUpdating)
            Editor->setAlignment(a);
        selectionChanged();
    };
    connect(LeftAlign, &QToolButton::clicked, this, [align] { align(Qt::AlignLeft); });
    connect(CenterAlign, &QToolButton::clicked, this, [align] { align(Qt::AlignHCenter); });
    connect(RightAlign, &QToolButton::clicked, this, [align] { align(Qt::AlignRight); });
    // Every cursor move updates the buttons and the size box from the format at the new position.
    connect(Editor, &QTextEdit::cursorPositionChanged, this, &TTextFileEditFrm::selectionChanged);
    connect(spbSave, &QToolButton::clicked, this, &TTextFileEditFrm::spbSaveClick);
    connect(spbCancel, &QToolButton::clicked, this, &TTextFileEditFrm::spbCancelClick);
}

TTextFileEditFrm::~TTextFileEditFrm() = default;

void TTextFileEditFrm::LoadTexts()
{
    TFileEditBaseFrm::LoadTexts();
    WLS_UpladeOver = Tr(edituitext::UpladeOver, FLanguage);
    WLS_CancelEdit = Tr(edituitext::CancelEdit, FLanguage);
}

// The format holds only the one property that change sets, so merging leaves every other property
// as it was. Bold over a selection that is partly italic, for example, keeps the italic runs
// italic.
void TTextFileEditFrm::applyFormat(const std::function<void(QTextCharFormat &)> &change)
{
    if (FUpdating)
        return;
    QTextCharFormat format;
    change(format);
    // The selection, or what is typed next when nothing is selected.
    QTextCursor cursor = Editor->textCursor();
    if (cursor.hasSelection())
        cursor.mergeCharFormat(format);
    Editor->mergeCurrentCharFormat(format);
}

void TTextFileEditFrm::selectionChanged()
{
    // Raised for the whole pass, so each setChecked and setValue below reaches applyFormat or the
    // alignment lambda and is ignored there.
    FUpdating = true;
    const QTextCharFormat f = Editor->currentCharFormat();
    BoldButton->setChecked(f.fontWeight() >= QFont::Bold);
    ItalicButton->setChecked(f.fontItalic());
    UnderlineButton->setChecked(f.fontUnderline());
    // A size of 0 means the format names no size, and the box then keeps its value.
    if (f.fontPointSize() > 0)
        FontSize->setValue(int(f.fontPointSize()));
    const Qt::Alignment a = Editor->alignment();
    LeftAlign->setChecked(a & Qt::AlignLeft);
    CenterAlign->setChecked(a & Qt::AlignHCenter);
    RightAlign->setChecked(a & Qt::AlignRight);
    BulletsButton->setChecked(Editor->textCursor().currentList() != nullptr);
    FUpdating = false;
}

int TTextFileEditFrm::Edit(const QString &FileName, const QString &FileExt, std::int64_t FileKey)
{
    TFileEditBaseFrm::Edit(FileName, FileExt, FileKey);
    // The milliseconds are not zero-padded, so 7 ms and 70 ms give names of different lengths.
    // Surrounding spaces are trimmed from the extension.
    FEditFileName = GetTempFolder() + QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss")) +
                    QString::number(QTime::currentTime().msec()) + QLatin1Char('.') + FileExt.trimmed();
    // The session must know the target path before DownloadForEdit runs in the work step.
    FSession->EditFileName = FEditFileName;
    setWindowTitle(FileName);
    RunWork([](TEditSession &s) { return s.DownloadForEdit(); },
            [this](bool ok) {
                if (ok) {
                    QFile f(FEditFileName);
                    QByteArray bytes;
                    // If the file cannot be opened, the bytes stay empty and are decoded as empty
                    // text.
                    if (f.open(QIODevice::ReadOnly))
                        bytes = f.readAll();
                    const EditText text = DecodeEditText(bytes);
                    FFileEncoding = text.encoding;
                    // "\n" is chosen only when the text has a line feed and no "\r\n" anywhere. A
                    // file with no line breaks, or with even one "\r\n", is saved with "\r\n"
                    // throughout.
                    FLineBreak = text.text.contains(QLatin1Char('\n')) && !text.text.contains(QLatin1String("\r\n"))
                                     ? QStringLiteral("\n")
                                     : QStringLiteral("\r\n");
                    Editor->setPlainText(text.text);
                    // Loading is not a change, so closeEvent does not ask about an untouched
                    // document.
                    Editor->document()->setModified(false);
                    Editor->setFocus();
                    setWindowTitle(QStringLiteral("%1 - ").arg(FSourceFileName) + WLS_Edit);
                    // Set only after a successful load. SaveAndUpload requires it, and closeEvent
                    // only asks about unsent text while it is set.
                    FEditing = true;
                } else {
                    // The reasons are shown: an empty window alone would not tell the user why.
                    FPrompts.show(this, ShellPrompts::Error, WLS_Hint, FSession->MessageText());
                }
                // Emitted for both outcomes, after the window has been filled or the error shown.
                Q_EMIT EditStarted(ok);
            });
    // Always 1. The download is still running when this returns.
    return 1;
}

void TTextFileEditFrm::SaveAndUpload()
{
    // Ignored before a successful load and while a server step runs, so repeated clicks start no
    // second upload.
    if (!FEditing || Working())
        return;
    TextFileEncoding encoding = FFileEncoding;
    QString text = Editor->toPlainText();
    // The editor gives "\n" line ends; for a "\r\n" file, "a\nb" becomes "a\r\nb".
    if (FLineBreak != QLatin1String("\n"))
        text.replace(QLatin1Char('\n'), FLineBreak);
    const QByteArray bytes = EncodeEditText(text, encoding);
    // QSaveFile writes to a temporary file and replaces the working copy only at commit, so a
    // failed write leaves the downloaded copy as it was.
    QSaveFile f(FEditFileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        FPrompts.show(this, ShellPrompts::Error, WLS_Hint, f.errorString());
        return;
    }
    // The encoding used for the write is stored back only once the file is on disk.
    FFileEncoding = encoding;
    // Once written, the text counts as unmodified, so closeEvent does not ask about it again, even
    // if the upload below fails.
    Editor->document()->setModified(false);
    // Copied for the work step, which reads the path from its own capture rather than from the
    // window.
    const QString path = FEditFileName;
    RunWork([path](TEditSession &s) { return s.UploadEdited(path); },
            [this](bool ok) {
                Q_EMIT Uploaded(ok);
                if (!ok) {
                    // The working copy stays with its record; the message names the rescue copy.
                    FPrompts.show(this, ShellPrompts::Error, WLS_Hint, FSession->MessageText());
                    return;
                }
                FEditing = false;
                QFile::remove(FEditFileName);
                // An upload that waits for approval says so instead of plain success.
                FPrompts.show(this, ShellPrompts::Plain, WLS_Hint,
                              FSession->AwaitsApproval() ? Tr(edittext::Audit, FLanguage) : WLS_UpladeOver);
                // FClosing lets the close below pass closeEvent without a prompt.
                FClosing = true;
                close();
            });
}

void TTextFileEditFrm::CancelEdit()
{
    // Cleared before the work step, so closeEvent no longer asks about modified text.
    FEditing = false;
    RunWork(
        [](TEditSession &s) {
            s.ReleaseLock();
            // The working copy goes below: its record must not point at it.
            s.EraseCheckoutRecord();
            return true;
        },
        [this](bool) {
            QFile::remove(FEditFileName);
            FClosing = true;
            close();
        });
}

void TTextFileEditFrm::spbSaveClick()
{
    SaveAndUpload();
}

void TTextFileEditFrm::spbCancelClick()
{
    if (Working())
        return;
    FPrompts.ask(this, WLS_Hint, WLS_CancelEdit, [this](bool yes) {
        // Working() is checked again because the answer may come after a server step has started.
        if (yes && !Working())
            CancelEdit();
    });
}

void TTextFileEditFrm::closeEvent(QCloseEvent *e)
{
    // Typed text that has not gone to the server is not dropped without the user's word; the
    // check-out itself stays, as the window's frame never gives it up.
    if (!FClosing && Working()) {
        e->ignore();
        return;
    }
    if (!FClosing && FEditing && Editor->document()->isModified()) {
        e->ignore();
        FPrompts.ask(this, WLS_Hint, Tr(edituitext::NotUploaded, FLanguage), [this](bool yes) {
            // A no, or a server step begun while the question was open, leaves the window as it
            // is.
            if (!yes || Working())
                return;
            FClosing = true;
            // Not inside the close event that asked, when the answer came at once.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        });
        return;
    }
    TPreviewBaseFrm::closeEvent(e);
}

} // namespace ov
