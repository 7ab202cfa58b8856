#pragma once
// The running program's own file.
#include <QString>

namespace ov {

// Its absolute path with links resolved; empty when the system does not say.
QString ProgramPath();

} // namespace ov
