// The clipboard (images in three formats, text) and the file dialogs.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"

// The private format: exact working pixels with the layer's properties.
#define WIN_CLIPBOARD_PRIVATE "application/x-corvella-clipboard-v2"
#define WIN_CLIPBOARD_PNG "image/png"
#define WIN_CLIPBOARD_BMP "image/bmp"
#define WIN_CLIPBOARD_HEADER 544
#define WIN_CLIPBOARD_NAME 256
// Pictures from outside are refused beyond this side, as imported files are.
#define WIN_CLIPBOARD_MAX_SIDE 30000

// Flags of the private format.
#define CLIP_USE_NAME 0x01
#define CLIP_USE_BLEND 0x02
#define CLIP_USE_POSITION 0x04
#define CLIP_USE_OPACITY 0x08
#define CLIP_USE_LAYER_FLAGS 0x10
#define CLIP_VISIBLE 0x20
#define CLIP_PIXEL_LOCK 0x40
#define CLIP_ALPHA_LOCK 0x80

// The header of a private block as read back.
struct win_clip_private_t {
    int32_t width;
    int32_t height;
    int32_t x;
    int32_t y;
    int32_t flags;
    int32_t blend;
    float opacity;
    char16_t name[WIN_CLIPBOARD_NAME];  // always terminated
    uint32_t process_id;
    int32_t same_process;  // 1 when the writer was this process
};

// Replaces the clipboard's content with the private block, a PNG with
// straight alpha and a 24-bit bitmap laid over `background` (Q14 red, green,
// blue). Returns 1 when the content was offered.
int Win_ClipboardCopyImage(int32_t width, int32_t height, const im_q14_t *pixels, const char16_t *name, int32_t x,
                           int32_t y, int32_t blend, float opacity, int32_t flags, const int16_t background[3]);
// The same on the job worker (Win_ClipboardCopyImageJob): building the
// formats of a large picture takes seconds, and the window goes on drawing
// meanwhile. The job reads the pixels without owning them; setting `cancel`
// before the formats are built leaves the clipboard as it was.
struct win_clipboard_copy_t {
    int32_t width;
    int32_t height;
    const im_q14_t *pixels;
    char16_t name[WIN_CLIPBOARD_NAME];
    int32_t x;
    int32_t y;
    int32_t blend;
    float opacity;
    int32_t flags;
    int16_t background[3];
    volatile int32_t *cancel;
    // Null, or how much of the copy's work is done, in ten-thousandths:
    // the formats as they are built (the PNG row by row), 10000 once the
    // clipboard holds the picture.
    volatile int32_t *progress;
};
// The job's result is one int32: 1 when the content was offered.
void Win_ClipboardCopyImageJob(void *argument, void *result);
// Tests hold a copy here, where its formats are built and not yet offered
// (on the job worker for the job); it gets the copy's cancel flag.
extern void (*win_clipboard_built_hook)(volatile int32_t *cancel);
// The two bitmap blocks as the system formats hold them (header, rows
// bottom-up); malloc blocks or null.
void *Win_ClipboardWriteDibV5(int32_t width, int32_t height, const im_q14_t *pixels, int64_t *out_size);
void *Win_ClipboardWriteDib(int32_t width, int32_t height, const im_q14_t *pixels, const int16_t background[3],
                            int64_t *out_size);
// Readers of bitmap blocks of `size` bytes: new default-heap blocks of Q14
// pixels (rows top-down), or null for a block they do not accept.
im_q14_t *Win_ClipboardReadDibV5(const void *block, int64_t size, int32_t *out_width, int32_t *out_height);
im_q14_t *Win_ClipboardReadDib(const void *block, int64_t size, int32_t *out_width, int32_t *out_height);
// A bitmap file (file header first), read with the reader its header asks for.
im_q14_t *Win_ClipboardReadBmpFile(const void *block, int64_t size, int32_t *out_width, int32_t *out_height);
// A PNG file, premultiplied into Q14, under the limits of a picture file;
// `out_error` (may be null) gets 0 or why the picture was refused.
im_q14_t *Win_ClipboardReadPng(const void *block, int64_t size, int32_t *out_width, int32_t *out_height,
                               int *out_error);
// Checks a private block against its length and reads its header; the
// pixels are copied into a new default-heap block. Null when the block is
// damaged.
im_q14_t *Win_ClipboardReadPrivate(const void *block, int64_t size, win_clip_private_t *out);
// The bytes of one clipboard format (a malloc block, freed with
// Win_ClipboardFreeData), or null. Sizes beyond max_size are refused.
void *Win_ClipboardGetData(const char *mime, int64_t max_size, int64_t *out_size);
void Win_ClipboardFreeData(void *data);
// The calling thread's reads from now on report the bytes of a transfer in
// pieces and the size announced for it, and end with nothing once *cancel
// is set; nulls end the watch.
void Win_ClipboardWatchReads(volatile int64_t *received, volatile int64_t *announced, volatile int32_t *cancel);
// 1 when the clipboard offers a picture in one of the three formats.
int Win_ClipboardHasImage(void);
// The largest private block this machine could take in.
int64_t Win_ClipboardMaxImageBytes(void);

// The clipboard's text, cut to 4095 characters, in a static buffer that the
// next call overwrites; an empty text when there is none.
const char16_t *Win_ClipboardGetText(void);
void Win_ClipboardSetText(const char16_t *text, int32_t n);
// Ends the thread that serves the clipboard to other programs.
void Win_ClipboardShutdown(void);

// Asks for a file to save: 1 when one was chosen (its path is then in the
// buffer of 261 units), else 0. `filter` holds pairs of a description and
// patterns separated by ';', each ended by a zero, the list by a second zero.
int Win_SaveFileDialog(char16_t *buffer, const char16_t *default_path, const char16_t *title,
                       const char16_t *filter, const char16_t *extension);
// The save dialog of an export, opened on filter `selected` (counted from 1;
// 0 keeps the first) and where the buffer's path on entry points (empty: the
// dialog program's own choice). The OK label is kept for callers: no dialog
// program here takes one for a file selection. A dialog that fails, and a
// chosen path longer than 260 units, are told as errors (so are those of the
// other two dialogs); the person's Cancel is silent.
int Win_SaveFileDialogEx(char16_t *buffer, const char16_t *title, const char16_t *ok_label, const char16_t *filter,
                         int32_t selected, const char16_t *extension);
// Asks for a file to open: 1 when an existing file was chosen (its path is
// then in the buffer of 261 units), else 0. The filter as above.
int Win_OpenFileDialog(char16_t *buffer, const char16_t *title, const char16_t *filter, const char16_t *extension);
// The size of the picture on the clipboard as its header gives it (the
// private block, else PNG, else the bitmap); 0 when there is none. The
// numbers come from another program and are not checked here.
int Win_ClipboardImageSize(int32_t *out_width, int32_t *out_height);
