// The text of a message box, which the system's box shows as it is given:
// long lines are broken at spaces so that a sentence with a path in it
// stays on a small screen, and between the characters of Chinese and
// Japanese, which take two columns each.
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
        {"a word too long for a line keeps its own",
         "kept in \"/home/someone/.local/share/Corvella/Recovery/untitled-0001.cvl\" now", 20,
         "kept in\n\"/home/someone/.local/share/Corvella/Recovery/untitled-0001.cvl\"\nnow"},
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
        {"a path in a Chinese sentence keeps its own line", "文件“/home/a/b.cvl”无法", 8,
         "文件\n“/home/a/b.cvl”\n无法"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Wrapped(c.text, c.columns), c.wrapped);
    }
}

}  // namespace
