#pragma once
// The office suite installed on this machine, and document conversions through it: previews show
// Word, Excel and PowerPoint documents as PDF made here. One suite object serves the process;
// conversions may be asked from any thread and are served one after another. Documents edited in
// place are opened, saved, closed and printed through it too (OfficeEditSession).

#include <QString>
#include <functional>
#include <memory>

namespace ov {

class CancelToken;

class OfficeSuite {
public:
    // Why a conversion did not produce its file; text() is what the user sees.
    struct Failure {
        enum class Kind {
            None,
            NotInstalled,  // no office program
            Incomplete,    // its scripting bridge or this program's helper is missing
            StartFailed,   // the office program did not start or did not answer
            SourceMissing, // detail: the file
            LoadFailed,    // the document could not be opened; detail: the office program's reason
            ExportFailed,  // the document could not be written in the target format
            Stopped,       // the office program ended during the conversion
            TimedOut,
            Cancelled,
            StoreFailed,    // an edited document could not be saved; detail: the reason
            DocumentClosed, // the edited document is no longer open (the user closed it)
            NoWindows,      // the office program cannot show the document's window here
        };
        Kind kind = Kind::None;
        QString detail;

        bool failed() const { return kind != Kind::None; }
        // What failed, for the user: in Chinese or in English.
        QString text(bool chinese) const;
    };

    // The process-wide suite: the office program starts on its first conversion, stays for the
    // next ones and ends with the process.
    static OfficeSuite &Shared();

    // program: the office program to run; empty takes the installed one. Each object runs an
    // instance of its own (tests and benchmarks make their own).
    explicit OfficeSuite(const QString &program = {});
    ~OfficeSuite();
    OfficeSuite(const OfficeSuite &) = delete;
    OfficeSuite &operator=(const OfficeSuite &) = delete;

    bool isInstalled() const;
    // The product and version as the program names itself ("LibreOffice 7.4.7.2"), and the
    // major version (7); empty and 0 when not installed.
    QString versionText() const;
    int majorVersion() const;

    // Converts a document (word processing, spreadsheet, presentation or drawing) to PDF with the
    // export of its kind. The target is written whole or not at all. A set token ends the wait at
    // once; the conversion under way is then dropped with the running instance. Nothing is loaded
    // from outside the document, in any format the office program reads: pictures and other
    // content it links to stay out of the result (documents come from other people).
    Failure convertToPdf(const QString &source, const QString &targetPdf, const CancelToken *cancel = nullptr);
    // The same, and for a text document of more than one page page 1 alone is written whole to
    // firstPagePdf first, then firstReady() runs (on the calling thread) while the rest is made.
    // A document that cannot be split so gives no first page and no call.
    Failure convertToPdf(const QString &source, const QString &targetPdf, const CancelToken *cancel,
                         const QString &firstPagePdf, const std::function<void()> &firstReady);
    // The same with a named export filter of the office program ("MS Word 2007 XML",
    // "Calc MS Excel 2007 XML", ...).
    Failure convert(const QString &source, const QString &target, const QString &filter,
                    const CancelToken *cancel = nullptr);

    // Starts the instance now, in the background at a low priority, so that the first conversion
    // finds it running (starting takes seconds). Nothing happens without an office program or
    // while an instance runs or starts. True when a start began. The object's end stops it.
    bool startAhead();
    // Whether a start begun by startAhead is still under way.
    bool startingAhead() const;

    // The process id of the running instance; 0 while none runs.
    qint64 processId() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// One document edited in the office program's own window, through the same bridge as the
// conversions but in an instance of its own that ends with the session. Every call waits for the
// office program's answer and may take seconds: windows call them off their own thread. Calls from
// several threads are served one after another.
class OfficeEditSession {
public:
    using Failure = OfficeSuite::Failure;
    struct Options {
        QString program;     // empty: the installed one
        bool visible = true; // false: no window at all (no display, tests)
    };
    struct State {
        bool open = false; // false once the user closed the document (or the office program)
        bool modified = false;
    };
    enum class Command { PrintDialog, Print, PrintPreview, ClosePreview, Find };

    explicit OfficeEditSession(const Options &options);
    // Ends the instance; a document still open is closed without saving.
    ~OfficeEditSession();
    OfficeEditSession(const OfficeEditSession &) = delete;
    OfficeEditSession &operator=(const OfficeEditSession &) = delete;

    bool isInstalled() const;
    // Whether the office program at this path can show windows at all.
    static bool canShowWindows(const QString &program);

    // Starts the instance and opens the document; once per session. The title names the document
    // in the office program's window (empty: the file's name). A set token stops the opening and
    // the instance.
    Failure open(const QString &path, const QString &title = {}, const CancelToken *cancel = nullptr);
    // A closed document is a state, not a failure.
    Failure state(State &out);
    // Saves the document in its own file and format.
    Failure store();
    // Closes the document without saving and ends the instance.
    Failure close();
    // The office program's own print dialog, print, print preview or find.
    Failure dispatch(Command command);

    bool isOpen() const;
    // The instance's bridge connection (a pipe name), for tests that act as the user there.
    QString pipeName() const;
    qint64 processId() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ov
