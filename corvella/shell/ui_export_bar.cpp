// The export bar: a card for every file exported (or dropped onto the bar)
// since the program started, newest first. A card opens its file on a
// click, can be dragged out of the window as a file, and has a menu: show in
// folder, properties, copy, print, delete or remove.
//
// A card never outlives its file's contents: every 90 frames a card whose
// file changed or vanished goes. "Delete file" deletes a regular file, or a
// folder with the files in it, and only after the user confirmed it; it
// never deletes through a link, and never empties the home folder or '/'.
// A thumbnail job still running when its card goes is kept and freed once it
// is done, never abandoned.
#include "corvella/shell/ui_export_bar.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "corvella/settings/host.h"
#include "corvella/shell/ui_panel.h"
#include "corvella/render/r_text.h"
#include "corvella/shell/ui_local.h"
#include "utilities/framelog.h"
#include "utilities/im_edit.h"
#include "utilities/im_info.h"
#include "utilities/im_mask.h"
#include "utilities/im_photoshop_read.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "utilities/os_job.h"
#include "win/win_clipboard.h"
#include "win/win_export.h"
#include "win/win_misc.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"
#include "win/win_printer.h"

// UI_AddExportBarItem builds a card, links it at the head of ui_export_items, starts a thumbnail
// job if the file is an image and restarts the slide. From then on thinks drive everything:
// UI_ExportBarProc moves the cards, drops those that no longer fit and rechecks the files, while
// UI_ExportBarItemProc picks up the finished thumbnail and repaints. The same card handler
// receives presses, drags and the commands of the menus it opens. A card's record is attached to
// its widget, so whatever must outlast the card, such as running jobs and the path of a pending
// deletion, is kept in bar.
const char16_t *textExportBarLoadingThumbnail = u"Loading thumbnail";
const char16_t *textExportBarNone = u"After you have exported something it will show up here";
const char16_t *textExportBarShowFileInFolder = u"Show file in folder";
const char16_t *textExportBarShowFileProperties = u"Show file properties";
const char16_t *textExportBarCopyFileToClipboard = u"Copy file to clipboard";
const char16_t *textExportBarSendFileToPrinter = u"Send file to printer";
const char16_t *textExportBarDeleteFile = u"Delete file";
const char16_t *textExportBarDeleteQuestion = u"Delete %ls?";
const char16_t *textExportBarDelete = u"Delete";
const char16_t *textExportBarRemove = u"Remove";
const char16_t *textExportBarRotate = u"Rotate";
const char16_t *textExportBarIfNeeded = u"If needed";
const char16_t *textExportBarNoPrinterFound = u"No printer found";
const char16_t *textExportBarCouldntPrint = u"Couldn't print";
const char16_t *textExportBarPrinterGone =
    u"The chosen printer is no longer there. Check that it is on and connected, then print again.";
const char16_t *textExportBarPrintCantRead =
    u"The exported file could not be read. Export the picture again, then print the new file.";
const char16_t *textExportBarPrintNoMemory =
    u"Not enough memory to print this picture. Close other programs and print again.";
const char16_t *textExportBarPrintCantWrite =
    u"The file for the printer could not be written. Make room on the disk and print again.";
const char16_t *textExportBarPrintRefused =
    u"The printer did not take the job. Check that it is on and ready, then print again.";
const char16_t *textExportBarPrintRefusedWhy =
    u"The printer did not take the job: %ls. Check that it is on and ready, then print again.";
const char16_t *textComLines = u"Lines";
const char16_t *textComFiles = u"Files";
const char16_t *textComDefault = u"Default";

// The sizes from here to BAR_RESERVE are for scale 1; each use passes them through UI_Scale.
#define CARD_MIN_WIDTH 220
#define CARD_NAME_EXTRA 120
#define CARD_MARGIN 5
#define CARD_RADIUS 3
#define CARD_STRIP 22
#define CARD_THUMB 30
// Clears the thumbnail, which ends at 5 + 30 = 35, by another 7.
#define CARD_TEXT_INSET 42
#define CARD_LABEL_EDGE 15
#define BAR_RESERVE 40
#define REFRESH_FRAMES 90
#define ORPHAN_JOBS 64

// The sentinel of a circular list, newest first. Linked to itself it is the empty list, which is
// what the tests against its own address look for.
export_bar_item_t ui_export_items = {&ui_export_items, &ui_export_items};

static struct {
    // How far the current slide has come, 0 to 1. It starts at 1, at rest, and every added card
    // sets it back to 0.
    float fraction;
    float start;
    float target;
    // Set while Win_DragOutFile runs, so that a drag message arriving meanwhile can't start a
    // second drag.
    int32_t dragging_out;
    int32_t frame;
    job_t *orphans[ORPHAN_JOBS];
    // The path the open question is about. There is room for one: a later question overwrites it.
    char16_t pending_delete[EXPORT_BAR_PATH];
} bar = {1.0f, 0.0f, 0.0f, 0, 0, {}, {}};

static int32_t AskUser(const char16_t *path);
// Nonzero makes AskToDelete delete at once; 0 means no, or not yet. AskUser returns 0 in every
// case and leaves the deletion to ConfirmProc.
int32_t (*ui_export_bar_confirm)(const char16_t *path) = AskUser;

// ---- facts about a file -------------------------------------------------------------------

static int32_t Lstat(const char16_t *path, struct stat *st) {
    char name[4 * EXPORT_BAR_PATH];
    // lstat looks at a link itself and not at what it points to. Deletable relies on this to turn
    // links away, and a link whose target is gone still counts as existing.
    return MT_PathToSystem(name, sizeof(name), path) && lstat(name, st) == 0;
}

// Failure gives 0, so two failed readings compare equal. That is why UI_RefreshExportBar tests for
// existence as well as for the time.
static uint64_t FileTime(const char16_t *path) {
    int64_t t = MT_GetFileTime(path);
    return t > 0 ? (uint64_t)t : 0;
}

static int32_t FileExists(const char16_t *path) {
    struct stat st;
    return Lstat(path, &st);
}

// KB divides by 1024 but MB starts at 1024000 bytes, which is 1000 KB, so no KB figure goes beyond
// 1000.0. 1536 gives 1.5 KB, 1024000 gives 1.0 MB and 2560000 gives 2.5 MB.
void UI_ExportBarSizeText(char16_t *out, int32_t size, int64_t bytes) {
    if (bytes < 1024) {
        MT_SnPrintfWide(out, size, u"%lld B", (long long)bytes);
    } else if (bytes < 1024000) {
        MT_SnPrintfWide(out, size, u"%.1f KB", bytes / 1024.0);
    } else {
        MT_SnPrintfWide(out, size, u"%.1f MB", bytes / 1024000.0);
    }
}

static void Lower(char16_t *out, int32_t size, const char16_t *text) {
    Str_WideCopy(out, text, size);
    for (char16_t *c = out; *c; c++) {
        *c = Str_WideCharLower(*c);
    }
}

static int32_t EndsWithNoCase(const char16_t *path, const char16_t *tail) {
    int32_t n = Str_WideLength(path), k = Str_WideLength(tail);
    // The length test comes first, since with a path shorter than the tail path + n - k would
    // point before the text.
    return n >= k && Str_WideCompareNoCase(path + n - k, tail) == 0;
}

static int32_t CountLines(const char16_t *path) {
    char *text = MT_ReadTextFile(path);
    if (text == nullptr) {
        return 0;
    }
    // Counts line feeds plus one, so a closing line feed adds an empty last line: "a\nb" gives 2
    // and "a\nb\n" gives 3. A file that can't be read gives 0.
    int32_t lines = 1;
    for (const char *c = text; *c; c++) {
        lines += *c == '\n';
    }
    Mem_Free(text);
    return lines;
}

static int32_t CountEntries(const char16_t *path) {
    char16_t pattern[MT_MAX_PATH + 1];
    if (MT_SnPrintfWide(pattern, MT_MAX_PATH + 1, u"%ls/*", path) < 0) {
        return 0;
    }
    int count = 0;
    char16_t **files = MT_ListFolder(pattern, &count, MT_LIST_FOLDERS);
    Mem_Free(files);
    return count;
}

// ---- cards ------------------------------------------------------------------------------

static void Unlink(export_bar_item_t *item) {
    item->prev->next = item->next;
    item->next->prev = item->prev;
    // Pointing the item at itself marks it as out of the list. MSG_DESTROY checks for this before
    // it unlinks.
    item->next = item->prev = item;
}

// Takes over a job whose card is going. The job's pixels can be freed only after OS_FinishJob has
// handed them over, so the handle waits in a slot for CollectOrphans.
static void KeepOrphan(job_t *job) {
    for (job_t *&slot : bar.orphans) {
        if (slot == nullptr) {
            slot = job;
            return;
        }
    }
    // Every slot is taken: this one finishes before the card's record goes.
    im_load_result_t result = {};
    // OS_FinishJob returns 0 while the job runs, so this blocks the caller, asking once a
    // millisecond, until the pixels can be freed.
    while (!OS_FinishJob(job, &result)) {
        usleep(1000);
    }
    Mem_Free(result.pixels);
}

// Called on each think of the bar. It never waits: a job that is still running keeps its slot
// until a later call.
static void CollectOrphans(void) {
    for (job_t *&slot : bar.orphans) {
        im_load_result_t result = {};
        if (slot != nullptr && OS_FinishJob(slot, &result)) {
            Mem_Free(result.pixels);
            slot = nullptr;
        }
    }
}

// Takes the card off the list at once, while its widget is only asked to go. The later MSG_DESTROY
// finds the item linked to itself and deals with the thumbnail job alone. Removing the last card
// also hides the bar.
static void RemoveItem(export_bar_item_t *item) {
    Unlink(item);
    item->widget->destroy_requested = 1;
    if (ui_export_items.next == &ui_export_items) {
        ui.export_bar_shown = 0;
    }
}

void UI_RefreshExportBar(void) {
    for (export_bar_item_t *item = ui_export_items.next, *next; item != &ui_export_items; item = next) {
        // Read before RemoveItem, which links the item to itself; going on from item->next
        // afterwards would never leave this card.
        next = item->next;
        if (!FileExists(item->path) || FileTime(item->path) != item->file_time) {
            RemoveItem(item);
        }
    }
}

static void SetColors(widget_t *part, uint32_t header, uint32_t top, uint32_t bottom) {
    UI_Hex(part->header_color, header);
    UI_Hex(part->background[0], top);
    UI_Hex(part->background[1], bottom);
    // Current and target colours are set alike, so a press shows in full at once with nothing left
    // to blend.
    memcpy(part->background_target, part->background, sizeof(part->background));
}

static void Paint(export_bar_item_t *item) {
    int body = WG_IsPressed(item->body), strip = WG_IsPressed(item->strip);
    SetColors(item->body, body ? 0x606060 : 0x808080, body ? 0x525252 : 0x5B5B5B, body ? 0x484848 : 0x4B4B4B);
    SetColors(item->strip, strip ? 0x606060 : 0x808080, strip ? 0x525252 : 0x5B5B5B, strip ? 0x484848 : 0x4B4B4B);
    UI_Hex(item->name_label->color, body ? 0xDDDDDD : 0xFFFFFF);
    UI_Hex(item->info_label->color, body ? 0xAAAAAA : 0xBBBBBB);
    // Before the thumbnail arrives only the icon exists, afterwards only the thumbnail, so each
    // needs its own null check.
    if (item->icon != nullptr) {
        UI_Hex(item->icon->tint, body ? 0xEEEEEE : 0xFFFFFF);
    }
    if (item->thumbnail != nullptr) {
        UI_Hex(((i_image_t *)WG_GetDataSized(item->thumbnail, (int32_t)sizeof(i_image_t)))->tint,
               body ? 0xEEEEEE : 0xFFFFFF);
    }
    UI_Hex(item->menu_icon->tint, strip ? 0xEEEEEE : 0xFFFFFF);
}

// The rounded square of the thumbnail at the interface's scale.
static int32_t ThumbnailCornerTest(float x, float y) {
    const float r = (float)UI_Scale(CARD_RADIUS), s = (float)UI_Scale(CARD_THUMB);
    // Moves the point to the nearest spot of the inner square that starts one radius in, then
    // measures the distance to it. At scale 1, with radius 3 and side 30, the corner (0, 0) goes
    // to (3, 3) and fails with 18 > 9, while (0, 15) on the straight edge passes with 9.
    float cx = x < r ? r : x > s - r ? s - r : x;
    float cy = y < r ? r : y > s - r ? s - r : y;
    float dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= r * r;
}

// The type icon's place, where the thumbnail takes over.
static void PlaceThumb(widget_t *widget) {
    WG_SetLeft(widget, WG_EDGE_LEFT, UI_Scale(CARD_MARGIN));
    WG_SetRight(widget, WG_EDGE_WIDTH, UI_Scale(CARD_THUMB));
    WG_SetTop(widget, WG_EDGE_TOP, UI_Scale(CARD_MARGIN));
    WG_SetBottom(widget, WG_EDGE_HEIGHT, UI_Scale(CARD_THUMB));
}

// An image item that owns its picture: it goes with the widget.
static int32_t ThumbnailProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_DESTROY) {
        i_image_t *record = (i_image_t *)WG_GetDataSized(widget, (int32_t)sizeof(i_image_t));
        if (record != nullptr && record->image != nullptr) {
            R_FreeImage(record->image);
            // The message goes on to I_ImageProc below, which must not find a pointer to the freed
            // image.
            record->image = nullptr;
        }
    }
    return I_ImageProc(widget, message, a, b, p);
}

// The thumbnail over a chessboard, its corners rounded by the mask.
static void TakeThumbnail(export_bar_item_t *item) {
    im_load_result_t result = {};
    if (item->job == nullptr || !OS_FinishJob(item->job, &result)) {
        return;
    }
    // The finished job is cleared before anything else, or MSG_DESTROY would hand it to KeepOrphan
    // a second time.
    item->job = nullptr;
    // The thumbnail fills the type icon's place at the interface's scale,
    // and so do the chessboard's cells.
    const int32_t side = UI_Scale(CARD_THUMB), cell = UI_Scale(4);
    // The loops below index the pixels by side alone, so a picture of another size, for instance
    // after a change of scale during loading, is freed and the type icon stays.
    if (!result.done || result.pixels == nullptr || result.width != side || result.height != side) {
        Mem_Free(result.pixels);
        return;
    }
    im_rgba8_t *board = (im_rgba8_t *)Mem_Alloc((int64_t)side * side * (int64_t)sizeof(im_rgba8_t));
    for (int32_t y = 0; y < side; y++) {
        for (int32_t x = 0; x < side; x++) {
            // With cells of 4, pixel (0, 0) is 255, (4, 0) is 220 and (4, 4) is 255 again.
            uint8_t g = ((x / cell) + (y / cell)) % 2 ? 220 : 255;
            board[y * side + x] = {g, g, g, 255};
        }
    }
    Im_Over8(board, side, side, board, result.pixels);
    uint8_t *mask = (uint8_t *)Mem_Alloc((int64_t)side * side);
    Im_MakeMask(mask, side, side, side, 0, ThumbnailCornerTest);
    for (int32_t i = 0; i < side * side; i++) {
        // The board is opaque, so each alpha ends up as the mask's value; the colours stay
        // untouched.
        board[i].a = (uint8_t)(board[i].a * mask[i] / 255);
    }
    Mem_Free(mask);
    r_image_t *image = R_CreateImage("export_thumbnail", side, side, board, ATLAS_UI, IMG_RGBA8);
    Mem_Free(board);
    if (image != nullptr) {
        // The picture replaces the type icon, in its place.
        widget_t *thumbnail = WG_Create(item->body, "export_bar_thumbnail");
        i_image_t *record = (i_image_t *)I_AttachData(thumbnail, (int32_t)sizeof(i_image_t));
        record->image = image;
        thumbnail->handler = ThumbnailProc;
        thumbnail->hit_testable = 0;
        PlaceThumb(thumbnail);
        thumbnail->flags |= WG_FLAG_SHADOW;
        thumbnail->shadow_blur = 2;
        thumbnail->shadow_opacity = 0.5f;
        item->thumbnail = thumbnail;
        item->icon->widget->destroy_requested = 1;
        // The icon's widget is on its way out, and Paint runs right after this on the same think,
        // so the pointer has to go now.
        item->icon = nullptr;
    }
    char16_t info[EXPORT_BAR_SIZE_TEXT + 32];
    // Shows the size of the picture in the file, not that of the thumbnail. This replaces the
    // loading text even when the image above could not be created.
    MT_SnPrintfWide(info, EXPORT_BAR_SIZE_TEXT + 32, u"%ix%i (%ls)", result.original_width, result.original_height,
                    item->size_text);
    I_TextSet(item->info_label, info);
    Mem_Free(result.pixels);
}

// ---- the menu and its commands --------------------------------------------------------------

static void OpenMenu(export_bar_item_t *item) {
    // The second argument is the card, so the chosen command arrives in UI_ExportBarItemProc.
    i_menu_t *menu = I_OpenMenu(item->widget, item->widget, MENU_PLACE_ABOVE, 0);
    if (menu == nullptr) {
        return;
    }
    I_MenuAdd(menu, textExportBarShowFileInFolder, nullptr, 0, nullptr, EXPORT_BAR_CMD_SHOW_IN_FOLDER, 0, 0, 0);
    I_MenuAdd(menu, textExportBarShowFileProperties, nullptr, 0, nullptr, EXPORT_BAR_CMD_PROPERTIES, 0, 0, 0);
    // Copying and printing both decode the file through ReadImage, so they are offered for images
    // only.
    if (item->is_image) {
        I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
        I_MenuAdd(menu, textExportBarCopyFileToClipboard, nullptr, 0, nullptr, EXPORT_BAR_CMD_COPY, 0, 0, 0);
        I_MenuAdd(menu, textExportBarSendFileToPrinter, nullptr, 0, nullptr, EXPORT_BAR_CMD_PRINT_MENU, 0, 0,
                  ENTRY_SUBMENU);
        I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    }
    // An exported file can be deleted from its card. A file that was only dropped here gets
    // Remove, which takes the card away and leaves the file alone.
    if (item->exported) {
        I_MenuAdd(menu, textExportBarDeleteFile, nullptr, 0, nullptr, EXPORT_BAR_CMD_DELETE, 0, 0, 0);
    } else {
        I_MenuAdd(menu, textExportBarRemove, nullptr, 0, nullptr, EXPORT_BAR_CMD_REMOVE, 0, 0, 0);
    }
    I_MenuLayout(menu);
}

static void OpenPrinterMenu(export_bar_item_t *item, widget_t *row) {
    i_menu_t *menu = I_OpenMenu(row, item->widget, MENU_PLACE_RIGHT, 0);
    if (menu == nullptr) {
        return;
    }
    const char16_t *const *names = nullptr;
    int32_t default_index = -1;
    int32_t count = Win_ListPrinters(&names, &default_index);
    char16_t lowered[64], marked[80];
    Lower(lowered, 64, textComDefault);
    MT_SnPrintfWide(marked, 80, u"(%ls)", lowered);
    for (int32_t i = 0; i < count; i++) {
        // The printer's index travels with the entry and comes back as b of EXPORT_BAR_CMD_PRINT.
        // default_index stays at -1 when there is no default, so no entry is marked.
        I_MenuAdd(menu, names[i], i == default_index ? marked : nullptr, 0, nullptr, EXPORT_BAR_CMD_PRINT, i, 0, 0);
    }
    // Without a printer the menu says so, rather than offering only the
    // turning of a picture there is nowhere to send.
    if (count == 0) {
        I_MenuAdd(menu, textExportBarNoPrinterFound, nullptr, 0, nullptr, 0, 0, 0, ENTRY_DISABLED);
    }
    I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    char16_t rotate[128], if_needed[64];
    Lower(if_needed, 64, textExportBarIfNeeded);
    MT_SnPrintfWide(rotate, 128, u"%ls 90\u00b0 %ls", textExportBarRotate, if_needed);
    I_MenuAdd(menu, rotate, nullptr, 0, nullptr, EXPORT_BAR_CMD_ROTATE, 0, host_values.printer_rotate_90_if_needed,
              ENTRY_CHECKBOX);
    I_MenuLayout(menu);
}

// The flags decide the pixel type: 0 gives 8-bit pixels, IM_Q14 gives im_q14_t ones, which the
// caller must cast back as CopyToClipboard does. The caller frees the result with Mem_Free; null
// means the file could not be read.
static im_rgba8_t *ReadImage(const char16_t *path, int32_t *width, int32_t *height, int32_t *dpi, int32_t flags) {
    *dpi = 0;
    if (EndsWithNoCase(path, u"psd")) {
        return (im_rgba8_t *)Im_ReadPsd(path, width, height, dpi, flags);
    }
    return (im_rgba8_t *)Im_LoadFile(path, width, height, dpi, flags);
}

static void CopyToClipboard(export_bar_item_t *item) {
    int32_t width = 0, height = 0, dpi = 0;
    im_q14_t *pixels = (im_q14_t *)ReadImage(item->path, &width, &height, &dpi, IM_Q14);
    if (pixels == nullptr) {
        return;
    }
    // In Q14 the value 1.0 is 2 to the 14th, 16384, so this is full white.
    const int16_t white[3] = {16384, 16384, 16384};
    Win_ClipboardCopyImage(width, height, pixels, Str_WideFileName(item->path), 0, 0, 0, 1.0f, CLIP_USE_NAME, white);
    Mem_Free(pixels);
}

// Why a print failed, told in a message the user has to dismiss: the job
// leaves the program for good, so a silent failure would look like a
// printer that is merely slow.
static void PrintFailed(const char16_t *reason) { UI_ShowMessage(textExportBarCouldntPrint, reason); }

static void Print(export_bar_item_t *item, int32_t index) {
    const char16_t *const *names = nullptr;
    int32_t default_index = -1;
    // The list is fetched again because printers can come and go while the menu is open. The index
    // is checked against the new count before names is used.
    int32_t count = Win_ListPrinters(&names, &default_index);
    if (index < 0 || index >= count) {
        PrintFailed(textExportBarPrinterGone);  // gone since the menu opened
        return;
    }
    int32_t width = 0, height = 0, dpi = 0;
    im_rgba8_t *pixels = ReadImage(item->path, &width, &height, &dpi, 0);
    if (pixels == nullptr) {
        PrintFailed(textExportBarPrintCantRead);
        return;
    }
    char refusal[256];
    // A file without a resolution prints at 72 dpi, which makes a picture 720 pixels wide 10
    // inches wide.
    int32_t result = Win_PrintImage(names[index], width, height, dpi > 0 ? dpi : 72, pixels,
                                    host_values.printer_rotate_90_if_needed ? WIN_PRINT_ROTATE : 0, refusal,
                                    (int32_t)sizeof(refusal));
    Mem_Free(pixels);
    // Decoding and printing ran inside this frame, so its length says nothing about the drawing
    // speed.
    FrameLog_IgnoreFrame();
    char16_t spooler[256];
    switch (result) {
    case WIN_PRINT_DONE:
        break;
    case WIN_PRINT_BAD_PICTURE:
        PrintFailed(textExportBarPrintCantRead);
        break;
    case WIN_PRINT_NO_MEMORY:
        PrintFailed(textExportBarPrintNoMemory);
        break;
    case WIN_PRINT_NO_FILE:
        PrintFailed(textExportBarPrintCantWrite);
        break;
    default:
        // The spooler's own words say most (no such printer, not accepting
        // jobs, not allowed); they are outside text, shown only as text.
        if (refusal[0] && Str_Utf8ToWide(spooler, refusal, 256) >= 0) {
            // Its sentence ends where the way on begins.
            int32_t n = Str_WideLength(spooler);
            // The message puts its own full stop after the reason, so "Not accepting jobs.\n" is
            // cut to "Not accepting jobs". The test on n ends the loop for a text made of nothing
            // else.
            while (n > 0 && (spooler[n - 1] == '.' || spooler[n - 1] == ' ' || spooler[n - 1] == '\n')) {
                spooler[--n] = 0;
            }
            PrintFailed(Com_FormatW(textExportBarPrintRefusedWhy, spooler));
        } else {
            PrintFailed(textExportBarPrintRefused);
        }
        break;
    }
}

// What "Delete file" may take: a regular file, or a folder, whose files go
// with it (MT_DeleteFolder, which enters no subfolder and follows no link).
// A link is never deleted through, and the home folder and the root are
// never emptied from here.
static int32_t Deletable(const char16_t *path, struct stat *st) {
    if (!Lstat(path, st)) {
        return 0;
    }
    if (S_ISREG(st->st_mode)) {
        return 1;
    }
    if (!S_ISDIR(st->st_mode)) {
        return 0;
    }
    struct stat root, home;
    const char *home_path = getenv("HOME");
    // Compares device and inode, not names, so another spelling of the same folder is recognised
    // too.
    if (stat("/", &root) == 0 && root.st_dev == st->st_dev && root.st_ino == st->st_ino) {
        return 0;
    }
    // stat follows links here, so a HOME that is itself a link is compared by the folder it leads
    // to. Without HOME this test is skipped.
    return !(home_path && stat(home_path, &home) == 0 && home.st_dev == st->st_dev && home.st_ino == st->st_ino);
}

static void DeleteFile(const char16_t *path) {
    struct stat st;
    char name[4 * EXPORT_BAR_PATH];
    // Checked again although AskToDelete did so already: the user may take any time to answer, and
    // the path may have become something else.
    if (!Deletable(path, &st) || !MT_PathToSystem(name, sizeof(name), path)) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        MT_DeleteFolder(path);
    } else {
        unlink(name);
    }
    // Drops the card as its file no longer exists. If a regular file could not be deleted and is
    // unchanged, its card stays.
    UI_RefreshExportBar();
}

static int32_t ConfirmProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == CONFIRM_CMD_CONFIRM) {
        DeleteFile(bar.pending_delete);
        bar.pending_delete[0] = 0;
        message = CONFIRM_CMD_CANCEL;  // the panel closes as on Cancel, running no action
    }
    return UI_ConfirmPanelProc(widget, message, a, b, p);
}

static int32_t AskUser(const char16_t *path) {
    char16_t text[EXPORT_BAR_PATH + 32];
    MT_SnPrintfWide(text, EXPORT_BAR_PATH + 32, textExportBarDeleteQuestion, Str_WideFileName(path));
    panel_t *panel = UI_ShowConfirm(textExportBarDeleteFile, text, textExportBarDelete, 0);
    page_t *page = panel ? UI_CurrentPage(panel) : nullptr;
    // If the question can't be shown, nothing is stored and nothing will be deleted.
    if (page == nullptr || page->widget == nullptr) {
        return 0;
    }
    // The path is copied and no card remembered, because the card may be gone by the time the user
    // answers.
    Str_WideCopy(bar.pending_delete, path, EXPORT_BAR_PATH);
    // ConfirmProc takes the page's messages first and passes them on to UI_ConfirmPanelProc, so
    // the panel otherwise works as usual.
    page->widget->handler = ConfirmProc;
    return 0;  // the answer comes later, from the panel
}

static void AskToDelete(export_bar_item_t *item) {
    struct stat st;
    if (!Deletable(item->path, &st)) {
        return;  // links and whatever else are never deleted from here
    }
    if (ui_export_bar_confirm(item->path)) {
        DeleteFile(item->path);
    }
}

// ---- the card's handler ---------------------------------------------------------------------

static int32_t OverCard(widget_t *widget, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < WG_GetWidth(widget) && y < WG_GetHeight(widget);
}

// Uses the last pointer position against the root's size, as the a and b of a drag message are
// relative to the card.
static int32_t OutsideWindow(void) {
    widget_t *root = wg.root;
    int32_t x = (int32_t)wg.last_pointer.x, y = (int32_t)wg.last_pointer.y;
    return root && (x < 0 || y < 0 || x >= WG_GetWidth(root) || y >= WG_GetHeight(root));
}

// A press is sorted into press_part when it goes down and acted on when it comes up: 0 opens the
// file, 1 opens the menu, 2 is a press that became a drag and does nothing more. Menu commands
// return 1 and skip the default handling; the other messages still reach it.
int32_t UI_ExportBarItemProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    export_bar_item_t *item = (export_bar_item_t *)WG_GetData(widget);
    if (item == nullptr) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_CHILD_POINTER_DOWN:
        item->press_part = a >= item->width - UI_Scale(CARD_STRIP) ? 1 : 0;
        // Noted at the press, because the menu may have closed by the time of the release. A click
        // on the strip while the menu is open thus doesn't open it again.
        item->menu_open = I_FindMenuOf(widget) != nullptr;
        break;
    case MSG_CHILD_POINTER_DRAG:
        if (OutsideWindow() && wg.last_pointer.device == WG_DEVICE_MOUSE && !bar.dragging_out &&
            (p == item->body || p == item->strip)) {
            bar.dragging_out = 1;
            // Keeps the release that follows the drag from opening the file or the menu.
            item->press_part = 2;
            WG_ClearPressed();
            FrameLog_IgnoreFrame();
            Win_DragOutFile(item->path);
            bar.dragging_out = 0;
        }
        break;
    case MSG_CHILD_POINTER_UP:
        // Releasing outside the card calls the click off.
        if (OverCard(widget, a, b)) {
            if (item->press_part == 0) {
                Win_OpenWithSystem(item->path);
            } else if (item->press_part == 1 && !item->menu_open) {
                bar.dragging_out = 0;
                OpenMenu(item);
            }
        }
        break;
    case MSG_THINK:
        TakeThumbnail(item);
        Paint(item);
        break;
    case MSG_DESTROY:
        // The record goes with the widget but the job may still be running, so its handle moves to
        // the orphans first.
        if (item->job != nullptr) {
            KeepOrphan(item->job);
            item->job = nullptr;
        }
        // A card taken off by RemoveItem or UI_ForgetExportBar already points at itself. Only one
        // whose widget was destroyed some other way is still in the list.
        if (item->next != item) {
            Unlink(item);
        }
        break;
    case EXPORT_BAR_CMD_SHOW_IN_FOLDER:
        Win_ShowInExplorer(item->path);
        return 1;
    case EXPORT_BAR_CMD_PROPERTIES:
        Win_ShowFileProperties(item->path);
        return 1;
    case EXPORT_BAR_CMD_COPY:
        CopyToClipboard(item);
        return 1;
    case EXPORT_BAR_CMD_PRINT_MENU:
        // p is the menu row that was chosen, which the printer menu opens beside.
        if (p != nullptr) {
            OpenPrinterMenu(item, (widget_t *)p);
        }
        return 1;
    case EXPORT_BAR_CMD_DELETE:
        AskToDelete(item);
        return 1;
    case EXPORT_BAR_CMD_REMOVE:
        RemoveItem(item);
        return 1;
    case EXPORT_BAR_CMD_PRINT:
        Print(item, b);
        return 1;
    case EXPORT_BAR_CMD_ROTATE:
        host_values.printer_rotate_90_if_needed = !host_values.printer_rotate_90_if_needed;
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- adding a card ----------------------------------------------------------------------

static export_bar_item_t *FindCard(const char16_t *path) {
    for (export_bar_item_t *item = ui_export_items.next; item != &ui_export_items; item = item->next) {
        if (Str_WideLength(item->path) == Str_WideLength(path) && Str_WideEndsWith(item->path, path) == 0) {
            return item;
        }
    }
    return nullptr;
}

static i_text_t *Label(widget_t *parent, const char16_t *text) {
    i_text_t *label = I_CreateTextEx(parent, text, TF_SHADOW_30 | TF_CENTER_X | TF_CENTER_Y);
    // The label lets presses through to the body, which the drag test compares with p.
    label->widget->hit_testable = 0;
    WG_SetLeft(label->widget, WG_EDGE_LEFT, UI_Scale(CARD_TEXT_INSET));
    WG_SetRight(label->widget, WG_EDGE_RIGHT, 0);
    return label;
}

static void FillInfo(export_bar_item_t *item, int32_t is_directory) {
    char16_t info[EXPORT_BAR_SIZE_TEXT + 64], word[64];
    // Only a placeholder: TakeThumbnail writes the dimensions and the file size once the job is
    // done.
    if (item->is_image) {
        MT_SnPrintfWide(info, EXPORT_BAR_SIZE_TEXT + 64, u"%ls\ue000\ue001\ue002", textExportBarLoadingThumbnail);
    } else if (EndsWithNoCase(item->path, u"txt") && !is_directory) {
        Lower(word, 64, textComLines);
        MT_SnPrintfWide(info, EXPORT_BAR_SIZE_TEXT + 64, u"%i %ls (%ls)", CountLines(item->path), word,
                        item->size_text);
    } else if (is_directory) {
        Lower(word, 64, textComFiles);
        MT_SnPrintfWide(info, EXPORT_BAR_SIZE_TEXT + 64, u"%i %ls", CountEntries(item->path), word);
    } else {
        Str_WideCopy(info, item->size_text, EXPORT_BAR_SIZE_TEXT + 64);
    }
    I_TextSet(item->info_label, info);
}

void UI_AddExportBarItem(const char16_t *path, int32_t exported) {
    if (ui.export_bar == nullptr || path == nullptr || path[0] == 0) {
        return;
    }
    export_bar_item_t *same = FindCard(path);
    // The same file with the same time already has its card. If it was written again, the time
    // differs: a new card is added, and the refresh at the end of this function removes the old
    // one.
    if (same != nullptr && FileTime(path) == same->file_time) {
        return;
    }
    char16_t full[MT_PATH_SIZE];
    if (!MT_FullPath(path, full)) {
        return;
    }
    struct stat st;
    int32_t known = Lstat(full, &st);
    int64_t bytes = known ? (int64_t)st.st_size : 0;
    int32_t is_directory = known && S_ISDIR(st.st_mode);
    const char16_t *name = Str_WideFileName(full);
    // The name's width plus 120, but at least 220: at scale 1 a name 150 wide gives 270, one 80
    // wide gives 200 and so 220.
    int32_t width = R_TextWidth(name, 0, Str_WideLength(name)) + UI_Scale(CARD_NAME_EXTRA);
    width = width > UI_Scale(CARD_MIN_WIDTH) ? width : UI_Scale(CARD_MIN_WIDTH);

    widget_t *card = WG_Create(ui.export_bar, "export_bar_item");
    export_bar_item_t *item = (export_bar_item_t *)I_AttachData(card, (int32_t)sizeof(export_bar_item_t));
    memset(item, 0, sizeof(*item));
    card->handler = UI_ExportBarItemProc;
    item->widget = card;
    item->width = width;
    item->exported = exported;
    item->file_time = FileTime(full);
    Str_WideCopy(item->path, full, EXPORT_BAR_PATH);
    WG_SetTop(card, WG_EDGE_TOP, UI_Scale(CARD_MARGIN));
    WG_SetBottom(card, WG_EDGE_BOTTOM, UI_Scale(CARD_MARGIN));
    WG_SetLeft(card, WG_EDGE_LEFT, -width);
    WG_SetRight(card, WG_EDGE_WIDTH, width);
    WG_SetRadius(card, UI_Scale(CARD_RADIUS));
    card->flags |= WG_FLAG_SHADOW;
    card->shadow_blur = 5;
    card->shadow_opacity = 0.5f;
    item->next = ui_export_items.next;
    item->prev = &ui_export_items;
    ui_export_items.next->prev = item;
    ui_export_items.next = item;

    item->body = WG_Create(card, "export_bar_body");
    WG_SetLeft(item->body, WG_EDGE_LEFT, 0);
    // The body ends where the strip begins: both edges are measured from the card's right side.
    WG_SetRight(item->body, WG_EDGE_RIGHT, UI_Scale(CARD_STRIP));
    WG_SetTop(item->body, WG_EDGE_TOP, 0);
    WG_SetBottom(item->body, WG_EDGE_BOTTOM, 0);
    item->body->radius[WG_CORNER_TOP_LEFT] = item->body->radius[WG_CORNER_BOTTOM_LEFT] = UI_Scale(CARD_RADIUS);
    item->strip = WG_Create(card, "export_bar_strip");
    WG_SetLeft(item->strip, WG_EDGE_RIGHT, UI_Scale(CARD_STRIP));
    WG_SetRight(item->strip, WG_EDGE_RIGHT, 0);
    WG_SetTop(item->strip, WG_EDGE_TOP, 0);
    WG_SetBottom(item->strip, WG_EDGE_BOTTOM, 0);
    item->strip->radius[WG_CORNER_TOP_RIGHT] = item->strip->radius[WG_CORNER_BOTTOM_RIGHT] = UI_Scale(CARD_RADIUS);
    item->strip->frame_width[WG_SIDE_LEFT] = 1;
    UI_Hex(item->strip->frame_color[WG_SIDE_LEFT], 0x373737);
    memcpy(item->strip->frame_target, item->strip->frame_color, sizeof(item->strip->frame_color));
    item->strip->frame_opacity = 1.0f;
    for (widget_t *part : {item->body, item->strip}) {
        part->flags |= WG_FLAG_BACKGROUND | WG_FLAG_HEADER;
        part->header_height = 1;
        part->takes_pointer_down = 1;
        part->opacity = 1.0f;
    }

    UI_ExportBarSizeText(item->size_text, EXPORT_BAR_SIZE_TEXT, bytes);
    item->icon = I_CreateIcon(item->body,
                              R_FindImage(is_directory ? "cvl_exportbar_folder.png" : "cvl_exportbar_misc.png"), 0, 0);
    item->icon->widget->hit_testable = 0;
    PlaceThumb(item->icon->widget);
    item->menu_icon = I_CreateIcon(item->strip, R_FindImage("cvl_exportbar_more.png"), 0, 0);
    item->menu_icon->widget->hit_testable = 0;
    WG_SetLeft(item->menu_icon->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(item->menu_icon->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(item->menu_icon->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(item->menu_icon->widget, WG_EDGE_BOTTOM, 0);
    item->name_label = Label(item->body, name);
    WG_SetTop(item->name_label->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(item->name_label->widget, WG_EDGE_BOTTOM, UI_Scale(CARD_LABEL_EDGE));
    item->info_label = Label(item->body, u"");
    WG_SetTop(item->info_label->widget, WG_EDGE_TOP, UI_Scale(CARD_LABEL_EDGE));
    WG_SetBottom(item->info_label->widget, WG_EDGE_BOTTOM, 0);

    item->is_image = !is_directory && (Im_IsSupportedExtension(full) || EndsWithNoCase(full, u"psd"));
    FillInfo(item, is_directory);
    if (item->is_image && item->job == nullptr) {
        im_load_t *load = (im_load_t *)OS_CreateJob(Im_LoadAny, (int32_t)sizeof(im_load_t),
                                                    (int32_t)sizeof(im_load_result_t));
        // The job gets its own copy of the path and needs nothing from the card, so it can go on
        // running after the card is gone.
        Str_WideCopy(load->path, full, 261);
        // Must be the same size TakeThumbnail expects, or the finished picture is thrown away.
        load->target_width = UI_Scale(CARD_THUMB);
        load->target_height = UI_Scale(CARD_THUMB);
        load->flags = 1;
        item->job = OS_StartJob(load);
    }
    Paint(item);

    ui.export_bar_shown = 1;
    bar.fraction = 0.0f;
    // The whole row starts one card width to the left. The new card is then just out of sight and
    // the older ones are exactly where they were before it was put in front of them.
    bar.start = (float)-width;
    bar.target = 0.0f;
    // A think of 0 milliseconds places the cards at once without moving the slide on.
    WG_Send(ui.export_bar, MSG_THINK, 0, 0, nullptr);
    UI_RefreshExportBar();
}

// ---- the bar -------------------------------------------------------------------------------

static void PlaceCards(widget_t *widget) {
    float f = bar.fraction;
    // The factor is 2f - f * f, fast at first and slow towards the end. Halfway in time it is
    // 0.75, so a start of -220 has reached -55.
    float offset = bar.start + (bar.target - bar.start) * (-(f - 2.0f) * f);
    int32_t x = (int32_t)offset;
    int32_t limit = WG_GetWidth(widget) - UI_Scale(BAR_RESERVE);
    for (export_bar_item_t *item = ui_export_items.next, *next; item != &ui_export_items; item = next) {
        next = item->next;
        // The newest cards come first, so it is the oldest that are pushed past the limit. A
        // removed card doesn't advance x, so a narrower one behind it may still fit. The width is
        // 0 until the bar has been laid out, and without that test every card would go.
        if (x + item->width > limit && WG_GetWidth(widget) > 0) {
            RemoveItem(item);
            continue;
        }
        WG_SetLeft(item->widget, WG_EDGE_LEFT, x);
        // The card is drawn one margin narrower than the room it takes, which leaves the gap to
        // the next one.
        WG_SetRight(item->widget, WG_EDGE_WIDTH, item->width - UI_Scale(CARD_MARGIN));
        x += item->width;
    }
}

int32_t UI_ExportBarProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    switch (message) {
    case MSG_THINK: {
        float step = (float)a / 1000.0f;
        // At most a thirtieth of a second counts per think, so the slide doesn't jump after a long
        // frame. At 1.6 per second the whole slide takes 0.625 seconds.
        step = step < 1.0f / 30.0f ? step : 1.0f / 30.0f;
        bar.fraction = bar.fraction + step * 1.6f < 1.0f ? bar.fraction + step * 1.6f : 1.0f;
        PlaceCards(widget);
        CollectOrphans();
        // At 60 frames a second this checks the files every 1.5 seconds, and only while the bar is
        // shown.
        if (++bar.frame % REFRESH_FRAMES == 0 && ui.export_bar_shown) {
            UI_RefreshExportBar();
        }
        break;
    }
    case MSG_PAINT:
        // Removing the last card hides the bar, so this text appears when the bar is opened with
        // no cards in it.
        if (ui_export_items.next == &ui_export_items && ui.export_bar_shown) {
            r_color_t color = {0xEE / 255.0f, 0xEE / 255.0f, 0xEE / 255.0f};
            R_DrawText(0, 0, WG_GetInnerWidth(widget), WG_GetInnerHeight(widget), &color, 1.0f, textExportBarNone,
                       TF_SHADOW_30 | TF_LARGE | TF_CENTER_X | TF_CENTER_Y);
        }
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

widget_t *UI_CreateExportBar(widget_t *parent) {
    widget_t *widget = WG_Create(parent, "export_bar");
    widget->saved_handler = widget->handler;
    widget->handler = UI_ExportBarProc;
    // Always its full height: the layout slides it in below the window edge.
    WG_SetBottom(widget, WG_EDGE_HEIGHT, UI_Scale(UI_EXPORT_BAR_HEIGHT));
    float rgb[3];
    UI_Hex(rgb, 0x424242);
    WG_SetBackground(widget, rgb);
    // Clipping hides the part of a card that is still left of the bar while it slides in.
    widget->flags |= WG_FLAG_HEADER | WG_FLAG_CLIP_CHILDREN;
    UI_Hex(widget->header_color, 0x767676);
    widget->header_height = 1;
    UI_Hex(rgb, 0x000000);
    WG_SetFrameColor(widget, rgb);
    widget->frame_width[WG_SIDE_TOP] = 1;
    WG_RaiseToTop(widget);
    // The cards leave the bar's last 40 pixels to this icon.
    i_icon_t *close = I_CreateIcon(widget, R_GetMedia("cvl_panel_close.png"),
                                   ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_SHIFT, 0);
    WG_SetLeft(close->widget, WG_EDGE_RIGHT, UI_Scale(BAR_RESERVE));
    close->widget->command_target = widget;
    close->widget->command_id = ACTION_PANEL_EXPORT;
    close->widget->flags |= WG_FLAG_COMMAND_ON_PRESS;
    return widget;
}

void UI_ToggleExportBar(void) { ui.export_bar_shown = !ui.export_bar_shown; }

void UI_ForgetExportBar(void) {
    // Destroys no widget. It only cuts each card loose, so that a MSG_DESTROY arriving later finds
    // neither a job nor a neighbour to deal with.
    for (export_bar_item_t *item = ui_export_items.next, *next; item != &ui_export_items; item = next) {
        next = item->next;
        if (item->job != nullptr) {
            KeepOrphan(item->job);
            item->job = nullptr;
        }
        item->next = item->prev = item;
    }
    ui_export_items.next = ui_export_items.prev = &ui_export_items;
    for (job_t *&slot : bar.orphans) {
        im_load_result_t result = {};
        // Unlike CollectOrphans this waits for every job, so none is left running when the
        // function returns.
        while (slot != nullptr && !OS_FinishJob(slot, &result)) {
            usleep(1000);
        }
        // A slot that is still set here has just finished, and result holds its pixels.
        if (slot != nullptr) {
            Mem_Free(result.pixels);
            slot = nullptr;
        }
    }
    // Back to the starting values, so that a bar created later begins at rest and with no deletion
    // pending.
    bar.fraction = 1.0f;
    bar.start = bar.target = 0.0f;
    bar.dragging_out = 0;
    bar.frame = 0;
    bar.pending_delete[0] = 0;
}
