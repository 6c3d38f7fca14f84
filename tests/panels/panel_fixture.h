// Panels under test: the application core's test bench (a private home, the
// settings, a 1200 x 800 main window, the core), the renderer on a headless
// Mesa device for fonts and pictures, a top bar, and the panels offered to
// the core through the shell interface.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "corvella/shell/ui_panel.h"
#include "tests/app/app_fixture.h"

// A window pixel as the device reads it back.
struct screen_pixel_t {
    uint8_t r, g, b, a;
};

// The frame recorded since R_BeginFrame, submitted and read back, row by row.
std::vector<screen_pixel_t> ReadBackFrame();

// The columns, of the first `width`, where a frame differs from a bare one
// in the rows [y0, y1): what the frame drew there.
struct ink_columns_t {
    int32_t x0 = 1 << 30, x1 = -1;
    bool Found() const { return x1 >= x0; }
};
ink_columns_t InkColumns(const std::vector<screen_pixel_t> &frame, const std::vector<screen_pixel_t> &bare,
                         int32_t width, int32_t y0, int32_t y1);

class PanelTest : public AppTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Runs the think pass over the window `times` times, `ms` each.
    void Think(int32_t ms = 16, int32_t times = 1);
    // Thinks until every panel has settled (opened, hidden or gone).
    void Settle();
    // Engine frames and panel thinks until the test holds (at most 20000
    // rounds). A page that opens another at every think never lets the
    // rounds end in their time: the wait gives up, and says so, once the
    // panels outnumber any the window shows at once.
    template <typename F> bool Until(F done) {
        for (int i = 0; i < 20000 && !done(); i++) {
            SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY);
            Think(1);
            if (PanelsRunAway()) {
                return false;
            }
            usleep(1000);
        }
        return done();
    }
    // More panels than the window ever shows at once: a failure that says so.
    static bool PanelsRunAway();
    // What start-up does for the interface language: its texts from the
    // translation table in force and its fonts.
    static void SetLanguage(int32_t language);
    // Closes every open panel and thinks until all have left.
    void CloseAll();
    // The left and top edges of a panel in window pixels.
    int32_t Left(panel_t *panel);
    int32_t Top(panel_t *panel);
    // The record of a panel's current page, or null.
    template <typename T> T *Record(panel_t *panel) {
        page_t *page = panel ? UI_CurrentPage(panel) : nullptr;
        return page && page->widget ? (T *)WG_GetData(page->widget) : nullptr;
    }
    // Opens a panel on a page (its first one without a path), lets it settle
    // and gives the page's record.
    template <typename T> T *Open(int32_t id, const char *path = nullptr, panel_t **out = nullptr) {
        panel_t *panel = path ? UI_OpenPanelPage(id, path) : UI_OpenPanel(id);
        EXPECT_NE(panel, nullptr);
        Settle();
        if (out) {
            *out = panel;
        }
        return Record<T>(panel);
    }
    // Sends a command to the page of a record that starts with its page.
    int32_t Send(void *record, int32_t command, int32_t a = 0, const char16_t *text = nullptr) {
        page_t *page = *(page_t **)record;
        return WG_Send(page->widget, command, a, 0, (void *)text);
    }
    // One frame of the whole window painted and read back, row by row.
    std::vector<screen_pixel_t> Screen();
    // The same without the think pass, which would show what a test took
    // away again.
    std::vector<screen_pixel_t> PaintStill();
    // Lays out, paints and submits one frame of the window; 1 when submitted.
    int PaintFrame();
    // The widgets of a subtree that run this handler, in tree order.
    static std::vector<widget_t *> WidgetsOf(widget_t *root, wg_proc_t handler);
    // A click of the mouse at a window point through the input queue, a
    // think pass after the press and after the release.
    void Click(int32_t x, int32_t y);

    widget_t *top_bar = nullptr;
    // The interface scale the bench starts at (0 to 4, 96 to 240 dpi); a
    // fixture sets it before SetUp.
    int32_t scale_level = 0;
};

// A small window at 200 %: the bench at interface scale level 3 with the
// interface pictures, where pages, bars and notices run short of room. Each
// test places the window or the widget it measures.
class RoomTest : public PanelTest {
  protected:
    void SetUp() override;
    // A widget's frame in window pixels, laid out first.
    wg_rect_t Rect(widget_t *w);
};

// The text of the first row of a text page (a message, a question).
std::u16string PageRowText(panel_t *panel);

// Points PATH at a folder whose "zenity" answers `answer` (an empty answer
// cancels) for the life of the record.
struct ScopedDialog {
    explicit ScopedDialog(const std::string &answer);
    ~ScopedDialog();
    std::string old_path;
};
