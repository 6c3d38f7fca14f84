// The keyword tables of the document's text blobs (each maps names to values,
// names compared without regard to case, first row wins), and the import of
// pictures into layers: image files and the clipboard.
#pragma once

#include <stdint.h>

#include "server/format/sv_format.h"

extern const sv_keyword_t sv_units[];
extern const int32_t sv_unit_count;
extern const sv_keyword_t sv_guide_types[];
extern const int32_t sv_guide_type_count;
extern const sv_keyword_t sv_layer_flags[];
extern const int32_t sv_layer_flag_count;
extern const sv_keyword_t sv_grid_styles[];
extern const int32_t sv_grid_style_count;
extern const sv_keyword_t sv_blend_modes[];
extern const int32_t sv_blend_mode_count;

// -1 for a name without a row.
int32_t SV_LayerFlagFromName(const char *name);

#include "utilities/im_pixel.h"

struct layer_t;

// The picture of an image file as premultiplied Q14 pixels (a default-heap
// block), or null: Photoshop files are refused with a message, unreadable
// files with an error notice.
im_q14_t *SV_LoadImportImage(const char16_t *path, int32_t *out_width, int32_t *out_height);
// One undoable change that adds a layer named after the file on top and
// writes the pixels (which it takes over) at (x, y).
void SV_ImportImageAsLayer(const char16_t *path, int32_t width, int32_t height, im_q14_t *pixels, int32_t x,
                           int32_t y);
// Adds the clipboard's picture as a new layer: 1 when a layer was added,
// else 0. With a `step`, the change of that name is begun once the clipboard
// gave a picture, so nothing is added to the history otherwise; without
// one, the layer goes into the current snapshot (the caller began the
// change).
int SV_PasteFromClipboard(const char16_t *step);
// The same paste with the clipboard read and its picture decoded on the job
// worker, so that the window goes on drawing while a large picture comes in
// pieces. SV_BeginPaste starts it (0 when a paste is already under way);
// SV_FinishPaste then makes the step and the layer as SV_PasteFromClipboard
// does: 0 while the picture is still read, 1 once a layer was added, -1 when
// nothing was (a refusal, a cancel, or no paste under way).
int SV_BeginPaste(void);
int SV_FinishPaste(const char16_t *step);
// 1 while the paste's read or decode runs; SV_PasteUnderWay also until
// SV_FinishPaste has taken its picture.
int SV_PasteRunning(void);
int SV_PasteUnderWay(void);
// The share of the paste's read and decode done, below 1 until the
// picture is in; and a count that grows while its pieces come or its rows
// are decoded.
float SV_GetPasteProgress(void);
int64_t SV_PasteMoves(void);
// Sleeps until the paste's job is done or `milliseconds` have passed.
void SV_AwaitPaste(int32_t milliseconds);
// Drops the paste under way: its read stops, and what it read is thrown away.
void SV_CancelPaste(void);
// Queues the writing of a block of pixels (taken over) into a layer.
void SV_PastePixels(layer_t *layer, int32_t x, int32_t y, int32_t width, int32_t height, im_q14_t *pixels);
