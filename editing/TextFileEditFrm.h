#pragma once
// The text editor: a server text file in a rich-text box with a small tool bar, saved back as
// plain text in the encoding it was read in, and uploaded as the file's new version.
#include "editing/EditText.h"
#include "editing/FileEditBaseFrm.h"

class QComboBox;
class QTextCharFormat;
class QFontComboBox;
class QSpinBox;
class QTextEdit;
class QToolButton;
class QWidget;

namespace ov {

class TTextFileEditFrm : public TFileEditBaseFrm {
    Q_OBJECT
public:
    TTextFileEditFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent = nullptr);
    ~TTextFileEditFrm() override;

    QString WLS_UpladeOver, WLS_CancelEdit;
    TextFileEncoding FFileEncoding = TextFileEncoding::Ansi;
    // The line ends the file was read with ("\r\n" or "\n"), kept on save.
    QString FLineBreak = QStringLiteral("\r\n");

    void LoadTexts() override;
    // Downloads the file into the temporary folder and shows it; returns 1 (the download runs;
    // EditStarted tells how it went).
    int Edit(const QString &FileName, const QString &FileExt, std::int64_t FileKey) override;
    // Writes the text in its encoding and uploads it; on success the window closes.
    void SaveAndUpload() override;
    // Gives the check-out up and closes.
    void CancelEdit() override;

    QWidget *plToolbar;
    QToolButton *spbSave;
    QToolButton *spbCancel;
    QToolButton *CutButton, *CopyButton, *PasteButton, *UndoButton;
    QToolButton *BoldButton, *ItalicButton, *UnderlineButton;
    QToolButton *LeftAlign, *CenterAlign, *RightAlign, *BulletsButton;
    QFontComboBox *FontName;
    QSpinBox *FontSize;
    QTextEdit *Editor;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void selectionChanged();
    void applyFormat(const std::function<void(QTextCharFormat &)> &change);
    void spbSaveClick();
    void spbCancelClick();

    bool FUpdating = false;
    bool FClosing = false;
};

} // namespace ov
