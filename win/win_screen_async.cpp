// Picking a colour from the screen.
#include "win/win_screen_async.h"

#include <string.h>

#include "sys/sys.h"
#include "utilities/print.h"
#include "utilities/os_job.h"

static volatile int32_t client_origin_x;
static volatile int32_t client_origin_y;

void Win_SetClientOrigin(int32_t x, int32_t y) {
    __atomic_store_n(&client_origin_x, x, __ATOMIC_RELAXED);
    __atomic_store_n(&client_origin_y, y, __ATOMIC_RELAXED);
}

// The plain 8-bit to Q14 scaling of the pixel tables.
static int16_t Q14From8(uint8_t value) { return (int16_t)((16384 * (int32_t)value + 31) / 255); }

void Win_PickScreenColor(void *argument, void *result) {
    const win_screen_point_t *point = (const win_screen_point_t *)argument;
    win_screen_color_t *color = (win_screen_color_t *)result;
    int64_t x = (int64_t)point->x + __atomic_load_n(&client_origin_x, __ATOMIC_RELAXED);
    int64_t y = (int64_t)point->y + __atomic_load_n(&client_origin_y, __ATOMIC_RELAXED);

    uint8_t rgba[4];
    // Without a readable screen the answer is "no colour": all four
    // channels 0. A point off the screen reads as the screen reports it.
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX ||
        Sys_ReadScreen((int)x, (int)y, 1, 1, rgba) != 1) {
        memset(color, 0, sizeof(*color));
        return;
    }
    color->red = Q14From8(rgba[0]);
    color->green = Q14From8(rgba[1]);
    color->blue = Q14From8(rgba[2]);
    color->alpha = 0x4000;
}

void ScreenRect(void *argument, void *result) {
    const win_screen_rect_t *rect = (const win_screen_rect_t *)argument;
    win_screen_capture_t *capture = (win_screen_capture_t *)result;
    capture->width = 0;
    capture->height = 0;

    // The callback only sees the two blocks; the job header in front of the
    // argument tells how much room the result has.
    const job_t *job = (const job_t *)((const uint8_t *)argument - sizeof(job_t));
    int64_t need = (int64_t)rect->width * rect->height * 4 + 8;
    if (rect->width <= 0 || rect->height <= 0 || need > job->result_size) {
        Print_Printfln("ScreenRect: invalid rectangle %ix%i", rect->width, rect->height);
        return;
    }
    int read = Sys_ReadScreen(rect->x, rect->y, rect->width, rect->height, capture->pixels);
    if (read != 1) {
        Print_Printfln(read == 0 ? "ScreenRect: XOpenDisplay() returned NULL" : "ScreenRect: XGetImage() returned NULL");
        return;
    }
    capture->width = rect->width;
    capture->height = rect->height;
}
