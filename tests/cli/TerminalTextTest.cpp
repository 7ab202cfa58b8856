// Text from a server as ovc prints it: nothing in it may drive the terminal or split the
// tab-separated output.
#include "cli/CliCommon.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace std::literals;

using ov::cli::TerminalLines;
using ov::cli::TerminalText;

TEST(TerminalText, HostileNamesComeOutEscaped)
{
    const struct {
        std::u16string_view in;
        const char *shown;
    } cases[] = {
        {u"plain name.docx"sv, "plain name.docx"},
        {u"报告 2024 — ünïcode 😀"sv, "报告 2024 — ünïcode 😀"},
        {u"back\\slash"sv, "back\\slash"},
        {u"\x1b]0;owned\x07title"sv, "\\x1b]0;owned\\x07title"}, // set the window title
        {u"\x1b[2J\x1b[Hclear"sv, "\\x1b[2J\\x1b[Hclear"},       // clear the screen
        {u"a\tforged\tfield"sv, "a\\tforged\\tfield"},
        {u"a\n1\tforged line"sv, "a\\n1\\tforged line"},
        {u"over\rwrite"sv, "over\\rwrite"},
        {u"nul\u0000del\u007f"sv, "nul\\x00del\\x7f"},
        {u"c1\u009b31mcsi\u0085nel"sv, "c1\\x9b31mcsi\\x85nel"}, // 8-bit CSI, next line
        {u"exe.\u202etxt"sv, "exe.\\u202etxt"},                  // right-to-left override
        {u"\u2066iso\u2069 \u200f\u061c"sv, "\\u2066iso\\u2069 \\u200f\\u061c"},
        {u"line\u2028para\u2029"sv, "line\\u2028para\\u2029"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TerminalText(QString::fromUtf16(c.in.data(), qsizetype(c.in.size()))), QString::fromUtf8(c.shown))
            << c.shown;
    // A lone surrogate (no character at all) is shown by its code, a pair stays a character.
    EXPECT_EQ(TerminalText(QString(QChar(0xD800)) + QStringLiteral("x")), QStringLiteral("\\ud800x"));
}

TEST(TerminalText, LinesKeepTheirBreaksOnly)
{
    EXPECT_EQ(TerminalLines(QStringLiteral("one\r\ntwo\rthree\nfour\x1b[1A\t")),
              QStringLiteral("one\ntwo\nthree\nfour\\x1b[1A\\t"));
}
