/*
 * Checks the command interpreter, console variables, tab completion and the variables' round trip
 * through the settings store, mostly by running a line and comparing the exact console text.
 * Handlers registered once for the process record their arguments, print them or call themselves,
 * so a test sees both what ran and what was printed. Commands and variables live in process-wide
 * lists that outlast a test, so names added by one test are visible to those after it unless
 * removed. Direct calls that compare console text first send printing to memory and empty the
 * queue, and variables are registered under cvar_lock.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/utilities/console_output.h"
#include "utilities/command.h"
#include "utilities/complete.h"
#include "utilities/mt_variable.h"

namespace {

std::vector<std::vector<std::string>> calls;

// Copies the words, command name included and in the case typed, so the result can be compared
// after the interpreter's argv is gone.
void Record(int argc, char **argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; i++) {
        args.push_back(argv[i]);
    }
    calls.push_back(args);
}

void Say(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Print_Printfln("NAME");
        Print_Printfln("    %s -- prints its arguments", argv[0]);
        return;
    }
    for (int i = 1; i < argc; i++) {
        Print_Printfln("%s", argv[i]);
    }
}

void Silent(int, char **) {}

int depth_seen;
// Has no stop of its own: only the depth limit inside Cmd_Execute ends it.
void Recurse(int, char **) {
    depth_seen++;
    Cmd_Execute("recurse");
}

const cmd_def_t table[] = {
    {"record", Record}, {"say", Say}, {"silent", Silent}, {"recurse", Recurse}, {nullptr, nullptr},
};

struct CommandTest : ::testing::Test {
    static void SetUpTestSuite() {
        // The derived CompleteTest suite runs this setup again; without the guard the same names
        // would be added twice, and adding a taken name raises a report.
        static int registered;
        if (!registered) {
            registered = 1;
            TestEnv_Home();
            Cmd_AddCommands(table);
        }
    }
    void SetUp() override { calls.clear(); }
};

TEST_F(CommandTest, LinesSplitIntoCommandsAndArguments) {
    typedef std::vector<std::vector<std::string>> C;
    // Quotes keep a semicolon inside one argument, and tripled quotes also let a single quote
    // through: """a;"b""" becomes a;"b. A quote in the middle of a word starts a new argument, so
    // ab"cd ef" gives ab and cd ef.
    struct {
        const char *line;
        C expected;
    } cases[] = {
        {"record a b;record c", C{{"record", "a", "b"}, {"record", "c"}}},
        {"record \"x;y\" z", C{{"record", "x;y", "z"}}},
        {"record \"\"\"a;\"b\"\"\" c", C{{"record", "a;\"b", "c"}}},
        {"record ab\"cd ef\"", C{{"record", "ab", "cd ef"}}},
        {"  RECORD\t1  ;;; record 2", C{{"RECORD", "1"}, {"record", "2"}}},
        {"", C{}},
    };
    for (auto &c : cases) {
        calls.clear();
        EXPECT_EQ(RunLine(c.line), "") << c.line;
        EXPECT_EQ(calls, c.expected) << c.line;
    }
}

// A blank part after the last semicolon runs as a command with an empty name, while a run of
// semicolons between two commands is skipped. Three semicolons alone give one message, not three.
TEST_F(CommandTest, EmptyTrailingPartsAndUnknownNames) {
    EXPECT_EQ(RunLine("record 1; "), "Unknown command ''\n");
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(RunLine(";;;"), "Unknown command ''\n");
    EXPECT_EQ(RunLine("nosuch 1"), "Unknown command 'nosuch'\n");
}

TEST_F(CommandTest, RecursionStopsAt33Levels) {
    depth_seen = 0;
    EXPECT_EQ(RunLine("recurse"), "Cmd_Execute: Found likely infinite recursion, exiting loop\n");
    // The 33rd run of the handler makes the call that is refused, so the message appears once.
    EXPECT_EQ(depth_seen, 33);
    // The depth must unwind to zero after the refusal, or later lines would start partway to the
    // limit.
    EXPECT_EQ(cmd_execute_depth, 0);
}

TEST_F(CommandTest, HelpSwitches) {
    // A bare ? counts only as the sole argument: "say ?" asks for help, "say x ?" does not. --help
    // also counts after another argument. Switches match in lower case and as whole words, so
    // -HELP and --helpme are ordinary arguments.
    struct {
        std::vector<const char *> args;
        int help;
    } cases[] = {
        {{"say", "?"}, 1},   {{"say", "x", "--help"}, 1}, {{"say", "-?"}, 1}, {{"say", "-h"}, 1},
        {{"say", "x", "?"}, 0}, {{"say", "-HELP"}, 0},    {{"say"}, 0},       {{"say", "--helpme"}, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(Cmd_IsHelpRequested((int)c.args.size(), (char **)c.args.data()), c.help) << c.args.back();
    }
    EXPECT_EQ(RunLine("say --h"), "NAME\n    say -- prints its arguments\n");
}

TEST_F(CommandTest, RedirectionWritesTheCapturedOutput) {
    std::string dir = TestEnv_Home();
    std::string path = dir + "/out.txt";
    std::string line = "say one \"two words\" > " + path;
    // The reported number is one more than the newlines captured: two printed lines give 3.
    EXPECT_EQ(RunLine(line.c_str()), "Wrote 3 lines to '" + path + "'\n");
    EXPECT_EQ(TestEnv_ReadFile(path), "one\ntwo words\n");
    // Nothing printed: no file.
    std::string quiet = dir + "/quiet.txt";
    EXPECT_EQ(RunLine(("silent > " + quiet).c_str()), "");
    EXPECT_NE(access(quiet.c_str(), F_OK), 0);
    // This target discards the output without a message or a file.
    EXPECT_EQ(RunLine("say lost > :BlackHole:"), "");
    std::string bad = dir + "/missing/out.txt";
    EXPECT_EQ(RunLine(("say x > " + bad).c_str()), "Could not open file '" + bad + "'\n");
    // 300 bytes is more than a folder entry may have, so opening fails; the message must still
    // carry the whole path uncut.
    std::string long_name = dir + "/" + std::string(300, 'n');
    EXPECT_EQ(RunLine(("say x > " + long_name).c_str()), "Could not open file '" + long_name + "'\n");
}

std::u16string written_file;
void RememberWrittenFile(const char16_t *path) { written_file = path; }

// Called directly, as the line interpreter calls it: the command is what
// comes before the last two arguments taken, and of a vector longer than 128
// only the first 128 count, so the file is the 128th.
TEST_F(CommandTest, ExecuteRedirectedWritesTheCommandsOutputToTheLastArgument) {
    std::string dir = TestEnv_Home();
    std::string path = dir + "/direct.txt";
    std::vector<std::string> words = {"say", "alpha", "beta", ">", path};
    std::vector<char *> argv;
    for (auto &w : words) {
        // These pointers go into the strings of words, which must stay unchanged until the call
        // returns.
        argv.push_back(w.data());
    }
    cmd_written_file_hook = RememberWrittenFile;
    written_file.clear();
    Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
    TakeConsoleQueue();
    Cmd_ExecuteRedirected((int)argv.size(), argv.data());
    EXPECT_EQ(TakeConsoleQueue(), "Wrote 3 lines to '" + path + "'\n");
    EXPECT_EQ(TestEnv_ReadFile(path), "alpha\nbeta\n");
    // Widening byte by byte equals the hook's UTF-16 path only while the path is plain ASCII.
    EXPECT_EQ(written_file, std::u16string(path.begin(), path.end()));

    // "say" and w1 to w125 fill indexes 0 to 125, ">" is 126 and kept is 127, the last one
    // counted. "ignored" and beyond fall at 128 and 129 and must have no effect.
    std::vector<std::string> many = {"say"};
    for (int i = 1; i < 126; i++) {
        many.push_back("w" + std::to_string(i));
    }
    std::string kept = dir + "/kept.txt", beyond = dir + "/beyond.txt";
    many.push_back(">");
    many.push_back(kept);
    many.push_back("ignored");
    many.push_back(beyond);
    ASSERT_EQ(many.size(), 130u);
    // Pointers are taken only once many is complete, since growing the vector moves its strings.
    std::vector<char *> long_argv;
    for (auto &w : many) {
        long_argv.push_back(w.data());
    }
    written_file.clear();
    Cmd_ExecuteRedirected((int)long_argv.size(), long_argv.data());
    TakeConsoleQueue();
    std::string expected;
    for (int i = 1; i < 126; i++) {
        expected += "w" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(TestEnv_ReadFile(kept), expected);
    EXPECT_NE(access(beyond.c_str(), F_OK), 0);
    // The hook is global, so it is cleared to keep later redirections from calling it.
    cmd_written_file_hook = nullptr;
}

// Registration links these records themselves, as Cvar_Find returns their addresses, so they need
// static lifetime.
cvar_t flag_var, number_var, hidden_var, clash_var;

TEST_F(CommandTest, VariablesSetToggleAndShadow) {
    Spin_Lock(&cvar_lock);
    Cvar_Register(&flag_var, "mixedFlag", "0", CVAR_BOOL);
    Cvar_Register(&number_var, "numberVar", "  -42xyz", 0);
    Cvar_Register(&hidden_var, "hiddenVar", "5", CVAR_HIDDEN);
    Spin_Unlock(&cvar_lock);
    // Parsing skips the leading blanks and stops at the first character that is no digit.
    EXPECT_EQ(number_var.value, -42);
    EXPECT_EQ(Cvar_Find("MIXEDFLAG"), &flag_var);
    EXPECT_EQ(Cvar_Find("hiddenvar"), nullptr);
    // A boolean named alone flips and prints its new state under its registered spelling; other
    // variables print their text.
    EXPECT_EQ(RunLine("mixedflag"), "mixedFlag ON\n");
    EXPECT_EQ(flag_var.value, 1);
    EXPECT_EQ(RunLine("MixedFlag"), "mixedFlag OFF\n");
    EXPECT_STREQ(flag_var.text, "0");
    EXPECT_EQ(RunLine("numbervar 17 ignored"), "");
    EXPECT_EQ(number_var.value, 17);
    EXPECT_EQ(RunLine("numbervar"), "17\n");
    EXPECT_EQ(RunLine("numbervar ?"), "NAME\n    numberVar -- Is a variable\nSYNOPSIS\n    numberVar [value]\nCURRENT-VALUE\n    17\n");
    std::string longtext(400, '7');
    Cvar_Set(&number_var, longtext.c_str());
    // The text is cut to 261 characters, and a number too large for the value stops at INT32_MAX
    // instead of wrapping.
    EXPECT_EQ(strlen(number_var.text), 261u);
    EXPECT_EQ(number_var.value, INT32_MAX);

    // A second variable of the same name is refused with an error text.
    Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT | PRINT_ERRORS);
    Spin_Lock(&cvar_lock);
    Cvar_Register(&clash_var, "NUMBERVAR", "1", 0);
    Cvar_Register(&number_var, "numberVar", "1", 0);  // the same record: no change
    Spin_Unlock(&cvar_lock);
    char *error = Print_TakeLastError();
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "Error: Variable 'NUMBERVAR' already exist\n");
    // The taken error text belongs to the caller, who must free it.
    Mem_Free(error);
    EXPECT_EQ(clash_var.next, nullptr);
    EXPECT_EQ(Cvar_Find("numbervar"), &number_var);
    // Registering the same record again with "1" must not reset the value it holds.
    EXPECT_EQ(number_var.value, INT32_MAX);

    // Commands cannot take a variable's name; a hidden one does not count.
    ReportCatcher catcher;
    Cmd_AddCommand("numberVar", Silent);
    Cmd_AddCommand("say", Silent);
    // One report is for the name held by a variable, the other for the name held by a command.
    EXPECT_EQ(catcher.Take().size(), 2u);
    Cmd_AddCommand("hiddenvar", Record);
    EXPECT_TRUE(catcher.Take().empty());
    calls.clear();
    RunLine("hiddenvar 1");
    EXPECT_EQ(calls.size(), 1u);
    // Removal passes over a name that was never added.
    const cmd_def_t extra[] = {{"hiddenvar", Record}, {"notthere", Record}, {nullptr, nullptr}};
    Cmd_RemoveCommands(extra);
    EXPECT_EQ(Cmd_Find("hiddenvar"), nullptr);
    EXPECT_EQ(RunLine("hiddenvar"), "Unknown command 'hiddenvar'\n");
    // The released node serves the next registration.
    Cmd_AddCommand("reborn", Record);
    EXPECT_NE(Cmd_Find("REBORN"), nullptr);
    const cmd_def_t reborn[] = {{"reborn", Record}, {nullptr, nullptr}};
    Cmd_RemoveCommands(reborn);
}

// A lookup is not read-only: Cmd_Find moves the command it finds to the tail, reached through
// cmd_list.prev.
TEST_F(CommandTest, FoundCommandsMoveToTheEnd) {
    cmd_t *c = Cmd_Find("say");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cmd_list.prev, c);
    Cmd_Find("record");
    EXPECT_EQ(cmd_list.prev->handler, Record);
}

cvar_t comp_a, comp_b, comp_c, comp_hidden;

struct CompleteTest : CommandTest {
    static void SetUpTestSuite() {
        // This static function hides the base one, so the commands are registered only through
        // this explicit call.
        CommandTest::SetUpTestSuite();
        Spin_Lock(&cvar_lock);
        Cvar_Register(&comp_a, "zoomStep", "1", 0);
        Cvar_Register(&comp_b, "zoomMax", "1", 0);
        Cvar_Register(&comp_c, "ZoomLimit", "1", 0);
        Cvar_Register(&comp_hidden, "zoomSecret", "1", CVAR_HIDDEN);
        Spin_Unlock(&cvar_lock);
    }
    // Line, cursor and anchor are updated in place, so calling again with the same variables acts
    // as the next key press. The queue is emptied first so that only this completion's text is
    // returned.
    std::string Tab(std::string &line, int32_t &cursor, int32_t &anchor) {
        char buffer[COMPLETE_LINE_SIZE];
        snprintf(buffer, sizeof(buffer), "%s", line.c_str());
        TakeConsoleQueue();
        Complete_Line(buffer, &cursor, &anchor);
        line = buffer;
        return TakeConsoleQueue();
    }
};

TEST_F(CompleteTest, SeveralMatchesSelectTheRestAndCycle) {
    Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
    // The word starts at 6, after "say 1;". The shared "zoom", matched without regard to case,
    // ends at 10, where the anchor stays. ZoomLimit and its blank end at 16, zoomMax and its blank
    // at 14.
    std::string line = "say 1;zo";
    int32_t cursor = 8, anchor = 8;
    // Sorted by byte: ZoomLimit < zoomMax < zoomStep; the hidden one never shows.
    EXPECT_EQ(Tab(line, cursor, anchor), "]say 1;ZoomLimit \n    ZoomLimit\n    zoomMax\n    zoomStep\n");
    EXPECT_EQ(line, "say 1;ZoomLimit ");
    EXPECT_EQ(anchor, 10);  // after the common prefix "zoom"
    EXPECT_EQ(cursor, 16);
    // Only the first press prints the list; later ones swap in the next match and wrap after the
    // last.
    EXPECT_EQ(Tab(line, cursor, anchor), "");
    EXPECT_EQ(line, "say 1;zoomMax ");
    EXPECT_EQ(anchor, 10);
    EXPECT_EQ(cursor, 14);
    Tab(line, cursor, anchor);
    EXPECT_EQ(line, "say 1;zoomStep ");
    Tab(line, cursor, anchor);
    EXPECT_EQ(line, "say 1;ZoomLimit ");
}

TEST_F(CompleteTest, SingleAndMissingMatches) {
    Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
    // A single match replaces the word before the cursor with the registered spelling and a blank,
    // so "sa tail" ends up with two blanks. With no match, or only a hidden one, the line stays as
    // it was. Anchor and cursor end equal, leaving nothing selected.
    struct {
        const char *line;
        int32_t cursor;
        const char *result;
        int32_t new_cursor;
    } cases[] = {
        {"SA", 2, "say ", 4},
        {"sa tail", 2, "say  tail", 4},
        {"zoomm", 5, "zoomMax ", 8},
        {"xyz", 3, "xyz", 3},
        {"say ", 4, "say ", 4},
        {"zoomsec", 7, "zoomsec", 7},
    };
    for (auto &c : cases) {
        std::string line = c.line;
        int32_t cursor = c.cursor, anchor = c.cursor;
        EXPECT_EQ(Tab(line, cursor, anchor), "") << c.line;
        EXPECT_EQ(line, c.result);
        EXPECT_EQ(cursor, c.new_cursor) << c.line;
        EXPECT_EQ(anchor, c.new_cursor) << c.line;
    }
}

// More names than the pool holds: completion still answers, never asserts.
TEST_F(CompleteTest, OverfullPoolIsCutShort) {
    static std::vector<std::string> names;
    static std::vector<cmd_def_t> many;
    for (int i = 0; i < 4200; i++) {
        names.push_back("bulk" + std::to_string(100000 + i));
    }
    // Runs after names is full, because growing it would move the short strings and leave the
    // c_str pointers dangling.
    for (auto &n : names) {
        many.push_back({n.c_str(), Silent});
    }
    many.push_back({nullptr, nullptr});
    Cmd_AddCommands(many.data());
    ReportCatcher catcher;
    // Of bulk100000 to bulk104199, this prefix fits the hundred names up to bulk100099.
    std::string line = "bulk1000";
    int32_t cursor = 8, anchor = 8;
    Tab(line, cursor, anchor);
    EXPECT_EQ(line.rfind("bulk1000", 0), 0u);
    EXPECT_GT(line.size(), 8u);
    EXPECT_TRUE(catcher.Take().empty());
    // Takes the bulk names out again so they cannot show up in later lookups or completions.
    Cmd_RemoveCommands(many.data());
}

}  // namespace

namespace {

cvar_t kept_var, fresh_var;

// Archived variables come back from the settings store in a later run.
TEST(CvarArchive, TextsSurviveThroughTheSettingsStore) {
    TestEnv_Home();
    // Stored before registration, so the saved text must win over the default "3".
    MT_SetVariableString("keptVar", "12 apples");
    Spin_Lock(&cvar_lock);
    Cvar_Register(&kept_var, "keptVar", "3", CVAR_ARCHIVE);
    Cvar_Register(&fresh_var, "freshVar", "4", CVAR_ARCHIVE);
    Spin_Unlock(&cvar_lock);
    EXPECT_STREQ(kept_var.text, "12 apples");
    EXPECT_EQ(kept_var.value, 12);
    EXPECT_STREQ(fresh_var.text, "4");
    // Registering alone writes nothing to the store; the changed text is there after
    // Cvar_SaveArchived.
    EXPECT_EQ(MT_VariableExists("freshVar"), 0);
    Cvar_Set(&fresh_var, "-9");
    Cvar_SaveArchived();
    EXPECT_STREQ(MT_GetVariableString("freshVar", "none"), "-9");
    EXPECT_STREQ(MT_GetVariableString("keptVar", "none"), "12 apples");
}

}  // namespace
