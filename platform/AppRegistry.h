#pragma once
// What the desktop knows about installed viewer and office programs: which program opens Word,
// Excel and PowerPoint documents and how new it is, and whether the PDF and engineering-drawing
// viewers that previews can embed are present.
#include <QString>
#include <memory>

namespace ov {

// The office programs by their numbers (the `Tp` of the office checks).
enum class OfficeProgram { Word = 1, Excel = 2, PowerPoint = 3 };

// The program registered for one kind of office document.
struct OfficeInstall {
    enum State {
        NotExists, // nothing is registered for the documents
        NotOpen,   // something is registered, but its entry or program cannot be read
        Found,
    };
    State state = NotExists;
    // The office version number, 12 and up for programs that read the Open XML formats; 0 when
    // nothing can be said.
    int level = 0;
    // The program's own installation is present (not just a registration pointing at it).
    bool keyExists = false;
    bool isWps = false;
    // The program's version as "major.minor.release.build" where readable; empty otherwise.
    QString version;
    QString program; // the program file
};

// An engineering-drawing viewer whose control previews can embed.
struct ViewerInstall {
    bool installed = false;
    bool versionReadable = false;
    QString version; // file version of the viewer's library, as text
};

class AppRegistry {
public:
    virtual ~AppRegistry() = default;
    virtual OfficeInstall office(OfficeProgram program) const = 0;
    // The PDF reader previews embed: 0 none, 1 Acrobat-like, 2 Foxit, 3 Sursen.
    virtual int pdfReader() const = 0;
    virtual ViewerInstall autoVue() const = 0;
    virtual bool eDrawingsInstalled() const = 0;
    // Version of the installed eDrawings viewer ("22.0", ...); empty when none is known.
    virtual QString eDrawingsVersion() const = 0;
    virtual bool caxaInstalled() const = 0;
    // The application the desktop opens files of this name's type with ("name.desktop"); empty
    // when it has none whose program is there.
    virtual QString localApplication(const QString &fileName) const = 0;
};

// The default application of a MIME type, as the desktop names it.
struct DesktopApp {
    QString desktopId; // empty: none is set
    QString entryFile; // the desktop entry found for it; empty when it cannot be found
    QString program;   // the program its Exec line starts, resolved on PATH; empty when missing
};
DesktopApp DefaultDesktopApp(const QString &mimeType);

// This desktop's registrations (xdg-mime and the desktop entries). Previews of PDF files are
// shown by the client's own reader, so one is always present; the engineering-drawing viewers
// have no build for this platform and are never installed.
std::unique_ptr<AppRegistry> CreateSystemAppRegistry();

} // namespace ov
