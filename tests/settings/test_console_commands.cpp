// The interface's console commands as a user types them: manual pages,
// refusals without the confirmation word, the console dump and the picture
// comparison, each through the real interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvella/app/com_console.h"
#include "corvella/app/com_public.h"
#include "tests/common/test_env.h"
#include "tests/utilities/console_output.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/stringz.h"

namespace {

std::u16string W(const std::string &text) {
    std::u16string out(text.size() + 1, 0);
    int n = Str_Utf8ToWide(out.data(), text.c_str(), (int)out.size());
    out.resize(n < 0 ? 0 : (size_t)n);
    return out;
}

std::vector<std::string> reported;
int RecordAssert(const char *text) {
    reported.push_back(text);
    return 1;
}

struct ConsoleCommands : ::testing::Test {
    std::string home;
    void SetUp() override {
        home = TestEnv_Home();
        Cmd_AddCommands(com_console_commands);
        reported.clear();
        com_written_file[0] = 0;
    }
    void TearDown() override { Cmd_RemoveCommands(com_console_commands); }
    void Picture(const std::string &name, int32_t w, int32_t h, const std::vector<uint8_t> &rgba) {
        ASSERT_EQ(Im_WriteFile(W(home + "/" + name).c_str(), w, h, 100, 72, (const im_rgba8_t *)rgba.data()), 1);
    }
};

TEST_F(ConsoleCommands, ManualPagesAnswerEveryWayOfAskingAndActNot) {
    const std::string quit = "NAME\n    quit -- Run the File > Close message\nSYNOPSIS\n    quit\n";
    EXPECT_EQ(RunLine("quit ?"), quit);
    EXPECT_EQ(RunLine("man quit"), quit);
    EXPECT_EQ(RunLine("quit --help"), quit);
    struct page_t {
        const char *line;
        const char *page;
    };
    const page_t pages[] = {
        {"help", "NAME\n    help -- Help for the console\nSYNOPSIS\n    help\nDESCRIPTION\n"
                 "    * Press tab to auto complete a command.\n    * Write ? after a command to get help.\n"},
        {"man ?", "NAME\n    man -- Show the man-ual for a particular command.\nSYNOPSIS\n    man <command>\n"
                  "EXAMPLES\n    man quit, show information about the quit command\n"},
        {"man hang", "NAME\n    hang -- Make Corvella hang\nSYNOPSIS\n    hang <milliseconds> <yes, y>\n"},
        {"crash -h", "NAME\n    crash -- Make Corvella crash\nSYNOPSIS\n    crash <y>\n"},
        // The panic page keeps its own name whatever was typed.
        {"PANIC ?", "NAME\n    panic -- Make Corvella panic\nSYNOPSIS\n    panic <y> [message]\n"},
        {"man imageDiff", "NAME\n    imageDiff -- Create a diff image out of two images\nSYNOPSIS\n"
                          "    imageDiff <image-file-1> <image-file-2> [image-output]\n"},
        {"man textImportCSV", "NAME\n    textImportCSV -- Input a CSV file of all strings in Corvella and output "
                              "a C file\nSYNOPSIS\n    textImportCSV <csv-input-file> <c-output-file>\n"},
        {"man textExportCSV", "NAME\n    textExportCSV -- Output a CSV file of all strings in Corvella\n"
                              "SYNOPSIS\n    textExportCSV <file-name>\n"},
        {"condump ?", "NAME\n    condump -- Print entire console to file\nSYNOPSIS\n    condump <path>\n"},
    };
    for (const page_t &p : pages) {
        EXPECT_EQ(RunLine(p.line), p.page) << p.line;
    }
    // Every row of the table answers a help request with a page.
    for (const cmd_def_t *row = com_console_commands; row->name; row++) {
        std::string line = std::string("man ") + row->name;
        EXPECT_EQ(RunLine(line.c_str()).rfind("NAME\n", 0), 0u) << row->name;
    }
}

TEST_F(ConsoleCommands, ErrorsAndDrillsThatNeedTheirWord) {
    struct case_t {
        const char *line;
        const char *printed;
    };
    const case_t cases[] = {
        {"man", "Error: You must specify a <command>\n"},
        {"man nosuch", "Error: Unknown command \"nosuch\"\n"},
        {"time", "Error: You must specify a <command> to run\n"},
        {"time nosuch", "Error: Unknown command 'nosuch'\n"},
        {"hang 500 yes", "Error: You must write y after command to confirm\n"},
        {"hang -20 y", ""},
        {"hang 0 Y", ""},
        {"crash", "Error: You must write Y after command to confirm\n"},
        {"crash yes", "Error: You must write Y after command to confirm\n"},
        {"panic", "Error: You must type Y after panic command\n"},
        {"panic hello", "Error: You must type Y after panic command\n"},
        {"condump", "Error: You must specify a <path>\n"},
        {"imageInfo", "Error: You must specify an <image-file>\n"},
        {"imageDiff a.png", "HELP: imageDiff <image-file-1> <image-file-2> [image-output]\n"},
        {"textImportCSV a.csv", "HELP: textImportCSV <csv-input-file> <c-output-file>\n"},
        {"version", "0.17.70\n"},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(RunLine(c.line), c.printed) << c.line;
    }
    EXPECT_TRUE(reported.empty());

    win_assert_hook_t saved = win_assert_hook;
    win_assert_hook = RecordAssert;
    RunLine("panic Y a b");
    RunLine("panic y");
    win_assert_hook = saved;
    EXPECT_EQ(reported, (std::vector<std::string>{"b", "User generated panic"}));

    std::string timed = RunLine("time version");
    EXPECT_EQ(timed.rfind("0.17.70\ntime: ", 0), 0u) << timed;
    EXPECT_NE(timed.find(" seconds\n"), std::string::npos);
}

TEST_F(ConsoleCommands, CondumpWritesTheConsoleAndOffersTheFile) {
    Spin_Lock(&print_lock);
    print_console_history.length = 0;
    Spin_Unlock(&print_lock);
    Print_Append(&print_console_history, "one\ntwo\nthree");
    std::string path = home + "/dump.txt";
    EXPECT_EQ(RunLine(("condump " + path).c_str()), "Wrote 3 lines to \"dump.txt\"\n");
    EXPECT_EQ(TestEnv_ReadFile(path), "one\ntwo\nthree");
    EXPECT_EQ(std::u16string(com_written_file), W(path));

    com_written_file[0] = 0;
    EXPECT_EQ(RunLine(("condump " + home + "/no/such/folder/dump.txt").c_str()),
              "Error: Couldn't write to file \"dump.txt\"\n");
    // A path longer than a path may be is refused, never cut to a shorter name.
    EXPECT_EQ(RunLine(("condump " + home + "/" + std::string(300, 'x')).c_str()),
              "Error: Couldn't write to file \"" + std::string(300, 'x') + "\"\n");
    EXPECT_EQ(com_written_file[0], 0);
}

TEST_F(ConsoleCommands, ImageDiffCountsMissesAndFindsTheFirstWorst) {
    std::vector<uint8_t> a = {10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255};
    std::vector<uint8_t> b = a;
    b[4 + 1] += 3;   // (1, 0) green by 3
    b[8 + 2] += 3;   // (0, 1) blue by 3: not worse, so (1, 0) stays the worst
    b[12 + 0] += 1;  // (1, 1) red by 1
    Picture("a.png", 2, 2, a);
    Picture("b.png", 2, 2, b);
    Picture("wide.png", 3, 1, std::vector<uint8_t>(12, 200));
    EXPECT_EQ(RunLine(("imageDiff " + home + "/a.png " + home + "/a.png").c_str()),
              "     Hits : 4 (100.0%)\n     Miss : 0 (0.0%)\n    Worst : 0 R (0, 0)\n");
    EXPECT_EQ(RunLine(("imageDiff " + home + "/a.png " + home + "/b.png " + home + "/d.png").c_str()),
              "     Hits : 1 (25.0%)\n     Miss : 3 (75.0%)\n    Worst : 3 G (1, 0)\n");
    EXPECT_EQ(std::u16string(com_written_file), W(home + "/d.png"));
    int32_t w = 0, h = 0, dpi = 0;
    auto *diff = (uint8_t *)Im_LoadFile(W(home + "/d.png").c_str(), &w, &h, &dpi, 0);
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(diff, diff + 16),
              (std::vector<uint8_t>{0, 0, 0, 255, 0, 30, 0, 255, 0, 0, 30, 255, 10, 0, 0, 255}));
    Mem_Free(diff);
    // Only the width is reported when both sizes differ.
    EXPECT_EQ(RunLine(("imageDiff " + home + "/a.png " + home + "/wide.png").c_str()),
              "Error: Image width don't match (2 != 3)\n");
    EXPECT_EQ(RunLine(("imageDiff " + home + "/a.png " + home + "/none.png").c_str()),
              "Error: Couldn't read \"none.png\"\n");
    EXPECT_EQ(RunLine(("imageInfo " + home + "/a.png").c_str()).rfind("     bytes : ", 0), 0u);
    EXPECT_NE(RunLine(("imageInfo " + home + "/a.png").c_str()).find("     width : 2\n    height : 2\n    format : PNG\n"),
              std::string::npos);
}

TEST_F(ConsoleCommands, ListAndMemoryReports) {
    // The command used last comes first: "list" itself, then "version".
    RunLine("version");
    std::string list = RunLine("list");
    EXPECT_EQ(list.rfind("Commands:\n    list\n    version\n", 0), 0u) << list;
    EXPECT_NE(list.find("\n    textImportCSV\n"), std::string::npos);
    EXPECT_NE(list.find("Variables:\n"), std::string::npos);
    EXPECT_EQ(RunLine("memoryCheck"), "Integrity check OK\n");
    EXPECT_EQ(RunLine("memoryInfo").rfind("   heaps: ", 0), 0u);
    std::string blocks = RunLine("memoryList");
    EXPECT_NE(blocks.find(" blocks, "), std::string::npos);
}

}  // namespace
