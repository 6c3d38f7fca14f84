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
#include "server/sv_local.h"
#include "brush/sh_main.h"

namespace {

class ActionTest : public AppTest {
  protected:
    layer_t *Layer(int32_t order_index) {
        snapshot_t *s = sv_current_snapshot;
        return s->layersById[s->layerOrder[order_index]];
    }
    // Selects exactly the layers at these places of the order (0 is the top).
    void Select(std::initializer_list<int32_t> indexes) {
        snapshot_t *s = sv_current_snapshot;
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
        ASSERT_NE(SV_BeginChange(u"Paint", nullptr, 0), nullptr);
        layer_t *layer = Layer(index);
        im_q14_t *pixels = (im_q14_t *)Mem_Alloc((int64_t)w * h * (int64_t)sizeof(im_q14_t));
        for (int32_t i = 0; i < w * h; i++) {
            pixels[i] = {16384, 0, 0, 16384};
        }
        SV_PastePixels(layer, x, y, w, h, pixels);
        Sync();
    }
    void Selection(bool on) {
        snapshot_t *s = sv_current_snapshot;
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
    for (const action_t *a = com_actions; a->id != 0; a++, rows++) {
        EXPECT_GE(a->id, 1000002);
        EXPECT_LE(a->id, 1000259);
        ids.insert(a->id);
        keys.insert(a->key);
        EXPECT_EQ(Com_FindAction(a->id), a);
        EXPECT_NE(a->path[0], 0);
    }
    EXPECT_EQ(rows, COM_ACTION_COUNT);
    EXPECT_EQ(ids.size(), 205u);
    EXPECT_EQ(keys.size(), 205u);
    for (int32_t id : {1000005, 1000051, 1000129, 1000150, 1000186, 1000203, 1000253}) {
        EXPECT_EQ(Com_FindAction(id), nullptr) << id;
        EXPECT_EQ(Com_GetActionValue(id), 0);
    }
    const std::pair<int32_t, const char16_t *> paths[] = {{1000002, u"File > New > Infinite canvas"},
                                                          {1000050, u"View > Grid > Show"},
                                                          {1000078, u"Canvas > Clear dialog > Clear"},
                                                          {1000021, u"Edit > Cut"},
                                                          {1000133, u"Panel > Show Exportbar"}};
    for (const auto &p : paths) {
        EXPECT_EQ(std::u16string(Com_FindAction(p.first)->path), p.second);
    }
    const std::pair<int32_t, int32_t> values[] = {{1000040, 25}, {1000112, 100}, {1000194, 15}, {1000098, 5},
                                                  {1000233, 10}, {1000204, 15},  {1000016, 0}};
    for (const auto &v : values) {
        EXPECT_EQ(Com_GetActionValue(v.first), v.second) << v.first;
    }
    EXPECT_EQ(Com_FindAction(1000134) + 1, Com_FindAction(1000133));  // "panel_rulers" stands before "panel_export"
}

TEST_F(ActionTest, OnlyAvailableActionsRunAndBecomeTheLastAction) {
    // Undo needs a step to undo; without a document it is refused.
    EXPECT_EQ(Com_ExecuteAction(1000112, 100, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(com.undo_accumulator, 0);
    EXPECT_EQ(com_last_action, 0);
    int32_t time = Com_RunAction(1000040);
    EXPECT_NE(time, 0);
    EXPECT_EQ(com_last_action, 1000040);
    EXPECT_EQ(com_last_action_time, time);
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
    EXPECT_EQ(Com_IsActionAvailable(1000016), 0);  // file_save
    EXPECT_EQ(Com_IsActionAvailable(1000079), 0);  // layer_create_above
    EXPECT_EQ(Com_IsActionAvailable(1000039), 1);  // view_zoom_in_center
    EXPECT_EQ(Com_IsActionAvailable(1000002), 1);  // file_new_infinite
    EXPECT_EQ(Com_IsActionAvailable(1000180), 1);  // while_down_hand
    EXPECT_EQ(Com_IsActionAvailable(1000134), 1);  // panel_rulers
    wg.pointer_capture = nullptr;
    EXPECT_EQ(Com_IsActionAvailable(1000016), 1);
    // A tool with an open edit is busy while merely selected.
    ASSERT_EQ(Com_SetTool(TOOL_RESIZE, 0), 1);
    EXPECT_EQ(Com_IsToolBusy(), 1);
    EXPECT_EQ(Com_IsActionAvailable(1000016), 0);
    EXPECT_EQ(Com_IsActionAvailable(1000151), 0);  // tool_paint: the edit ends through the tool
    EXPECT_EQ(Com_IsActionAvailable(1000020), 1);  // file_close
}

TEST_F(ActionTest, ViewRulesFollowTheCameraAndTheLock) {
    const struct {
        int32_t id;
        std::function<void()> refuse;
        std::function<void()> allow;
    } cases[] = {
        {1000036, [] {}, [] { com.target.flip_x = -1; }},
        {1000037, [] { com.target.zoom = 2; }, [] { com.target.zoom = 2.5f; }},
        {1000038, [] { com.target.zoom = 0; }, [] { com.target.zoom = 1; }},
        {1000039, [] { com.target.zoom = host_values.zoom_in_limit; }, [] { com.target.zoom = 0; }},
        {1000041, [] { com.target.zoom = Com_GetMaxZoom(); }, [] { com.target.zoom = 0; }},
        {1000043, [] { com.target.rotation = 180; }, [] { com.target.rotation = 10; }},
        {1000044, [] { com.target.rotation = 0; }, [] { com.target.rotation = 90; }},
        {1000045, [] { com.view_locked = 1; }, [] { com.view_locked = 0; }},
        {1000040, [] { com.selected_tool = TOOL_EXPOSE; }, [] { com.selected_tool = TOOL_PAINT; }},
        {1000033, [] { com.selected_tool = TOOL_EXPOSE; }, [] { com.selected_tool = TOOL_PAINT; }},
    };
    for (const auto &c : cases) {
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
    EXPECT_EQ(Com_IsActionAvailable(1000048), 1);
}

TEST_F(ActionTest, FittingIsOfferedWhenItWouldChangeTheView) {
    OpenDocument("framed.cvl", true, kFitWidth * 2, kFitHeight * 2);
    com.target.zoom = 1;  // already fitted
    com.target.x = kFitWidth;
    com.target.y = kFitHeight;
    EXPECT_EQ(Com_IsActionAvailable(1000047), 0);
    com.target.x += 5;
    EXPECT_EQ(Com_IsActionAvailable(1000047), 1);
    com.target.x -= 5;
    com.target.rotation = 3;
    EXPECT_EQ(Com_IsActionAvailable(1000047), 1);
}

TEST_F(ActionTest, SelectionRules) {
    OpenDocument("*", true);
    const int32_t need_selection[] = {1000021, 1000024, 1000025, 1000026, 1000071, 1000072};
    for (int32_t id : need_selection) {
        EXPECT_EQ(Com_IsActionAvailable(id), 0) << id;
    }
    Selection(true);
    for (int32_t id : need_selection) {
        EXPECT_EQ(Com_IsActionAvailable(id), 1) << id;
    }
    // Clearing and cropping touch pixels: a lock of either kind refuses them.
    Layer(0)->flags |= LAYER_ALPHA_LOCK;
    EXPECT_EQ(Com_IsActionAvailable(1000025), 0);
    EXPECT_EQ(Com_IsActionAvailable(1000026), 0);
    EXPECT_EQ(Com_IsActionAvailable(1000021), 1);
    Selection(false);
}

TEST_F(ActionTest, LayerRules) {
    OpenDocument("*", true);  // "Layer 1" over the background
    Select({0});
    const struct {
        int32_t id;
        int32_t available;
        const char *why;
    } first[] = {
        {1000079, 1, "room for a layer"},
        {1000080, 0, "nothing above the top layer"},
        {1000081, 0, "only the background below"},
        {1000085, 1, "duplicate"},
        {1000086, 1, "delete"},
        {1000087, 0, "the layer is empty"},
        {1000068, 0, "no content to select"},
        {1000073, 1, "the background is empty"},
        {1000088, 1, "merges into the background"},
        {1000089, 1, "two layers"},
        {1000092, 0, "the layer just above the background"},
        {1000094, 1, "alpha lock"},
        {1000111, 0, "fully opaque"},
        {1000031, 1, "value to alpha"},
        {1000175, 1, "alpha tool"},
        {1000158, 1, "move"},
    };
    for (const auto &c : first) {
        EXPECT_EQ(Com_IsActionAvailable(c.id), c.available) << c.id << " " << c.why;
    }
    Paint(0, 0, 0, 32, 32);
    layer_t *top = Layer(0);
    EXPECT_EQ(Com_IsActionAvailable(1000087), 1);
    EXPECT_EQ(Com_IsActionAvailable(1000068), 1);
    top->opacity = 0.5f;
    EXPECT_EQ(Com_IsActionAvailable(1000111), 1);
    top->flags |= LAYER_PIXEL_LOCK;
    for (int32_t id : {1000086, 1000087, 1000088, 1000095, 1000100, 1000111, 1000158, 1000177}) {
        EXPECT_EQ(Com_IsActionAvailable(id), 0) << id;
    }
    top->flags &= ~LAYER_PIXEL_LOCK;

    // The background selected alone.
    Select({1});
    const struct {
        int32_t id;
        int32_t available;
    } bottom[] = {{1000086, 0}, {1000088, 0}, {1000092, 0}, {1000094, 0}, {1000097, 0}, {1000031, 0},
                  {1000175, 0}, {1000085, 0}, {1000080, 0}};
    for (const auto &c : bottom) {
        EXPECT_EQ(Com_IsActionAvailable(c.id), c.available) << c.id;
    }
    Selection(true);
    EXPECT_EQ(Com_IsActionAvailable(1000085), 1);  // duplicating a selected part of the background
    Selection(false);
    Paint(1, 0, 0, 8, 8);
    EXPECT_EQ(Com_IsActionAvailable(1000073), 0);

    // Three layers: clipping and moving.
    AddLayer();
    Select({0});
    EXPECT_EQ(Com_IsActionAvailable(1000092), 1);
    EXPECT_EQ(Com_IsActionAvailable(1000081), 1);
    Select({1});
    EXPECT_EQ(Com_IsActionAvailable(1000092), 0);  // directly above the background
    EXPECT_EQ(Com_IsActionAvailable(1000080), 1);
}

TEST_F(ActionTest, MergingKeepsClippedPairsTogether) {
    OpenDocument("*", true);
    AddLayer();
    AddLayer();  // four layers: 0 top, 1, 2 "Layer 1", 3 background
    Select({0});
    EXPECT_EQ(Com_CollectMergeLayers(), 2);
    EXPECT_EQ(com_merge_layers[0], Layer(0));
    EXPECT_EQ(com_merge_layers[1], Layer(1));
    EXPECT_EQ(Com_IsActionAvailable(1000088), 1);
    // The upper layer is not clipped and the lower one is: merging would
    // change how the lower one is clipped.
    Layer(1)->flags |= LAYER_CLIPPED;
    EXPECT_EQ(Com_IsActionAvailable(1000088), 0);
    Layer(0)->flags |= LAYER_CLIPPED;
    EXPECT_EQ(Com_IsActionAvailable(1000088), 1);
    Layer(0)->flags &= ~LAYER_CLIPPED;
    Layer(1)->flags &= ~LAYER_CLIPPED;
    // A clipped layer above the pair hangs on the upper one.
    Select({1});
    Layer(0)->flags |= LAYER_CLIPPED;
    EXPECT_EQ(Com_IsActionAvailable(1000088), 0);
    Layer(0)->flags &= ~LAYER_CLIPPED;
    // Several selected layers merge together; a lock of either kind refuses it.
    Select({0, 2});
    EXPECT_EQ(Com_CollectMergeLayers(), 2);
    EXPECT_EQ(com_merge_layers[1], Layer(2));
    Layer(2)->flags |= LAYER_ALPHA_LOCK;
    EXPECT_EQ(Com_IsActionAvailable(1000088), 0);
    Select({3});
    EXPECT_EQ(Com_CollectMergeLayers(), 0);
}

TEST_F(ActionTest, LayerCountRulesUseTheEngineLimit) {
    OpenDocument("*", true);
    while (sv_current_snapshot->layerCount < SV_USER_LAYER_LIMIT - 1) {
        ASSERT_NE(AddLayer(), nullptr);
    }
    EXPECT_EQ(Com_IsActionAvailable(1000079), 1);
    EXPECT_EQ(Com_IsActionAvailable(1000085), 1);
    ASSERT_NE(AddLayer(), nullptr);
    EXPECT_EQ(sv_current_snapshot->layerCount, 254);
    EXPECT_EQ(Com_IsActionAvailable(1000079), 0);
    EXPECT_EQ(Com_IsActionAvailable(1000085), 0);
    EXPECT_EQ(Com_IsActionAvailable(1000023), 0);
}

TEST_F(ActionTest, HistoryFrameAndCanvasRules) {
    OpenDocument("*", true);
    Sync();
    EXPECT_EQ(Com_IsActionAvailable(1000112), 0);
    EXPECT_EQ(Com_IsActionAvailable(1000113), 0);
    EXPECT_EQ(Com_IsActionAvailable(1000114), 0);
    EXPECT_EQ(Com_IsActionAvailable(1000077), 0);  // an untouched document has nothing to clear
    SV_BeginChange(u"Test", nullptr, 0);
    SV_CreateLayer(sv_current_snapshot, 0, nullptr, 0);
    Sync();
    EXPECT_EQ(Com_IsActionAvailable(1000112), 1);
    EXPECT_EQ(Com_IsActionAvailable(1000114), 1);
    EXPECT_EQ(Com_IsActionAvailable(1000077), 1);
    SV_Undo();
    EXPECT_EQ(Com_IsActionAvailable(1000112), 0);
    EXPECT_EQ(Com_IsActionAvailable(1000113), 1);
    EXPECT_EQ(Com_IsActionAvailable(1000070), 0);
    EXPECT_EQ(Com_IsActionAvailable(1000074), 0);
    EXPECT_EQ(Com_IsActionAvailable(1000052), 0);
    sv_current_snapshot->frameSet = 1;
    SV_AddGuide(sv_current_snapshot, GUIDE_HORIZONTAL, 10);
    EXPECT_EQ(Com_IsActionAvailable(1000070), 1);
    EXPECT_EQ(Com_IsActionAvailable(1000074), 1);
    EXPECT_EQ(Com_IsActionAvailable(1000052), 1);
    com.selected_tool = TOOL_RESIZE;
    EXPECT_EQ(Com_IsActionAvailable(1000076), 0);
}

TEST_F(ActionTest, SaveIsOfferedUntilANamedDocumentIsSynchronised) {
    OpenDocument("*", true);
    EXPECT_EQ(Com_IsActionAvailable(1000016), 1);  // untitled
    SV_Shutdown();
    OpenDocument("named.cvl", true);
    Sync();
    EXPECT_EQ(Com_IsActionAvailable(1000016), 0);
    SV_MarkDirty(&sv_current_snapshot->header);
    EXPECT_EQ(Com_IsActionAvailable(1000016), 1);
}

TEST_F(ActionTest, PanelSettingsAndExposeRules) {
    EXPECT_EQ(Com_IsActionAvailable(1000117), 0);
    EXPECT_EQ(Com_IsActionAvailable(1000118), 0);
    fake.open_panels = {{3, 0x20}};
    EXPECT_EQ(Com_IsActionAvailable(1000117), 0);  // every open panel carries 0x20
    EXPECT_EQ(Com_IsActionAvailable(1000118), 1);
    fake.open_panels.push_back({4, 0x100});
    EXPECT_EQ(Com_IsActionAvailable(1000117), 1);
    EXPECT_EQ(Com_IsActionAvailable(1000140), 0);
    win_pointer_input_mode = 3;
    EXPECT_EQ(Com_IsActionAvailable(1000140), 1);
    EXPECT_EQ(Com_IsActionAvailable(1000142), 1);
    OpenDocument("*", true);
    EXPECT_EQ(Com_IsActionAvailable(1000168), 0);  // everything fits
    SV_AddGuide(sv_current_snapshot, GUIDE_VERTICAL, -2000);
    SV_AddGuide(sv_current_snapshot, GUIDE_VERTICAL, 2000);
    EXPECT_EQ(Com_IsActionAvailable(1000168), 1);
    com.view_locked = 1;
    EXPECT_EQ(Com_IsActionAvailable(1000168), 0);
    com.view_locked = 0;
    com.selected_tool = TOOL_EXPORT;
    EXPECT_EQ(Com_IsActionAvailable(1000168), 0);
}

}  // namespace
