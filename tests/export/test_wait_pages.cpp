// The tools' waiting pages: they close themselves once the work is done,
// and closing one earlier cancels the work it waits for.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvella/settings/host.h"
#include "server/sv_database.h"
#include "server/sv_file.h"
#include "server/sv_local.h"
#include "server/sv_sample.h"
#include "server/sv_select_all.h"
#include "corvella/shell/ui_public.h"
#include "server/storage/x9_conn_loop.h"
#include "tests/app/fake_neighbours.h"
#include "win/win_keys.h"
#include "utilities/mem_heap.h"
#include "utilities/standard.h"
#include "tests/common/test_env.h"
#include "tests/common/test_png.h"
#include "tests/export/export_fixture.h"
#include "utilities/os_job.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"

namespace {

TEST_F(ExportTest, ClosingTheMagicWandPageCancelsTheFlood) {
    OpenDocument("*", true);
    PaintSomething();
    sv_tool_input.wand_click[0] = 20.0f;
    sv_tool_input.wand_click[1] = 20.0f;
    SV_BeginMagicWand(0, 0, 10);
    ASSERT_NE(SV_GetFloodKind(), 0);
    panel_t *panel = UI_OpenPanel(PANEL_WAIT_MAGIC_WAND);
    Think();
    EXPECT_NE(panel->state, PANEL_STATE_CLOSING) << "stays while the flood runs";
    ClosePanels();
    EXPECT_EQ(SV_GetFloodKind(), 0);
}

TEST_F(ExportTest, WaitingPagesCloseThemselvesWhenNothingRuns) {
    OpenDocument("*", true);
    for (int32_t id : {PANEL_WAIT_PAINT_BUCKET, PANEL_WAIT_SELECT_ALL, PANEL_WAIT_CLIPBOARD}) {
        panel_t *panel = UI_OpenPanel(id);
        ASSERT_NE(panel, nullptr);
        Think();
        // Closing or already gone: either way no longer found.
        EXPECT_EQ(UI_FindPanel(id), nullptr) << id;
        ClosePanels();
    }
}

// Ctrl+A, then Ctrl+C at once, on a picture whose select-all outlasts its
// wait: a Ctrl+C typed while "/wait-select-all/" is up copies the whole
// selection once select-all is done, though Ctrl is let go by then, and so
// does one typed as the page goes. Escape cancels select-all and the keys
// typed before it.
uint32_t now_ms;
bool clock_jumps;
uint32_t JumpingClock(void) { return clock_jumps ? (now_ms += 1000) : now_ms; }

// The main window's own answer to keys, on the bench's window.
wg_proc_t bench_window_handler;
int32_t KeysOfTheMainWindow(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return message == MSG_KEY ? UI_WindowProc(widget, message, a, b, p) : bench_window_handler(widget, message, a, b, p);
}

void TypeCtrl(panel_t *panel, int32_t key) {
    fake.keys[KEY_CTRL] = true;
    WG_Send(panel->widget, MSG_KEY, KEY_CTRL, KEY_PRESS, nullptr);
    WG_Send(panel->widget, MSG_KEY, key, KEY_PRESS, nullptr);
    fake.keys[KEY_CTRL] = false;
    WG_Send(panel->widget, MSG_KEY, key, KEY_RELEASE, nullptr);
    WG_Send(panel->widget, MSG_KEY, KEY_CTRL, KEY_RELEASE, nullptr);
}

void TypeCtrlC(panel_t *panel) { TypeCtrl(panel, KEY_A + 2); }

TEST_F(ExportTest, KeysTypedWhileSelectAllRunsRunOnceItIsDone) {
    OpenDocument("*", true);
    PaintSomething();
    bench_window_handler = window->handler;
    window->handler = KeysOfTheMainWindow;
    Std_SetClockHook(JumpingClock);
    enum { WHILE_RUNNING, AS_THE_PAGE_GOES, CANCELLED };
    for (int when : {WHILE_RUNNING, AS_THE_PAGE_GOES, CANCELLED}) {
        SCOPED_TRACE(when == WHILE_RUNNING ? "typed while it runs" : when == AS_THE_PAGE_GOES ? "typed as its page goes" : "cancelled");
        SV_ClearSelection();
        clock_jumps = true;  // every wait of the program runs out at once
        Com_RunAction(ACTION_SELECT_ALL_RECT);
        panel_t *page = UI_FindPanel(PANEL_WAIT_SELECT_ALL);
        ASSERT_NE(page, nullptr);
        ASSERT_NE(SV_GetSelectWorkMode(), 0);
        if (when != AS_THE_PAGE_GOES) {
            TypeCtrlC(page);
        }
        EXPECT_EQ(sv_sample.kind, SAMPLE_NONE) << "nothing is copied before the selection is made";
        if (when == CANCELLED) {
            WG_Send(page->widget, MSG_KEY, KEY_ESCAPE, KEY_PRESS, nullptr);
            clock_jumps = false;
            ClosePanels();
            EXPECT_EQ(SV_GetSelectWorkMode(), 0) << "Escape left select-all running";
            EXPECT_EQ(sv_current_snapshot->selection, nullptr);
            EXPECT_EQ(sv_sample.kind, SAMPLE_NONE) << "a key typed before select-all was cancelled ran";
            continue;
        }
        clock_jumps = false;
        for (int i = 0; i < 10000 && SV_GetSelectWorkMode() != 0; i++) {
            SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY);
        }
        ASSERT_EQ(SV_GetSelectWorkMode(), 0);
        ASSERT_EQ(sv_sample.kind, SAMPLE_NONE);
        clock_jumps = true;
        Think();
        EXPECT_EQ(UI_FindPanel(PANEL_WAIT_SELECT_ALL), nullptr) << "the page stayed after its work was done";
        if (when == AS_THE_PAGE_GOES) {
            ASSERT_EQ(page->state, PANEL_STATE_CLOSING);
            TypeCtrlC(page);
        }
        ASSERT_NE(sv_current_snapshot->selection, nullptr);
        EXPECT_EQ(sv_sample.kind, SAMPLE_CLIPBOARD) << "the Ctrl+C was lost";
        EXPECT_EQ(sv_sample.selection, 1) << "copied without the selection";
        EXPECT_NE(UI_FindPanel(PANEL_WAIT_CLIPBOARD), nullptr);
        clock_jumps = false;
        ClosePanels();
        EXPECT_EQ(SV_GetSampleState(), 0) << "closing the copy's page cancels it";
    }
    Std_SetClockHook(nullptr);
    window->handler = bench_window_handler;
}

// Keys stay with the modal pages while one is up: a waiting page on its way
// out over a question still open passes nothing on, so a Ctrl+Z typed as it
// goes does not undo behind the question; typed to the question it does not
// either. With no other page up, the closing page's keys reach the window.
TEST_F(ExportTest, KeysStayWithTheModalPagesWhileOneIsUp) {
    OpenDocument("*", true);
    bench_window_handler = window->handler;
    window->handler = KeysOfTheMainWindow;
    enum { TO_THE_PAGE_GOING, TO_THE_QUESTION };
    struct row_t {
        const char *what;
        bool question_up;
        int typed_to;
        bool undoes;
    } rows[] = {
        {"to the page going, over a question", true, TO_THE_PAGE_GOING, false},
        {"to the question", true, TO_THE_QUESTION, false},
        {"to the page going, alone", false, TO_THE_PAGE_GOING, true},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.what);
        PaintSomething();
        int32_t layers = sv_current_snapshot->layerCount;
        panel_t *question = row.question_up ? UI_ShowMessage(u"Question", u"Still open") : nullptr;
        ASSERT_TRUE(!row.question_up || (question != nullptr && (question->flags & PANEL_FLAG_MODAL)));
        panel_t *page = UI_OpenPanel(PANEL_WAIT_SELECT_ALL);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->flags & PANEL_FLAG_MODAL);
        UI_ClosePanel(page, -1);
        ASSERT_EQ(page->state, PANEL_STATE_CLOSING);
        TypeCtrl(row.typed_to == TO_THE_QUESTION ? question : page, KEY_Z);
        EXPECT_EQ(sv_current_snapshot->layerCount, row.undoes ? layers - 1 : layers)
            << (row.undoes ? "the Ctrl+Z was lost" : "Ctrl+Z undid behind the question");
        ClosePanels();
    }
    window->handler = bench_window_handler;
}

// The copy's job held where its formats are built until the cancel of the
// page's close reaches it: however late the cancel comes, the job sees it.
std::atomic<int> copy_built;

void WaitForTheCancel(volatile int32_t *cancel) {
    copy_built = 1;
    copy_built.notify_all();
    while (!__atomic_load_n(cancel, __ATOMIC_ACQUIRE)) {
        sched_yield();
    }
}

// Closing the copy's page while the job builds the formats cancels the copy:
// the clipboard keeps what it held, and no picture is offered.
TEST_F(ExportTest, ClosingTheCopysPageLeavesTheClipboardAsItWas) {
    OpenDocument("*", true);
    PaintSomething();
    Win_ClipboardSetText(u"as it was", 9);
    ASSERT_EQ(std::u16string(Win_ClipboardGetText()), u"as it was");
    copy_built = 0;
    win_clipboard_built_hook = WaitForTheCancel;
    Com_RunAction(ACTION_EDIT_COPY);
    ASSERT_NE(UI_FindPanel(PANEL_WAIT_CLIPBOARD), nullptr) << "the held copy shows its page";
    for (int i = 0; i < 10000 && SV_GetSampleState() == 1; i++) {
        SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY);
    }
    ASSERT_EQ(SV_GetSampleState(), 2) << "the copy's job never started";
    copy_built.wait(0);
    ClosePanels();
    win_clipboard_built_hook = nullptr;
    EXPECT_EQ(SV_GetSampleState(), 0) << "closing the copy's page cancels it";
    EXPECT_EQ(Win_ClipboardHasImage(), 0) << "the cancelled copy put its picture on the clipboard";
    EXPECT_EQ(std::u16string(Win_ClipboardGetText()), u"as it was");
}

// The copy's job held where its formats are built (the PNG encoded among
// them) and not yet on the clipboard, until the test lets it go.
std::atomic<int> copy_released;

void HoldTheBuiltCopy(volatile int32_t *) {
    copy_built = 1;
    copy_built.notify_all();
    copy_released.wait(0);
}

// The copy's page counts the whole of the copy's work: its bar and its
// percentage move on through the building of the clipboard's formats (the
// PNG's encoding is most of it) and never stand at 100 % before the
// clipboard holds the picture; then the page goes and image/png is offered.
TEST_F(ExportTest, TheCopysBarReaches100OnlyWhenTheClipboardHoldsThePicture) {
    OpenDocument("*", true);
    PaintSomething();
    Win_ClipboardSetText(u"as it was", 9);
    copy_built = 0;
    copy_released = 0;
    win_clipboard_built_hook = HoldTheBuiltCopy;
    Com_RunAction(ACTION_EDIT_COPY);
    panel_t *panel = UI_FindPanel(PANEL_WAIT_CLIPBOARD);
    ASSERT_NE(panel, nullptr) << "the held copy shows its page";
    std::vector<widget_t *> bars = WidgetsOf(panel->widget, I_ProgressProc);
    ASSERT_EQ(bars.size(), 1u);
    i_progress_t *bar = (i_progress_t *)WG_GetData(bars[0]);
    // The page's percentage: the text that ends in "%".
    auto percent = [&]() {
        for (widget_t *w : WidgetsOf(panel->widget, I_TextProc)) {
            std::u16string text = ((i_text_t *)WG_GetData(w))->text;
            if (!text.empty() && text.back() == u'%') {
                return text;
            }
        }
        return std::u16string();
    };
    std::vector<float> seen;
    ASSERT_TRUE(Until([&] {
        seen.push_back(bar->fraction);
        EXPECT_NE(percent(), u"100%") << "100 % before the clipboard holds the picture";
        return copy_built.load() != 0;
    })) << "the copy's formats were never built";
    Think(1);
    EXPECT_GT(bar->fraction, 0.75f) << "the building of the formats is not counted";
    // The page caps the bar just under 100 % while the copy runs: a bar
    // there already, with the offer to the clipboard still to come, stood at
    // the cap through the whole encoding.
    EXPECT_LT(bar->fraction, 0.99f) << "the bar stood at its cap while the formats were built";
    EXPECT_NE(percent(), u"100%");
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the bar went back";
    EXPECT_EQ(std::u16string(Win_ClipboardGetText()), u"as it was") << "not yet on the clipboard";
    copy_released = 1;
    copy_released.notify_all();
    ASSERT_TRUE(Until([] { return SV_GetSampleState() == 0; })) << "the copy never ended";
    win_clipboard_built_hook = nullptr;
    EXPECT_EQ(Win_ClipboardHasImage(), 1) << "the picture is not on the clipboard";
    Think(1, 30);
    EXPECT_EQ(UI_FindPanel(PANEL_WAIT_CLIPBOARD), nullptr) << "the page stays after the copy";
}

// The waiting page moves an export's sampling on by itself (a think runs
// engine frames), and the file it leads to has the same bytes as one made
// by the ordinary engine frames alone.
TEST_F(ExportTest, TheExportWaitingPageSamplesAndTheFileStaysTheSame) {
    OpenDocument("*", true);
    PaintSomething();
    const int32_t mins[2] = {0, 0}, maxs[2] = {300, 200};
    for (const char *extension : {"png", "psd"}) {
        std::string bytes[2];
        for (int by_page = 0; by_page < 2; by_page++) {
            std::string file = Path(std::string(by_page ? "page." : "frames.") + extension);
            char16_t path[MT_MAX_PATH + 1];
            ASSERT_GE(Str_Utf8ToWide(path, file.c_str(), MT_MAX_PATH + 1), 0);
            if (std::string(extension) == "psd") {
                SV_BeginExportPsd(path, mins, maxs, 300, 200, 72);
            } else {
                SV_BeginExportImage(path, mins, maxs, 300, 200, 72);
            }
            ASSERT_EQ(SV_GetSampleState(), 1) << extension;
            if (by_page) {
                ASSERT_NE(UI_OpenPanel(PANEL_WAIT_EXPORT), nullptr);
                int32_t frames = sv.frame_counter;
                Think();
                EXPECT_GT(sv.frame_counter, frames) << "a think of the page runs engine frames while it samples";
                for (int i = 0; i < 20000 && SV_GetSampleState() == 1; i++) {
                    Think();
                }
                ASSERT_NE(SV_GetSampleState(), 1) << "sampled by the page's thinks alone";
            }
            ASSERT_TRUE(FinishExport());
            ClosePanels();
            bytes[by_page] = TestEnv_ReadFile(file);
            ASSERT_FALSE(bytes[by_page].empty()) << file;
        }
        EXPECT_TRUE(bytes[0] == bytes[1]) << extension << ": the files differ";
    }
}

// A storage thread slower than the engine's frames, made so without a
// clock: the engine's requests reach it only when the engine waits for a
// reply, or once the engine has looked for replies 256 times in vain.
// Counts the replies the engine takes and its waits that ran out.
std::vector<std::string> held_requests;
int replies_taken, empty_looks, waits_timed_out;

void ForwardRequests(x9_conn_t *connection) {
    for (const std::string &packet : held_requests) {
        X9_Send(connection, (int32_t)packet.size(), packet.data());
    }
    held_requests.clear();
}

int32_t HoldingSend(x9_conn_t *connection, int32_t length, const void *bytes) {
    held_requests.emplace_back((const char *)bytes, (size_t)length);
    return 1;
}

void *CountingReceive(x9_conn_t *connection, int32_t *out_length) {
    void *reply = X9_Receive(connection, out_length);
    if (reply != nullptr) {
        replies_taken++;
    } else if (++empty_looks % 256 == 0) {
        ForwardRequests(connection);
    }
    return reply;
}

int32_t CountingWaitReply(x9_conn_t *connection, int32_t milliseconds) {
    ForwardRequests(connection);
    int32_t queued = X9_WaitReply(connection, milliseconds);
    waits_timed_out += !queued;
    return queued;
}

uint32_t StandingClock(void) { return 5000; }

const int32_t STORED_W = 1024, STORED_H = 640;

// A layer of the stored document's size, no two rows alike.
void PaintGradientLayer(int32_t w = STORED_W, int32_t h = STORED_H) {
    ASSERT_NE(SV_BeginChange(u"Paint", nullptr, 0), nullptr);
    layer_t *layer = SV_CreateLayer(sv_current_snapshot, 0, nullptr, 0);
    ASSERT_NE(layer, nullptr);
    im_q14_t *pixels = (im_q14_t *)Mem_Alloc((int64_t)w * h * (int64_t)sizeof(im_q14_t));
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            int16_t a = (int16_t)(8192 + (x * 31 + y * 17) % 8192);
            pixels[y * w + x] = {(int16_t)(a * x / w), (int16_t)(a * y / h), (int16_t)(a / 2), a};
        }
    }
    SV_PastePixels(layer, 0, 0, w, h, pixels);
}

// An export of a stored document asks the storage thread for its tiles.
// With the clock standing still, one think of the waiting page samples the
// whole export in the page's own loop, without a window frame; between
// engine frames it sleeps until the storage thread replies: every engine
// frame after the first follows a reply or a wait that ran out, none runs
// with nothing new to sample. The file has the bytes of one sampled by
// ordinary engine frames.
TEST_F(ExportTest, TheExportWaitingPageSamplesAsTheStorageReplies) {
    // Stored and opened again: every tile the export needs is in the file.
    OpenDocument("stored.cvl", true, STORED_W, STORED_H);
    PaintGradientLayer();
    PaintGradientLayer();
    Sync();
    SV_Shutdown();
    const int32_t mins[2] = {0, 0}, maxs[2] = {STORED_W, STORED_H};
    std::string bytes[2];
    for (int by_page = 0; by_page < 2; by_page++) {
        OpenDocument("stored.cvl", false);
        std::string file = Path(by_page ? "page.psd" : "frames.psd");
        char16_t path[MT_MAX_PATH + 1];
        ASSERT_GE(Str_Utf8ToWide(path, file.c_str(), MT_MAX_PATH + 1), 0);
        SV_BeginExportPsd(path, mins, maxs, STORED_W, STORED_H, 72);
        ASSERT_EQ(SV_GetSampleState(), 1);
        if (by_page) {
            const x9_ops_t *transport = SV_Transport();
            x9_ops_t counting = *transport;
            counting.send = HoldingSend;
            counting.receive = CountingReceive;
            counting.wait_reply = CountingWaitReply;
            SV_UseTransport(&counting, SV_Connection());
            replies_taken = empty_looks = waits_timed_out = 0;
            Std_SetClockHook(StandingClock);
            ASSERT_NE(UI_OpenPanel(PANEL_WAIT_EXPORT), nullptr);
            int32_t frames = sv.frame_counter;
            Think();
            int32_t ran = sv.frame_counter - frames;
            Std_SetClockHook(nullptr);
            ForwardRequests(SV_Connection());
            SV_UseTransport(transport, SV_Connection());
            EXPECT_NE(SV_GetSampleState(), 1) << "one think of the page samples everything";
            EXPECT_GT(replies_taken, 0) << "the tiles came from the storage thread";
            EXPECT_LE(ran, 1 + replies_taken + waits_timed_out) << "engine frames ran with no reply to work on";
        }
        ASSERT_TRUE(FinishExport());
        ClosePanels();
        bytes[by_page] = TestEnv_ReadFile(file);
        ASSERT_FALSE(bytes[by_page].empty()) << file;
        SV_Shutdown();
    }
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the files differ";
}

// Holds the job worker until released, so a file waits to be written.
std::atomic<int> worker_released, worker_holding;

void HoldTheWorker(void *, void *) {
    worker_holding = 1;
    worker_holding.notify_all();
    worker_released.wait(0);
}

// Starts the holding job and waits until the worker runs it: a file's job
// submitted before that would go first.
job_t *HoldWorker(void) {
    worker_released = 0;
    worker_holding = 0;
    job_t *hold = OS_StartJob(OS_CreateJob(HoldTheWorker, 0, 0));
    while (!worker_holding) {
        worker_holding.wait(0);
    }
    return hold;
}

// What the waiting page says while the file is written: "Resizing" only when
// the file is written at another size than the pixels were sampled at. A PSD
// is sampled into one rectangle per layer and the merged picture.
TEST_F(ExportTest, TheExportWaitingPageSaysResizingOnlyWhenTheFileIsResized) {
    OpenDocument("*", true);
    PaintSomething();
    const int32_t mins[2] = {0, 0}, maxs[2] = {300, 200};
    struct row_t {
        const char *extension;
        int32_t width, height;
        const char *says;
    } rows[] = {
        {"psd", 300, 200, "Writing file to disk"},
        {"psd", 150, 100, "Resizing and writing file to disk"},
        {"png", 300, 200, "Writing file to disk"},
        {"png", 150, 100, "Resizing and writing file to disk"},
    };
    for (const row_t &row : rows) {
        std::string file = Path(std::string("says.") + row.extension);
        char16_t path[MT_MAX_PATH + 1];
        ASSERT_GE(Str_Utf8ToWide(path, file.c_str(), MT_MAX_PATH + 1), 0);
        job_t *hold = HoldWorker();
        if (std::string(row.extension) == "psd") {
            SV_BeginExportPsd(path, mins, maxs, row.width, row.height, 72);
        } else {
            SV_BeginExportImage(path, mins, maxs, row.width, row.height, 72);
        }
        panel_t *panel = UI_OpenPanel(PANEL_WAIT_EXPORT);
        ASSERT_NE(panel, nullptr);
        for (int i = 0; i < 20000 && SV_GetSampleState() == 1; i++) {
            Think();
        }
        ASSERT_EQ(SV_GetSampleState(), 2) << row.extension << ": the file waits for the worker";
        Think();
        std::set<std::string> texts;
        for (widget_t *w : WidgetsOf(UI_CurrentPage(panel)->widget, I_TextProc)) {
            char utf8[4096];
            ASSERT_GE(Str_WideToUtf8(utf8, ((i_text_t *)WG_GetData(w))->text, (int)sizeof(utf8)), 0);
            texts.insert(utf8);
        }
        bool found = false;
        for (const std::string &text : texts) {
            found = found || text.rfind(row.says, 0) == 0;
        }
        EXPECT_TRUE(found) << row.extension << " " << row.width << "x" << row.height << ": no \"" << row.says << "\"";
        worker_released = 1;
        worker_released.notify_all();
        ASSERT_TRUE(FinishExport());
        while (!OS_FinishJob(hold, nullptr)) {
            Think(1);
        }
        ClosePanels();
    }
}

// The real clock, moved on by more than the engine's idle time between the
// frames the test runs: every blob not used in a frame looks unused in the
// next, however fast the machine, while deadlines within a frame hold.
uint32_t skipped_ms;
// Time a frame has spent beyond what the real clock says.
uint32_t spent_ms;

uint32_t SkippingClock(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000) + skipped_ms + spent_ms;
}

// Every other frame spends its time once the replies that came are taken:
// the blobs read in it cannot be sampled before the next frame, whose making
// of room comes first, however fast the machine samples.
const x9_ops_t *replying_transport;
int frames_run;

void *RepliesThenNoTimeLeft(x9_conn_t *connection, int32_t *out_length) {
    void *reply = replying_transport->receive(connection, out_length);
    if (reply == nullptr && frames_run % 2 == 1) {
        spent_ms = 100;
    }
    return reply;
}

// A stored document of more layer blobs than the engine keeps in memory:
// the export reads every blob once. Sampled picture by picture, the merged
// picture's pass read every layer's blobs, and by the time each layer's own
// pass came most of them had left memory and were read again; and blobs read
// for the export and not yet sampled must not look unused to the making of
// room that comes early in the next frame.
TEST_F(ExportTest, AnExportBiggerThanMemoryReadsEachBlobOnce) {
    // 80 blobs a layer, 480 in all, and a budget smaller than the blobs the
    // export reads ahead: memory is made room for in every frame, and only
    // the export's keeping them holds blobs read but not yet sampled.
    const int32_t width = 512, height = 2560, layers = 6, budget = 40;
    OpenDocument("big.cvl", true, width, height);
    for (int32_t i = 0; i < layers; i++) {
        PaintGradientLayer(width, height);
    }
    Sync();
    SV_Shutdown();
    OpenDocument("big.cvl", false);
    sv.mapped_budget = budget;
    std::string file = Path("big.psd");
    char16_t path[MT_MAX_PATH + 1];
    ASSERT_GE(Str_Utf8ToWide(path, file.c_str(), MT_MAX_PATH + 1), 0);
    const int32_t mins[2] = {0, 0}, maxs[2] = {width, height};
    int32_t logged = sv.session_count;
    SV_BeginExportPsd(path, mins, maxs, width, height, 72);
    ASSERT_EQ(SV_GetSampleState(), 1);
    ASSERT_NE(UI_OpenPanel(PANEL_WAIT_EXPORT), nullptr);
    // The page's own loop, with the clock moved on before every frame, and
    // every other frame out of time once its replies are taken.
    skipped_ms = 0;
    spent_ms = 0;
    Std_SetClockHook(SkippingClock);
    SV_SetSampleStoragePace(1);
    replying_transport = SV_Transport();
    x9_ops_t spending = *SV_Transport();
    spending.receive = RepliesThenNoTimeLeft;
    SV_UseTransport(&spending, SV_Connection());
    int ran = 1;
    for (frames_run = 0; frames_run < 20000 && ran && SV_GetSampleState() == 1; frames_run++) {
        skipped_ms += 2 * SV_IDLE_MS;
        spent_ms = 0;
        ran = SV_Frame(nullptr, nullptr, nullptr, nullptr, 0);
        SV_AwaitSampleReads(1000);
    }
    spent_ms = 0;
    SV_UseTransport(replying_transport, SV_Connection());
    SV_SetSampleStoragePace(0);
    Std_SetClockHook(nullptr);
    ASSERT_TRUE(ran);
    ASSERT_NE(SV_GetSampleState(), 1);
    ASSERT_EQ(sv.session_dropped, 0);
    std::map<int32_t, int32_t> reads;
    for (int32_t i = logged; i < sv.session_count; i++) {
        if (strcmp(sv.session[i].name, "READ") == 0) {
            reads[sv.session[i].id]++;
        }
    }
    EXPECT_GE((int32_t)reads.size(), layers * (width / 128) * (height / 128)) << "the blobs came from the file";
    int32_t again = 0;
    for (const auto &read : reads) {
        again += read.second > 1;
    }
    EXPECT_EQ(again, 0) << "blobs read more than once";
    EXPECT_LT(sv.mapped_blobs, (int32_t)reads.size()) << "blobs left memory on the way";
    ASSERT_TRUE(FinishExport());
    ClosePanels();
    EXPECT_FALSE(TestEnv_ReadFile(file).empty());
}

// Engine frames that look for storage replies while the file waits for the
// job worker.
int looks_while_writing;

void *WritingReceive(x9_conn_t *connection, int32_t *out_length) {
    looks_while_writing += SV_GetSampleState() == 2;
    return X9_Receive(connection, out_length);
}

// A clock that stands while the export samples and moves on once its file
// waits for the writer.
uint32_t StandsWhileSampling(void) {
    static uint32_t now = 5000;
    return SV_GetSampleState() == 1 ? now : now += 50;
}

// Once the pixels are sampled the file is written on the job worker: the
// export page sleeps until it is written (or the page's time is up) instead
// of running engine frames that have nothing to do but take a processor from
// the writer. The file still comes, once the worker is free.
TEST_F(ExportTest, TheExportPageSleepsWhileTheFileIsWritten) {
    OpenDocument("*", true);
    PaintSomething();
    char16_t folder[MT_PATH_SIZE];
    ASSERT_NE(MT_GetPathEx(PATH_EXPORT, nullptr, folder), nullptr);
    for (int32_t format : {0, 4}) {
        host_values.export_format = format;
        export_page_t *page = OpenExportPage(0, 0, 80, 60);
        ASSERT_NE(page, nullptr);
        job_t *hold = HoldWorker();
        const x9_ops_t *transport = SV_Transport();
        x9_ops_t counting = *transport;
        counting.receive = WritingReceive;
        SV_UseTransport(&counting, SV_Connection());
        looks_while_writing = 0;
        // The page's first 100 ms sample everything however slowly a busy
        // machine runs them; its wait for the held writer then runs out.
        Std_SetClockHook(StandsWhileSampling);
        WG_Send(page->widget, EXPORT_CMD_EXPORT, 0, 0, nullptr);
        Std_SetClockHook(nullptr);
        SV_UseTransport(transport, SV_Connection());
        EXPECT_EQ(SV_GetSampleState(), 2) << format << ": sampled, and the file waits for the worker";
        EXPECT_EQ(looks_while_writing, 0) << format << ": engine frames ran while the file waited";
        worker_released = 1;
        worker_released.notify_all();
        ASSERT_TRUE(FinishExport());
        while (!OS_FinishJob(hold, nullptr)) {
            Think(1);
        }
        std::string name = Narrow(folder) + "/export-0001." + (format == 0 ? "png" : "psd");
        EXPECT_EQ(access(name.c_str(), F_OK), 0) << name;
        ClosePanels();
    }
}

void NothingToDo(void *, void *) {}

// A PSD at its sampled size is written as it is sampled, by a job that waits
// for the rows. Closing the waiting page before every tile is in ends that
// job without a file, and the job worker is free for the next job.
TEST_F(ExportTest, ClosingTheExportWaitingPageEndsTheFileStillBeingSampled) {
    OpenDocument("stored.cvl", true, STORED_W, STORED_H);
    PaintGradientLayer();
    Sync();
    SV_Shutdown();
    OpenDocument("stored.cvl", false);
    std::string file = Path("closed.psd");
    char16_t path[MT_MAX_PATH + 1];
    ASSERT_GE(Str_Utf8ToWide(path, file.c_str(), MT_MAX_PATH + 1), 0);
    const int32_t mins[2] = {0, 0}, maxs[2] = {STORED_W, STORED_H};
    SV_BeginExportPsd(path, mins, maxs, STORED_W, STORED_H, 72);
    ASSERT_EQ(SV_GetSampleState(), 1);
    ASSERT_NE(sv_sample.stream_job, nullptr) << "written as it is sampled";
    ASSERT_NE(UI_OpenPanel(PANEL_WAIT_EXPORT), nullptr);
    ClosePanels();
    EXPECT_EQ(SV_GetSampleState(), 0);
    EXPECT_EQ(sv_sample.stream_job, nullptr);
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "a file from an export that was closed";
    job_t *next = OS_StartJob(OS_CreateJob(NothingToDo, 0, 0));
    EXPECT_TRUE(OS_WaitJob(next, 10000)) << "the job worker is still held";
    OS_FinishJob(next, nullptr);
}

// The engine shut down while a PSD is still sampled: the job writing it as
// it is sampled ends before the engine's memory goes, and the job worker is
// free again.
TEST_F(ExportTest, ShuttingTheEngineDownEndsTheFileStillBeingSampled) {
    OpenDocument("stored.cvl", true, STORED_W, STORED_H);
    PaintGradientLayer();
    Sync();
    SV_Shutdown();
    OpenDocument("stored.cvl", false);
    std::string file = Path("shut.psd");
    char16_t path[MT_MAX_PATH + 1];
    ASSERT_GE(Str_Utf8ToWide(path, file.c_str(), MT_MAX_PATH + 1), 0);
    const int32_t mins[2] = {0, 0}, maxs[2] = {STORED_W, STORED_H};
    SV_BeginExportPsd(path, mins, maxs, STORED_W, STORED_H, 72);
    ASSERT_NE(sv_sample.stream_job, nullptr);
    SV_Shutdown();
    EXPECT_EQ(SV_GetSampleState(), 0);
    job_t *next = OS_StartJob(OS_CreateJob(NothingToDo, 0, 0));
    EXPECT_TRUE(OS_WaitJob(next, 10000)) << "the job worker is still held";
    OS_FinishJob(next, nullptr);
}

}  // namespace
