#pragma once
// The user's and the system's well-known folders.
#include <QString>

namespace ov {

// Well-known folder by its number in the fixed list of such folders (0..22); empty when the number has no
// folder on this platform. The result ends with the native separator unless empty.
QString ShellFolderPath(int index);

// Folder of the running program file, with a trailing separator.
QString ExecutableFolder();

// Separator of local paths on this platform.
constexpr QChar NativeSeparator = QLatin1Char('/');

} // namespace ov
