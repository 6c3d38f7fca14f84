// The tool bar as a person uses it: each click on a tool button selects
// that tool (its button lights up and the one before goes dark), and
// resting the pointer on a button brings up its tooltip bubble beside the
// column, which goes again when the pointer leaves. Positions are found on
// the screenshot, since the interface scale follows the screen.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_find.h"
#include "tests/e2e/e2e_lib.h"

namespace {

// The lit button's dark square, on a column near the tool bar's left edge
// (left of every picture).
using lit_t = e2e_lit_t;
lit_t FindLit(const e2e_screen_t &s, int x, int y0, int y1) { return E2E_FindLitButton(s, x, y0, y1); }

// The tooltip's grey box beside the column at row y.
bool BubbleAt(const e2e_screen_t &s, int x0, int x1, int y) {
    int grey = 0;
    for (int x = x0; x < x1; x++) {
        int luma = s.Luma(x, y);
        grey += luma >= 0x50 - 6 && luma <= 0x50 + 6;
    }
    return grey > (x1 - x0) / 3;
}

TEST_F(EndToEnd, ToolButtonsSelectTheirToolsAndShowTheirTooltips) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.height, 400);
    const int probe_x = box.x + 13, top = box.y, bottom = box.y + box.height;

    // The paint tool is lit at start.
    lit_t lit;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        lit = s.Empty() ? lit_t{} : FindLit(s, probe_x, top, bottom);
        return lit.top >= 0;
    })) << "no lit tool button";
    // The paper starts beside the column.
    int column_right = -1;
    {
        e2e_screen_t s = E2E_Screenshot();
        for (int x = box.x + 1; x < box.x + 200 && column_right < 0; x++) {
            int white = 0;
            while (white < 10 && s.Luma(x + white, lit.Center()) > 240) {
                white++;
            }
            column_right = white == 10 ? x : -1;
        }
    }
    ASSERT_GT(column_right, box.x) << "no paper beside the tool bar";
    // The lit square is 40 interface pixels high at any scale.
    const double scale = lit.Height() / 40.0;

    // Each next button lies one step of 36 to 50 interface pixels lower:
    // 43 below the lit one's centre is always inside it.
    // Bottoms are compared: the top bar's shadow may darken the first
    // square's upper rows.
    // Above the first button lie the title bar, the menu bar and the
    // ribbon: there only the ribbon follows the tool.
    const int ribbon_bottom = lit.top - 2;
    for (int button = 1; button < 14; button++) {
        int previous = lit.bottom;
        int y = lit.Center() + (int)(43 * scale);
        E2E_Move(box.x + (int)(25 * scale), y);
        e2e_screen_t before = E2E_Still();
        E2E_ButtonDown(1);
        E2E_ButtonUp(1);
        ASSERT_TRUE(E2E_WaitFor([&] {
            e2e_screen_t s = E2E_Screenshot();
            lit = s.Empty() ? lit_t{} : FindLit(s, probe_x, top, bottom);
            return lit.top >= 0 && lit.bottom > previous;
        })) << "button " << button << " did not light up";
        EXPECT_TRUE(E2E_WaitFor([&] {
            return E2E_Differing(E2E_Screenshot(), before, box.x + 1, top + 1, box.x + box.width - 1, ribbon_bottom) > 20;
        })) << "the ribbon did not change for button " << button;
        EXPECT_GE(lit.bottom - previous, (int)(36 * scale) - 2) << button;
        EXPECT_LE(lit.bottom - previous, (int)(50 * scale) + 4) << button;
    }

    // The tooltip: nothing beside the column until the pointer rests on a
    // button, then the bubble, and it goes when the pointer leaves.
    const int hand_y = lit.Center(), bubble_x0 = column_right + (int)(8 * scale),
              bubble_x1 = column_right + (int)(60 * scale);
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        return !s.Empty() && !BubbleAt(s, bubble_x0, bubble_x1, hand_y);
    }));
    E2E_Move(box.x + (int)(25 * scale), hand_y);
    EXPECT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        return !s.Empty() && BubbleAt(s, bubble_x0, bubble_x1, hand_y);
    })) << "no tooltip beside the hand tool's button";
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    EXPECT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        return !s.Empty() && !BubbleAt(s, bubble_x0, bubble_x1, hand_y);
    })) << "the tooltip stayed";
}

// The pictures of the tool buttons are on the screen in the first frame the
// program answers after its window shows, though start-up decodes no
// picture before something asks for it: each button shows a drawing (light
// strokes with the dark button between them), never the plain light square
// a picture that failed to load leaves behind, and never nothing.
TEST_F(EndToEnd, ToolPicturesShowInTheFirstFrame) {
    // A first start ever: settings, caches and recovery folder of its own,
    // so the paint tool is the lit one whatever the cases before chose, no
    // picture cache of an earlier start helps, and no document an earlier
    // case left behind is offered back over the column.
    const char *kinds[] = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"};
    std::vector<std::string> saved;
    for (const char *kind : kinds) {
        const char *value = getenv(kind);
        saved.push_back(value ? value : "");
        std::string folder = home + "/first-start-" + kind;
        TestEnv_RemoveTree(folder);
        mkdir(folder.c_str(), 0700);
        setenv(kind, folder.c_str(), 1);
    }
    e2e_program_t program;
    bool started = program.Start("--force-new");
    for (size_t i = 0; i < saved.size(); i++) {
        setenv(kinds[i], saved[i].c_str(), 1);
    }
    ASSERT_TRUE(started);
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    e2e_screen_t s = E2E_Screenshot();
    ASSERT_FALSE(s.Empty());
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.height, 400);
    lit_t lit = FindLit(s, box.x + 13, box.y, box.y + box.height);
    ASSERT_GE(lit.top, 0) << "no lit tool button in the first frame";
    auto light = [&](int x, int y) { return s.Luma(x, y) > 150; };
    // The column of buttons: as wide as the lit button's dark square.
    const int x0 = box.x + 13;
    int x1 = x0;
    while (x1 < box.x + box.width / 2 && (s.Luma(x1, lit.Center()) < 52 || light(x1, lit.Center()))) {
        x1++;
    }
    struct blob_t {
        int top, bottom, left, right;
    };
    std::vector<blob_t> blobs;
    int gap = 0;
    for (int y = lit.top; y < box.y + box.height - 4; y++) {
        int left = -1, right = -1;
        for (int x = x0; x < x1; x++) {
            if (light(x, y)) {
                left = left < 0 ? x : left;
                right = x;
            }
        }
        if (left < 0) {
            gap++;
            continue;
        }
        if (blobs.empty() || gap > lit.Height() / 4) {
            blobs.push_back({y, y, left, right});
        } else {
            blob_t &b = blobs.back();
            b.bottom = y;
            b.left = std::min(b.left, left);
            b.right = std::max(b.right, right);
        }
        gap = 0;
    }
    ASSERT_GE(blobs.size(), 8u) << "fewer pictures than tool buttons";
    for (size_t i = 0; i < 8; i++) {
        const blob_t &b = blobs[i];
        SCOPED_TRACE("picture " + std::to_string(i) + " at y " + std::to_string(b.top));
        int lit_pixels = 0, all = 0;
        for (int y = b.top; y <= b.bottom; y++) {
            for (int x = b.left; x <= b.right; x++) {
                lit_pixels += light(x, y);
                all++;
            }
        }
        EXPECT_GE(b.bottom - b.top, lit.Height() / 8) << "too small for a picture";
        EXPECT_LT(lit_pixels * 10, all * 9) << "a plain square, not a drawing";
    }
}

}  // namespace
