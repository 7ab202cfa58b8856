#include "preview/OpenLocal.h"

#include "foundation/SafePath.h"
#include "foundation/Texts.h"
#include "platform/FileTimes.h"
#include "preview/PreviewDownload.h"
#include "preview/PreviewTexts.h"
#include "protocol/RobotTcpClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QSet>

#include <cstring>

namespace ov {

namespace {

// Programs, scripts, installers and launchers of this and other systems: a desktop may run any
// of them (through an interpreter, a compatibility layer or a package tool) instead of opening
// them.
const QSet<QString> &programExtensions()
{
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char *e :
             {// this desktop
              "sh", "bash", "zsh", "ksh", "csh", "tcsh", "fish", "dash", "run", "bin", "elf", "so", "ko", "appimage",
              "desktop", "py", "pyc", "pyo", "pyw", "pyz", "pl", "pm", "rb", "php", "phar", "lua", "tcl", "awk", "jar",
              "jnlp", "class", "deb", "rpm", "snap", "flatpak", "flatpakref", "flatpakrepo", "x86_64",
              // other systems, run here by compatibility layers or shared with the web application's users
              "exe", "com", "bat", "cmd", "msi", "msp", "mst", "msc", "scr", "pif", "cpl", "vb", "vbs", "vbe", "js",
              "jse", "mjs", "wsf", "wsh", "ws", "ps1", "psm1", "psd1", "hta", "lnk", "reg", "inf", "url", "scf",
              "application", "gadget", "app", "command", "workflow", "action", "apk", "xpi", "crx"})
            s.insert(QString::fromLatin1(e));
        return s;
    }();
    return set;
}

// The desktop's type names of the same, by their ancestors in its database.
const char *const kProgramTypes[] = {
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-object",
    "application/x-core",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msdos-program",
    "application/vnd.microsoft.portable-executable",
    "application/x-ms-ne-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-bat",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/x-java",
    "application/x-perl",
    "text/x-python",
    "text/x-python3",
    "application/x-python-bytecode",
    "application/x-ruby",
    "application/x-php",
    "application/x-csh",
    "text/x-tcl",
    "text/x-lua",
    "application/x-appimage",
    "application/vnd.appimage",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/x-mswinurl",
    "text/x-ms-regedit",
    "application/x-wine-extension-inf",
    "application/javascript",
    "text/javascript",
    "application/vnd.android.package-archive",
};

bool startsWith(const QByteArray &head, const char *magic, int size)
{
    return head.size() >= size && std::memcmp(head.constData(), magic, size_t(size)) == 0;
}

// A Windows program: "MZ", and the header it points to says "PE".
bool isPortableExecutable(const QByteArray &head)
{
    if (!startsWith(head, "MZ", 2) || head.size() < 0x40)
        return false;
    const auto *b = reinterpret_cast<const unsigned char *>(head.constData());
    const quint32 at = quint32(b[0x3C]) | quint32(b[0x3D]) << 8 | quint32(b[0x3E]) << 16 | quint32(b[0x3F]) << 24;
    if (at + 4 > quint32(head.size()))
        return at < 0x40; // a DOS program has no such header; a pointer into the DOS header is none
    return std::memcmp(b + at, "PE\0\0", 4) == 0 || std::memcmp(b + at, "NE", 2) == 0;
}

// A desktop launcher: its first group, after blank and comment lines, is "[Desktop Entry]".
bool isDesktopEntry(const QByteArray &head)
{
    QByteArray text = head;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The older KDE heading launches just the same.
        return line == "[Desktop Entry]" || line == "[KDE Desktop Entry]";
    }
    return false;
}

bool programContent(const QByteArray &head)
{
    if (startsWith(head, "#!", 2) || startsWith(head, "\xEF\xBB\xBF#!", 5))
        return true;
    if (startsWith(head,
                   "\x7F"
                   "ELF",
                   4))
        return true;
    // Mach-O, its universal form (which Java class files share) and a Windows shortcut.
    for (const char *magic : {"\xFE\xED\xFA\xCE", "\xFE\xED\xFA\xCF", "\xCE\xFA\xED\xFE", "\xCF\xFA\xED\xFE",
                              "\xCA\xFE\xBA\xBE", "\x4C\x00\x00\x00\x01\x14\x02\x00"})
        if (startsWith(head, magic, magic[0] == '\x4C' ? 8 : 4))
            return true;
    return isPortableExecutable(head) || isDesktopEntry(head);
}

bool programType(const QMimeType &type)
{
    for (const char *name : kProgramTypes)
        if (type.inherits(QLatin1String(name)))
            return true;
    return false;
}

} // namespace

TOpenRefusal OpenRefusalByName(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && programExtensions().contains(fileName.mid(dot + 1).trimmed().toLower()))
        return TOpenRefusal::ProgramName;
    return TOpenRefusal::None;
}

TOpenRefusal OpenRefusalForFile(const QString &localFile)
{
    const QFileInfo info(localFile);
    if (const TOpenRefusal byName = OpenRefusalByName(info.fileName()); byName != TOpenRefusal::None)
        return byName;
    // The bits as they are: the link itself, not what it points to.
    if (!IsPlainNonExecutableFile(localFile))
        return TOpenRefusal::Executable;
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        return TOpenRefusal::Executable;
    const QByteArray head = file.read(4096);
    if (programContent(head))
        return TOpenRefusal::ProgramContent;
    // The type the desktop goes by: from the name, from the content where the name says nothing.
    if (programType(QMimeDatabase().mimeTypeForFile(info)))
        return TOpenRefusal::ProgramType;
    return TOpenRefusal::None;
}

QString OpenRefusedText(const QString &fileName, THS_Language language)
{
    return Tr(previewtext::OpenRefused, language).arg(fileName);
}

bool PrepareOpen(const TPreviewCommand &command, const QString &tempFolder, QString &localFile, QString &error,
                 THS_Language language)
{
    if (command.FileKey == 0) {
        error = Tr(previewtext::FileParameterError, language);
        return false;
    }
    if (OpenRefusalByName(command.FileName) != TOpenRefusal::None) {
        error = OpenRefusedText(command.FileName, language);
        return false;
    }
    return OpenLocalFileName(tempFolder, command.FileName, localFile, error, language);
}

bool FetchForOpen(TRobotTcpClient &client, const TPreviewCommand &command, const QString &localFile, QString &error,
                  THS_Language language)
{
    const QString folder = QFileInfo(localFile).absolutePath();
    // The copies are the user's alone.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    DeleteOpenCopies(folder);
    if (!OpenDownload(client, command.FileKey, localFile, command.FileVer, error))
        return false;
    if (OpenRefusalForFile(localFile) != TOpenRefusal::None) {
        QFile::remove(localFile);
        error = OpenRefusedText(command.FileName, language);
        return false;
    }
    if (!QFile::setPermissions(localFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        QFile::remove(localFile);
        error = Tr(previewtext::OpenFailed, language);
        return false;
    }
    error.clear();
    return true;
}

bool SaveForOpen(const QString &tempFolder, const QString &fileName, const QByteArray &data, QString &localFile,
                 QString &error, THS_Language language)
{
    if (!IsPlainFileName(fileName)) {
        error = Tr(previewtext::BadFileName, language).arg(fileName);
        return false;
    }
    if (OpenRefusalByName(fileName) != TOpenRefusal::None) {
        error = OpenRefusedText(fileName, language);
        return false;
    }
    if (!QDir().mkpath(tempFolder) ||
        !QFile::setPermissions(tempFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        error = Tr(previewtext::OpenFailed, language);
        return false;
    }
    localFile = IncludeTrailingSeparator(tempFolder) + fileName;
    // Written beside and renamed into place: whatever stood under the name is replaced, never
    // written through.
    QSaveFile out(localFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !out.commit()) {
        error = Tr(previewtext::OpenFailed, language);
        return false;
    }
    if (OpenRefusalForFile(localFile) != TOpenRefusal::None) {
        QFile::remove(localFile);
        error = OpenRefusedText(fileName, language);
        return false;
    }
    error.clear();
    return true;
}

} // namespace ov
