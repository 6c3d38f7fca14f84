// Cursors: orientation, tint, the magnifier picture, and the choice by the
// widget under the mouse on a real display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/sys.h"
#include "sys/sys_window.h"
#include "tests/common/test_env.h"
#include "tests/platform/platform_fixture.h"
#include "utilities/color.h"
#include "utilities/im_cache.h"
#include "utilities/im_read.h"
#include "utilities/os_job.h"
#include "corvella/frame/win_cursor.h"
#include "corvella/frame/win_window.h"

namespace {

// Angles wrap around the full circle and give an index from 0 to 35. Exact halves next to zero
// fall to 0 on either side: 5.0 and 355.0 both give 0, while 5.1 gives 1 and -5.1, the same as
// 354.9, gives 35.
TEST(CursorOrientation, TenDegreeStepsRoundedAndWrapped) {
    struct {
        float angle;
        int index;
    } table[] = {{4.9f, 0},  {5.0f, 0},  {5.1f, 1},   {-5.0f, 0},  {-5.1f, 35},
                 {355.0f, 0}, {90.0f, 9}, {0.0f, 0},  {720.0f, 0}, {-90.0f, 27}};
    for (const auto &row : table) {
        EXPECT_EQ(Win_CursorOrientation(row.angle), row.index) << row.angle;
    }
}

// The expected values follow from the pixel's largest channel times the tint, truncated: 200 with
// blue gives 200 * 0.2 = 40, 80 and 200, and orange gives 255 * 0.5 = 127. A null tint leaves that
// channel as grey. Too dark a tint counts as 51 / 255 = 0.2, hence 200 * 0.2 = 40. A pixel with
// equal channels stays as it is, and each row keeps its alpha.
TEST(CursorTint, GreysStayColoursTakeTheTint) {
    static const float blue[3] = {0.2f, 0.4f, 1.0f}, pure_blue[3] = {0.0f, 0.0f, 1.0f}, orange[3] = {1.0f, 0.5f, 0.0f}, black[3] = {0.0f, 0.0f, 0.0f};
    struct {
        const float *tint;
        im_rgba8_t in;
        im_rgba8_t out;
    } table[] = {
        {nullptr, {200, 10, 0, 255}, {200, 200, 200, 255}},
        {blue, {200, 10, 0, 128}, {40, 80, 200, 128}},
        {pure_blue, {200, 10, 0, 128}, {40, 40, 40, 128}},  // luminance 0.114,
        {orange, {255, 0, 0, 255}, {255, 127, 0, 255}},
        // Too dark a tint would hide the cursor: the grey 51 instead.
        {black, {200, 0, 0, 255}, {40, 40, 40, 255}},
        {blue, {90, 90, 90, 200}, {90, 90, 90, 200}},
    };
    for (const auto &row : table) {
        im_rgba8_t p = row.in;
        Win_TintPixels(&p, 1, row.tint);
        EXPECT_EQ(p.r, row.out.r);
        EXPECT_EQ(p.g, row.out.g);
        EXPECT_EQ(p.b, row.out.b);
        EXPECT_EQ(p.a, row.out.a);
    }
}

TEST(Magnifier, EachCapturedPixelBecomesAnEightPixelSquare) {
    // 64 divides evenly into 8 captured pixels; 20 gives n = 2 with 4 rows left over, and 190
    // gives n = 23 with 6 left over.
    for (int32_t d : {64, 20, 190}) {
        int32_t n = d / 8;
        std::vector<uint8_t> capture((size_t)n * n * 4);
        for (int32_t r = 0; r < n; r++) {
            for (int32_t c = 0; c < n; c++) {
                uint8_t *p = &capture[((size_t)r * n + c) * 4];
                p[0] = (uint8_t)r;
                p[1] = (uint8_t)c;
                p[2] = 7;
                p[3] = 255;
            }
        }
        // Opaque except for the first pixel, as the edge picture is transparent except for its
        // last. One pixel each is enough to tell the effect of mask and edge apart in the result.
        std::vector<im_rgba8_t> mask((size_t)d * d, im_rgba8_t{0, 0, 0, 255});
        mask[0].a = 0;
        std::vector<im_rgba8_t> edge((size_t)d * d, im_rgba8_t{0, 0, 0, 0});
        edge[(size_t)d * d - 1] = {255, 255, 255, 255};
        std::vector<im_rgba8_t> out((size_t)d * d);
        Win_BuildMagnifier(out.data(), d, capture.data(), n, mask.data(), edge.data());
        auto at = [&](int i, int j) { return out[(size_t)i * d + j]; };
        EXPECT_EQ(at(0, 0).a, 0) << d;  // the mask's alpha
        // The square changes between 11 and 12, not between 7 and 8: the grid is shifted by half a
        // square, as in (i - 4) / 8, which gives 0 for 11 and 1 for 12.
        EXPECT_EQ(at(11, 11).r, 0) << d;
        EXPECT_EQ(at(12, 12).r, 1) << d;
        EXPECT_EQ(at(12, 11).g, 0) << d;
        EXPECT_EQ(at(12, 12).b, 7) << d;
        // The last rows of a size that is no multiple of 8 repeat the last
        // captured pixel.
        EXPECT_EQ(at(d - 2, 5).r, n - 1) << d;
        EXPECT_EQ(at(d - 1, d - 1).r, 255) << d;  // the edge lies on top
    }
}

// A picture of the internal table in the program's run-length format: the
// four planes, each byte the difference to the one before, in literal runs.
struct picture_t {
    std::string name;
    std::vector<uint8_t> bytes;
};

picture_t MakePicture(const char *name, int size, im_rgba8_t colour) {
    std::vector<uint8_t> planes((size_t)size * size * 4);
    size_t count = (size_t)size * size;
    for (size_t i = 0; i < count; i++) {
        bool border = i % size == 0 || i < (size_t)size;
        planes[i] = border ? 0 : colour.r;
        planes[count + i] = border ? 0 : colour.g;
        planes[2 * count + i] = border ? 0 : colour.b;
        planes[3 * count + i] = colour.a;
    }
    picture_t p = {name, {}};
    uint8_t previous = 0;
    // Runs of at most 127 bytes, each led by its length. A 32-pixel picture has 4096 bytes: 32
    // full runs and one of 32. A 64-pixel one has 16384: 129 full runs and one of 1.
    for (size_t i = 0; i < planes.size(); i += 127) {
        size_t n = planes.size() - i < 127 ? planes.size() - i : 127;
        p.bytes.push_back((uint8_t)n);
        for (size_t k = 0; k < n; k++) {
            // The difference wraps modulo 256: a 0 after an 80 is stored as 176. The previous byte
            // carries over from run to run and plane to plane, so it must not be reset in between.
            p.bytes.push_back((uint8_t)(planes[i + k] - previous));
            previous = planes[i + k];
        }
    }
    return p;
}

class Cursors : public PlatformWindow {
  protected:
    void SetUp() override {
        PlatformWindow::SetUp();
        if (IsSkipped()) {
            return;
        }
        saved_table = im_internal_table;
        for (const win_cursor_row_t *row = win_cursor_table; row->id; row++) {
            if (row->picture) {
                pictures.push_back(MakePicture(row->picture, 32, {(uint8_t)(row->id * 7), 80, 200, 255}));
            }
        }
        pictures.push_back(MakePicture("cvl_cursor_mag_edge.png", 64, {0, 0, 0, 0}));
        pictures.push_back(MakePicture("cvl_cursor_mag_mask.png", 64, {255, 255, 255, 255}));
        for (picture_t &p : pictures) {
            std::string key = p.name;
            for (char &c : key) {
                // The table's keys have an underscore where the file name has a dot:
                // cvl_cursor_mag_edge.png becomes cvl_cursor_mag_edge_png.
                c = c == '.' ? '_' : c;
            }
            p.name = key;
        }
        // A second pass, because the rows keep pointers into the names and bytes. Adding to
        // pictures or renaming one after this could leave them dangling.
        for (const picture_t &p : pictures) {
            rows.push_back({p.name.c_str(), p.bytes.data(), (int32_t)p.bytes.size(), p.name.find("mag") != std::string::npos ? 64 : 32,
                            p.name.find("mag") != std::string::npos ? 64 : 32});
        }
        rows.push_back({nullptr, nullptr, 0, 0, 0});
        im_internal_table = rows.data();
        // Pictures cached from the table before could otherwise be served instead of these.
        Im_CacheClear();
    }
    void TearDown() override {
        Win_FreeCursors();
        Im_CacheClear();
        if (saved_table) {
            im_internal_table = saved_table;
        }
        PlatformWindow::TearDown();
    }
    // Puts the mouse at a client point and lets the window system catch up.
    void MouseAt(int x, int y) {
        Sys_WarpMouse(x, y);
        PumpUntil([&] {
            int mx, my;
            return Sys_GetMouseInWindow(&mx, &my) && mx == x && my == y;
        });
    }
    std::vector<picture_t> pictures;
    std::vector<im_internal_t> rows;
    const im_internal_t *saved_table = nullptr;
};

TEST_F(Cursors, TheWidgetUnderTheMouseChoosesTheCursor) {
    OpenWindow(0, 0, 640, 480);
    Win_LoadCursors();
    EXPECT_EQ(win_cursor_shown, win_cursors[72 + CURSOR_ARROW]);
    for (int id : {1, 9, 12, 20, 35}) {
        EXPECT_NE(win_cursors[72 + id], nullptr) << id;
    }
    EXPECT_NE(win_cursors[WIN_CURSOR_EMPTY_SLOT], nullptr);
    // Two sets of 36 orientations, one per ten degrees, begin at slots 0 and 112; the plain
    // cursors sit at 72 plus their id.
    for (int k = 0; k < 36; k++) {
        ASSERT_NE(win_cursors[k], nullptr);
        ASSERT_NE(win_cursors[112 + k], nullptr);
    }

    // Starts 30 below the window's top, so the mouse at 100,200 is reported to it as 100,170.
    widget_t *canvas = Platform_AddWidget(win_window.root, 0, 30, 640, 480);
    MouseAt(100, 200);
    struct {
        int32_t id;
        float angle;
        void *expected;
    } table[] = {
        {20, 0, win_cursors[72 + 20]},
        {36, 0, win_cursors[72 + 20]},  // keeps what is shown
        {37, 0, win_cursors[WIN_CURSOR_EMPTY_SLOT]},
        {33, 90.0f, win_cursors[9]},
        {34, -5.1f, win_cursors[112 + 35]},
        {4, 0, win_cursors[72 + 4]},
        {0, 0, win_cursors[WIN_CURSOR_EMPTY_SLOT]},  // a swallowed query
    };
    // The order counts: id 36 expects the cursor left by the row before. Ids 33 and 34 turn with
    // the angle, 90 degrees giving slot 9 and -5.1 giving slot 112 + 35.
    for (const auto &row : table) {
        canvas->cursor_id = row.id;
        Platform_Answers(canvas)->cursor_angle = row.angle;
        platform_messages.clear();
        Win_UpdateCursor();
        EXPECT_EQ(win_cursor_shown, row.expected) << row.id;
        ASSERT_FALSE(platform_messages.empty());
        EXPECT_EQ(platform_messages.back().message, MSG_GET_CURSOR);
        EXPECT_EQ(platform_messages.back().a, 100);  // relative to the content origin
        EXPECT_EQ(platform_messages.back().b, 170);
        EXPECT_EQ(wg.cursor_widget, canvas);
    }

    // A capture is asked wherever the mouse is.
    widget_t *slider = Platform_AddWidget(win_window.root, 500, 0, 600, 20);
    slider->cursor_id = 5;
    // The mouse is still at 100,200, outside the slider, so the capture alone can lead to it.
    wg.pointer_capture = slider;
    Win_UpdateCursor();
    EXPECT_EQ(win_cursor_shown, win_cursors[72 + 5]);
    wg.pointer_capture = nullptr;

    // An open dialog the mouse is not over shows the arrow; nobody is asked.
    widget_t *dialog = Platform_AddWidget(win_window.root, 400, 300, 600, 400);
    wg.modal_root[1] = dialog;
    platform_messages.clear();
    Win_UpdateCursor();
    EXPECT_EQ(win_cursor_shown, win_cursors[72 + CURSOR_ARROW]);
    EXPECT_TRUE(platform_messages.empty());
    wg.modal_root[1] = nullptr;

    // On the frame the window system keeps its own cursor.
    canvas->cursor_id = 20;
    // The canvas under the mouse now asks for 20, yet the arrow of the step before must stay
    // recorded as shown.
    win_window.frame_hit = 1;
    Win_UpdateCursor();
    EXPECT_EQ(win_cursor_shown, win_cursors[72 + CURSOR_ARROW]);
}

TEST_F(Cursors, TintedCursorsFollowThePaintColour) {
    OpenWindow(0, 0, 640, 480);
    Win_LoadCursors();
    Platform_AddWidget(win_window.root, 0, 0, 640, 480)->cursor_id = CURSOR_PAINT_BRUSH;
    MouseAt(50, 50);
    // color_current is global, so the test puts it back at the end for those that follow.
    float saved[3] = {color_current[0], color_current[1], color_current[2]};
    Win_UpdateCursor();
    void *before = win_cursors[72 + CURSOR_PAINT_BRUSH];
    EXPECT_EQ(win_cursor_shown, before);
    Win_UpdateCursor();
    EXPECT_EQ(win_cursors[72 + CURSOR_PAINT_BRUSH], before) << "the same colour builds nothing";
    color_current[0] = 10.0f;
    color_current[2] = 0.0f;
    Win_UpdateCursor();
    EXPECT_NE(win_cursors[72 + CURSOR_PAINT_BRUSH], nullptr);
    EXPECT_EQ(win_cursor_shown, win_cursors[72 + CURSOR_PAINT_BRUSH]);
    memcpy(color_current, saved, sizeof(saved));
}

TEST_F(Cursors, TheMagnifierIsBuiltFromACaptureOfTheScreen) {
    OpenWindow(0, 0, 640, 480);
    OS_InitJobs();
    Win_LoadCursors();
    Platform_AddWidget(win_window.root, 0, 0, 640, 480)->cursor_id = CURSOR_MAGNIFIER;
    MouseAt(300, 200);
    ASSERT_TRUE(PumpUntil([] {
        // The picture need not be ready after the first call, so the update is repeated until the
        // slot fills.
        Win_UpdateCursor();
        return win_cursors[72 + CURSOR_MAGNIFIER] != nullptr;
    }));
    void *first = win_cursors[72 + CURSOR_MAGNIFIER];
    EXPECT_EQ(win_cursor_shown, first);
    // Held still, the pointer asks for no further capture.
    for (int i = 0; i < 20; i++) {
        Win_UpdateCursor();
        Sys_SleepMilliseconds(5);
    }
    EXPECT_EQ(win_cursors[72 + CURSOR_MAGNIFIER], first);
    MouseAt(320, 210);
    ASSERT_TRUE(PumpUntil([&] {
        Win_UpdateCursor();
        return win_cursors[72 + CURSOR_MAGNIFIER] != first;
    }));
    Win_FreeCursors();
    OS_ShutdownJobs();
}

TEST_F(Cursors, MissingPicturesLeaveEmptySlotsAndAreReported) {
    OpenWindow(0, 0, 640, 480);
    // Holds just the end row, so a lookup by name finds nothing. It is static because
    // im_internal_table still points at it until TearDown restores the saved table.
    static const im_internal_t nothing[1] = {{nullptr, nullptr, 0, 0, 0}};
    im_internal_table = nothing;
    Im_CacheClear();
    ReportCatcher catcher;
    Win_LoadCursors();
    std::vector<std::string> reports = catcher.Take();
    // One report for the magnifier pictures, and none for the other cursors whose pictures are
    // missing as well.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Couldn't load magnifier images");
    // Slot 20 needs a picture from the table, while id 1 is there even with an empty one. Asking
    // for the null slot below falls back to the empty cursor.
    EXPECT_EQ(win_cursors[72 + 20], nullptr);
    EXPECT_NE(win_cursors[72 + 1], nullptr);
    Platform_AddWidget(win_window.root, 0, 0, 640, 480)->cursor_id = 20;
    MouseAt(10, 10);
    Win_UpdateCursor();
    EXPECT_EQ(win_cursor_shown, win_cursors[WIN_CURSOR_EMPTY_SLOT]);
}

}  // namespace
