// The media table: every interface picture by its name, with the variant for
// the interface scale, and the generated media the interface draws from the
// first frame on. Start-up only names the pictures: each is decoded and
// placed in its atlas the first time something asks for it, so a start pays
// for the few the first screen shows, not for every page's. A picture that
// cannot be loaded leaves its entry empty (and is not tried again); the
// drawing calls then use the white image.
#include <stdio.h>
#include <string.h>

#include "corvella/render/r_local.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/mt_system.h"

// The program's own pictures, one entry each.
static const char *const interface_pictures[] = {
    "cvl_quest.png", "cvl_page_checkbox_rest.png", "cvl_page_checkbox_down.png", "cvl_page_checkbox_mark.png",
    "cvl_page_checkbox_dash.png", "cvl_field_plus.png", "cvl_field_minus.png", "cvl_field_clear.png",
    "cvl_slider_dot.png", "cvl_slider_filled.png", "cvl_slider_color_track.png", "cvl_slider_unfilled.png",
    "cvl_slider_handle_rest.png", "cvl_slider_handle_down.png", "cvl_slider_handle_color_1.png", "cvl_slider_handle_color_2.png",
    "cvl_slider_warning.png", "cvl_color_handle_1.png", "cvl_color_handle_2.png", "cvl_hue_handle_1.png",
    "cvl_hue_handle_2.png", "cvl_combo_arrow.png", "cvl_menu_logo.png", "cvl_menu_sticky_on.png",
    "cvl_menu_sticky_off.png", "cvl_menu_fullscreen.png", "cvl_menu_minimize.png", "cvl_menu_maximize.png",
    "cvl_menu_restore.png", "cvl_menu_close.png", "cvl_ribbon_logo.png", "cvl_ribbon_stroke_stabilizer.png",
    "cvl_ribbon_stroke_smoothing.png", "cvl_ribbon_stroke_square.png", "cvl_ribbon_stroke_ruler.png",
    "cvl_ribbon_stroke_perspective.png", "cvl_ribbon_stroke_isometric.png", "cvl_ribbon_stroke_ellipse.png",
    "cvl_ribbon_deselect.png", "cvl_ribbon_options.png", "cvl_ribbon_canvas.png", "cvl_ribbon_cancel.png",
    "cvl_ribbon_clear.png", "cvl_ribbon_clear_2.png", "cvl_ribbon_done.png", "cvl_ribbon_reset.png",
    "cvl_ribbon_update.png", "cvl_ribbon_undo.png", "cvl_ribbon_redo.png", "cvl_ribbon_zoom_out.png",
    "cvl_ribbon_zoom_in.png", "cvl_ribbon_zoom.png", "cvl_ribbon_layer.png", "cvl_ribbon_right.png",
    "cvl_ribbon_left.png", "cvl_ribbon_down.png", "cvl_ribbon_up.png", "cvl_ribbon_select_more.png",
    "cvl_ribbon_select_marquee.png", "cvl_ribbon_select_deselect.png", "cvl_ribbon_export_everything.png",
    "cvl_ribbon_export_previous.png", "cvl_ribbon_gauge_back.png", "cvl_ribbon_gauge_fill.png",
    "cvl_ribbon_gauge_hand.png", "cvl_ribbon_view.png", "cvl_tool_paint.png", "cvl_tool_erase.png",
    "cvl_tool_smudge.png", "cvl_tool_bucket.png", "cvl_tool_picker.png", "cvl_tool_move.png", "cvl_tool_magic.png",
    "cvl_tool_lasso.png", "cvl_tool_rect.png", "cvl_tool_gradient.png", "cvl_tool_rotate.png", "cvl_tool_hand.png",
    "cvl_tool_pixel.png", "cvl_tool_resize.png", "cvl_tool_slice.png", "cvl_tool_transform.png",
    "cvl_tool_adjust.png", "cvl_tool_ext_out.png", "cvl_tool_ext.png",
    "cvl_panel_back.png", "cvl_panel_plus.png", "cvl_panel_close.png", "cvl_panel_arrow_filling.png",
    "cvl_panel_arrow_shadow.png", "cvl_page_flip.png", "cvl_page_plus.png", "cvl_page_minus.png",
    "cvl_page_visible.png", "cvl_page_invisible.png", "cvl_page_clipping_mask.png", "cvl_page_arrow_right_fff.png",
    "cvl_page_arrow_right_ddd.png", "cvl_page_arrow_right.png", "cvl_page_mount_menu.png",
    "cvl_page_checkmark_light.png", "cvl_page_checkmark_dark.png", "cvl_page_checkmark_small_light.png",
    "cvl_page_checkmark_small_dark.png", "cvl_page_throbber_normal.png", "cvl_page_throbber_shadow.png",
    "cvl_page_locked_inactive.png", "cvl_page_locked_alpha.png", "cvl_page_locked.png", "cvl_page_delete.png",
    "cvl_page_version_logo.png", "cvl_page_version_added.png", "cvl_page_version_fixed.png",
    "cvl_page_version_learn.png", "cvl_page_version_removed.png", "cvl_page_trashcan_small.png",
    "cvl_page_trashcan.png", "cvl_page_zoom_out.png", "cvl_page_zoom_in.png", "cvl_page_guide_r.png",
    "cvl_page_guide_b.png", "cvl_page_star_mark.png", "cvl_page_star_rest.png", "cvl_hat_fill.png",
    "cvl_hat_shadow.png", "cvl_hat_down_fill.png", "cvl_hat_down_shadow.png", "cvl_canvas_handle.png",
    "cvl_canvas_handle_locked.png", "cvl_canvas_handle_crosshair.png", "cvl_numpad_up.png", "cvl_numpad_down.png",
    "cvl_numpad_back.png", "cvl_cursor_spotlight.png", "cvl_arrow_up.png", "cvl_arrow_down.png",
    "cvl_arrow_left.png", "cvl_arrow_right.png", "cvl_compass_bg.png", "cvl_compass_needle.png",
    "cvl_exportbar_more.png", "cvl_exportbar_misc.png", "cvl_exportbar_folder.png", "cvl_bulletin_close.png",
    "cvl_dialog_close.png",
    "cvl_lasso_circle.png", "cvl_quick_picker.png", "cvl_quick_eraser.png", "cvl_reset_button_active.png",
    "cvl_reset_button_inactive.png", "cvl_layer_hamburger.png", "cvl_tool_down.png", "cvl_tool_up.png",
    "cvl_resize.png", "cvl_flag_english.png", "cvl_flag_french.png", "cvl_flag_german.png", "cvl_flag_chinese.png",
    "cvl_flag_japanese.png",
};

// The cast makes the count signed, to match the int32_t loop indices and media_count that it is
// compared with.
#define PICTURE_COUNT ((int32_t)(sizeof(interface_pictures) / sizeof(interface_pictures[0])))
// The pictures, the ones with textures of their own, and the generated media.
#define MEDIA_TABLE_SIZE (PICTURE_COUNT + 32)

struct r_media_entry_t {
    // Only the pointer is kept, so the string must live as long as the entry: a literal, or the
    // name inside the image itself.
    const char *name;
    // Null while the picture is pending, and also after a load or a mask that failed; pending
    // tells the two apart.
    r_image_t *image;
    int32_t variant_flags;  // a picture still to load: how, and into which atlas
    int32_t atlas;
    // Goes from 1 to 0 at the first request, whether or not the load succeeds, and is set again
    // only when R_LoadMedia rebuilds the table.
    int32_t pending;
};

static r_media_entry_t media_table[MEDIA_TABLE_SIZE];
// Entries below this index are filled; lookups stop here and never reach the zeroed rest, whose
// null names strcmp could not take.
static int32_t media_count;
r_pixels_t r_ribbon_sliders;
r_pixels_t r_ribbon_sliders_handle;

// Takes a null image too: the name is then in the table but R_GetMedia answers null for it.
static void Add(const char *name, r_image_t *image) {
    if (media_count < MEDIA_TABLE_SIZE) {
        media_table[media_count] = {name, image, 0, 0, 0};
        media_count++;
    }
}

static void AddPicture(const char *name, int32_t variant_flags, int32_t atlas) {
    if (media_count < MEDIA_TABLE_SIZE) {
        media_table[media_count] = {name, nullptr, variant_flags, atlas, 1};
        media_count++;
    }
}

// The entry is named after the image, so a null image has no name to give and is left out.
static void AddGenerated(r_image_t *image) {
    if (image) {
        Add(image->name, image);
    }
}

// Uses the scale level at the moment of the call, so the generated sizes stay as they are until
// R_LoadMedia runs again.
static int32_t Metric(int32_t value) { return Metric_Scale(value, win_scale_level); }

// On failure the size is zeroed along with the null pointer, so a reader looping over width and
// height touches nothing.
static void LoadPixels(r_pixels_t *out, const char16_t *name) {
    int32_t dpi = 0;
    out->rgba = (uint8_t *)Im_LoadFile(name, &out->width, &out->height, &dpi, IM_SCALE_ANY);
    if (!out->rgba) {
        out->width = 0;
        out->height = 0;
    }
}

void R_LoadMedia(int32_t wintab_loaded) {
    uint32_t start = Std_Milliseconds();
    Print_Printf("Loading media...\n");
    // Empties the table and frees the slider pixels of an earlier call; without it the entries
    // would be appended a second time and LoadPixels would overwrite pointers that still own
    // memory.
    R_ShutdownMediaTable();
    for (int32_t i = 0; i < PICTURE_COUNT; i++) {
        AddPicture(interface_pictures[i], IM_SCALE_ANY, ATLAS_UI);
    }
    // Pictures drawn on their own (rotated, repeated or large) get textures
    // of their own.
    static const char *const unique[] = {"cvl_tool_null.png", "cvl_rotate_pivot_shadow.png", "cvl_rotate_pivot.png"};
    for (const char *name : unique) {
        AddPicture(name, IM_SCALE_ANY, ATLAS_UNIQUE);
    }
    // Only the chosen name enters the table; asking for the other one gives null.
    AddPicture(wintab_loaded ? "cvl_tool_wacom.png" : "cvl_tool_ntrig.png", IM_SCALE_ANY, ATLAS_UNIQUE);
    AddPicture("cvl_cursor_expose.png", IM_SCALE_1X | IM_SCALE_200 | IM_SCALE_SCREEN, ATLAS_UI);

    static const uint8_t nothing[4] = {0, 0, 0, 0};
    AddGenerated(R_CreateImage("NOTHING", 1, 1, nothing, ATLAS_UNIQUE, IMG_RGBA8));
    // Radius and blur before scaling. The repeated {4, 8} computes nothing new: R_ShadowImage
    // finds the kept image, and two entries share it. Unscaled, {3, 24} gives a quarter of 48
    // pixels and an image of 96 x 96.
    static const int32_t shadows[7][2] = {{3, 24}, {3, 12}, {4, 8}, {4, 8}, {3, 10}, {4, 12}, {2, 8}};
    for (const int32_t *shadow : shadows) {
        AddGenerated(R_ShadowImage(Metric(shadow[0]), Metric(shadow[1])));
    }
    AddGenerated(R_MarchingAntsImage());
    // Chessboards are kept by cell size alone, so these calls fix the grey for their sizes: a
    // later request for the same cell with another dark value still gets 225 or 235.
    AddGenerated(R_ChessboardImage(Metric(8), 225));
    AddGenerated(R_ChessboardImage(Metric(4), 235));
    int32_t ring = Metric(200);
    // Added by explicit names, since R_MaskImage creates every mask under the image name "MASK".
    // The name is also part of the cache file's name, and a file is checked only for its size:
    // after a change to a ring's test, an old file of the same ring size would still supply the
    // old shape unless the name or version changes too.
    Add("ringouter", R_MaskImage(ring, ring, R_MaskRingOuter, "ringouter", 0));
    Add("ringinner1", R_MaskImage(ring, ring, R_MaskRingInner1, "ringinner1", 0));
    Add("ringinner2", R_MaskImage(ring, ring, R_MaskRingInner2, "ringinner2", 0));

    // Decoded at once, unlike the pending pictures, because the pixels are read directly and no
    // lookup by name would trigger a load.
    LoadPixels(&r_ribbon_sliders, u"cvl_ribbon_sliders.png");
    LoadPixels(&r_ribbon_sliders_handle, u"cvl_ribbon_sliders_handle.png");
    // Covers the generated media and the slider pixels; the pending pictures are decoded later and
    // are not in this time.
    Print_Printf("Loaded media in %.3f seconds\n", (double)(Std_Milliseconds() - start) / 1000.0);
}

// A linear search in which the first of several equal names wins; a null name matches nothing.
static r_media_entry_t *Entry(const char *name) {
    for (int32_t i = 0; name && i < media_count; i++) {
        if (strcmp(media_table[i].name, name) == 0) {
            return &media_table[i];
        }
    }
    return nullptr;
}

// Does nothing for a null entry, so R_GetMedia can pass on a failed lookup unchecked.
static void LoadPending(r_media_entry_t *entry) {
    if (entry && entry->pending) {
        // Cleared first: loading looks the name up again.
        entry->pending = 0;
        // The variant flags matter only for atlas pictures; R_LoadImageUnique takes the name
        // alone.
        entry->image = entry->atlas == ATLAS_UNIQUE ? R_LoadImageUnique(entry->name)
                                                    : R_LoadImage(entry->name, entry->variant_flags);
    }
}

// Null has three meanings here: an unknown name, an entry no longer pending, or a load that
// failed. A nested lookup during LoadPending gets the second, which ends the recursion.
r_image_t *R_LoadPendingMedia(const char *name) {
    r_media_entry_t *entry = Entry(name);
    if (!entry || !entry->pending) {
        return nullptr;
    }
    LoadPending(entry);
    return entry->image;
}

// The pictures a key press can bring up: the ribbon's labels change with the
// tool, and the tool bar shows the tool chosen.
static int IsKeyPicture(const r_media_entry_t *entry) {
    // 11 and 9 are the prefix lengths without the terminating zero; they must change with the
    // strings.
    return strncmp(entry->name, "cvl_ribbon_", 11) == 0 || strncmp(entry->name, "cvl_tool_", 9) == 0;
}

// Returns 1 for a failed load as well: the entry is no longer pending, so the next scan moves past
// it and repeated calls reach 0.
int32_t R_LoadNextKeyPicture(void) {
    for (int32_t i = 0; i < media_count; i++) {
        if (media_table[i].pending && IsKeyPicture(&media_table[i])) {
            LoadPending(&media_table[i]);
            return 1;
        }
    }
    return 0;
}

r_image_t *R_GetMedia(const char *name) {
    r_media_entry_t *entry = Entry(name);
    LoadPending(entry);
    return entry ? entry->image : nullptr;
}

// Runs both before a reload and at the end of R_ShutdownMedia. The table only drops its image
// pointers, without freeing the images; the slider pixels are its own and are freed here.
void R_ShutdownMediaTable(void) {
    memset(media_table, 0, sizeof(media_table));
    media_count = 0;
    Mem_Free(r_ribbon_sliders.rgba);
    Mem_Free(r_ribbon_sliders_handle.rgba);
    // Back to null and zero size, so that a second call does not free the same pixels again.
    r_ribbon_sliders = r_pixels_t();
    r_ribbon_sliders_handle = r_pixels_t();
}
