// An export still running when the window closes or the session ends is
// work the person asked for: the close waits for it or stops it on their
// word (at once, even while its file is written, leaving no file), and the
// end of the session finishes it while it moves, or says that it could not.
// Nothing drops it without a word.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "corvella/app/com_local.h"
#include "corvella/panels/p_local.h"
#include "server/sv_file.h"
#include "server/sv_query.h"
#include "server/sv_sample.h"
#include "tests/common/test_env.h"
#include "tests/export/export_fixture.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_input.h"

extern const char16_t *textWaitCorvellaMustFinishExport;
extern const char16_t *textWaitStopExportAndClose;
extern const char16_t *textWaitCloseWithoutSaving;

namespace {

class ExportEnd : public ExportTest {
  protected:
    void SetUp() override {
        ExportTest::SetUp();
        win_quit = win_quit_t{};
    }
    void TearDown() override {
        Std_SetClockHook(nullptr);
        Im_SetExportLookHook(nullptr);
        win_quit = win_quit_t{};
        ExportTest::TearDown();
    }

    // A saved document opened again, so that the export reads its tiles from
    // the file, and an export of all of it begun as the export page begins
    // one, with the page that waits for it up.
    void BeginExport(const std::string &name, bool saved = true) {
        if (saved) {
            OpenDocument("stored.cvl", true, 1024, 640);
            PaintSomething();
            Sync();
            SV_Shutdown();
            OpenDocument("stored.cvl", false);
            ASSERT_TRUE(Until([] { return SV_IsSynchronized() != 0; }));
        } else {
            OpenDocument("*", true, 1024, 640);
            PaintSomething();
        }
        file = Path(name);
        char16_t path[MT_MAX_PATH + 1];
        ASSERT_GE(Str_Utf8ToWide(path, file.c_str(), MT_MAX_PATH + 1), 0);
        const int32_t mins[2] = {0, 0}, maxs[2] = {1024, 640};
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".psd") == 0) {
            SV_BeginExportPsd(path, mins, maxs, 1024, 640, 72);
        } else {
            SV_BeginExportImage(path, mins, maxs, 1024, 640, 72);
        }
        ASSERT_EQ(SV_GetSampleState(), 1);
        ASSERT_NE(UI_OpenPanel(PANEL_WAIT_EXPORT), nullptr);
    }

    bool Written() { return access(file.c_str(), F_OK) == 0; }
    // Files beside the export's that carry its name: a piece of it.
    std::string Pieces() {
        std::string found;
        std::string base = file.substr(file.rfind('/') + 1);
        for (const auto &entry : std::filesystem::directory_iterator(home.path)) {
            std::string other = entry.path().filename().string();
            if (other != base && other.rfind(base, 0) == 0) {
                found += other + " ";
            }
        }
        return found;
    }

    std::string file;
};

// The window's close while the export runs: the page that waits for the
// work before closing says it waits for the export, and offers to stop it
// rather than to close "without saving" a document that is saved. Left
// alone it closes the window once the file is written; its first button
// stops the export and closes; Cancel keeps the window and the export.
TEST_F(ExportEnd, TheCloseWaitsForTheExportOrStopsItOnThePersonsWord) {
    struct Case {
        const char *name;
        const char *extension;
        int32_t press;  // the panel's button, 0 for none
        bool closes, writes;
    } cases[] = {
        {"waited for", ".png", 0, true, true},
        {"stopped", ".png", PANEL_CMD_BUTTON1, true, false},
        {"cancelled", ".png", PANEL_CMD_BUTTON2, false, true},
        {"waited for", ".psd", 0, true, true},
        {"stopped", ".psd", PANEL_CMD_BUTTON1, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + c.extension);
        win_quit = win_quit_t{};
        ASSERT_NO_FATAL_FAILURE(BeginExport(std::string("closed-") + c.name + c.extension));
        Com_CloseWindow();
        EXPECT_EQ(win_quit.quit, 0) << "the window closed while its export ran";
        panel_t *panel = UI_FindPanel(PANEL_WAIT_SAVING_AND_QUIT);
        ASSERT_NE(panel, nullptr) << "nothing asks about the export";
        EXPECT_EQ(PageRowText(panel), textWaitCorvellaMustFinishExport);
        ASSERT_NE(panel->button1, nullptr);
        EXPECT_EQ(std::u16string(panel->button1->label), textWaitStopExportAndClose);
        if (c.press) {
            WG_Send(panel->widget, c.press, 0, 0, nullptr);
        }
        if (c.closes) {
            ASSERT_TRUE(Until([] { return win_quit.quit != 0; })) << "the window never closed";
        } else {
            EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
            ASSERT_TRUE(FinishExport());
            Think(16, 3);
            EXPECT_EQ(win_quit.quit, 0) << "Cancel closed the window after all";
        }
        EXPECT_EQ(Written(), c.writes) << file;
        if (c.writes && Written()) {
            EXPECT_EQ(Identify(home.path, file + "[0]", "%w %h"), "1024 640");
        }
        ClosePanels();
        if (SV_IsRunning()) {
            SV_Shutdown();
        }
    }
}

// An untitled document: once the export is written, the close goes on as
// it would have without the export, and asks where to save the document.
TEST_F(ExportEnd, AfterTheExportTheCloseGoesOnAsWithoutIt) {
    ASSERT_NO_FATAL_FAILURE(BeginExport("then-asked.png", false));
    Com_CloseWindow();
    ASSERT_NE(UI_FindPanel(PANEL_WAIT_SAVING_AND_QUIT), nullptr) << "the close did not wait for the export";
    EXPECT_EQ(UI_FindPanel(PANEL_SAVE), nullptr) << "asked about saving while the export runs";
    ASSERT_TRUE(Until([] { return SV_GetSampleState() == 0 && UI_FindPanel(PANEL_SAVE) != nullptr; }))
        << "the close never went on to ask";
    EXPECT_EQ(UI_FindPanel(PANEL_WAIT_SAVING_AND_QUIT), nullptr);
    EXPECT_EQ(win_quit.quit, 0);
    EXPECT_TRUE(Written()) << file;
}

double MonotonicSeconds(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// The export's file held back as it is written, until the stop reaches
// the job. The job looks at the stop a few times around the writing and
// once a row within it: only a look past the first few is one between
// rows, so the hold begins there, and a writer that never looks between
// rows is never held. A stop that never comes is waited for a bounded
// time, after which the writing goes on and the test is told.
const int LOOKS_AROUND_THE_ROWS = 16;
const double STOP_WAIT_S = 20;
std::atomic<int> looks, writing_held, stop_never_came;

void HoldUntilStopped(void) {
    if (++looks <= LOOKS_AROUND_THE_ROWS || stop_never_came.load()) {
        return;
    }
    writing_held = 1;
    for (double end = MonotonicSeconds() + STOP_WAIT_S; !Im_ExportStopAsked();) {
        if (MonotonicSeconds() > end) {
            stop_never_came = 1;
            return;
        }
        sched_yield();
    }
}

// "Stop the export and close" does what it says while the file is being
// written (a PNG encoded row by row, a PSD written as it was sampled): the
// export stops there, no file and no piece of one is left, and the window
// closes, however big the export; the gate holds the writing, so only a
// stop ends it.
TEST_F(ExportEnd, StopTheExportAndCloseStopsTheFileBeingWrittenAndCloses) {
    for (const char *name : {"stopped.png", "stopped.psd"}) {
        SCOPED_TRACE(name);
        win_quit = win_quit_t{};
        looks = writing_held = stop_never_came = 0;
        Im_SetExportLookHook(HoldUntilStopped);
        ASSERT_NO_FATAL_FAILURE(BeginExport(name));
        ASSERT_TRUE(Until([] { return writing_held.load() != 0 || SV_GetSampleState() == 0; }));
        ASSERT_EQ(writing_held.load(), 1) << "the writer never looked at the stop between its rows (" << looks.load()
                                          << " looks in all)";
        Com_CloseWindow();
        panel_t *panel = UI_FindPanel(PANEL_WAIT_SAVING_AND_QUIT);
        ASSERT_NE(panel, nullptr);
        ASSERT_EQ(std::u16string(panel->button1->label), textWaitStopExportAndClose);
        WG_Send(panel->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);
        EXPECT_TRUE(Until([] { return win_quit.quit != 0; })) << "the window never closed";
        EXPECT_EQ(SV_GetSampleState(), 0) << "the export still runs";
        EXPECT_EQ(stop_never_came.load(), 0)
            << "the stop never reached the writing: its rows waited " << STOP_WAIT_S << " s for it";
        Im_SetExportLookHook(nullptr);
        EXPECT_FALSE(Written()) << "a stopped export left its file";
        EXPECT_EQ(Pieces(), "") << "a stopped export left a piece of its file";
        ClosePanels();
        if (SV_IsRunning()) {
            SV_Shutdown();
        }
    }
}

uint32_t NoTimeLeft(void) {
    static uint32_t now = 0;
    return now += 30000;
}

// The end of the session while the export runs: the export is finished as
// the save is, while it moves, and the program ends without a complaint.
// On a machine that leaves no time for it, the end says which export was
// not written and does not pass for a success.
TEST_F(ExportEnd, TheEndOfTheSessionFinishesTheExportOrSaysItCouldNot) {
    struct Case {
        const char *name;
        const char *extension;
        uint32_t (*clock)(void);
        bool writes;
    } cases[] = {
        {"time to finish", ".png", nullptr, true},
        {"no time left", ".png", NoTimeLeft, false},
        {"time to finish", ".psd", nullptr, true},
        {"no time left", ".psd", NoTimeLeft, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + c.extension);
        win_quit = win_quit_t{};
        std::string name = std::string("ended-") + (c.writes ? "in-time" : "late") + c.extension;
        ASSERT_NO_FATAL_FAILURE(BeginExport(name));
        Std_SetClockHook(c.clock);
        Com_EndSession();
        Std_SetClockHook(nullptr);
        EXPECT_EQ(win_quit.quit, 1);
        EXPECT_FALSE(SV_IsRunning());
        EXPECT_EQ(Written(), c.writes) << file;
        std::string said = win_quit.text;
        if (c.writes) {
            EXPECT_EQ(said, "") << "an end that kept everything says it failed";
            if (Written()) {
                EXPECT_EQ(Identify(home.path, file + "[0]", "%w %h"), "1024 640");
            }
        } else {
            EXPECT_NE(said.find("\"" + name + "\""), std::string::npos) << "the end is silent: " << said;
        }
        ClosePanels();
    }
}

// A disk under the export's file, on a clock of the test's own that the
// end's thread reads. A slow one takes a second and a half for each of the
// first pieces the writer writes (a row, a block of the file), far longer
// than the end's four still seconds in all: each such piece waits until the
// end has looked at the clock after it. A hung one never returns from its
// first write (held until the end stops the export, or until a minute has
// gone by on a clock that moves at each look of the end at it).
enum disk_t { SLOW_DISK, HUNG_DISK };
std::atomic<uint32_t> disk_now;
std::atomic<int> disk_kind;
std::atomic<int> disk_writing;
std::atomic<int> disk_looks;  // the end's looks at the clock since the last slow piece
pthread_t disk_end_thread;
const uint32_t PIECE_MS = 1500, HUNG_MS = 60000;
const int SLOW_PIECES = 6;

uint32_t DiskClock(void) {
    if (!pthread_equal(pthread_self(), disk_end_thread)) {
        return disk_now.load();
    }
    if (!disk_writing.load()) {
        return ++disk_now;
    }
    disk_looks++;
    return disk_kind.load() == HUNG_DISK ? disk_now += 50 : disk_now.load();
}

void WriteOnTheDisk(void) {
    static int slow_pieces;
    if (disk_writing.exchange(1) == 0) {
        slow_pieces = 0;
        if (disk_kind.load() == HUNG_DISK) {
            const uint32_t began = disk_now.load();
            while (disk_now.load() - began < HUNG_MS && !Im_ExportStopAsked()) {
                sched_yield();
            }
            return;
        }
    }
    if (disk_kind.load() == SLOW_DISK && slow_pieces < SLOW_PIECES) {
        slow_pieces++;
        disk_looks = 0;
        disk_now += PIECE_MS;
        while (disk_looks.load() < 3 && !Im_ExportStopAsked()) {
            sched_yield();
        }
    }
}

// Only progress renews the end's time: a file whose pieces come slowly is
// finished however long it takes in all, and a write that never returns is
// given up on in the end's time (the end says which export it left
// unwritten) rather than keeping the end from ending.
TEST_F(ExportEnd, TheEndWaitsForAFileWhileItsPiecesComeAndNoLongerThanThat) {
    struct Case {
        const char *name;
        disk_t disk;
        bool writes;
    } cases[] = {
        {"slow.png", SLOW_DISK, true},
        {"slow.psd", SLOW_DISK, true},
        {"hung.png", HUNG_DISK, false},
        {"hung.psd", HUNG_DISK, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        win_quit = win_quit_t{};
        disk_now = 1000000;
        disk_kind = c.disk;
        disk_writing = 0;
        disk_end_thread = pthread_self();
        ASSERT_NO_FATAL_FAILURE(BeginExport(c.name));
        Im_SetExportLookHook(WriteOnTheDisk);
        Std_SetClockHook(DiskClock);
        Com_EndSession();
        Std_SetClockHook(nullptr);
        Im_SetExportLookHook(nullptr);
        EXPECT_EQ(disk_writing.load(), 1) << "the file was never begun";
        EXPECT_EQ(win_quit.quit, 1);
        EXPECT_EQ(Written(), c.writes) << win_quit.text;
        std::string said = win_quit.text;
        if (c.writes) {
            EXPECT_EQ(said, "") << "an end that kept everything says it failed";
        } else {
            EXPECT_NE(said.find(std::string("the export \"") + c.name + "\" was written"), std::string::npos)
                << "the end is silent about the export it gave up: " << said;
            EXPECT_EQ(Pieces(), "") << "a given-up export left a piece of its file";
        }
        ClosePanels();
    }
}

// The most reads of tiles outstanding at once the engine thread has seen.
pthread_t pace_thread;
int32_t most_reads_at_once;

// The machine's own clock, looking at the reads the engine thread has out
// whenever it reads the time.
uint32_t CountingReadsClock(void) {
    if (pthread_equal(pthread_self(), pace_thread)) {
        int32_t reads = SV_CountCalcRequests();
        most_reads_at_once = reads > most_reads_at_once ? reads : most_reads_at_once;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}

// The end of the session has seconds, not the window's frames, for an
// export bigger than a few bands of tiles: it asks the storage for as many
// tiles at once as a share of the memory budget holds, several times what
// an export beside the window asks for.
TEST_F(ExportEnd, TheEndOfTheSessionReadsABigExportAtTheStoragesPace) {
    const int32_t width = 512, height = 2560, layers = 6;
    OpenDocument("big.cvl", true, width, height);
    for (int32_t l = 0; l < layers; l++) {
        snapshot_t *s = SV_BeginChange(u"Paint", nullptr, 0);
        ASSERT_NE(s, nullptr);
        layer_t *layer = SV_CreateLayer(s, 0, nullptr, 0);
        ASSERT_NE(layer, nullptr);
        im_q14_t *pixels = (im_q14_t *)Mem_Alloc((int64_t)width * height * (int64_t)sizeof(im_q14_t));
        for (int32_t y = 0; y < height; y++) {
            for (int32_t x = 0; x < width; x++) {
                int16_t a = (int16_t)(8192 + (x * 31 + y * 17 + l * 7) % 8192);
                pixels[y * width + x] = {(int16_t)(a * x / width), (int16_t)(a * y / height), (int16_t)(a / 2), a};
            }
        }
        SV_PastePixels(layer, 0, 0, width, height, pixels);
    }
    Sync();
    SV_Shutdown();
    OpenDocument("big.cvl", false);
    ASSERT_TRUE(Until([] { return SV_IsSynchronized() != 0; }));
    // Room for every blob of the export: only the pace holds the reads back.
    SV_SetTileBudget(2000);
    file = Path("big.psd");
    char16_t path[MT_MAX_PATH + 1];
    ASSERT_GE(Str_Utf8ToWide(path, file.c_str(), MT_MAX_PATH + 1), 0);
    const int32_t mins[2] = {0, 0}, maxs[2] = {width, height};
    SV_BeginExportPsd(path, mins, maxs, width, height, 72);
    ASSERT_EQ(SV_GetSampleState(), SV_SAMPLE_SAMPLING);
    most_reads_at_once = 0;
    pace_thread = pthread_self();
    win_quit = win_quit_t{};
    Std_SetClockHook(CountingReadsClock);
    Com_EndSession();
    Std_SetClockHook(nullptr);
    EXPECT_TRUE(Written()) << win_quit.text;
    RecordProperty("most_reads_at_once", most_reads_at_once);
    EXPECT_GT(most_reads_at_once, 300) << "the end read the export no faster than the window does";
    ClosePanels();
}

}  // namespace
