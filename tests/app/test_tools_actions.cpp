// The effects of the actions on a real document: each document action is
// one step of the history with its own text, actions with the same change
// key in a row merge into one step, and actions on the view, the panels,
// the tools, the line modes, the brush and the colours record nothing.
#include "corvella/settings/host.h"
#include "tests/app/tools_fixture.h"
#include "utilities/stringz.h"

namespace {

class ActionEffectTest : public ToolsTest {
  protected:
    void Run(int32_t id) {
        ASSERT_NE(Com_RunAction(id), 0) << id;
        Settle();
    }
    std::u16string Text() { return sv_current_snapshot->wtext; }
    layer_t *Layer(int32_t id) { return sv_current_snapshot->layersById[id]; }
};

TEST_F(ActionEffectTest, EachLayerActionIsOneStepWithItsOwnText) {
    NewDocument();
    struct {
        int32_t action;
        const char16_t *text;
    } cases[] = {
        {ACTION_LAYER_CREATE_ABOVE, u"Create layer"},
        {ACTION_LAYER_DUPLICATE, u"Duplicate layer"},
        // The clip toggle names itself, not the lock.
        {ACTION_LAYER_CLIP, u"Clip/unclip layer"},
        {ACTION_LAYER_BLEND_NEXT, u"Layer blend mode"},
        {ACTION_LAYER_DELETE, u"Delete layer"},
        {ACTION_LAYER_LOCK, u"Lock/unlock layer"},
    };
    for (const auto &c : cases) {
        int32_t before = sv.current_snapshot_id;
        Run(c.action);
        EXPECT_NE(sv.current_snapshot_id, before) << c.action;
        EXPECT_EQ(Text(), c.text) << c.action;
    }
}

// "Merge layers" merges the layers the core collected, in the engine: one
// selected layer goes into the one below it. "Merge all layers" takes every
// layer. Each is one step.
TEST_F(ActionEffectTest, MergeActionsMergeTheCollectedLayersAsOneStep) {
    NewDocument();
    Run(ACTION_LAYER_CREATE_ABOVE);
    std::vector<int32_t> stack = Stack();
    ASSERT_GE(stack.size(), 3u);
    int32_t top = stack[0], below = stack[1];
    FillRect(below, 0, 0, 20, 20, 1, 0, 0);
    FillRect(top, 10, 0, 30, 20, 0, 0, 1);
    ASSERT_EQ(Stack(), stack);
    ASSERT_NE(Layer(top)->flags & LAYER_SELECTED, 0);
    Run(ACTION_LAYER_MERGE);
    EXPECT_EQ(Text(), u"Merge layers");
    EXPECT_EQ(Stack(), std::vector<int32_t>(stack.begin() + 1, stack.end()));
    pixel_t red = Pixel(below, 5, 5), blue = Pixel(below, 15, 5), only_blue = Pixel(below, 25, 5);
    EXPECT_NEAR(red.r, 1, 0.01);
    EXPECT_NEAR(blue.b, 1, 0.01);
    EXPECT_NEAR(blue.r, 0, 0.01);
    EXPECT_NEAR(only_blue.b, 1, 0.01);
    Run(ACTION_HISTORY_UNDO);
    EXPECT_EQ(Stack(), stack);
    EXPECT_NEAR(Pixel(below, 15, 5).r, 1, 0.01);
    Run(ACTION_LAYER_MERGE_ALL);
    EXPECT_EQ(Text(), u"Merge all layers");
    EXPECT_EQ(Stack(), std::vector<int32_t>{stack.back()});
    EXPECT_NEAR(Pixel(stack.back(), 25, 5).b, 1, 0.01);
}

TEST_F(ActionEffectTest, TheClipToggleClipsAndOneUndoUnclips) {
    NewDocument();
    Run(ACTION_LAYER_CREATE_ABOVE);
    int32_t top = TopId();
    Run(ACTION_LAYER_CLIP);
    EXPECT_NE(Layer(top)->flags & LAYER_CLIPPED, 0);
    Run(ACTION_HISTORY_UNDO);
    EXPECT_EQ(Layer(top)->flags & LAYER_CLIPPED, 0);
    Run(ACTION_HISTORY_REDO);
    EXPECT_NE(Layer(top)->flags & LAYER_CLIPPED, 0);
    // Unclipping right after shares the step: one undo goes back past both.
    Run(ACTION_LAYER_CLIP);
    EXPECT_EQ(Layer(top)->flags & LAYER_CLIPPED, 0);
    Run(ACTION_HISTORY_UNDO);
    EXPECT_EQ(Layer(top)->flags & LAYER_CLIPPED, 0);
    EXPECT_EQ(Text(), u"Create layer");
}

// Stepping the blend mode three times is one step; creating two layers is
// two.
TEST_F(ActionEffectTest, ActionsWithTheSameKeyMergeIntoOneStep) {
    NewDocument();
    int32_t top = TopId();
    int32_t blend = Layer(top)->blend;
    Run(ACTION_LAYER_BLEND_NEXT);
    Run(ACTION_LAYER_BLEND_NEXT);
    Run(ACTION_LAYER_BLEND_NEXT);
    EXPECT_NE(Layer(top)->blend, blend);
    Run(ACTION_HISTORY_UNDO);
    EXPECT_EQ(Layer(top)->blend, blend);
    size_t layers = Stack().size();
    Run(ACTION_LAYER_CREATE_ABOVE);
    Run(ACTION_LAYER_CREATE_ABOVE);
    ASSERT_EQ(Stack().size(), layers + 2);
    Run(ACTION_HISTORY_UNDO);
    EXPECT_EQ(Stack().size(), layers + 1);
}

TEST_F(ActionEffectTest, ViewPanelToolLineBrushAndColourActionsRecordNothing) {
    NewDocument();
    for (int32_t id : {ACTION_VIEW_FLIP_HORZ, ACTION_PANEL_LAYER, ACTION_TOOL_ERASE, ACTION_LINE_RULER,
                       ACTION_BRUSH_SIZE_INCREASE, ACTION_COLOR_RESET}) {
        int32_t before = sv.current_snapshot_id;
        Com_RunAction(id);
        Settle();
        EXPECT_EQ(sv.current_snapshot_id, before) << id;
    }
}

// An alpha-locked layer keeps its paint from the eraser, with the notice.
TEST_F(ActionEffectTest, TheEraserRefusesAnAlphaLockedLayer) {
    NewDocument();
    int32_t top = TopId();
    FillRect(top, 0, 0, 40, 40, 1, 0, 0);
    Run(ACTION_LAYER_LOCK_ALPHA);
    ASSERT_NE(Layer(top)->flags & LAYER_ALPHA_LOCK, 0);
    Select(TOOL_ERASER);
    int32_t before = sv.current_snapshot_id;
    EXPECT_EQ(Drag({{0, 20, 1, 1000}, {40, 20, 1, 1100}}), 0);
    Settle();
    EXPECT_EQ(sv.current_snapshot_id, before);
    EXPECT_EQ(Pixel(top, 20, 20).a, 1.0f);
    ASSERT_FALSE(fake.notices.empty());
    EXPECT_EQ(fake.notices.back().title, u"You can't erase on a alpha locked layer");
}

// Undo and redo add up their values and take one step once the sum passes
// 99 (or -99); gestures pass parts of the default 100.
TEST_F(ActionEffectTest, PartialUndoAndRedoTakeAStepOncePast99) {
    NewDocument();
    Run(ACTION_LAYER_CREATE_ABOVE);
    const size_t layers = Stack().size();
    struct {
        int32_t value, calls;  // the call that takes the step
    } cases[] = {{100, 1}, {50, 2}, {99, 2}, {33, 4}, {30, 4}, {1, 100}};
    for (const auto &c : cases) {
        for (int32_t id : {ACTION_HISTORY_UNDO, ACTION_HISTORY_REDO}) {
            size_t before = Stack().size();
            for (int32_t i = 1; i <= c.calls; i++) {
                ASSERT_NE(Com_ExecuteAction(id, c.value, nullptr, nullptr, 0, 0), 0);
                Settle();
                size_t expected = i < c.calls ? before : id == ACTION_HISTORY_UNDO ? layers - 1 : layers;
                ASSERT_EQ(Stack().size(), expected) << c.value << " call " << i << " of " << id;
            }
            EXPECT_EQ(com.undo_accumulator, 0);
        }
    }
}

}  // namespace
