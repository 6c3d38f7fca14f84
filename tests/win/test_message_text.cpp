// The text of a message box, which the system's box shows as it is given:
// long lines are broken at spaces so that a sentence with a path in it
// stays on a small screen, after the folders of a path, between the
// characters of Chinese and Japanese, which take two columns each, and in
// the last resort where the line is full.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "sys/sys.h"

namespace {

std::string Wrapped(const char *text, int columns) {
    char *wrapped = Sys_WrapText(text, columns);
    if (!wrapped) {
        return "<null>";
    }
    std::string out = wrapped;
    free(wrapped);
    return out;
}

TEST(MessageText, LongLinesBreakAtTheirLastSpaceThatFits) {
    const struct {
        const char *name;
        const char *text;
        int columns;
        const char *wrapped;
    } cases[] = {
        {"short enough", "Your work was kept", 20, "Your work was kept"},
        {"exactly the width", "abcde fghij", 11, "abcde fghij"},
        {"one break", "abcde fghij", 10, "abcde\nfghij"},
        {"several breaks", "aa bb cc dd ee ff", 5, "aa bb\ncc dd\nee ff"},
        // A path longer than a line goes on after one of its folders; the
        // separator it starts with stays with its first folder.
        {"a path too long for a line breaks after a separator",
         "kept in \"/home/someone/.local/share/Corvella/Recovery/untitled-0001.cvl\" now", 20,
         "kept in \"/home/\nsomeone/.local/\nshare/Corvella/\nRecovery/\nuntitled-0001.cvl\"\nnow"},
        {"a separator ends a line as a space does", "in /home/a/b.cvl now", 12, "in /home/a/\nb.cvl now"},
        // A run with neither space nor separator ends where the line does,
        // between whole characters.
        {"a long name breaks where the line is full", "name nnnnnnnnnnnnnnnnnnnnnnnnn.cvl end", 10,
         "name\nnnnnnnnnnn\nnnnnnnnnnn\nnnnnn.cvl\nend"},
        {"a long accented name keeps whole characters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 2,
         "\xc3\xa9\xc3\xa9\n\xc3\xa9\xc3\xa9\n\xc3\xa9"},
        {"a long Hangul name keeps its syllables whole", "\xea\xb0\x80\xea\xb0\x80\xea\xb0\x80", 4,
         "\xea\xb0\x80\xea\xb0\x80\n\xea\xb0\x80"},
        {"a name of four-byte characters", "\xf0\x9f\x8e\xa8\xf0\x9f\x8e\xa8\xf0\x9f\x8e\xa8", 2,
         "\xf0\x9f\x8e\xa8\xf0\x9f\x8e\xa8\n\xf0\x9f\x8e\xa8"},
        {"a line end starts the count again", "abcd efgh\nijkl mnop", 9, "abcd efgh\nijkl mnop"},
        {"a character of several bytes counts once", "\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9", 6,
         "\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9"},
        {"empty", "", 5, ""},
        // Chinese and Japanese put no spaces between words: a character
        // takes two columns and a line may end after any of them.
        {"Chinese by width", "无法写入其恢复文件夹", 8, "无法写入\n其恢复文\n件夹"},
        {"a full stop never begins a line", "文件夹。可以", 6, "文件\n夹。可\n以"},
        {"Latin then Chinese breaks at the space", "Corvella 无法打开", 10, "Corvella\n无法打开"},
        {"Japanese kana", "ファイルに書き込めません", 10, "ファイルに\n書き込めま\nせん"},
        // The curly quotes take two columns of the box's font, as wide
        // characters do.
        {"a path in a Chinese sentence goes on after its folders", "文件“/home/a/b.cvl”无法", 8,
         "文件\n“/home/\na/\nb.cvl”\n无法"},
        {"curly quotes take two columns", "“ab” c", 6, "“ab”\nc"},
        // A quoted name that fits a line is not cut where the words before
        // it may end; a straight quote inside a name opens nothing.
        {"a name goes on whole", "Save \"q\"uo'te Zeichnung.cvl\" failed", 24,
         "Save\n\"q\"uo'te Zeichnung.cvl\"\nfailed"},
        {"a German name goes on whole", "Datei „Meine Zeichnung.cvl“ ist", 24,
         "Datei\n„Meine Zeichnung.cvl“\nist"},
        {"a name longer than a line breaks at its space", "„Meine Zeichnung.cvl“", 16,
         "„Meine\nZeichnung.cvl“"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Wrapped(c.text, c.columns), c.wrapped);
    }
}

// A text of more lines than the box may have keeps its first lines, the
// words that stand for the rest, and its way on (the last paragraph) whole.
TEST(MessageText, ATallTextKeepsItsBeginningAndItsWayOn) {
    const struct {
        const char *name;
        const char *text;
        int rows;
        const char *fitted;
    } cases[] = {
        {"few enough lines", "a\nb\nc", 3, "a\nb\nc"},
        {"the way on is the last paragraph", "why\n1\n2\n3\n4\n\nway\non", 6, "why\n1\nCUT\n\nway\non"},
        {"one paragraph keeps its last line", "why\n1\n2\n3\n4\nway on", 4, "why\n1\nCUT\nway on"},
        {"a way on taller than the box keeps its end", "why\n1\n\nw1\nw2\nw3\nw4", 4, "why\nCUT\nw3\nw4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char *fitted = Sys_FitTextToRows(c.text, c.rows, "CUT");
        ASSERT_NE(fitted, nullptr);
        EXPECT_EQ(std::string(fitted), c.fitted);
        free(fitted);
    }
}

}  // namespace
