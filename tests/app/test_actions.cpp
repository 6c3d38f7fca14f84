// The action table and the availability gate: the rows, their hash and
// display paths, and for each rule the document states that allow or refuse
// an action, on a real engine document.
#include <string.h>

#include <functional>
#include <set>

#include "corvella/settings/host.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_file.h"
#include "server/sv_grid.h"
#include "tests/app/app_fixture.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "brush/sh_main.h"

namespace {

// Helpers that change the current snapshot directly, so a test can reach a document state without
// going through the actions whose rules it checks. All of them need an open document.
class ActionTest : public AppTest {
  protected:
    // The order array holds layer ids, not pointers, so a place is turned into an id and the id
    // into the layer. The same index can mean another layer once one has been added.
    layer_t *Layer(int32_t order_index) {
        snapshot_t *s = sv_current_snapshot;
        return s->layersById[s->layerOrder[order_index]];
    }
    // Selects exactly the layers at these places of the order (0 is the top).
    void Select(std::initializer_list<int32_t> indexes) {
        snapshot_t *s = sv_current_snapshot;
        // Every flag is cleared before the new ones are set, so nothing from an earlier Select
        // stays selected.
        for (int32_t i = 0; i < s->layerCount; i++) {
            Layer(i)->flags &= ~LAYER_SELECTED;
        }
        for (int32_t i : indexes) {
            Layer(i)->flags |= LAYER_SELECTED;
        }
    }
    layer_t *AddLayer() { return SV_CreateLayer(sv_current_snapshot, 0, nullptr, 0); }
    // Writes an opaque block into the layer at that place of the order, as
    // one change, and lets the engine finish it.
    void Paint(int32_t index, int32_t x, int32_t y, int32_t w, int32_t h) {
        // A failed assertion here leaves only this helper; the test that called it goes on.
        ASSERT_NE(SV_BeginChange(u"Paint", nullptr, 0), nullptr);
        layer_t *layer = Layer(index);
        im_q14_t *pixels = (im_q14_t *)Mem_Alloc((int64_t)w * h * (int64_t)sizeof(im_q14_t));
        for (int32_t i = 0; i < w * h; i++) {
            // 16384 is 1 << 14, the full value in Q14, so the first and the last channel are at
            // full strength.
            pixels[i] = {16384, 0, 0, 16384};
        }
        SV_PastePixels(layer, x, y, w, h, pixels);
        Sync();
    }
    void Selection(bool on) {
        snapshot_t *s = sv_current_snapshot;
        // The old shape is released before a new one is set, so Selection(true) may be called
        // repeatedly. The snapshot is changed without SV_BeginChange.
        if (s->selection) {
            SH_ReleaseShape(s->selection);
            s->selection = nullptr;
        }
        if (on) {
            s->selection = SH_RectShape(0, 0, 64, 64);
        }
    }
};

TEST_F(ActionTest, TheTableHas205RowsFoundThroughTheHash) {
    std::set<int32_t> ids;
    std::set<std::string> keys;
    int32_t rows = 0;
    // The table ends at the row with id 0, which is not counted.
    for (const action_t *a = com_actions; a->id != 0; a++, rows++) {
        EXPECT_GE(a->id, ACTION_FILE_NEW_INFINITE);
        EXPECT_LE(a->id, ACTION_MISC_NOTHING);
        ids.insert(a->id);
        keys.insert(a->key);
        // Compares row addresses, not ids, so the lookup must lead back to this very row; with a
        // duplicate id, one of the two rows would fail here.
        EXPECT_EQ(Com_FindAction(a->id), a);
        EXPECT_NE(a->path[0], 0);
    }
    EXPECT_EQ(rows, COM_ACTION_COUNT);
    EXPECT_EQ(ids.size(), 205u);
    EXPECT_EQ(keys.size(), 205u);
    // Ids without a row, some of them numbers inside the range of actions. The lookup gives null
    // and the value falls back to 0.
    for (int32_t id : {ACTION_FILE_NEW_PAPER_FIRST, ACTION_GUIDES_LOCK, 1000129, ACTION_TOOL_FIRST, 1000186,
                       ACTION_BRUSH_RESET_ALL, ACTION_RESET_SHORTCUTS}) {
        EXPECT_EQ(Com_FindAction(id), nullptr) << id;
        EXPECT_EQ(Com_GetActionValue(id), 0);
    }
    const std::pair<int32_t, const char16_t *> paths[] = {{ACTION_FILE_NEW_INFINITE, u"File > New > Infinite canvas"},
                                                          {ACTION_GRID_SHOW, u"View > Grid > Show"},
                                                          {ACTION_CANVAS_CLEAR, u"Canvas > Clear dialog > Clear"},
                                                          {ACTION_EDIT_CUT, u"Edit > Cut"},
                                                          {ACTION_PANEL_EXPORT, u"Panel > Show Exportbar"}};
    for (const auto &p : paths) {
        EXPECT_EQ(std::u16string(Com_FindAction(p.first)->path), p.second);
    }
    // The step stored in the row. ACTION_FILE_SAVE has none and reads as 0, the same answer as for
    // an unknown id.
    const std::pair<int32_t, int32_t> values[] = {{ACTION_VIEW_ZOOM_IN_CURSOR, 25},
                                                  {ACTION_HISTORY_UNDO, 100},
                                                  {ACTION_LINE_LINE_ROTATE_LEFT, 15},
                                                  {ACTION_LAYER_OPACITY_DECREASE, 5},
                                                  {ACTION_COLOR_HUE_COOLER, 10},
                                                  {ACTION_BRUSH_SIZE_DECREASE, 15},
                                                  {ACTION_FILE_SAVE, 0}};
    for (const auto &v : values) {
        EXPECT_EQ(Com_GetActionValue(v.first), v.second) << v.first;
    }
    EXPECT_EQ(Com_FindAction(ACTION_PANEL_RULERS) + 1,
              Com_FindAction(ACTION_PANEL_EXPORT));  // "panel_rulers" stands before "panel_export"
}

TEST_F(ActionTest, OnlyAvailableActionsRunAndBecomeTheLastAction) {
    // Undo needs a step to undo; without a document it is refused.
    EXPECT_EQ(Com_ExecuteAction(ACTION_HISTORY_UNDO, 100, nullptr, nullptr, 0, 0), 0);
    // The refused call passed an amount of 100; neither that nor the last action may be left
    // behind by it.
    EXPECT_EQ(com.undo_accumulator, 0);
    EXPECT_EQ(com_last_action, 0);
    int32_t time = Com_RunAction(ACTION_VIEW_ZOOM_IN_CURSOR);
    EXPECT_NE(time, 0);
    EXPECT_EQ(com_last_action, ACTION_VIEW_ZOOM_IN_CURSOR);
    EXPECT_EQ(com_last_action_time, time);
    // The row's value is 25, in hundredths of a level, and zooming in lowers the zoom: 0 - 25 /
    // 100 = -0.25.
    EXPECT_FLOAT_EQ(com.target.zoom, -0.25f);  // the row's step: a quarter level in
    // Ids outside the range of actions are always available.
    for (int32_t id : {5, 999999, 2000001}) {
        EXPECT_EQ(Com_IsActionAvailable(id), 1) << id;
    }
}

TEST_F(ActionTest, ABusyToolRefusesMostActions) {
    OpenDocument("*", true);
    // Painting: the canvas holds the pointer.
    wg.pointer_capture = view_widget;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_FILE_SAVE), 0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_CREATE_ABOVE), 0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_VIEW_ZOOM_IN_CENTER), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_FILE_NEW_INFINITE), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_WHILE_DOWN_HAND), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_PANEL_RULERS), 1);
    wg.pointer_capture = nullptr;
    // Only the capture has changed since the refusals above, so it alone was the reason Save was
    // refused.
    EXPECT_EQ(Com_IsActionAvailable(ACTION_FILE_SAVE), 1);
    // A tool with an open edit is busy while merely selected.
    ASSERT_EQ(Com_SetTool(TOOL_RESIZE, 0), 1);
    EXPECT_EQ(Com_IsToolBusy(), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_FILE_SAVE), 0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_TOOL_PAINT), 0);  // tool_paint: the edit ends through the tool
    EXPECT_EQ(Com_IsActionAvailable(ACTION_FILE_CLOSE), 1);
}

TEST_F(ActionTest, ViewRulesFollowTheCameraAndTheLock) {
    // Each row holds one state that refuses the action and one that allows it. The second runs on
    // top of the first, so it has to undo whatever the first one set.
    const struct {
        int32_t id;
        std::function<void()> refuse;
        std::function<void()> allow;
    } cases[] = {
        {ACTION_VIEW_FLIP_RESET, [] {}, [] { com.target.flip_x = -1; }},
        {ACTION_VIEW_ZOOM_SNAP, [] { com.target.zoom = 2; }, [] { com.target.zoom = 2.5f; }},
        {ACTION_VIEW_ZOOM_RESET, [] { com.target.zoom = 0; }, [] { com.target.zoom = 1; }},
        {ACTION_VIEW_ZOOM_IN_CENTER, [] { com.target.zoom = host_values.zoom_in_limit; }, [] { com.target.zoom = 0; }},
        {ACTION_VIEW_ZOOM_OUT_CENTER, [] { com.target.zoom = Com_GetMaxZoom(); }, [] { com.target.zoom = 0; }},
        {ACTION_VIEW_ROTATE_SNAP, [] { com.target.rotation = 180; }, [] { com.target.rotation = 10; }},
        {ACTION_VIEW_ROTATE_RESET, [] { com.target.rotation = 0; }, [] { com.target.rotation = 90; }},
        {ACTION_VIEW_ROTATE_LEFT, [] { com.view_locked = 1; }, [] { com.view_locked = 0; }},
        {ACTION_VIEW_ZOOM_IN_CURSOR, [] { com.selected_tool = TOOL_EXPOSE; }, [] { com.selected_tool = TOOL_PAINT; }},
        {ACTION_VIEW_LOCK, [] { com.selected_tool = TOOL_EXPOSE; }, [] { com.selected_tool = TOOL_PAINT; }},
    };
    for (const auto &c : cases) {
        // Camera, lock and tool are set afresh for each row, so a state left by one row can't
        // decide the next. The flips need 1, since a zeroed camera would have 0 there.
        camera_t start = {};
        start.flip_x = start.flip_y = 1;
        com.target = start;
        com.view_locked = 0;
        com.selected_tool = TOOL_PAINT;
        c.refuse();
        EXPECT_EQ(Com_IsActionAvailable(c.id), 0) << c.id;
        c.allow();
        EXPECT_EQ(Com_IsActionAvailable(c.id), 1) << c.id;
    }
    // The lock leaves the channel display alone.
    com.view_locked = 1;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_VIEW_SHOW_CHANNEL), 1);
}

TEST_F(ActionTest, FittingIsOfferedWhenItWouldChangeTheView) {
    OpenDocument("framed.cvl", true, kFitWidth * 2, kFitHeight * 2);
    // The frame is 2000 x 1200 and the fitting rectangle 1000 x 600, so it has to be shown at half
    // size, which is zoom level 1. Its centre is (1000, 600), the same numbers as kFitWidth and
    // kFitHeight.
    com.target.zoom = 1;  // already fitted
    com.target.x = kFitWidth;
    com.target.y = kFitHeight;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_VIEW_FIT_ON_SCREEN), 0);
    com.target.x += 5;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_VIEW_FIT_ON_SCREEN), 1);
    // Takes the shift back, so that the rotation alone makes fitting available.
    com.target.x -= 5;
    com.target.rotation = 3;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_VIEW_FIT_ON_SCREEN), 1);
}

TEST_F(ActionTest, SelectionRules) {
    OpenDocument("*", true);
    const int32_t need_selection[] = {ACTION_EDIT_CUT,  ACTION_EDIT_FILL,       ACTION_EDIT_CLEAR,
                                      ACTION_EDIT_CROP, ACTION_SELECT_DESELECT, ACTION_SELECT_INVERT};
    // The same six actions are checked without and with a selection, and nothing else changes in
    // between.
    for (int32_t id : need_selection) {
        EXPECT_EQ(Com_IsActionAvailable(id), 0) << id;
    }
    Selection(true);
    for (int32_t id : need_selection) {
        EXPECT_EQ(Com_IsActionAvailable(id), 1) << id;
    }
    // Clearing and cropping touch pixels: a lock of either kind refuses them.
    Layer(0)->flags |= LAYER_ALPHA_LOCK;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_EDIT_CLEAR), 0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_EDIT_CROP), 0);
    // Cutting stays available on the alpha-locked layer, unlike clearing and cropping.
    EXPECT_EQ(Com_IsActionAvailable(ACTION_EDIT_CUT), 1);
    Selection(false);
}

TEST_F(ActionTest, LayerRules) {
    OpenDocument("*", true);  // "Layer 1" over the background
    Select({0});
    // Expected answers for an empty, opaque, unlocked "Layer 1" selected directly above an empty
    // background. The reason is printed when a row fails.
    const struct {
        int32_t id;
        int32_t available;
        const char *why;
    } first[] = {
        {ACTION_LAYER_CREATE_ABOVE, 1, "room for a layer"},
        {ACTION_LAYER_CREATE_ASCEND, 0, "nothing above the top layer"},
        {ACTION_LAYER_CREATE_DESCEND, 0, "only the background below"},
        {ACTION_LAYER_DUPLICATE, 1, "duplicate"},
        {ACTION_LAYER_DELETE, 1, "delete"},
        {ACTION_LAYER_CLEAR, 0, "the layer is empty"},
        {ACTION_SELECT_ALL_RECT, 0, "no content to select"},
        {ACTION_PAGE_LAYER_BACKGROUND, 1, "the background is empty"},
        {ACTION_LAYER_MERGE, 1, "merges into the background"},
        {ACTION_LAYER_MERGE_ALL_Q, 1, "two layers"},
        {ACTION_LAYER_CLIP, 0, "the layer just above the background"},
        {ACTION_LAYER_LOCK_ALPHA, 1, "alpha lock"},
        {ACTION_LAYER_OPACITY_BAKE, 0, "fully opaque"},
        {ACTION_EDIT_VALUE_TO_ALPHA, 1, "value to alpha"},
        {ACTION_TOOL_ALPHA, 1, "alpha tool"},
        {ACTION_TOOL_MOVE, 1, "move"},
    };
    for (const auto &c : first) {
        EXPECT_EQ(Com_IsActionAvailable(c.id), c.available) << c.id << " " << c.why;
    }
    // Gives the layer content, the one thing that clearing and selecting all were refused for in
    // the table above.
    Paint(0, 0, 0, 32, 32);
    layer_t *top = Layer(0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_CLEAR), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_SELECT_ALL_RECT), 1);
    // Baking needs an opacity below 1. It is set directly on the layer, with no change begun.
    top->opacity = 0.5f;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_OPACITY_BAKE), 1);
    top->flags |= LAYER_PIXEL_LOCK;
    // The pixel lock refuses more than pixel edits: deleting, blend mode and opacity are refused
    // as well. The lock is taken off again before the next part.
    for (int32_t id : {ACTION_LAYER_DELETE, ACTION_LAYER_CLEAR, ACTION_LAYER_MERGE, ACTION_LAYER_BLEND_PREV,
                       ACTION_LAYER_OPACITY_00, ACTION_LAYER_OPACITY_BAKE, ACTION_TOOL_MOVE, ACTION_TOOL_TRANSFORM}) {
        EXPECT_EQ(Com_IsActionAvailable(id), 0) << id;
    }
    top->flags &= ~LAYER_PIXEL_LOCK;

    // The background selected alone.
    Select({1});
    const struct {
        int32_t id;
        // The background refuses all of these, even duplicating, which needs a selection as the
        // next step shows.
        int32_t available;
    } bottom[] = {{ACTION_LAYER_DELETE, 0},     {ACTION_LAYER_MERGE, 0},        {ACTION_LAYER_CLIP, 0},
                  {ACTION_LAYER_LOCK_ALPHA, 0}, {ACTION_LAYER_BLEND_NORMAL, 0}, {ACTION_EDIT_VALUE_TO_ALPHA, 0},
                  {ACTION_TOOL_ALPHA, 0},       {ACTION_LAYER_DUPLICATE, 0},    {ACTION_LAYER_CREATE_ASCEND, 0}};
    for (const auto &c : bottom) {
        EXPECT_EQ(Com_IsActionAvailable(c.id), c.available) << c.id;
    }
    Selection(true);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_DUPLICATE), 1);  // duplicating a selected part of the background
    Selection(false);
    Paint(1, 0, 0, 8, 8);
    // The background page was offered while the background was empty; the painted block takes it
    // away.
    EXPECT_EQ(Com_IsActionAvailable(ACTION_PAGE_LAYER_BACKGROUND), 0);

    // Three layers: clipping and moving.
    AddLayer();
    Select({0});
    // The order is now the new layer, "Layer 1", background. The new layer has an ordinary layer
    // beneath it, so it can be clipped and moved down, which "Layer 1" was refused while it was on
    // top.
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_CLIP), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_CREATE_DESCEND), 1);
    Select({1});
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_CLIP), 0);  // directly above the background
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_CREATE_ASCEND), 1);
}

TEST_F(ActionTest, MergingKeepsClippedPairsTogether) {
    OpenDocument("*", true);
    AddLayer();
    AddLayer();  // four layers: 0 top, 1, 2 "Layer 1", 3 background
    Select({0});
    // One selected layer is paired with the one directly below it, and sv_merge_layers lists the
    // upper one first.
    EXPECT_EQ(Com_CollectMergeLayers(), 2);
    EXPECT_EQ(sv_merge_layers[0], Layer(0));
    EXPECT_EQ(sv_merge_layers[1], Layer(1));
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_MERGE), 1);
    // The upper layer is not clipped and the lower one is: merging would
    // change how the lower one is clipped.
    Layer(1)->flags |= LAYER_CLIPPED;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_MERGE), 0);
    // With both clipped the pair is alike again and may merge; only the mixed state is refused.
    Layer(0)->flags |= LAYER_CLIPPED;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_MERGE), 1);
    Layer(0)->flags &= ~LAYER_CLIPPED;
    Layer(1)->flags &= ~LAYER_CLIPPED;
    // A clipped layer above the pair hangs on the upper one.
    Select({1});
    Layer(0)->flags |= LAYER_CLIPPED;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_MERGE), 0);
    Layer(0)->flags &= ~LAYER_CLIPPED;
    // Several selected layers merge together; a lock of either kind refuses it.
    Select({0, 2});
    // With places 0 and 2 selected the list holds just those two. Layer 1 between them is left
    // out, and nothing below is added.
    EXPECT_EQ(Com_CollectMergeLayers(), 2);
    EXPECT_EQ(sv_merge_layers[1], Layer(2));
    Layer(2)->flags |= LAYER_ALPHA_LOCK;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_MERGE), 0);
    Select({3});
    // The background has no layer below it to pair with, so the list is empty.
    EXPECT_EQ(Com_CollectMergeLayers(), 0);
}

TEST_F(ActionTest, LayerCountRulesUseTheEngineLimit) {
    OpenDocument("*", true);
    // Stops one short of the limit, so the checks below see the last free place and then none. The
    // background counts too: the final layerCount of 254 includes it.
    while (sv_current_snapshot->layerCount < SV_USER_LAYER_LIMIT - 1) {
        ASSERT_NE(AddLayer(), nullptr);
    }
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_CREATE_ABOVE), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_DUPLICATE), 1);
    ASSERT_NE(AddLayer(), nullptr);
    EXPECT_EQ(sv_current_snapshot->layerCount, 254);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_CREATE_ABOVE), 0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_LAYER_DUPLICATE), 0);
    // Pasting is bound by the same limit as creating and duplicating a layer.
    EXPECT_EQ(Com_IsActionAvailable(ACTION_EDIT_PASTE), 0);
}

TEST_F(ActionTest, HistoryFrameAndCanvasRules) {
    OpenDocument("*", true);
    Sync();
    EXPECT_EQ(Com_IsActionAvailable(ACTION_HISTORY_UNDO), 0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_HISTORY_REDO), 0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_HISTORY_CLEAR_Q), 0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_CANVAS_CLEAR_Q), 0);  // an untouched document has nothing to clear
    // The new layer is made inside a named change, and Sync lets the engine finish it; that gives
    // the history its first step.
    SV_BeginChange(u"Test", nullptr, 0);
    SV_CreateLayer(sv_current_snapshot, 0, nullptr, 0);
    Sync();
    EXPECT_EQ(Com_IsActionAvailable(ACTION_HISTORY_UNDO), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_HISTORY_CLEAR_Q), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_CANVAS_CLEAR_Q), 1);
    // Undoes the only step, so undo and redo swap their answers.
    SV_Undo();
    EXPECT_EQ(Com_IsActionAvailable(ACTION_HISTORY_UNDO), 0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_HISTORY_REDO), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_SELECT_ALL_FRAME), 0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_PAGE_CANVAS_APPEARANCE), 0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_GUIDES_DELETE_ALL), 0);
    // A frame and a guide are added together. The frame bears on the two canvas actions and the
    // guide on deleting guides, all three refused just before.
    sv_current_snapshot->frameSet = 1;
    SV_AddGuide(sv_current_snapshot, GUIDE_HORIZONTAL, 10);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_SELECT_ALL_FRAME), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_PAGE_CANVAS_APPEARANCE), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_GUIDES_DELETE_ALL), 1);
    // Written directly, so no edit is opened as Com_SetTool would do; the selected tool is enough
    // to refuse the infinite canvas.
    com.selected_tool = TOOL_RESIZE;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_CANVAS_INFINITE), 0);
}

TEST_F(ActionTest, SaveIsOfferedUntilANamedDocumentIsSynchronised) {
    OpenDocument("*", true);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_FILE_SAVE), 1);  // untitled
    // The first document is closed by hand, because OpenDocument starts the engine and doesn't
    // stop one that is running.
    SV_Shutdown();
    OpenDocument("named.cvl", true);
    Sync();
    EXPECT_EQ(Com_IsActionAvailable(ACTION_FILE_SAVE), 0);
    // Marks the snapshot as changed with no Sync after it, so the storage no longer holds
    // everything and saving is offered again.
    SV_MarkDirty(&sv_current_snapshot->header);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_FILE_SAVE), 1);
}

TEST_F(ActionTest, PanelSettingsAndExposeRules) {
    EXPECT_EQ(Com_IsActionAvailable(ACTION_PANEL_TOGGLE_ALL), 0);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_PANEL_CLOSE_ALL), 0);
    // One open panel with id 3 and flags 0x20, as the fake shell will report it to the core.
    fake.open_panels = {{3, 0x20}};
    EXPECT_EQ(Com_IsActionAvailable(ACTION_PANEL_TOGGLE_ALL), 0);  // every open panel carries 0x20
    EXPECT_EQ(Com_IsActionAvailable(ACTION_PANEL_CLOSE_ALL), 1);
    // The second panel lacks 0x20, so not all open panels carry it any more and toggling has
    // something to act on.
    fake.open_panels.push_back({4, 0x100});
    EXPECT_EQ(Com_IsActionAvailable(ACTION_PANEL_TOGGLE_ALL), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_SETTINGS_PEN_MAPPING), 0);
    // Fake_Reset had set mode 1, for which pen mapping was just refused.
    win_pointer_input_mode = 3;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_SETTINGS_PEN_MAPPING), 1);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_SETTINGS_MULTI_TOUCH), 1);
    OpenDocument("*", true);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_TOOL_EXPOSE), 0);  // everything fits
    // The guides stand 4000 apart, while the canvas area is 1080 pixels wide, so at 100 % they
    // can't both be in view.
    SV_AddGuide(sv_current_snapshot, GUIDE_VERTICAL, -2000);
    SV_AddGuide(sv_current_snapshot, GUIDE_VERTICAL, 2000);
    EXPECT_EQ(Com_IsActionAvailable(ACTION_TOOL_EXPOSE), 1);
    // The guides stay where they are, so the two refusals that follow come from the lock and then
    // from the selected tool. The lock is lifted in between to keep them apart.
    com.view_locked = 1;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_TOOL_EXPOSE), 0);
    com.view_locked = 0;
    com.selected_tool = TOOL_EXPORT;
    EXPECT_EQ(Com_IsActionAvailable(ACTION_TOOL_EXPOSE), 0);
}

}  // namespace
