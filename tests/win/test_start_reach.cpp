// Start-up's decisions, on the product's own code: the options of the
// command line, the document a start shows (a named file, a recovery file,
// the most recent file, or a window of another process that already shows
// it), the logs the options turn on, and the pages the start opens. Other
// processes' windows are windows of the test's own on a private X server,
// carrying what a running program's window carries; a file "another
// process" holds is locked by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/app/com_shell.h"
#include "server/sv_database.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/server/zone_fixture.h"
#include "tests/win/start_x11.h"
#include "utilities/command.h"
#include "utilities/file.h"
#include "utilities/framelog.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "utilities/mt_variable.h"
#include "utilities/standard.h"
#include "corvella/frame/win_start.h"
#include "win_version.h"

namespace {

std::u16string W(const std::string &text) {
    char16_t buffer[4096];
    return Str_Utf8ToWide(buffer, text.c_str(), 4096) < 0 ? u"" : buffer;
}

std::string N(const char16_t *text) {
    char buffer[4096];
    return text && Str_WideToUtf8(buffer, text, sizeof(buffer)) >= 0 ? buffer : "<none>";
}

// ---- options ------------------------------------------------------------------------------

std::string Describe(int ok, const win_options_t &o) {
    char text[512];
    snprintf(text, sizeof(text), "ok=%d unknown=%s doc=%s w=%d h=%d res=%d unit=%d bg=%.0f,%.2f,%.2f t=%d f=%d se=%d "
                                 "session=%d slow=%d",
             ok, N(o.unknown).c_str(), N(o.document).c_str(), o.width, o.height, o.resolution, o.unit,
             (double)o.background[0], (double)o.background[1], (double)o.background[2], o.transparent, o.force_new,
             o.log_storage, o.log_session, o.log_slow_frame);
    return text;
}

std::string Parse(const std::vector<std::string> &arguments) {
    std::vector<std::u16string> words = {u"/opt/corvella/corvella"};
    for (const std::string &a : arguments) {
        words.push_back(W(a));
    }
    std::vector<char16_t *> argv;
    for (std::u16string &w : words) {
        argv.push_back(w.data());
    }
    win_options_t o = {};
    o.unit = -1;
    o.resolution = -1;
    o.background[0] = o.background[1] = o.background[2] = -1;
    int ok = Win_ParseOptions((int)argv.size(), argv.data(), &o);
    return Describe(ok, o);
}

TEST(StartOptions, EachArgumentHasItsOneMeaning) {
    const std::string none = "w=0 h=0 res=-1 unit=-1 bg=-1,-1.00,-1.00 t=0 f=0 se=0 session=0 slow=0";
    struct row_t {
        std::vector<std::string> arguments;
        std::string expected;
    } rows[] = {
        {{}, "ok=1 unknown=<none> doc=<none> " + none},
        // Two documents: the last one counts; a single dash is a name.
        {{"a.cvl", "-b.cvl"}, "ok=1 unknown=<none> doc=-b.cvl " + none},
        // A value that is missing makes the option unknown.
        {{"--width"}, "ok=0 unknown=--width doc=<none> " + none},
        {{"a.cvl", "--background"}, "ok=0 unknown=--background doc=a.cvl " + none},
        {{"--panic"}, "ok=0 unknown=--panic doc=<none> " + none},
        // Options are whole and case-sensitive.
        {{"--Force-new"}, "ok=0 unknown=--Force-new doc=<none> " + none},
        {{"--force-new=1"}, "ok=0 unknown=--force-new=1 doc=<none> " + none},
        {{"--"}, "ok=0 unknown=-- doc=<none> " + none},
        // The value of a panic restart is its text, not a document.
        {{"--panic", "it.cvl"}, "ok=1 unknown=<none> doc=<none> " + none},
        {{"--width", "640", "--height", "-12", "--resolution", " +72dpi"},
         "ok=1 unknown=<none> doc=<none> w=640 h=-12 res=72 unit=-1 bg=-1,-1.00,-1.00 t=0 f=0 se=0 session=0 slow=0"},
        {{"--width", "wide", "--height", "99999999999"},
         "ok=1 unknown=<none> doc=<none> w=0 h=2147483647 res=-1 unit=-1 bg=-1,-1.00,-1.00 t=0 f=0 se=0 session=0 "
         "slow=0"},
        // A value is taken whatever it looks like.
        {{"--width", "--force-new"},
         "ok=1 unknown=<none> doc=<none> w=0 h=0 res=-1 unit=-1 bg=-1,-1.00,-1.00 t=0 f=0 se=0 session=0 slow=0"},
        {{"--unit", "MM"}, "ok=1 unknown=<none> doc=<none> w=0 h=0 res=-1 unit=2 bg=-1,-1.00,-1.00 t=0 f=0 se=0 "
                           "session=0 slow=0"},
        {{"--unit", "Cm", "--unit", "in"}, "ok=1 unknown=<none> doc=<none> w=0 h=0 res=-1 unit=1 bg=-1,-1.00,-1.00 "
                                           "t=0 f=0 se=0 session=0 slow=0"},
        {{"--unit", "px"}, "ok=1 unknown=<none> doc=<none> w=0 h=0 res=-1 unit=0 bg=-1,-1.00,-1.00 t=0 f=0 se=0 "
                           "session=0 slow=0"},
        {{"--background", "#F80"}, "ok=1 unknown=<none> doc=<none> w=0 h=0 res=-1 unit=-1 bg=32,1.00,1.00 t=0 f=0 "
                                   "se=0 session=0 slow=0"},
        {{"--background", "0x0000ff"}, "ok=1 unknown=<none> doc=<none> w=0 h=0 res=-1 unit=-1 bg=240,1.00,1.00 t=0 "
                                       "f=0 se=0 session=0 slow=0"},
        {{"--force-new", "--log-se", "--log-console", "--log-session", "--log-slow-frame", "--transparent", "x.cvl"},
         "ok=1 unknown=<none> doc=x.cvl w=0 h=0 res=-1 unit=-1 bg=-1,-1.00,-1.00 t=1 f=1 se=1 session=1 slow=1"},
    };
    for (const row_t &row : rows) {
        std::string line;
        for (const std::string &a : row.arguments) {
            line += "[" + a + "]";
        }
        EXPECT_EQ(Parse(row.arguments), row.expected) << line;
    }
}

TEST(StartOptions, TheLogOptionsTurnOnTheirLogs) {
    int32_t saved_session = sv_log_session;
    std::string saved_slow = logSlowFrame.text;
    sv_log_session = 0;
    Cvar_Set(&logSlowFrame, "0");
    win_options_t o = {};
    Win_ApplyLogOptions(&o);
    EXPECT_EQ(sv_log_session, 0);
    EXPECT_EQ(logSlowFrame.value, 0);
    o.log_session = 1;
    o.log_slow_frame = 1;
    Win_ApplyLogOptions(&o);
    EXPECT_EQ(sv_log_session, 1);
    EXPECT_EQ(logSlowFrame.value, 1);
    EXPECT_STREQ(logSlowFrame.text, "1");
    sv_log_session = saved_session;
    Cvar_Set(&logSlowFrame, saved_slow.c_str());
}

// ---- the document -------------------------------------------------------------------------

class StartDocument : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home = TestEnv_Home();
        server_up = TestX11_StartXvfb();
        MT_CreateFolders();
    }
    static void TearDownTestSuite() {
        StartX11_Close();
        TestX11_StopXvfb();
    }
    void SetUp() override {
        if (!server_up) {
            GTEST_SKIP() << "no Xvfb";
        }
        ASSERT_EQ(chdir(home.c_str()), 0);
        File_HistoryClear();
        char16_t folder[MT_PATH_SIZE];
        ASSERT_NE(MT_GetPathEx(PATH_RECOVERY, nullptr, folder), nullptr);
        recovery_folder = N(folder);
        while (recovery_folder.size() > 1 && recovery_folder.back() == '/') {
            recovery_folder.pop_back();
        }
        TestEnv_RemoveTree(recovery_folder);
        MT_CreateFolders();
    }
    void TearDown() override {
        for (unsigned long w : windows) {
            StartX11_DestroyWindow(w);
        }
        for (int fd : held) {
            close(fd);
        }
        win_document_window_wait_ms = saved_wait;
        win_document_pause = saved_pause;
        File_HistoryClear();
    }
    std::string File(const std::string &path) {
        TestEnv_WriteFile(path, "a document");
        return path;
    }
    // The file is open in "another process": its storage lock is taken.
    void Hold(const std::string &path) {
        int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        held.push_back(fd);
    }
    unsigned long ShownBy(const std::string &path) {
        unsigned long w = StartX11_DocumentWindow(path);
        windows.push_back(w);
        return w;
    }
    // Chooses; "gives way to <window>" or "<path> [auto] [recovery <path>]".
    std::string Choose(const char *argument, int force_new = 0, int auto_open = 1) {
        win_document_t d;
        std::u16string wide = argument ? W(argument) : u"";
        int shown_here = Win_ChooseDocument(argument ? wide.c_str() : nullptr, force_new, auto_open, &d);
        if (!shown_here) {
            return "gives way to " + std::to_string(d.window);
        }
        std::string text = N(d.path);
        text += d.auto_opened ? " auto" : "";
        text += d.recovery_found ? " recovery " + N(d.recovery) : "";
        return text;
    }

    static std::string home;
    static bool server_up;
    std::string recovery_folder;
    std::vector<unsigned long> windows;
    std::vector<int> held;
    int32_t saved_wait = win_document_window_wait_ms;
    void (*saved_pause)(int32_t) = win_document_pause;
};
std::string StartDocument::home;
bool StartDocument::server_up;

TEST_F(StartDocument, ANamedFileAlreadyShownHandsOverToItsWindow) {
    std::string one = File(home + "/one.cvl");
    symlink(one.c_str(), (home + "/link.cvl").c_str());
    // Nobody shows it: this process opens it by its full path.
    EXPECT_EQ(Choose("one.cvl"), one);
    EXPECT_EQ(Choose("./sub/../one.cvl"), one);
    unsigned long window = ShownBy(one);
    const std::string way = "gives way to " + std::to_string(window);
    for (const char *argument : {"one.cvl", "./one.cvl", "link.cvl", "sub/../one.cvl"}) {
        EXPECT_EQ(Choose(argument), way) << argument;
    }
    EXPECT_EQ(Choose(one.c_str()), way);
    // Another file of the same name in another folder is another document.
    mkdir((home + "/other").c_str(), 0700);
    std::string twin = File(home + "/other/one.cvl");
    EXPECT_EQ(Choose(twin.c_str()), twin);
}

unsigned long late_window;
std::string late_path;
int pauses;
void ShowWhileWaiting(int32_t) {
    if (pauses++ == 0) {
        late_window = StartX11_DocumentWindow(late_path);
    }
}

TEST_F(StartDocument, AFileHeldOpenIsWaitedForUntilItsWindowNamesIt) {
    // A second start right behind the first: the file is already open in
    // the first process, its window comes a moment later.
    late_path = File(home + "/quick.cvl");
    Hold(late_path);
    pauses = 0;
    late_window = 0;
    win_document_pause = ShowWhileWaiting;
    std::string chosen = Choose("quick.cvl");
    EXPECT_EQ(chosen, "gives way to " + std::to_string(late_window));
    windows.push_back(late_window);
    EXPECT_EQ(pauses, 1);

    // A holder that never shows a window is waited for a bounded time; then
    // the open reports what holds it.
    std::string stuck = File(home + "/stuck.cvl");
    Hold(stuck);
    win_document_window_wait_ms = 0;
    EXPECT_EQ(Choose("stuck.cvl"), stuck);
}

// The wait for a holder that never shows a window, on the start's clock:
// each pause moves the clock on by what it paused, and the wait ends once
// its time has gone by. A wait that would go on past its time lets go of
// the file itself, so the start ends either way.
uint32_t paused_clock;
int32_t pauses_left;
int stuck_fd = -1;
uint32_t PausedClock(void) { return paused_clock; }
void PauseOnTheClock(int32_t milliseconds) {
    paused_clock += (uint32_t)milliseconds;
    pauses++;
    if (--pauses_left == 0) {
        close(stuck_fd);
        stuck_fd = -1;
    }
}

TEST_F(StartDocument, AHolderThatShowsNoWindowIsWaitedForItsTimeAndNoLonger) {
    std::string stuck = File(home + "/stuck.cvl");
    stuck_fd = open(stuck.c_str(), O_RDWR);
    ASSERT_GE(stuck_fd, 0);
    ASSERT_EQ(flock(stuck_fd, LOCK_EX | LOCK_NB), 0);
    paused_clock = 1000;
    Std_SetClockHook(PausedClock);
    win_document_pause = PauseOnTheClock;
    win_document_window_wait_ms = 1000;
    pauses = 0;
    pauses_left = 1000;
    std::string chosen = Choose("stuck.cvl");
    Std_SetClockHook(nullptr);
    EXPECT_EQ(chosen, stuck);
    EXPECT_GE(stuck_fd, 0) << "the wait went on past its time until the file was let go";
    // Pauses of 50 milliseconds fill the second the wait may take.
    EXPECT_GE(pauses, 19);
    EXPECT_LE(pauses, 21);
    if (stuck_fd >= 0) {
        close(stuck_fd);
        stuck_fd = -1;
    }
}

TEST_F(StartDocument, ARecoveryFileComesFirstUnlessAnotherProcessHoldsIt) {
    std::string recent = File(home + "/recent.cvl");
    File_HistoryAdd(W(recent).c_str());
    std::string busy = File(recovery_folder + "/untitled-0001.cvl");
    std::string free_file = File(recovery_folder + "/untitled-0002.cvl");
    Hold(busy);
    // The free one is offered; the most recent file waits for another start.
    EXPECT_EQ(Choose(nullptr), "* recovery " + free_file);
    unlink(free_file.c_str());
    // The only one left is held: the start goes on as if there were none.
    EXPECT_EQ(Choose(nullptr), recent + " auto");
}

TEST_F(StartDocument, TheMostRecentFileIsOpenedOnlyWhenNothingSpeaksAgainstIt) {
    std::string recent = File(home + "/recent.cvl");
    File_HistoryAdd(W(File(home + "/older.cvl")).c_str());
    File_HistoryAdd(W(recent).c_str());
    EXPECT_EQ(Choose(nullptr), recent + " auto");
    EXPECT_EQ(Choose(nullptr, 1), "*");     // --force-new
    EXPECT_EQ(Choose(nullptr, 0, 0), "*");  // "auto_open_most_recent" off
    // Already shown by another window: a new document here, nobody gives way.
    ShownBy(recent);
    EXPECT_EQ(Choose(nullptr), "*");
    // Open in another process whose window does not name it yet.
    std::string busy = File(home + "/busy.cvl");
    File_HistoryAdd(W(busy).c_str());
    Hold(busy);
    EXPECT_EQ(Choose(nullptr), "*");
    // Gone from the disk.
    File_HistoryAdd(W(home + "/gone.cvl").c_str());
    EXPECT_EQ(Choose(nullptr), "*");
}

// ---- the first pages ------------------------------------------------------------------------

std::vector<std::string> shown;
void RecordPanel(int32_t id) { shown.push_back("panel " + std::to_string(id)); }
void RecordMessage(const char16_t *title, const char16_t *text) { shown.push_back(N(title) + ": " + N(text)); }

TEST(StartPages, WhatIsNewElseTheCloudWarningThenTheRecoveryPage) {
    std::string home = TestEnv_Home();
    mkdir((home + "/.dropbox").c_str(), 0700);
    mkdir((home + "/Dropbox").c_str(), 0700);
    TestEnv_WriteFile(home + "/.dropbox/info.json", "{\"personal\": {\"path\": \"" + home + "/Dropbox\"}}");
    com_shell_t saved = com_shell;
    com_shell.panels.UI_OpenPanel = RecordPanel;
    com_shell.panels.UI_ShowMessage = RecordMessage;
    const std::string warning =
        "Warning: Opening a file directly from a cloud folder (Dropbox, OneDrive, Google Drive) is risky. This is "
        "because Corvella uses the file as a database and make many small changes. Please close Corvella and move "
        "this file to another folder before opening it.";
    const int32_t own = Win_VersionNumber(CORVELLA_VERSION_MAJOR, CORVELLA_VERSION_MINOR, CORVELLA_VERSION_MAINTENANCE);
    const std::string cloud = home + "/Dropbox/art/one.cvl", local = home + "/Dropbox2/one.cvl";
    struct row_t {
        int32_t previous;
        std::string path;
        std::string recovery;
        std::vector<std::string> expected;
    } rows[] = {
        {own, cloud, "", {warning}},
        {0, cloud, "", {warning}},
        {own - 1, cloud, "", {"panel 36"}},
        {own + 1, local, "", {}},
        {own, "*", "", {}},
        {own, cloud, home + "/untitled-0001.cvl", {warning, "panel 31"}},
        {own - 1, "*", home + "/untitled-0001.cvl", {"panel 36", "panel 31"}},
    };
    for (const row_t &row : rows) {
        shown.clear();
        com_recovery_path[0] = 0;
        win_document_t d = {};
        Str_WideCopy(d.path, W(row.path).c_str(), MT_PATH_SIZE);
        d.recovery_found = !row.recovery.empty();
        Str_WideCopy(d.recovery, W(row.recovery).c_str(), MT_PATH_SIZE);
        Win_OpenStartPages(row.previous, &d);
        EXPECT_EQ(shown, row.expected) << row.previous << " " << row.path;
        EXPECT_EQ(N(com_recovery_path), row.recovery);
    }
    com_shell = saved;
    com_recovery_path[0] = 0;
}

// The start after a session that kept a document whose file had gone away
// says where the work is, once.
TEST(StartPages, TheStartAfterAKeptDocumentSaysWhereTheWorkIs) {
    std::string home = TestEnv_Home();
    com_shell_t saved = com_shell;
    com_shell.panels.UI_OpenPanel = RecordPanel;
    com_shell.panels.UI_ShowMessage = RecordMessage;
    const int32_t own = Win_VersionNumber(CORVELLA_VERSION_MAJOR, CORVELLA_VERSION_MINOR, CORVELLA_VERSION_MAINTENANCE);
    const std::string kept = home + "/art/lost.cvl";
    MT_SetVariableString(COM_KEPT_DOCUMENT_SETTING, kept.c_str());
    win_document_t d = {};
    Str_WideCopy(d.path, u"*", MT_PATH_SIZE);
    shown.clear();
    Win_OpenStartPages(own, &d);
    const std::string told = "Your work was kept: While your document was open, its file went away, was written "
                             "over by another program or was found damaged, and Corvella was ended before your work "
                             "was saved again. Your work was kept in \"" + kept + "\".";
    EXPECT_EQ(shown, std::vector<std::string>{told});
    EXPECT_FALSE(MT_VariableExists(COM_KEPT_DOCUMENT_SETTING));
    shown.clear();
    Win_OpenStartPages(own, &d);
    EXPECT_TRUE(shown.empty()) << "told again";
    com_shell = saved;
}

// The start pages of this version over the open document, the messages they
// show kept in `shown`.
void ShowStartPagesOf(const std::string &path) {
    com_shell_t saved = com_shell;
    com_shell.panels.UI_OpenPanel = RecordPanel;
    com_shell.panels.UI_ShowMessage = RecordMessage;
    const int32_t own = Win_VersionNumber(CORVELLA_VERSION_MAJOR, CORVELLA_VERSION_MINOR, CORVELLA_VERSION_MAINTENANCE);
    win_document_t d = {};
    Str_WideCopy(d.path, W(path).c_str(), MT_PATH_SIZE);
    shown.clear();
    Win_OpenStartPages(own, &d);
    com_shell = saved;
}

// A document whose newest save was damaged: the start says so and names the
// save it opened instead by the time of the last change that one holds.
TEST(StartPages, TheStartNamesADamagedNewestSaveAndTheOneOpenedInstead) {
    std::string home = TestEnv_Home();
    const std::string path = home + "/damaged.cvl";
    const float white[3] = {0.0f, 0.0f, 1.0f};
    auto init = [&](int32_t flags) {
        return SV_Init(W(path).c_str(), 0, 0, UNIT_PIXEL, 300, white, 64, flags);
    };
    auto saved_change = [&](const char16_t *name) {
        snapshot_t *s = SV_BeginChange(u"Layer", nullptr, 0);
        ASSERT_NE(SV_CreateLayer(s, 0, name, 0), nullptr);
        for (int i = 0; i < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
            usleep(500);
        }
    };
    ASSERT_EQ(init(SV_INIT_CREATE), 1);
    saved_change(u"Before");
    saved_change(u"Newest");
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    int64_t generation[2];
    memcpy(&generation[0], file.data() + 20, 8);
    memcpy(&generation[1], file.data() + 60, 8);
    file[20 + 40 * (generation[1] > generation[0] ? 1 : 0) + 28] ^= 0x21;
    TestEnv_WriteFile(path, file);
    ASSERT_EQ(init(0), 1);

    ShowStartPagesOf(path);
    char when[64];
    Std_FormatTime(when, sizeof(when), SV_GetNewestStepTime());
    const std::string told = std::string("The newest save is damaged: The newest save of \"damaged.cvl\" is damaged, so "
                                         "Corvella opened the save before it, with the changes up to ") +
                             when + ". The file is kept as it is: to go on with this work, save it under a new name.";
    EXPECT_EQ(shown, std::vector<std::string>{told});
    EXPECT_GT(SV_GetNewestStepTime(), 0);
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was written";
}

// A document whose counts disagree with its trees opens mended: the start
// names the file and what was mended, and the file is kept as it is.
TEST(StartPages, TheStartNamesWhatWasMendedOfADamagedDocument) {
    std::string home = TestEnv_Home();
    const std::string path = home + "/mended.cvl";
    unlink(path.c_str());
    const float white[3] = {0.0f, 0.0f, 1.0f};
    auto init = [&](int32_t flags) {
        return SV_Init(W(path).c_str(), 0, 0, UNIT_PIXEL, 300, white, 64, flags);
    };
    auto sync = [&] {
        for (int i = 0; i < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
            usleep(500);
        }
    };
    ASSERT_EQ(init(SV_INIT_CREATE), 1);
    snapshot_t *s = SV_BeginChange(u"Layer", nullptr, 0);
    ASSERT_NE(SV_CreateLayer(s, 0, u"Layer", 0), nullptr);
    sync();
    // The head written once with a tile counted three times too often.
    int32_t node = 0;
    for (int32_t id = 1; id < sv.toc_count && node == 0; id++) {
        node = sv.toc[id].type == BLOB_NODE ? id : 0;
    }
    ASSERT_NE(node, 0);
    sv.toc[node].refcount += 3;
    msg_t msg;
    Msg_Init(&msg, sv.heap);
    SV_WriteHead(&msg, nullptr);
    sv.toc[node].refcount -= 3;
    SV_SendWrite(0, 5, msg.length, msg.data);
    SV_SendCommit(0, 1);
    sync();
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    ASSERT_EQ(init(0), 1);

    ShowStartPagesOf(path);
    const std::string told =
        "The document is damaged: Part of \"mended.cvl\" is damaged (1 reference count disagreed with the parts "
        "that use it and was counted again), so Corvella opened the rest. The file is kept as it is: to go on "
        "with this work, save it under a new name.";
    EXPECT_EQ(shown, std::vector<std::string>{told});
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was written";
}

// A document whose file holds a stored copy of a tile the layers compute,
// which nothing showed: the open lets it go, the start names the file and
// what went, and the document goes on in its own file.
TEST(StartPages, TheStartNamesWhatWasLetGoOfADocument) {
    std::string home = TestEnv_Home();
    const std::string path = home + "/letgo.cvl";
    unlink(path.c_str());
    const float white[3] = {0.0f, 0.0f, 1.0f};
    auto init = [&](int32_t flags) {
        return SV_Init(W(path).c_str(), 0, 0, UNIT_PIXEL, 300, white, 64, flags);
    };
    ASSERT_EQ(init(SV_INIT_CREATE), 1);
    const snapshot_t *s = sv_current_snapshot;
    int32_t computed = s->layersById[s->layerOrder[0]]->root;
    ASSERT_EQ(sv.toc[computed].n_state, N_STATE_COMPUTED);
    SV_Shutdown();
    ASSERT_EQ(ZoneTest_AddBlob(path, computed, ZoneTest_Blob(3, 200)), 0);
    ASSERT_EQ(init(0), 1);

    ShowStartPagesOf(path);
    const std::string told =
        "Parts of the document were let go: \"letgo.cvl\" held a stored copy of 1 tile it computes, which nothing "
        "in the document showed, so Corvella let it go. Your work is as it was, and the next save takes it out of "
        "the file.";
    EXPECT_EQ(shown, std::vector<std::string>{told});
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    // The next change saved takes it out of the file: the next start has
    // nothing to tell.
    snapshot_t *step = SV_BeginChange(u"Layer", nullptr, 0);
    ASSERT_NE(SV_CreateLayer(step, 0, u"After", 0), nullptr);
    for (int i = 0; i < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        usleep(500);
    }
    ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
    SV_Shutdown();
    ASSERT_EQ(init(0), 1);
    ShowStartPagesOf(path);
    EXPECT_TRUE(shown.empty()) << shown.front();
    SV_Shutdown();
}

}  // namespace
