#pragma once
// Remembered viewer choices: "FileTypeRelation.txt" in the configuration folder, one item per
// extension ("[dwg]3[/dwg]" and CR LF), written whole as UTF-16LE with a byte-order mark.
#include <QString>

namespace ov {

class TFileTypeRelation {
public:
    // The file in the configuration folder.
    TFileTypeRelation();
    explicit TFileTypeRelation(const QString &fileName);

    QString FileName() const { return FFileName; }
    // The stored style (1 to 4) for an extension, tags in any letter case; 0 when none is
    // stored, the stored text is not 1 to 4, or the file cannot be read.
    int Lookup(const QString &ext) const;
    // Appends "[ext]style[/ext]" CR LF to the file (created when missing). False when it cannot be
    // written, or the extension cannot stand as a tag name (brackets, "/", control characters).
    bool Append(const QString &ext, int style);

    static bool IsStorableExt(const QString &ext);

private:
    QString FFileName;
};

} // namespace ov
