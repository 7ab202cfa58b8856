/*
 * Reads the /proc/self/exe link, whose target is the program's path.
 */
#include "platform/ProgramPath.h"

#include <QFileInfo>

namespace ov {

QString ProgramPath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

} // namespace ov
