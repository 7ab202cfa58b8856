#pragma once
// The product's name and Qt's own texts (standard buttons, its dialogs) in the client's language.
#include "foundation/Texts.h"

#include <QString>

namespace ov {

// The one name of the product: window titles, the tray, the menu entry and --version.
const BiText &ProductName();
// The release, as --version prints it.
QString ProductVersion();

// Installs Qt's own catalogue for the language in place of the one installed before (English
// needs none). False, with the reason in why, when the catalogue is not installed; Qt's texts
// then stay English.
bool UseQtTranslation(THS_Language language, QString *why = nullptr);

} // namespace ov
