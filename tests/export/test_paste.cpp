// A picture another program hands over in pieces: the paste's waiting page
// and its bar while it is read and decoded, the page's close that drops it,
// and the end of a session that comes while it is under way, which waits
// for it while it moves and names it when it had to cut it short.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/shell/ui_panel.h"
#include "server/sv_database.h"
#include "server/sv_file.h"
#include "server/sv_local.h"
#include "tests/common/test_clip_owner.h"
#include "tests/common/test_env.h"
#include "tests/common/test_png.h"
#include "tests/export/export_fixture.h"
#include "utilities/mt_variable.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_input.h"

namespace {

// A PNG of noise that does not shrink (a few hundred pieces of the
// clipboard's), red at its first pixel and blue at its last.
std::string NoisyPng(uint32_t width, uint32_t height) {
    std::string raw;
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < height; y++) {
        raw.push_back('\0');
        for (uint32_t x = 0; x < width; x++) {
            for (int c = 0; c < 3; c++) {
                seed = seed * 1664525u + 1013904223u;
                raw.push_back((char)(seed >> 24));
            }
            raw.push_back((char)255);
        }
    }
    memcpy(&raw[1], "\xff\x00\x00\xff", 4);
    memcpy(&raw[raw.size() - 4], "\x00\x00\xff\xff", 4);
    return TestPng_Rgba(width, height, raw);
}

// Ctrl+V on a large picture another program hands over in pieces: the
// window goes on with its frames while the pieces are held back, the copy's
// waiting page says the picture is being pasted, with a bar that moves and
// stays below its end, and once the last piece is in, a new layer holds the
// picture. Closing the page while the picture is still read pastes nothing,
// however the pieces come after.
TEST_F(ExportTest, APasteReadInPiecesShowsItsPageAndClosingItPastesNothing) {
    OpenDocument("*", true);
    const uint32_t width = 400, height = 300;
    const std::string png = NoisyPng(width, height);
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "the page closed while the picture is read" : "every piece let in");
        slow_png_owner_t owner;
        ASSERT_TRUE(owner.Start(png));
        int32_t layers = sv_current_snapshot->layerCount;
        Com_RunAction(ACTION_EDIT_PASTE);
        panel_t *panel = UI_FindPanel(PANEL_WAIT_CLIPBOARD);
        ASSERT_NE(panel, nullptr) << "the paste held in pieces shows no page";
        std::vector<widget_t *> bars = WidgetsOf(panel->widget, I_ProgressProc);
        ASSERT_EQ(bars.size(), 1u);
        i_progress_t *bar = (i_progress_t *)WG_GetData(bars[0]);
        auto said = [&](const std::u16string &start) {
            for (widget_t *w : WidgetsOf(panel->widget, I_TextProc)) {
                if (std::u16string(((i_text_t *)WG_GetData(w))->text).rfind(start, 0) == 0) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(said(u"Pasting the picture")) << "the page does not say what it waits for";
        // A tenth of the pieces, one by one; the frames go on between them.
        std::vector<float> seen;
        size_t tenth = png.size() / 10;
        while (owner.sent < tenth) {
            size_t before = owner.sent;
            int32_t frames = sv.frame_counter;
            owner.LetGo(1);
            ASSERT_TRUE(Until([&] { return owner.sent > before && sv.frame_counter > frames; }))
                << "a piece let go was never taken, or no frame ran meanwhile";
            ASSERT_TRUE(Until([&] {
                Think(1);
                return SV_GetPasteProgress() >= 0.49f * (float)owner.sent / (float)png.size() || !SV_PasteRunning();
            }));
            seen.push_back(bar->fraction);
        }
        ASSERT_EQ(UI_FindPanel(PANEL_WAIT_CLIPBOARD), panel) << "the page left while pieces are held back";
        EXPECT_GT(bar->fraction, 0.03f) << "the bar does not count the pieces read";
        EXPECT_LT(bar->fraction, 0.5f) << "the bar counts more than the pieces read";
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the bar went back";
        EXPECT_FALSE(said(u"100%"));
        EXPECT_EQ(sv_current_snapshot->layerCount, layers) << "a layer before the picture is in";
        if (closed) {
            ClosePanels();
            ASSERT_TRUE(Until([&] { return owner.reader_gone.load(); })) << "the read went on behind the closed page";
            owner.LetGo(1 << 20);
            for (int i = 0; i < 50; i++) {
                Think(1);
                SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY);
            }
            EXPECT_FALSE(SV_PasteUnderWay()) << "closing the page left the paste under way";
            EXPECT_EQ(sv_current_snapshot->layerCount, layers) << "the closed page's paste made a layer";
            EXPECT_FALSE(owner.ended);
            continue;
        }
        owner.LetGo(1 << 20);
        ASSERT_TRUE(Until([&] { return UI_FindPanel(PANEL_WAIT_CLIPBOARD) == nullptr; }))
            << "the page never left once every piece was in";
        EXPECT_TRUE(owner.ended) << owner.sent << " of " << png.size() << " allowed " << owner.allowed;
        ASSERT_EQ(sv_current_snapshot->layerCount, layers + 1) << "the picture is in no layer";
        sv_link_t *link = sv_current_snapshot->workLinks.last;
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->bounds[2] - link->bounds[0], (int32_t)width);
        EXPECT_EQ(link->bounds[3] - link->bounds[1], (int32_t)height);
        const im_q14_t *pixels = (const im_q14_t *)link->data;
        ASSERT_NE(pixels, nullptr);
        const im_q14_t &first = pixels[0], &last = pixels[width * height - 1];
        EXPECT_EQ(std::vector<int>({first.r, first.g, first.b, first.a}), std::vector<int>({Q14_ONE, 0, 0, Q14_ONE}));
        EXPECT_EQ(std::vector<int>({last.r, last.g, last.b, last.a}), std::vector<int>({0, 0, Q14_ONE, Q14_ONE}));
    }
}

// The paste's bar over the whole paste: the read's share of it, then the
// decoding's, never going back as the one gives way to the other. A
// decoder that hands back its rows only as the test lets them go holds the
// paste between the two.
TEST_F(ExportTest, APastesBarMovesOnFromItsReadIntoItsDecoding) {
    OpenDocument("*", true);
    const std::string png = NoisyPng(400, 300), gate = Path("decoder-gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    const int gate_fd = open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate_fd, 0);
    setenv("CORVELLA_DECODER", FAKE_DECODER_PATH, 1);
    setenv("FAKE_DECODER_MODE", "held", 1);
    setenv("FAKE_DECODER_GATE", gate.c_str(), 1);
    auto let_rows_go = [&](int bands) {
        const std::string bytes((size_t)bands, 'x');
        ASSERT_EQ(write(gate_fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    };
    {
        slow_png_owner_t owner;
        ASSERT_TRUE(owner.Start(png));
        const int32_t layers = sv_current_snapshot->layerCount;
        Com_RunAction(ACTION_EDIT_PASTE);
        panel_t *panel = UI_FindPanel(PANEL_WAIT_CLIPBOARD);
        ASSERT_NE(panel, nullptr) << "the paste held in pieces shows no page";
        std::vector<widget_t *> bars = WidgetsOf(panel->widget, I_ProgressProc);
        ASSERT_EQ(bars.size(), 1u);
        i_progress_t *bar = (i_progress_t *)WG_GetData(bars[0]);
        owner.LetGo(1 << 20);
        // Every byte is read; the decoder waits for its first rows.
        ASSERT_TRUE(Until([&] { return owner.ended && bar->fraction >= 0.45f; })) << "the read never ended";
        const float read = bar->fraction;
        let_rows_go(1);
        ASSERT_TRUE(Until([&] { return bar->fraction != read; })) << "the first rows decoded did not move the bar";
        const float decoding = bar->fraction;
        EXPECT_GT(decoding, read) << "the bar went back as the decoding began";
        EXPECT_LT(decoding, 0.99f) << "the bar stood at its end with the picture still decoded";
        let_rows_go(1000);
        ASSERT_TRUE(Until([&] { return UI_FindPanel(PANEL_WAIT_CLIPBOARD) == nullptr; }))
            << "the page never left once every row was in";
        EXPECT_EQ(sv_current_snapshot->layerCount, layers + 1) << "the picture is in no layer";
    }
    unsetenv("CORVELLA_DECODER");
    unsetenv("FAKE_DECODER_MODE");
    unsetenv("FAKE_DECODER_GATE");
    close(gate_fd);
}


// The paste's decoder, by the name of its fake's mode; none: the real one.
struct fake_decoder_t {
    explicit fake_decoder_t(const char *mode) {
        setenv("CORVELLA_DECODER", FAKE_DECODER_PATH, 1);
        setenv("FAKE_DECODER_MODE", mode, 1);
    }
    ~fake_decoder_t() {
        unsetenv("CORVELLA_DECODER");
        unsetenv("FAKE_DECODER_MODE");
    }
};

// A clock of the test's own for the pages' animations: standing still, or
// a second on at each look.
uint32_t page_ms;
bool page_clock_jumps;
uint32_t PageClock(void) { return page_clock_jumps ? (page_ms += 1000) : page_ms; }

bool Listed(const panel_t *panel) {
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        if (p == panel) {
            return true;
        }
    }
    return false;
}

// Ctrl+V again while the page of the last paste is still on its way out:
// that page, gone at last, leaves the new paste alone, which ends in a
// layer of its own. The new picture's decoding is held until the test lets
// its rows go, so the paste is under way when the last page goes.
TEST_F(ExportTest, APasteBegunAsTheLastOnesPageGoesIsNotCancelledByIt) {
    OpenDocument("*", true);
    const std::string png = NoisyPng(400, 300), gate = Path("decoder-gate");
    const int32_t layers = sv_current_snapshot->layerCount;
    panel_t *last_page = nullptr;
    {
        slow_png_owner_t owner;
        ASSERT_TRUE(owner.Start(png));
        Com_RunAction(ACTION_EDIT_PASTE);
        last_page = UI_FindPanel(PANEL_WAIT_CLIPBOARD);
        ASSERT_NE(last_page, nullptr);
        page_ms = 5000;
        page_clock_jumps = false;
        Std_SetClockHook(PageClock);
        owner.LetGo(1 << 20);
        ASSERT_TRUE(Until([&] { return UI_FindPanel(PANEL_WAIT_CLIPBOARD) == nullptr; }));
        ASSERT_EQ(sv_current_snapshot->layerCount, layers + 1) << "the first picture is in no layer";
        ASSERT_TRUE(Listed(last_page) && last_page->state == PANEL_STATE_CLOSING) << "the page is not on its way out";
    }
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    const int gate_fd = open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate_fd, 0);
    {
        fake_decoder_t held("held");
        setenv("FAKE_DECODER_GATE", gate.c_str(), 1);
        slow_png_owner_t owner;
        ASSERT_TRUE(owner.Start(png));
        owner.LetGo(1 << 20);
        page_clock_jumps = true;  // the waits of Ctrl+V, and the last page's way out, end at once
        Com_RunAction(ACTION_EDIT_PASTE);
        ASSERT_TRUE(SV_PasteRunning());
        ASSERT_TRUE(Until([&] { return !Listed(last_page); })) << "the last page never went";
        EXPECT_TRUE(SV_PasteRunning()) << "the last paste's page cancelled the new paste";
        Std_SetClockHook(nullptr);
        const std::string rows(1000, 'x');
        ASSERT_EQ(write(gate_fd, rows.data(), rows.size()), (ssize_t)rows.size());
        ASSERT_TRUE(Until([&] { return !SV_PasteUnderWay(); }));
        EXPECT_EQ(sv_current_snapshot->layerCount, layers + 2) << "the new picture is in no layer";
        unsetenv("FAKE_DECODER_GATE");
    }
    close(gate_fd);
    Std_SetClockHook(nullptr);
}

// ---- the end of the session while a paste is under way ---------------------------------------

class PasteEnd : public ExportTest {
  protected:
    void SetUp() override {
        ExportTest::SetUp();
        win_quit = win_quit_t{};
        MT_DeleteVariable(COM_UNSAVED_WORK_SETTING);
    }
    void TearDown() override {
        Std_SetClockHook(nullptr);
        win_quit = win_quit_t{};
        MT_DeleteVariable(COM_UNSAVED_WORK_SETTING);
        ExportTest::TearDown();
    }
    // A named document whose file holds `layers` layers after the end;
    // -1 when it does not open.
    int32_t LayersInTheFile() {
        OpenDocument(document, false);
        int32_t layers = SV_IsRunning() ? sv_current_snapshot->layerCount : -1;
        SV_Shutdown();
        return layers;
    }
    // What the end said of the paste, and what the next start hears.
    bool Named() { return strstr(win_quit.text, "a picture being pasted was still read") != nullptr; }
    std::string NextStartHears() { return MT_GetVariableString(COM_UNSAVED_WORK_SETTING, ""); }

    const std::string document = "pasted-at-the-end.cvl";
};

// A clock of the test's own that the end's thread reads: it moves a step
// at each look of the end at it. For a paste whose pieces come slowly the
// step is a millisecond, and each piece let go moves it a second and a half
// on, each piece only once the end has looked at it twice since the last:
// the pieces take far longer than the end's four still seconds in all. For
// a paste that no longer moves the step is 50 ms, so its time runs out
// within a few dozen of the end's looks.
std::atomic<uint32_t> paste_now;
std::atomic<uint32_t> look_step;
std::atomic<int> end_looks;
pthread_t end_thread;
const uint32_t PIECE_MS = 1500;

uint32_t PasteClock(void) {
    if (!pthread_equal(pthread_self(), end_thread)) {
        return paste_now.load();
    }
    end_looks++;
    return paste_now += look_step.load();
}

// Only progress renews the end's time: a paste whose pieces come slowly, or
// whose rows are decoded slowly, is waited for however long it takes in
// all, goes into the document, and the end is a success with nothing to
// name.
TEST_F(PasteEnd, APasteThatMovesSlowlyIsWaitedForAndKept) {
    const std::string gate = Path("decoder-gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    const int gate_fd = open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate_fd, 0);
    setenv("FAKE_DECODER_GATE", gate.c_str(), 1);
    const int32_t width = 200, height = 100, bands = 10;  // the held decoder's bands of 10 rows
    for (bool rows_slowly : {false, true}) {
        SCOPED_TRACE(rows_slowly ? "rows decoded slowly" : "pieces coming slowly");
        win_quit = win_quit_t{};
        unlink(Path(document).c_str());
        OpenDocument(document, true);
        const int32_t layers = sv_current_snapshot->layerCount;
        std::unique_ptr<fake_decoder_t> held(rows_slowly ? new fake_decoder_t("held") : nullptr);
        slow_png_owner_t owner;
        ASSERT_TRUE(owner.Start(NoisyPng(width, height)));
        if (rows_slowly) {
            owner.LetGo(1 << 20);
        }
        Com_RunAction(ACTION_EDIT_PASTE);
        if (rows_slowly) {
            // Every piece is read: the decoder waits for its first rows.
            ASSERT_TRUE(Until([&] { return owner.ended && SV_GetPasteProgress() >= 0.5f; })) << "never read";
        }
        ASSERT_TRUE(SV_PasteRunning()) << "the paste ended before the end came";
        // One step of the paste: a piece, or a band of rows, let go and
        // taken; false once there is none left.
        int32_t rows_let_go = 0;
        auto step = [&]() {
            if (rows_slowly) {
                if (rows_let_go == bands) {
                    return false;
                }
                char byte = 1;
                rows_let_go += write(gate_fd, &byte, 1) == 1;
                for (int unread = 1; unread > 0 && ioctl(gate_fd, FIONREAD, &unread) == 0;) {
                    sched_yield();
                }
                return true;
            }
            if (owner.ended) {
                return false;
            }
            const size_t before = owner.sent;
            owner.LetGo(1);
            while (owner.sent == before && !owner.ended) {
                sched_yield();
            }
            return true;
        };
        paste_now = 1000000;
        look_step = 1;
        end_looks = 0;
        end_thread = pthread_self();
        std::atomic<bool> pacing{true};
        std::thread pace([&] {
            for (bool more = true; pacing && more;) {
                while (pacing && end_looks.load() < 2) {
                    sched_yield();
                }
                paste_now += PIECE_MS;
                end_looks = 0;
                more = pacing && step();
            }
        });
        Std_SetClockHook(PasteClock);
        Com_EndSession();
        Std_SetClockHook(nullptr);
        pacing = false;
        pace.join();
        EXPECT_TRUE(rows_slowly ? rows_let_go == bands : owner.ended.load()) << "the end did not wait for the paste";
        EXPECT_GT(paste_now.load(), 1000000 + 4 * PIECE_MS) << "the paste came within the end's still time";
        EXPECT_EQ(win_quit.quit, 1);
        EXPECT_STREQ(win_quit.text, "") << "an end that kept the paste says it failed";
        EXPECT_EQ(NextStartHears(), "");
        ClosePanels();
        EXPECT_EQ(LayersInTheFile(), layers + 1) << "the paste is not in the file";
    }
    unsetenv("FAKE_DECODER_GATE");
    close(gate_fd);
}

// A paste whose decoding no longer moves (the decoder hangs) is given up in
// the end's time: the end names it, does not pass for a success, and the
// next start is told; the document keeps what it had.
TEST_F(PasteEnd, APasteThatNoLongerMovesIsCutShortAndNamed) {
    OpenDocument(document, true);
    const int32_t layers = sv_current_snapshot->layerCount;
    fake_decoder_t hangs("hang");
    slow_png_owner_t owner;
    ASSERT_TRUE(owner.Start(NoisyPng(200, 100)));
    owner.LetGo(1 << 20);
    Com_RunAction(ACTION_EDIT_PASTE);
    // Every piece is read: the decoder has the picture.
    ASSERT_TRUE(Until([&] { return owner.ended && SV_GetPasteProgress() >= 0.5f; })) << "the read never ended";
    ASSERT_TRUE(SV_PasteRunning());
    paste_now = 1000000;
    look_step = 50;
    end_thread = pthread_self();
    Std_SetClockHook(PasteClock);
    Com_EndSession();
    Std_SetClockHook(nullptr);
    EXPECT_EQ(win_quit.quit, 1);
    EXPECT_TRUE(Named()) << "the paste was cut short without a word: " << win_quit.text;
    const std::string told = NextStartHears();
    EXPECT_EQ(told.substr(0, 2), "p:") << "the next start is not told of the paste: " << told;
    ClosePanels();
    EXPECT_EQ(LayersInTheFile(), layers) << "a cut paste left a layer";
}

}  // namespace
