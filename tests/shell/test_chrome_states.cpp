// What the window's chrome shows of the program's state, in the window the
// program builds: Undo and Redo look unavailable while their step is, read
// back from the device; in the program's own full screen the top bar and
// the current tool bar come back together once faded; and a window sized
// while another program's file dialog waits over it draws its ribbon fitted
// to the new width, its segments side by side.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/frame/win_frame.h"
#include "corvella/settings/host.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_ribbon.h"
#include "corvella/texts/text.h"
#include "sys/sys_dialog.h"
#include "tests/common/test_env.h"
#include "tests/shell/product_window.h"
#include "utilities/stringz.h"
#include "win/win_window_state.h"

namespace {

// ---- Undo and Redo ---------------------------------------------------------------------------

class HistoryButtons : public ProductWindow {
  protected:
    label_segment_t *Button(const char16_t *caption) {
        return Segment([&](const label_segment_t *s) { return Str_WideCompare(s->caption, caption) == 0; });
    }
    // The brightest channel of the segment's picture as the window shows it.
    int32_t Brightest(const screen_t &screen, label_segment_t *s) {
        i_icon_t *icon = s->icon[s->icon_index];
        EXPECT_NE(icon, nullptr);
        if (!icon) {
            return -1;
        }
        widget_t *w = icon->widget;
        int32_t x0 = WG_GetX(w), y0 = WG_GetY(w), brightest = 0;
        for (int32_t y = y0; y < y0 + WG_GetHeight(w); y++) {
            for (int32_t x = x0; x < x0 + WG_GetWidth(w); x++) {
                uint32_t c = screen.At(x, y);
                for (int shift = 0; shift <= 16; shift += 8) {
                    brightest = std::max(brightest, (int32_t)((c >> shift) & 0xFF));
                }
            }
        }
        return brightest;
    }
    // Frames until the history action is available (or not).
    bool FramesUntil(int32_t action, bool available) {
        for (int i = 0; i < 400; i++) {
            if ((Com_IsActionAvailable(action) != 0) == available) {
                Frame(16, 2);
                return true;
            }
            Frame();
        }
        return false;
    }
};

TEST_F(HistoryButtons, LookUnavailableWhileTheirStepIs) {
    Settle();
    label_segment_t *undo = Button(textComUndo), *redo = Button(textComRedo);
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(redo, nullptr);
    struct look_t {
        int32_t undo, redo;
    };
    auto look = [&] {
        screen_t screen = Screen();
        return look_t{Brightest(screen, undo), Brightest(screen, redo)};
    };

    ASSERT_FALSE(Com_IsActionAvailable(ACTION_HISTORY_UNDO));
    ASSERT_FALSE(Com_IsActionAvailable(ACTION_HISTORY_REDO));
    look_t fresh = look();

    // A stroke on the canvas makes Undo available.
    int32_t x = kWidth / 2, y = kHeight / 2;
    MousePress(x, y);
    MouseMove(x + 12, y + 6);
    MouseMove(x + 24, y + 12);
    MouseRelease(x + 24, y + 12);
    ASSERT_TRUE(FramesUntil(ACTION_HISTORY_UNDO, true));
    ASSERT_FALSE(Com_IsActionAvailable(ACTION_HISTORY_REDO));
    look_t stroked = look();

    // Ctrl+Z's action takes it back: Redo available, Undo not.
    Com_RunAction(ACTION_HISTORY_UNDO);
    ASSERT_TRUE(FramesUntil(ACTION_HISTORY_REDO, true));
    ASSERT_FALSE(Com_IsActionAvailable(ACTION_HISTORY_UNDO));
    look_t undone = look();

    // Available, the pictures are drawn in #CCCCCC; unavailable in the
    // disabled grey #BBBBBB: the same picture's brightest channel in the
    // ratio of the two.
    int32_t lit = stroked.undo;
    int32_t grey = (lit * 0xBB + 0xCC / 2) / 0xCC;
    ASSERT_GT(lit - grey, 8) << "the available picture is too dark to tell the two greys apart: " << lit;
    const struct {
        const char *when;
        look_t seen, expected;
    } cases[] = {
        {"a new document", fresh, {grey, grey}},
        {"after a stroke", stroked, {lit, grey}},
        {"after Ctrl+Z", undone, {grey, lit}},
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(c.seen.undo, c.expected.undo, 2) << "Undo, " << c.when;
        EXPECT_NEAR(c.seen.redo, c.expected.redo, 2) << "Redo, " << c.when;
    }
}

// ---- the program's own full screen -----------------------------------------------------------

class FullScreenChrome : public ProductWindow {
  protected:
    void SetUp() override {
        ProductWindow::SetUp();
        host_values.sticky_tool_bar = 0;
        host_values.show_toolbar = 1;
        host_values.show_rulers = 1;
    }
    void Enter(int flip) {
        host_values.flip_toolbar = flip;
        Frame(25, 40);  // a tool bar switched to the other side slides over
        com_window.set_state(WIN_STATE_FULLSCREEN);
        ASSERT_EQ(Win_GetWindowState(), WIN_STATE_FULLSCREEN);
    }
    void PointerAt(int32_t x, int32_t y) {
        WG_UpdateLayout(root);
        WG_UpdateHover(x, y);
    }
    int32_t Width(widget_t *w) {
        WG_UpdateLayout(root);
        return WG_GetWidth(w);
    }
    int32_t TopBar() {
        WG_UpdateLayout(root);
        return WG_GetHeight(ui.top_bar);
    }
};

// The pointer rests mid-canvas until everything has faded, then touches an
// edge: the top row brings the top bar and the current tool bar back
// together, the tool bar's own edge brings both too, the other side's edge
// neither.
TEST_F(FullScreenChrome, TheTopBarAndTheCurrentToolBarComeBackTogetherOnceFaded) {
    const struct {
        int flip;
        const char *edge;
        int32_t x, y;
        bool back;
    } cases[] = {
        {0, "the top row", kWidth / 2, 0, true},
        {0, "the left edge", 0, kHeight / 2, true},
        {1, "the top row", kWidth / 2, 0, true},
        {1, "the right edge", kWidth - 1, kHeight / 2, true},
        {1, "the left edge", 0, kHeight / 2, false},
    };
    int32_t full_bar = UI_Scale(UI_TOOL_BAR_WIDTH);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.edge) + (c.flip ? ", tool bar on the right" : ", tool bar on the left"));
        Enter(c.flip);
        widget_t *current = ui.tool_bar[c.flip], *other = ui.tool_bar[1 - c.flip];
        PointerAt(kWidth / 2, kHeight / 2);
        Frame(25, 100);  // 2.5 s
        ASSERT_EQ(TopBar(), 0);
        ASSERT_EQ(Width(current), 0);

        PointerAt(c.x, c.y);
        Frame(25, 20);
        EXPECT_EQ(TopBar(), c.back ? UI_TopBarHeight() : 0);
        EXPECT_EQ(Width(current), c.back ? full_bar : 0);
        EXPECT_EQ(Width(other), 0);

        // Away from the edges both go again.
        PointerAt(kWidth / 2, kHeight / 2);
        Frame(25, 60);
        EXPECT_EQ(TopBar(), 0);
        EXPECT_EQ(Width(current), 0);
        com_window.set_state(WIN_STATE_RESTORE);
        Frame(25, 4);
    }
}

// ---- a window sized while a file dialog waits ------------------------------------------------------

struct segment_box_t {
    std::u16string caption;
    int32_t x0, x1;
    bool operator==(const segment_box_t &o) const { return caption == o.caption && x0 == o.x0 && x1 == o.x1; }
};

// The segments of the ribbon a person sees (shown, not given way), left to
// right, with their places in the window.
std::vector<segment_box_t> RibbonBoxes(void) {
    ribbon_t *r = UI_GetRibbon();
    std::vector<segment_box_t> boxes;
    for (ribbon_label_t *label : {r->label[r->slot], r->quick}) {
        for (label_segment_t *s = label->first; s != (label_segment_t *)(void *)&label->first; s = s->next) {
            int32_t width = WG_GetWidth(s->widget);
            if (s->visible && !s->dropped && width > 0) {
                boxes.push_back({s->caption, WG_GetX(s->widget), WG_GetX(s->widget) + width});
            }
        }
    }
    std::sort(boxes.begin(), boxes.end(), [](const segment_box_t &a, const segment_box_t &b) { return a.x0 < b.x0; });
    return boxes;
}

std::string Narrow(const std::u16string &text) {
    char out[256];
    Str_WideToUtf8(out, text.c_str(), (int)sizeof(out));
    return out;
}

// What the dialog's frames saw, and the dialog's answer pipe.
struct held_dialog_t {
    std::string answer;
    int frames = 0;
    bool answered = false;
    std::vector<segment_box_t> boxes;
    int32_t ribbon_x0 = 0, ribbon_x1 = 0;
};
held_dialog_t *held;

const int32_t kNarrow = 700;

// The window system's resize comes in the dialog's first frame, as when a
// person narrows the window beside the dialog, and the ribbon that frame
// laid out is kept; then the person cancels the dialog (which may not have
// opened its pipe yet: the next frame writes again).
void ResizedDialogFrame(void) {
    held->frames++;
    if (held->frames == 1) {
        // What the window's size message does to the root.
        WG_SetRight(WG_GetRoot(), WG_EDGE_WIDTH, kNarrow);
    }
    Win_DialogFrame();
    if (held->frames == 1) {
        held->boxes = RibbonBoxes();
        held->ribbon_x0 = WG_GetX(ui.ribbon);
        held->ribbon_x1 = WG_GetX(ui.ribbon) + WG_GetWidth(ui.ribbon);
    }
    if (!held->answered) {
        int fd = open(held->answer.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            held->answered = write(fd, "\n", 1) == 1;
            close(fd);
        }
    }
}

class DialogOverTheWindow : public ProductWindow {
  protected:
    void SetUp() override {
        ProductWindow::SetUp();
        state.answer = home.path + "/held.answer";
        unlink(state.answer.c_str());
        ASSERT_EQ(mkfifo(state.answer.c_str(), 0600), 0);
        path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (std::string(TestEnv_StandInPrograms()) + "/held:" + path).c_str(), 1);
        setenv("CORVELLA_STAND_IN_LOG", (home.path + "/held.log").c_str(), 1);
        setenv("CORVELLA_STAND_IN_ANSWER", state.answer.c_str(), 1);
        held = &state;
    }
    void TearDown() override {
        held = nullptr;
        Sys_SetDialogFrame(nullptr);
        setenv("PATH", path.c_str(), 1);
        unsetenv("CORVELLA_STAND_IN_LOG");
        unsetenv("CORVELLA_STAND_IN_ANSWER");
        ProductWindow::TearDown();
    }
    held_dialog_t state;
    std::string path;
};

TEST_F(DialogOverTheWindow, ARibbonSizedWhileAFileDialogWaitsKeepsItsSegmentsApart) {
    Settle();
    ASSERT_EQ(com.selected_tool, TOOL_PAINT);  // the label with the opacity gauge
    std::vector<segment_box_t> wide = RibbonBoxes();
    ASSERT_GT(wide.size(), 4u);

    // File > Open runs the dialog (the held stand-in of zenity) and waits
    // for it in the window's dialog frames.
    Sys_SetDialogFrame(ResizedDialogFrame);
    Com_RunAction(ACTION_FILE_OPEN);
    Sys_SetDialogFrame(nullptr);
    ASSERT_TRUE(state.answered) << "the dialog never ran or was never answered from its frames";
    ASSERT_GE(state.frames, 1);
    ASSERT_EQ(WG_GetWidth(root), kNarrow);
    ASSERT_LT(state.ribbon_x1, wide.back().x1) << "the ribbon did not narrow with the window";

    // Side by side within the ribbon, none over its neighbour.
    const std::vector<segment_box_t> &seen = state.boxes;
    ASSERT_FALSE(seen.empty());
    EXPECT_GE(seen.front().x0, state.ribbon_x0);
    EXPECT_LE(seen.back().x1, state.ribbon_x1) << Narrow(seen.back().caption) << " beyond the ribbon's end";
    for (size_t i = 1; i < seen.size(); i++) {
        EXPECT_LE(seen[i - 1].x1, seen[i].x0) << "\"" << Narrow(seen[i - 1].caption) << "\" ends over \""
                                              << Narrow(seen[i].caption) << "\"";
    }
    // And just as the frames after the dialog place them.
    Frame(16, 2);
    WG_UpdateLayout(root);
    EXPECT_TRUE(RibbonBoxes() == seen) << "the dialog's frame placed the segments otherwise than a think does";
}

}  // namespace
