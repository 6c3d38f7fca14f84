// Cursors, and the magnifier built from the screen.
//
// The widget under the mouse chooses the cursor; the platform only keeps
// the shapes ready. Everything is built once at start except the two tinted
// cursors (rebuilt when the paint colour changes) and the magnifier (rebuilt
// from every capture). Reading the screen is slow, so it runs on the job
// worker; the main thread only polls, keeps at most one capture pending and
// asks for a new one only when the pointer moved. A missing picture leaves
// its slot empty and the empty cursor shows instead.
#include "corvella/frame/win_cursor.h"

#include <string.h>

#include "sys/sys.h"
#include "sys/sys_window.h"
#include "utilities/color.h"
#include "utilities/im_cache.h"
#include "utilities/im_edit.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/os_job.h"
#include "corvella/frame/win_extern.h"
#include "win/win_misc.h"
#include "utilities/mt_system.h"
#include "win/win_screen_async.h"
#include "corvella/frame/win_window.h"

// Keeps the cursor handles in one array, win_cursors, and shows one of them according to what lies
// under the pointer. Win_LoadCursors fills the slots and also loads the pictures the magnifier
// needs, so it comes first. Win_UpdateCursor then turns the id a widget answers into a slot, and
// an empty slot into the empty cursor. The magnifier takes several calls: one starts a screen
// capture, a later one collects it and puts the finished cursor into its slot. Old handles are
// freed through Replace.
const win_cursor_row_t win_cursor_table[] = {
    {1, nullptr, 0, 0, nullptr},
    {2, nullptr, 0, 0, nullptr},
    {3, nullptr, 0, 0, nullptr},
    {4, nullptr, 0, 0, nullptr},
    {5, nullptr, 0, 0, nullptr},
    {6, nullptr, 0, 0, nullptr},
    {7, nullptr, 0, 0, nullptr},
    {8, nullptr, 0, 0, nullptr},
    {9, nullptr, 0, 0, nullptr},
    {10, nullptr, 0, 0, u"contour"},
    {11, "cvl_cursor_paint_brush.png", 4, 4, u"brush"},
    {12, "cvl_cursor_paint_arrow.png", 5, 4, u"arrow"},
    {13, "cvl_cursor_paint_cross.png", 15, 15, u"cross"},
    {14, nullptr, 0, 0, nullptr},
    {15, "cvl_cursor_eyedropper.png", 4, 4, nullptr},
    {16, "cvl_cursor_eyedropper.png", 4, 4, nullptr},
    {17, "cvl_cursor_bucket.png", 6, 24, nullptr},
    {18, "cvl_cursor_lock_2.png", 19, 4, nullptr},
    {19, "cvl_cursor_lock.png", 5, 4, nullptr},
    {20, "cvl_cursor_move.png", 5, 4, nullptr},
    {21, "cvl_cursor_rect.png", 5, 4, nullptr},
    {22, "cvl_cursor_magic.png", 5, 4, nullptr},
    {23, "cvl_cursor_lasso.png", 5, 4, nullptr},
    {24, "cvl_cursor_ruler.png", 5, 5, nullptr},
    {25, "cvl_cursor_plus.png", 5, 4, nullptr},
    {26, "cvl_cursor_minus.png", 5, 4, nullptr},
    {27, "cvl_cursor_slice.png", 5, 4, nullptr},
    {28, "cvl_cursor_crop.png", 16, 15, nullptr},
    {29, "cvl_cursor_gradient.png", 5, 4, nullptr},
    {30, "cvl_cursor_hand_open.png", 16, 15, nullptr},
    {31, "cvl_cursor_hand_close.png", 16, 15, nullptr},
    {32, "cvl_cursor_zoom.png", 16, 15, nullptr},
    {33, "cvl_cursor_rotate.png", 16, 16, nullptr},
    {34, "cvl_cursor_size.png", 16, 16, nullptr},
    {35, "cvl_cursor_no.png", 16, 15, nullptr},
    {36, nullptr, 0, 0, nullptr},
    {37, nullptr, 0, 0, nullptr},
    {0, nullptr, 0, 0, nullptr},
};

static void Show(void *handle) {
    win_cursor_shown = handle;
    Sys_SetCursor(handle);
}

// The ranges must not overlap: the rotate pictures take slots 0 to 35, ids 1 to 37 take 73 to 109,
// and the size pictures take 112 to 147.
#define SLOT(id) (72 + (id))
#define ROTATE_SLOT 0
#define SIZE_SLOT 112
// Picture loading: the 1x and "@2x" pictures, the variant by the screen.
#define CURSOR_LOAD_FLAGS 0x52
#define MAGNIFIER_LOAD_FLAGS 0x12

static struct {
    // Holds color_current as it was, before the conversion to RGB, so that Win_UpdateCursor can
    // compare the two directly.
    float tint[3];             // the colour the tinted cursors were made with
    int32_t tint_valid;
    // Zero while there is no usable pair of pictures; Capture then starts nothing.
    int32_t magnifier_size;    // d: the width of the edge picture
    im_rgba8_t *edge;
    im_rgba8_t *mask;
    job_t *capture;            // the pending screen capture, or null
    int32_t capture_x;         // client position of the last capture
    int32_t capture_y;
    int32_t have_capture;
} cursor;

// The search stops at the row with id 0, so 0 itself is never found and gives null like an unknown
// id.
static const win_cursor_row_t *FindRow(int32_t id) {
    for (const win_cursor_row_t *row = win_cursor_table; row->id; row++) {
        if (row->id == id) {
            return row;
        }
    }
    return nullptr;
}

// The slot owns its handle. Passing null empties the slot, and passing the handle it already holds
// frees nothing.
static void Replace(int slot, void *handle) {
    if (win_cursors[slot] && win_cursors[slot] != handle) {
        Sys_FreeCursor(win_cursors[slot]);
    }
    win_cursors[slot] = handle;
}

// ---- building ---------------------------------------------------------------------

void Win_TintPixels(im_rgba8_t *pixels, int32_t count, const float *tint) {
    int32_t r = 255, g = 255, b = 255;
    // Without a tint the factors stay 255, which still changes the picture: a pixel of 200, 0, 0
    // becomes the grey 200, 200, 200.
    if (tint) {
        // Green weighs most and blue least, so even a full blue (0, 0, 1) has a luminance of only
        // 0.114 and is replaced by the grey.
        if (0.299f * tint[0] + 0.587f * tint[1] + 0.114f * tint[2] < 0.2f) {
            r = g = b = 51;
        } else {
            r = (int32_t)(tint[0] * 255.0f);
            g = (int32_t)(tint[1] * 255.0f);
            b = (int32_t)(tint[2] * 255.0f);
            r = r < 0 ? 0 : r > 255 ? 255 : r;
            g = g < 0 ? 0 : g > 255 ? 255 : g;
            b = b < 0 ? 0 : b > 255 ? 255 : b;
        }
    }
    for (int32_t i = 0; i < count; i++) {
        im_rgba8_t *p = &pixels[i];
        if (p->r == p->g && p->g == p->b) {
            continue;  // grey parts of the picture keep their shade
        }
        // Red is saved first because p->r is overwritten before green and blue are derived from
        // it. With factors 255, 127, 0 a red of 200 gives 200, 99, 0; alpha is left alone.
        int32_t red = p->r;
        p->r = (uint8_t)(red * r / 255);
        p->g = (uint8_t)(red * g / 255);
        p->b = (uint8_t)(red * b / 255);
    }
}

// Works on its own pixels from load to free, so turning and tinting in place is possible. Returns
// null if the picture cannot be loaded; otherwise the caller has to free the handle, which the
// slots do through Replace.
void *Win_CreateCursorFromImage(const char *picture, int32_t hot_x, int32_t hot_y, const float *tint, float angle) {
    int32_t width = 0, height = 0;
    im_rgba8_t *pixels = Im_CacheLoad(picture, CURSOR_LOAD_FLAGS, &width, &height);
    if (!pixels) {
        return nullptr;
    }
    // A 64-pixel picture turns a hot spot of 16, 15 into 32, 30, while a 32-pixel one keeps it.
    if (width > 63) {
        // The "@2x" picture: the hot spot is given for the 32-pixel design.
        hot_x *= 2;
        hot_y *= 2;
    }
    // The hot spot is not turned along. That suits the rotate and size rows, whose 16, 16 is the
    // middle of the 32-pixel design and stays there at any angle.
    if (angle != 0.0f) {
        Im_Rotate(pixels, width, height, angle);
    }
    Win_TintPixels(pixels, width * height, tint);
    void *handle = Sys_CreateColorCursor((const uint8_t *)pixels, width, height, hot_x, hot_y);
    Mem_Free(pixels);
    return handle;
}

void *Win_CreateEmptyCursor(void) {
    int large = win_scale_level >= 3;
    int32_t size = large ? 64 : 32;
    im_rgba8_t *pixels = (im_rgba8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)size * size * 4);
    if (!pixels) {
        return nullptr;
    }
    // All pixels but the one set below must be fully transparent, so the block is cleared first.
    memset(pixels, 0, (size_t)size * size * 4);
    // One nearly invisible pixel: some systems show no cursor at all for a
    // fully transparent one and fall back to the arrow.
    pixels[(size / 2) * size + size / 2] = {255, 255, 255, 1};
    void *handle = Win_CreateCursor(large ? 10 : 5, large ? 8 : 4, size, pixels);
    locked_Free(__FILE__, __LINE__, pixels);
    return handle;
}

// Meant only for ids whose row names a picture; any other id is a programming error and reaches
// BUG.
void *Win_LoadTableCursor(int32_t id) {
    const win_cursor_row_t *row = FindRow(id);
    if (!row || !row->picture) {
        BUG();
        return nullptr;
    }
    return Win_CreateCursorFromImage(row->picture, row->hot_x, row->hot_y, nullptr, 0.0f);
}

void Win_UpdateTintedCursors(void) {
    const win_cursor_row_t *brush = FindRow(CURSOR_PAINT_BRUSH);
    const win_cursor_row_t *dropper = FindRow(CURSOR_EYEDROPPER_TINTED);
    ASSERT(brush && dropper);
    if (!brush || !dropper) {
        return;
    }
    float rgb[3];
    Color_HslToRgb(rgb, color_current[0], color_current[1], color_current[2]);
    // Both slots are emptied before loading, so a picture that fails to load leaves null there and
    // not a cursor in the former colour.
    Replace(SLOT(CURSOR_PAINT_BRUSH), nullptr);
    Replace(SLOT(CURSOR_EYEDROPPER_TINTED), nullptr);
    win_cursors[SLOT(CURSOR_PAINT_BRUSH)] = Win_CreateCursorFromImage(brush->picture, brush->hot_x, brush->hot_y, rgb, 0);
    win_cursors[SLOT(CURSOR_EYEDROPPER_TINTED)] =
        Win_CreateCursorFromImage(dropper->picture, dropper->hot_x, dropper->hot_y, rgb, 0);
    // The colour is noted even if a picture failed to load; otherwise Win_UpdateCursor would try
    // to load it again on every call.
    memcpy(cursor.tint, color_current, sizeof(cursor.tint));
    cursor.tint_valid = 1;
}

void Win_LoadCursors(void) {
    Print_Printfln("Loading cursors...");
    uint32_t start = Std_Milliseconds();
    static const int system_kinds[9] = {SYS_CURSOR_ARROW,    SYS_CURSOR_HAND,   SYS_CURSOR_CROSS,
                                        SYS_CURSOR_IBEAM,    SYS_CURSOR_SIZEWE, SYS_CURSOR_SIZENWSE,
                                        SYS_CURSOR_SIZENS,   SYS_CURSOR_SIZENESW, SYS_CURSOR_SIZEALL};
    // The list is indexed by id - 1, so id 4 takes entry 3, the text beam. Its order must follow
    // the ids.
    for (int id = 1; id <= 9; id++) {
        Replace(SLOT(id), Sys_CreateSystemCursor(system_kinds[id - 1]));
    }
    // Ids without a picture, such as 10 and 14, must stay out of this list, as Win_LoadTableCursor
    // rejects them. Ids 11 and 16 are made with the tint, 33 and 34 in the loop below.
    static const int pictures[] = {12, 13, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 35};
    for (int id : pictures) {
        Replace(SLOT(id), Win_LoadTableCursor(id));
    }
    const win_cursor_row_t *rotate = FindRow(CURSOR_ROTATE), *size = FindRow(CURSOR_SIZE);
    // Entry k is the picture turned by 10 * k degrees, the order Win_CursorOrientation counts in:
    // for 90 degrees, k is 9 and the size cursor lies in slot 121.
    for (int k = 0; k < 36; k++) {
        Replace(ROTATE_SLOT + k, Win_CreateCursorFromImage(rotate->picture, rotate->hot_x, rotate->hot_y, nullptr,
                                                           (float)(10 * k)));
        Replace(SIZE_SLOT + k,
                Win_CreateCursorFromImage(size->picture, size->hot_x, size->hot_y, nullptr, (float)(10 * k)));
    }
    Replace(WIN_CURSOR_EMPTY_SLOT, Win_CreateEmptyCursor());
    Win_UpdateTintedCursors();

    int32_t ew = 0, eh = 0, mw = 0, mh = 0, dpi = 0;
    Mem_Free(cursor.edge);
    Mem_Free(cursor.mask);
    cursor.edge = (im_rgba8_t *)Im_LoadFile(u"cvl_cursor_mag_edge.png", &ew, &eh, &dpi, MAGNIFIER_LOAD_FLAGS);
    cursor.mask = (im_rgba8_t *)Im_LoadFile(u"cvl_cursor_mag_mask.png", &mw, &mh, &dpi, MAGNIFIER_LOAD_FLAGS);
    // Stays zero unless both pictures are square and equally large, because Win_BuildMagnifier
    // reads mask and edge with the same d x d index.
    cursor.magnifier_size = 0;
    if (!cursor.edge || !cursor.mask) {
        Win_ReportAssert("Couldn't load magnifier images");
    } else if (ew != eh || mw != mh || ew != mw) {
        ASSERT(0);
    } else {
        cursor.magnifier_size = ew;
    }
    Show(win_cursors[SLOT(CURSOR_ARROW)]);
    // The unsigned difference stays right when the millisecond counter wraps: from 4294967290 to
    // 10 is 16 ms.
    Print_Printfln("Loaded cursors in %.3f seconds", (double)(uint32_t)(Std_Milliseconds() - start) / 1000.0);
}

void Win_FreeCursors(void) {
    for (int i = 0; i < WIN_CURSOR_SLOTS; i++) {
        Replace(i, nullptr);
    }
    // The shown handle was among those just freed, so it must not be kept.
    win_cursor_shown = nullptr;
    Mem_Free(cursor.edge);
    Mem_Free(cursor.mask);
    cursor.edge = cursor.mask = nullptr;
    cursor.magnifier_size = 0;
    cursor.tint_valid = 0;
    // Waits until the worker is done and drops the result, so no job outlives the shut-down.
    if (cursor.capture) {
        // A capture still running keeps its job block; it is collected and
        // freed once done.
        while (!OS_FinishJob(cursor.capture, nullptr)) {
            Sys_SleepMilliseconds(1);
        }
        cursor.capture = nullptr;
    }
    cursor.have_capture = 0;
}

// ---- choosing the cursor ----------------------------------------------------------

int Win_CursorOrientation(float angle) {
    // Whole 10-degree steps of the angle plus 5, wrapped into a turn of
    // 2^20 steps; computed in single precision, as the angles of the
    // program are, so that exactly 5 degrees still falls to 0.
    float t = (angle + 5.0f) * 2912.7112f;
    // The mask also brings negative angles into the turn: -10 becomes -5 after the shift, wraps to
    // about 355 degrees and gives index 35, the picture for 350.
    int32_t steps = (int32_t)t & 0xFFFFF;
    int index = (int)((float)steps * 0.00034332275f / 10.0f);
    return index % 36;
}

// Enlarges each captured pixel to a block of 8 x 8, shifted by 4. With d of 128 and n of 16, the
// first captured row fills rows 0 to 11, the second 12 to 19 and the last only 124 to 127. n must
// be at least 1.
void Win_BuildMagnifier(im_rgba8_t *out, int32_t d, const uint8_t *capture, int32_t n, const im_rgba8_t *mask,
                        const im_rgba8_t *edge) {
    for (int32_t i = 0; i < d; i++) {
        // The last rows and columns of a size that is no multiple of 8 take
        // the last captured pixel instead of reading past the capture.
        int32_t row = (i > 4 ? i - 4 : 0) / 8;
        // With d of 103 and n of 12, row 102 gives 98 / 8 = 12, which is brought back to 11.
        row = row < n ? row : n - 1;
        for (int32_t j = 0; j < d; j++) {
            int32_t column = (j > 4 ? j - 4 : 0) / 8;
            column = column < n ? column : n - 1;
            const uint8_t *c = capture + ((int64_t)row * n + column) * 4;
            out[i * d + j] = {c[0], c[1], c[2], mask[i * d + j].a};
        }
    }
    // The edge goes on last, after the mask's alpha has been set, so the mask does not cut it.
    Im_Over8(out, d, d, out, edge);
}

// Polls without blocking. If the job is not done, or memory is short, the capture stays pending
// and a later call tries again.
void Win_UpdateMagnifierCursor(void) {
    if (!cursor.capture) {
        return;
    }
    int32_t d = cursor.magnifier_size, n = d / 8;
    // Must match the result size Capture gives the job: 1032 bytes for n of 16.
    int64_t bytes = (int64_t)n * n * 4 + 8;
    win_screen_capture_t *result = (win_screen_capture_t *)Temp_Alloc(__FILE__, __LINE__, bytes);
    if (!result) {
        return;
    }
    if (!OS_FinishJob(cursor.capture, result)) {
        locked_Free(__FILE__, __LINE__, result);
        return;
    }
    cursor.capture = nullptr;
    // A result of another size than the present magnifier's is dropped, and the cursor on screen
    // stays.
    if (result->width == n && result->height == n && n > 0) {
        im_rgba8_t *picture = (im_rgba8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)d * d * 4);
        if (picture) {
            Win_BuildMagnifier(picture, d, result->pixels, n, cursor.mask, cursor.edge);
            void *handle = Win_CreateCursor(d / 2, d / 2, d, picture);
            if (handle) {
                // The new cursor exists before the old one is freed, so a failure above keeps the
                // old one. Replace may free the very handle on screen, hence the Show straight
                // after.
                Replace(SLOT(CURSOR_MAGNIFIER), handle);
                Show(handle);
            }
            locked_Free(__FILE__, __LINE__, picture);
        }
    }
    locked_Free(__FILE__, __LINE__, result);
}

// Asks for a square of n x n screen pixels around a client position. With d of 128 it is 16 wide
// and starts 8 pixels left of and above the pointer.
static void Capture(int32_t x, int32_t y) {
    int32_t d = cursor.magnifier_size, n = d / 8, h = d / 16;
    if (n <= 0 || !job_initialised) {
        return;
    }
    int wx = 0, wy = 0, ww = 0, wh = 0;
    Sys_GetWindowRect(&wx, &wy, &ww, &wh);
    win_screen_rect_t *arg =
        (win_screen_rect_t *)OS_CreateJob(ScreenRect, (int32_t)sizeof(win_screen_rect_t), n * n * 4 + 8);
    if (!arg) {
        return;
    }
    *arg = {wx + x - h, wy + y - h, n, n};
    cursor.capture = OS_StartJob(arg);
    // Noted only once a job was made, so a failed attempt is repeated on the next call even if the
    // pointer rests.
    cursor.capture_x = x;
    cursor.capture_y = y;
    cursor.have_capture = 1;
}

void Win_UpdateCursor(void) {
    if (win_window.frame_hit) {
        return;  // the window system shows its own sizing cursor there
    }
    int x = 0, y = 0;
    if (!Sys_GetMouseInWindow(&x, &y)) {
        return;
    }
    if (!cursor.tint_valid || memcmp(cursor.tint, color_current, sizeof(cursor.tint)) != 0) {
        Win_UpdateTintedCursors();
    }
    // Finds the highest modal level in use; only that one counts. Outside it the arrow shows and
    // no widget is asked.
    int level = WG_MODAL_LEVELS - 1;
    while (level >= 0 && !wg.modal_root[level]) {
        level--;
    }
    int32_t id;
    float angle = 0.0f;
    if (level >= 0 && !WG_HitTest(wg.modal_root[level], x, y)) {
        id = CURSOR_ARROW;
    } else {
        // A widget that holds the pointer or a touch decides the cursor even when the pointer has
        // left its area.
        widget_t *widget = wg.pointer_capture ? wg.pointer_capture
                           : wg.touch_capture ? wg.touch_capture
                                              : WG_HitTest(wg.root, x, y);
        if (!widget) {
            return;
        }
        int32_t ox = WG_GetContentX(widget), oy = WG_GetContentY(widget);
        win_cursor_query_t query = {0.0f};
        id = WG_Send(widget, MSG_GET_CURSOR, x - ox, y - oy, &query);
        wg.cursor_widget = widget;
        angle = query.angle;
        if (id == CURSOR_KEEP) {
            return;
        }
    }
    void *handle;
    if (id == CURSOR_ROTATE || id == CURSOR_SIZE) {
        handle = win_cursors[(id == CURSOR_ROTATE ? ROTATE_SLOT : SIZE_SLOT) + Win_CursorOrientation(angle)];
    } else {
        // An id outside 1 to 37 would reach into other slots, so it becomes null and shows the
        // empty cursor.
        handle = id >= 1 && id <= 37 ? win_cursors[SLOT(id)] : nullptr;
    }
    Show(handle ? handle : win_cursors[WIN_CURSOR_EMPTY_SLOT]);
    if (id == CURSOR_MAGNIFIER) {
        // Each call either starts a capture or polls the pending one. Movement meanwhile starts
        // nothing new; the next call after collecting compares positions again.
        if (!cursor.capture && (!cursor.have_capture || x != cursor.capture_x || y != cursor.capture_y)) {
            Capture(x, y);
        } else if (cursor.capture) {
            Win_UpdateMagnifierCursor();
        }
    }
}
