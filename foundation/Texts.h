#pragma once
// Texts in the two languages of the client, and the one place that picks between them.
#include "foundation/Helper.h"

#include <QString>

namespace ov {

// A text in Chinese and English (UTF-8).
struct BiText {
    const char *cn;
    const char *en;
};

// The text in the given language: English unless Chinese is chosen, so never empty.
inline QString Tr(const BiText &text, THS_Language language)
{
    return QString::fromUtf8(language == HSL_CN ? text.cn : text.en);
}

// As Tr, but empty while no language is chosen (texts that stay unset until one is).
inline QString TrChosen(const BiText &text, THS_Language language)
{
    switch (language) {
    case HSL_CN:
        return QString::fromUtf8(text.cn);
    case HSL_ENG:
        return QString::fromUtf8(text.en);
    default:
        return {};
    }
}

inline bool IsChinese(THS_Language language)
{
    return language == HSL_CN;
}

// Index into a window's table of texts, one row per language: 0 Chinese, 1 English.
inline int TextColumn(THS_Language language)
{
    return IsChinese(language) ? 0 : 1;
}

} // namespace ov
