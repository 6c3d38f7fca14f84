// The option pages of the lasso and rectangle selections, the magic wand and
// the colour picker, and the page that resets every brush of the list.
//
// An option page belongs to its tool: it closes itself as soon as another
// tool is chosen, so a switch never lingers on screen for a tool it does not
// affect. Its switches are settings, read where the tools use them; they are
// saved with the other settings at exit.
//
// The reset rows are enabled exactly while some brush of the list differs
// from its defaults in what the row would reset, tested again every think,
// so a reset greys its own row out at once and edits made elsewhere (the
// options panel, a shortcut) light it up again.
#include <stddef.h>

#include "brush/br_brush.h"
#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_brush_pages.h"
#include "corvella/panels/p_local.h"

// Each builder hooks a handler and a record to its page, then fills a list with rows that carry
// either the address of a setting in host_values or the id of a reset. Clicks come back to the
// handler as commands, while MSG_THINK makes the pages follow state changed elsewhere:
// com.selected_tool for the option pages, the brushes linked from br.first for the reset page. A
// record has to be attached before anything is stored in it, and the reset rows have to exist
// before a think looks them up.
extern const char16_t *textLabelOptions;
extern const char16_t *textPaintResetBrushes;
extern const char16_t *textPageDone;
const char16_t *textLassoAutoFill = u"Auto fill selection";
const char16_t *textLassoDeselect = u"Click to deselect";
const char16_t *textBucketOptionsSampleVisibleLayers = u"Sample all visible layers";
const char16_t *textBucketOptionsSampleAlphaChannel = u"Sample only alpha channel";
const char16_t *textPickerSwitchToPaintOrBucketTool = u"Switch to paint tool or paint bucket tool";
const char16_t *textPickerSampleAllLayers = u"Sample all layers";
const char16_t *textPickerSampleOpacity = u"Sample opacity";
const char16_t *textBrushResetBrushEverything = u"Reset all brushes (everything)";
const char16_t *textBrushResetBrushParameters = u"Reset all brush parameters";
const char16_t *textBrushResetBrushStabilization = u"Reset all brush stabilization";
const char16_t *textBrushResetBrushTextures = u"Reset all brush textures";

#define OPTIONS_LIST_FLAGS (LIST_HL_TARGET | LIST_SEPARATOR_LINES)
#define RESET_LIST_FLAGS (LIST_HL_TARGET | LIST_SEPARATOR_LINES | LIST_ZEBRA)

// A check row bound to a setting; after the toggle the page hears this.
enum { OPTIONS_CMD_CHOSEN = 1001 };

// The row is given the address of the setting, not its value, so the integer must outlive the
// page; the callers pass fields of the global host_values. Tags and values alternate in the
// variable arguments, and ROW_TAGS_END must close them.
static i_row_t *SettingRow(i_list_t *list, const char16_t *text, int32_t *setting) {
    return I_ListAddRow(list, ROW_TEXT, text, ROW_CHECK_INT, setting, ROW_CLICK_CMD, OPTIONS_CMD_CHOSEN, ROW_TAGS_END);
}

// The size must be that of the record type the handler casts to. The handlers read record->page
// although no builder here stores it, so they depend on UI_AttachPageRecord for it. The caller
// adds its rows to the returned list and then passes it to UI_FinishPageList.
static i_list_t *BeginOptionsPage(page_t *page, uint32_t direction, wg_proc_t handler, int32_t size) {
    UI_AttachPageRecord(page, handler, size);
    UI_SetPageTitle(page, direction, textLabelOptions);
    return I_CreateList(page->widget, OPTIONS_LIST_FLAGS);
}

// The page's panel goes once the selected tool is none of the page's own.
static int32_t CloseForOtherTool(page_t *page, int32_t tool_a, int32_t tool_b) {
    // A page with a single tool passes that tool twice, as the wand and picker pages do.
    if (com.selected_tool == tool_a || com.selected_tool == tool_b) {
        return 0;
    }
    // Thinks go on arriving while a panel closes, so without the state test the close would be
    // asked for again at each of them.
    if (page->panel && page->panel->state != PANEL_STATE_CLOSING) {
        UI_ClosePage(page);
    }
    // The result tells that the tool does not belong to the page, not that a close was started: it
    // is 1 as well when there is no panel or the panel is already closing.
    return 1;
}

// A toggled switch has been chosen: a panel hung under the ribbon goes.
static void Chosen(page_t *page) {
    UI_CloseTransientPanelOf(page);
}

// ---- "/lasso-options/" ------------------------------------------------------------------------

int32_t UI_LassoOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    lasso_options_page_t *record = (lasso_options_page_t *)WG_GetData(widget);
    // The record is left alone when there is none yet and during MSG_DESTROY; both cases go
    // straight to the default handler.
    if (record && message != MSG_DESTROY) {
        if (message == MSG_THINK) {
            if (!CloseForOtherTool(record->page, TOOL_LASSO, TOOL_RECTANGLE)) {
                I_RowSetEnabled(record->deselect_row, com.selected_tool != TOOL_MAGIC);
            }
        } else if (message == OPTIONS_CMD_CHOSEN) {
            Chosen(record->page);
            // The command ends here, whereas a think falls through and reaches the default handler
            // too.
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildLassoOptionsPage(page_t *page, uint32_t direction) {
    i_list_t *list = BeginOptionsPage(page, direction, UI_LassoOptionsPageProc, sizeof(lasso_options_page_t));
    lasso_options_page_t *record = (lasso_options_page_t *)WG_GetData(page->widget);
    SettingRow(list, textLassoAutoFill, &host_values.auto_fill_selection);
    // The row is kept in the record because the handler sets its enabled state on later thinks.
    // The auto fill row needs no such pointer.
    record->deselect_row = SettingRow(list, textLassoDeselect, &host_values.click_to_deselect);
    UI_FinishPageList(page, direction, list);
}

// ---- "/magic-options/" ------------------------------------------------------------------------

int32_t UI_MagicOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    magic_options_page_t *record = (magic_options_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        if (message == MSG_THINK) {
            // The result is not needed, since this page has no row to update when the tool still
            // matches.
            CloseForOtherTool(record->page, TOOL_MAGIC, TOOL_MAGIC);
        } else if (message == OPTIONS_CMD_CHOSEN) {
            Chosen(record->page);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildMagicOptionsPage(page_t *page, uint32_t direction) {
    i_list_t *list = BeginOptionsPage(page, direction, UI_MagicOptionsPageProc, sizeof(magic_options_page_t));
    // These labels are named after the bucket, but the rows switch the wand's own magic_*
    // settings.
    SettingRow(list, textBucketOptionsSampleVisibleLayers, &host_values.magic_all_layers);
    SettingRow(list, textBucketOptionsSampleAlphaChannel, &host_values.magic_only_alpha);
    UI_FinishPageList(page, direction, list);
}

// ---- "/picker-options/" -----------------------------------------------------------------------

int32_t UI_PickerOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    picker_options_page_t *record = (picker_options_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        if (message == MSG_THINK) {
            CloseForOtherTool(record->page, TOOL_PICKER, TOOL_PICKER);
        } else if (message == OPTIONS_CMD_CHOSEN) {
            Chosen(record->page);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildPickerOptionsPage(page_t *page, uint32_t direction) {
    i_list_t *list = BeginOptionsPage(page, direction, UI_PickerOptionsPageProc, sizeof(picker_options_page_t));
    // The three settings are independent integers, so toggling one row leaves the other two as
    // they are.
    SettingRow(list, textPickerSwitchToPaintOrBucketTool, &host_values.auto_switch_to_paint_tool_v2);
    SettingRow(list, textPickerSampleAllLayers, &host_values.sample_all_layers);
    SettingRow(list, textPickerSampleOpacity, &host_values.sample_opacity);
    UI_FinishPageList(page, direction, list);
}

// ---- "/brush-reset/" --------------------------------------------------------------------------

static int32_t StabilizerDiffers(const brush_t *brush) {
    // The strength and the flag are compared separately, since either can change alone. The XOR
    // keeps just the bits in which the two flag words differ and the mask then drops those that
    // have nothing to do with the stabilizer: a brush with BRF_STABILIZER set where its defaults
    // have it clear differs, one that differs in some other flag does not.
    return brush->params.stabilizer != brush->defaults.stabilizer ||
           ((brush->params.flags ^ brush->defaults.flags) & BRF_STABILIZER) != 0;
}

// This switch and the one in UI_ApplyBrushReset must stay in step: a test that looks at more than
// its reset restores would leave the row lit after it was pressed. An unknown row gives 0, which
// greys it out.
int32_t UI_BrushResetApplies(int32_t row, const brush_t *brush) {
    switch (row) {
    case BRUSH_RESET_EVERYTHING: return BR_BrushModified(brush);
    case BRUSH_RESET_PARAMETERS: return BR_ParamsModified(brush);
    case BRUSH_RESET_STABILIZATION: return StabilizerDiffers(brush);
    case BRUSH_RESET_TEXTURES: return BR_TextureModified(brush);
    }
    return 0;
}

void UI_ApplyBrushReset(int32_t row, brush_t *brush) {
    switch (row) {
    // The whole structure is copied, so a field added to it is reset with no change here. The
    // defaults themselves stay untouched, and an unknown row changes nothing.
    case BRUSH_RESET_EVERYTHING: brush->params = brush->defaults; break;
    case BRUSH_RESET_PARAMETERS: BR_ResetParams(brush); break;
    case BRUSH_RESET_STABILIZATION: BR_ResetStabilizer(brush); break;
    case BRUSH_RESET_TEXTURES: BR_ResetTexture(brush); break;
    }
}

static void EnableResetRows(brush_reset_page_t *record) {
    // A new reset needs its id here as well as a row and a case in both switches, or its row would
    // keep whatever enabled state it was created with.
    static const int32_t rows[4] = {BRUSH_RESET_EVERYTHING, BRUSH_RESET_PARAMETERS, BRUSH_RESET_STABILIZATION,
                                    BRUSH_RESET_TEXTURES};
    for (int32_t id : rows) {
        int32_t any = 0;
        // The search stops at the first brush that differs: with three brushes of which the second
        // is changed, two are tested. An empty list leaves any at 0 and greys out the row.
        for (const brush_t *brush = br.first; brush != nullptr && !any; brush = brush->next) {
            any = UI_BrushResetApplies(id, brush);
        }
        // Rows are found by id and not by position, so the separator and the order of the rows do
        // not matter.
        I_RowSetEnabled(I_ListFindRow(record->list, id), any);
    }
}

int32_t UI_BrushResetPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    brush_reset_page_t *record = (brush_reset_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        switch (message) {
        case MSG_THINK:
            EnableResetRows(record);
            break;
        case RESET_CMD_DONE:
            if (record->page->panel) {
                UI_ClosePage(record->page);
            }
            return 1;
        case RESET_CMD_APPLY:
            // For this command a holds the id of the clicked row, as set with ROW_ID. The reset
            // goes to the whole list, including brushes that already match their defaults. The
            // rows are not refreshed here; the next MSG_THINK does that.
            for (brush_t *brush = br.first; brush != nullptr; brush = brush->next) {
                UI_ApplyBrushReset(a, brush);
            }
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildBrushResetPage(page_t *page, uint32_t direction) {
    brush_reset_page_t *record =
        (brush_reset_page_t *)UI_AttachPageRecord(page, UI_BrushResetPageProc, sizeof(brush_reset_page_t));
    UI_SetPageTitle(page, direction, textPaintResetBrushes);
    UI_SetPageButton(page, RESET_CMD_DONE, textPageDone);
    // The list must be in the record before the first think, because EnableResetRows searches it
    // through record->list.
    i_list_t *list = record->list = I_CreateList(page->widget, RESET_LIST_FLAGS);
    // All four rows send the same command, and the id alone tells the handler which reset was
    // clicked.
    I_ListAddRow(list, ROW_ID, BRUSH_RESET_EVERYTHING, ROW_TEXT, textBrushResetBrushEverything, ROW_CLICK_CMD,
                 RESET_CMD_APPLY, ROW_TAGS_END);
    I_ListAddSeparator(list);
    I_ListAddRow(list, ROW_ID, BRUSH_RESET_PARAMETERS, ROW_TEXT, textBrushResetBrushParameters, ROW_CLICK_CMD,
                 RESET_CMD_APPLY, ROW_TAGS_END);
    I_ListAddRow(list, ROW_ID, BRUSH_RESET_STABILIZATION, ROW_TEXT, textBrushResetBrushStabilization,
                 ROW_CLICK_CMD, RESET_CMD_APPLY, ROW_TAGS_END);
    I_ListAddRow(list, ROW_ID, BRUSH_RESET_TEXTURES, ROW_TEXT, textBrushResetBrushTextures, ROW_CLICK_CMD,
                 RESET_CMD_APPLY, ROW_TAGS_END);
    UI_FinishPageList(page, direction, list);
    // A think is sent by hand so that the rows have the right enabled state from the start instead
    // of waiting for the next regular one. It has to follow the last row added.
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}
