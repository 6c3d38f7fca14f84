// Document and process commands on real documents in a private folder:
// saving a new document and opening it again, saving a copy, importing a
// picture as a layer, closing the window, and the argument vectors of the
// processes started for a new document or another file (read back from a
// stand-in program that records them).
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "corvella/settings/host.h"
#include "server/sv_database.h"
#include "server/sv_file.h"
#include "tests/app/app_fixture.h"
#include "tests/app/argv_log.h"
#include "tests/common/test_env.h"
#include "utilities/file.h"
#include "utilities/im_write.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "server/sv_database.h"
#include "server/sv_query.h"

#ifndef ARGV_RECORDER_PATH
#error "the tests need the path of the argument recorder"
#endif

namespace {

class DocumentTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        log = Path("argv.log");
        setenv("CORVELLA_ARGV_LOG", log.c_str(), 1);
        Str_WideCopy(com_process_executable, Wide(ARGV_RECORDER_PATH).c_str(), 4096);
    }
    void TearDown() override {
        unsetenv("CORVELLA_ARGV_LOG");
        AppTest::TearDown();
    }
    std::vector<std::string> StartedWith() { return ArgvLog_Take(log); }
    void Change() {
        snapshot_t *s = SV_BeginChange(u"Change", nullptr, 0);
        ASSERT_NE(SV_CreateLayer(s, 0, u"Added", 0), nullptr);
    }
    std::string Picture(const std::string &name, int32_t width, int32_t height) {
        std::vector<im_rgba8_t> pixels((size_t)width * height, im_rgba8_t{250, 20, 30, 255});
        std::string path = Path(name);
        EXPECT_EQ(Im_WriteFile(Wide(path).c_str(), width, height, 100, 72, pixels.data()), 1);
        return path;
    }
    void TopBounds(int32_t min[2], int32_t max[2]) {
        Sync();
        snapshot_t *s = sv_current_snapshot;
        min[0] = min[1] = SV_EMPTY_MIN;
        max[0] = max[1] = SV_EMPTY_MAX;
        SV_NodeTreeBounds(s->layersById[s->layerOrder[0]]->root, min, max, 0);
    }
    std::string log;
};

// A save that ends within its wait opens no page; how long the wait is in
// time is the clock's matter, and a loaded machine must not turn that into
// a page: the clock stands still while such a save runs.
static uint32_t StillClock(void) { return 1000; }

TEST_F(DocumentTest, ANewDocumentSavedUnderANameOpensAgain) {
    OpenDocument("*", true);
    std::string recovery = Narrow(SV_GetDocumentPath());
    Change();
    std::string path = Path("first.cvl");
    Std_SetClockHook(StillClock);
    Com_SaveAndWait(Wide(path).c_str());
    Std_SetClockHook(nullptr);
    EXPECT_TRUE(fake.opened_panels.empty()) << "the save took longer than its wait";
    EXPECT_EQ(SV_IsSynchronized(), 1);
    EXPECT_EQ(SV_InRecovery(), 0);
    EXPECT_EQ(Narrow(SV_GetDocumentPath()), path);
    EXPECT_TRUE(Exists(path));
    EXPECT_FALSE(Exists(recovery));  // it left the recovery folder
    int32_t layers = sv_current_snapshot->layerCount;
    SV_Shutdown();
    OpenDocument("first.cvl", false);
    ASSERT_EQ(sv_current_snapshot->layerCount, layers);
    EXPECT_EQ(std::u16string(sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[0]]->wname), u"Added");
}

// Save asks where the person would look: an untitled document in the
// program's documents folder under the name its title shows, a titled one at
// its own path (Save as). The dialog stand-in records what it was asked and
// cancels.
TEST_F(DocumentTest, TheSaveDialogStartsAtTheDocumentsNameAndPlace) {
    std::string calls = Path("dialogs.log");
    setenv("CORVELLA_STAND_IN_LOG", calls.c_str(), 1);
    int32_t shown = host_values.shown_save_export_panel;
    host_values.shown_save_export_panel = 1;
    OpenDocument("*", true);
    Com_ExecuteAction(ACTION_FILE_SAVE, 0, nullptr, nullptr, 0, 0);  // Save
    SV_Shutdown();
    OpenDocument("named.cvl", true);
    Com_ExecuteAction(ACTION_FILE_SAVE_AS, 0, nullptr, nullptr, 0, 0);  // Save as
    host_values.shown_save_export_panel = shown;
    unsetenv("CORVELLA_STAND_IN_LOG");

    std::vector<std::string> starts;
    std::string text = TestEnv_ReadFile(calls);
    for (size_t at = text.find("\t--filename="); at != std::string::npos; at = text.find("\t--filename=", at + 1)) {
        size_t from = at + strlen("\t--filename=");
        starts.push_back(text.substr(from, text.find_first_of("\t\n", from) - from));
    }
    EXPECT_EQ(starts, (std::vector<std::string>{std::string(getenv("HOME")) + "/Documents/Corvella/Untitled.cvl",
                                                Path("named.cvl")}))
        << text;
    EXPECT_FALSE(SV_InRecovery()) << "a cancelled dialog keeps the document as it was";
}

static uint32_t racing_clock;
static uint32_t RacingClock(void) { return racing_clock += 100; }

TEST_F(DocumentTest, ASaveThatTakesLongerThanItsWaitLeavesTheWaitingPage) {
    OpenDocument("slow.cvl", true);
    Sync();
    Change();
    Std_SetClockHook(RacingClock);  // every reading is 100 ms later
    Com_SaveAndWait(nullptr);
    Std_SetClockHook(nullptr);
    EXPECT_EQ(fake.opened_panels, (std::vector<int32_t>{PANEL_WAIT_SAVING}));
    Sync();  // the engine keeps saving in later frames
}

TEST_F(DocumentTest, ACopyGoesToItsOwnFileAndTheEngineContinuesOnIt) {
    OpenDocument("original.cvl", true);
    Sync();
    Change();
    std::string copy = Path("copy.cvl");
    int64_t clones = SV_Sent(SV_COUNT_CLONES);
    Std_SetClockHook(StillClock);
    Com_SaveCopyAs(Wide(copy).c_str());
    Std_SetClockHook(nullptr);
    EXPECT_TRUE(fake.opened_panels.empty());
    EXPECT_EQ(SV_Sent(SV_COUNT_CLONES), clones + 1);
    EXPECT_EQ(SV_IsSynchronized(), 1);
    EXPECT_EQ(Narrow(SV_GetDocumentPath()), copy);
    EXPECT_TRUE(Exists(Path("original.cvl")));
    ASSERT_NE(File_HistoryFind(Wide(copy).c_str()), nullptr);
    int32_t layers = sv_current_snapshot->layerCount;
    SV_Shutdown();
    OpenDocument("copy.cvl", false);
    EXPECT_EQ(sv_current_snapshot->layerCount, layers);
    SV_Shutdown();
    // The original keeps what it held when the copy was made.
    OpenDocument("original.cvl", false);
    EXPECT_EQ(sv_current_snapshot->layerCount, layers - 1);
}

TEST_F(DocumentTest, ACopyUnderTheDocumentsOwnFileSendsNothing) {
    OpenDocument("same.cvl", true);
    Sync();
    int64_t clones = SV_Sent(SV_COUNT_CLONES);
    // Another spelling of the same file, and a hard link to it.
    Com_SaveCopyAs(Wide(home.path + "/./same.cvl").c_str());
    ASSERT_EQ(link(Path("same.cvl").c_str(), Path("linked.cvl").c_str()), 0);
    Com_SaveCopyAs(Wide(Path("linked.cvl")).c_str());
    EXPECT_EQ(SV_Sent(SV_COUNT_CLONES), clones);
    // Letter case makes another file here: that one is written.
    Com_SaveCopyAs(Wide(Path("SAME.cvl")).c_str());
    EXPECT_EQ(SV_Sent(SV_COUNT_CLONES), clones + 1);
    EXPECT_TRUE(Exists(Path("SAME.cvl")));
    EXPECT_TRUE(Exists(Path("same.cvl")));
}

TEST_F(DocumentTest, AnUntitledDocumentHasNoCopyToSave) {
    OpenDocument("*", true);
    ReportCatcher catcher;
    int64_t clones = SV_Sent(SV_COUNT_CLONES);
    Com_SaveCopyAs(Wide(Path("x.cvl")).c_str());
    EXPECT_EQ(catcher.Take().size(), 1u);
    EXPECT_EQ(SV_Sent(SV_COUNT_CLONES), clones);
}

TEST_F(DocumentTest, AnImportedPictureLandsAtTheViewCentreOrInsideTheFrame) {
    OpenDocument("*", true);
    com.target.x = 100.7f;
    com.target.y = -50.2f;
    Com_ImportImageAsLayer(Wide(Picture("red.png", 30, 20)).c_str());
    int32_t min[2], max[2];
    TopBounds(min, max);
    EXPECT_EQ(min[0], 100 - 15);
    EXPECT_EQ(min[1], -51 - 10);
    EXPECT_EQ(max[0], 100 + 15);
    EXPECT_EQ(std::u16string(sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[0]]->wname), u"red");
    EXPECT_NE(TakeErrors().find("Imported 30x20 pixels to \"red\""), std::string::npos);
    SV_Shutdown();

    OpenDocument("framed.cvl", true, 400, 300);
    int32_t fmin[2] = {sv_current_snapshot->frameMins[0], sv_current_snapshot->frameMins[1]};
    int32_t fmax[2] = {sv_current_snapshot->frameMaxs[0], sv_current_snapshot->frameMaxs[1]};
    com.target.x = (float)fmax[0];  // at the frame's right edge
    com.target.y = (float)fmin[1];
    Com_ImportImageAsLayer(Wide(Picture("small.png", 50, 40)).c_str());
    TopBounds(min, max);
    EXPECT_EQ(max[0], fmax[0]);
    EXPECT_EQ(min[1], fmin[1]);
    // A picture larger than the frame starts at its top-left corner.
    Com_ImportImageAsLayer(Wide(Picture("large.png", 500, 100)).c_str());
    TopBounds(min, max);
    EXPECT_EQ(min[0], fmin[0]);
    EXPECT_EQ(min[1], fmin[1]);
}

TEST_F(DocumentTest, Importing254LayersIsRefused) {
    OpenDocument("*", true);
    while (sv_current_snapshot->layerCount < 253) {
        ASSERT_NE(SV_CreateLayer(sv_current_snapshot, 0, nullptr, 0), nullptr);
    }
    std::u16string png = Wide(Picture("one.png", 4, 4));
    Com_ImportImageAsLayer(png.c_str());
    EXPECT_EQ(sv_current_snapshot->layerCount, 254);
    TakeErrors();
    Com_ImportImageAsLayer(png.c_str());
    EXPECT_EQ(sv_current_snapshot->layerCount, 254);
    EXPECT_EQ(TakeErrors(), "Error: Too many layers (maximum layers: 254)\n");
}

TEST_F(DocumentTest, AFileOpensInANewProcessWithItsPathAsOneArgument) {
    OpenDocument("*", true);
    Change();  // this window has work in it and stays
    std::string path = home.path + "/a \"b\" --panic \"c\" d.cvl";
    Com_OpenFileInNewProcess(Wide(path).c_str());
    EXPECT_EQ(StartedWith(), (std::vector<std::string>{path}));
    EXPECT_EQ(win_quit.quit, 0);
    EXPECT_EQ(SV_IsRunning(), 1);
}

TEST_F(DocumentTest, AnUnchangedNewWindowClosesBehindTheProcessItStarts) {
    OpenDocument("*", true);
    ASSERT_EQ(Com_IsUnchangedNewDocument(), 1);
    Com_OpenFileInNewProcess(Wide(Path("other.cvl")).c_str());
    EXPECT_EQ(StartedWith(), (std::vector<std::string>{Path("other.cvl")}));
    EXPECT_EQ(win_quit.quit, 1);
    EXPECT_EQ(win_quit.text[0], 0);
    EXPECT_EQ(SV_IsRunning(), 0);
}

TEST_F(DocumentTest, AProcessThatDoesNotStartLeavesTheWindowOpen) {
    OpenDocument("*", true);
    Str_WideCopy(com_process_executable, Wide(Path("missing-program")).c_str(), 4096);
    Com_OpenFileInNewProcess(Wide(Path("other.cvl")).c_str());
    EXPECT_EQ(win_quit.quit, 0);
    EXPECT_EQ(SV_IsRunning(), 1);
    EXPECT_NE(TakeErrors().find("MT_ForkProcess: posix_spawn() failed"), std::string::npos);
}

TEST_F(DocumentTest, NewDocumentProcessesGetTheirOptionsAsSeparateArguments) {
    const float red[3] = {0, 1, 1};
    const struct {
        int32_t width, height, unit, resolution, transparent;
        const float *hsv;
        std::vector<std::string> args;
    } cases[] = {
        {1, 1, COM_UNIT_PX, 300, 0, nullptr,
         {"--force-new", "--width", "1", "--height", "1", "--unit", "px", "--resolution", "300", "--background",
          "#FFFFFF"}},
        {0, 0, COM_UNIT_MM, 150, 1, red,
         {"--force-new", "--unit", "mm", "--resolution", "150", "--background", "#FF0000", "--transparent"}},
        {0, 7, COM_UNIT_CM, 72, 0, nullptr,
         {"--force-new", "--width", "1", "--height", "7", "--unit", "cm", "--resolution", "72", "--background",
          "#FFFFFF"}},
        // Sizes from outside (a clipboard header) are bounded by the canvas limit.
        {100000, -5, 9, 300, 0, nullptr,
         {"--force-new", "--width", "50000", "--height", "1", "--unit", "", "--resolution", "300", "--background",
          "#FFFFFF"}},
    };
    for (const auto &c : cases) {
        Com_StartNewDocumentProcess(c.width, c.height, c.unit, c.resolution, c.hsv, c.transparent);
        EXPECT_EQ(StartedWith(), c.args) << c.width << "x" << c.height;
    }
    Com_StartNewDocumentOfSize(2480, 3508, COM_UNIT_MM);
    EXPECT_EQ(StartedWith(), (std::vector<std::string>{"--force-new", "--width", "2480", "--height", "3508", "--unit",
                                                       "mm", "--resolution", "300", "--background", "#FFFFFF"}));
    Com_StartNewInfiniteProcess(COM_UNIT_IN, 300, nullptr, 0);
    EXPECT_EQ(StartedWith(), (std::vector<std::string>{"--force-new", "--unit", "in", "--resolution", "300",
                                                       "--background", "#FFFFFF"}));
}

TEST_F(DocumentTest, ClosingWaitsForUnsavedWorkOrQuits) {
    // No engine: quit at once.
    Com_CloseWindow();
    EXPECT_EQ(win_quit.quit, 1);
    win_quit.quit = 0;
    // A named document with everything stored quits without a page.
    OpenDocument("done.cvl", true);
    Sync();
    Com_CloseWindow();
    EXPECT_EQ(win_quit.quit, 1);
    EXPECT_TRUE(fake.opened_panels.empty());
    EXPECT_EQ(SV_IsRunning(), 0);
    win_quit.quit = 0;
    // Unsaved changes with automatic saving: the page that saves and quits.
    host_values.auto_save = 1;
    OpenDocument("done.cvl", false);
    Change();
    Com_CloseWindow();
    EXPECT_EQ(win_quit.quit, 0);
    EXPECT_EQ(SV_IsRunning(), 1);
    EXPECT_EQ(fake.opened_panels, (std::vector<int32_t>{PANEL_WAIT_SAVING_AND_QUIT}));
    host_values.auto_save = 0;
    Com_CloseWindow();
    EXPECT_EQ(fake.opened_panels.back(), PANEL_SAVE);
    SV_Shutdown();
    // A changed untitled document asks where to save it.
    fake.opened_panels.clear();
    OpenDocument("*", true);
    Change();
    Com_CloseWindow();
    EXPECT_EQ(fake.opened_panels, (std::vector<int32_t>{PANEL_SAVE}));
}

TEST_F(DocumentTest, ClosingRollsBackAModalToolsEdit) {
    OpenDocument("*", true);
    Fake_RecordTools();
    ASSERT_EQ(Com_SetTool(TOOL_TRANSFORM, 0), 1);
    fake.tool_calls.clear();
    Com_CloseWindow();
    ASSERT_FALSE(fake.tool_calls.empty());
    EXPECT_EQ(fake.tool_calls[0].tool, TOOL_TRANSFORM);
    EXPECT_EQ(fake.tool_calls[0].message, TM_DEACTIVATE);
    EXPECT_EQ(fake.tool_calls[0].value, COM_LEAVE_ROLLBACK);
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
    EXPECT_EQ(win_quit.quit, 1);  // nothing else was changed
}

TEST_F(DocumentTest, QuittingStopsTheEngineAndCarriesItsText) {
    OpenDocument("*", true);
    Com_QuitWithError("Storage failed");
    EXPECT_EQ(SV_IsRunning(), 0);
    EXPECT_EQ(win_quit.quit, 1);
    EXPECT_STREQ(win_quit.text, "Storage failed");
    win_quit = {};
    Com_Quit();
    EXPECT_EQ(win_quit.quit, 1);
    EXPECT_STREQ(win_quit.text, "");
}

}  // namespace
