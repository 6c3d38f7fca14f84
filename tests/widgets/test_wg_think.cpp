// The think pass: animations, blending, shake, time stamps and destruction.
#include <math.h>

#include "tests/widgets/widget_fixture.h"
#include "utilities/standard.h"

namespace {

using Think = WidgetTest;

// Writes the animation's fields directly and does not compare start with target, so a test can
// also run an animation that goes nowhere, such as 40 to 40.
void StartEdge(widget_t *w, int edge, int32_t start, int32_t target) {
    w->edge_start[edge] = start;
    w->edge_target[edge] = target;
    w->edge_progress[edge] = 0;
    w->edge_running[edge] = 1;
}

TEST_F(Think, EdgeAnimationRunsItsCourseInOneSecond) {
    widget_t *root = MakeRoot(400, 100);
    widget_t *w = Make(root, "w", 0, 0, 50, 50);
    StartEdge(w, WG_AT_LEFT, 0, 100);
    // A pass of 0 ms puts the edge at its start value and leaves the animation running.
    WG_ThinkRecursive(root, 0);
    EXPECT_EQ(w->edge_value[WG_AT_LEFT], 0);
    EXPECT_TRUE(WG_IsAnimating(w));
    int frames = 0;
    int32_t last = 0;
    // The frame limit ends the loop if the animation should never finish.
    while (w->edge_running[WG_AT_LEFT] && frames < 1000) {
        WG_ThinkRecursive(root, 16);
        frames++;
        EXPECT_GE(w->edge_value[WG_AT_LEFT], last);
        last = w->edge_value[WG_AT_LEFT];
        // The position follows within the same frame: WG_GetX already agrees with the value the
        // think pass has just set.
        EXPECT_EQ(WG_GetX(w), last);
    }
    // 1000 ms in steps of 16 is 62.5, so the 63rd frame is the one that finishes, landing exactly
    // on the target.
    EXPECT_EQ(frames, 63);
    EXPECT_EQ(last, 100);
    EXPECT_FALSE(WG_IsAnimating(w));
    // Eased: slow at the ends, fast in the middle.
    StartEdge(w, WG_AT_LEFT, 0, 1000);
    WG_ThinkRecursive(root, 100);
    int32_t first_tenth = w->edge_value[WG_AT_LEFT];
    for (int i = 0; i < 4; i++) {
        WG_ThinkRecursive(root, 100);
    }
    int32_t half = w->edge_value[WG_AT_LEFT];
    // After five passes of 100 ms the progress is one half, where the eased course meets a
    // straight one: 500. After the first pass a straight course would stand at 100, and the eased
    // one is still below that.
    EXPECT_NEAR(half, 500, 1);
    EXPECT_LT(first_tenth, 100);
}

TEST_F(Think, AnimationThatDoesNotMoveNeverInvalidates) {
    widget_t *root = MakeRoot(400, 100);
    widget_t *w = Make(root, "w", 40, 0, 50, 50);
    // Brings the layout up to date first, so that a dirty flag seen later can come just from the
    // think pass.
    WG_UpdateLayout(w);
    StartEdge(w, WG_AT_LEFT, 40, 40);
    w->offset_start_y = w->offset_target_y = 0;
    w->offset_running[1] = 1;
    // 70 passes of 16 ms make 1120 ms, enough for both animations to run out.
    for (int i = 0; i < 70; i++) {
        WG_ThinkRecursive(root, 16);
        EXPECT_FALSE(w->layout_dirty);
    }
    EXPECT_FALSE(w->edge_running[WG_AT_LEFT]);
    EXPECT_FALSE(w->offset_running[1]);
    // A scroll that moves does invalidate, and its children follow.
    widget_t *child = Make(w, "child", 0, 10, 10, 10);
    w->offset_start_y = 0;
    w->offset_target_y = -40;
    w->offset_progress[1] = 0;
    w->offset_running[1] = 1;
    for (int i = 0; i < 70; i++) {
        WG_ThinkRecursive(root, 16);
    }
    EXPECT_EQ(w->children_offset_y, -40);
    // The child's own 10 plus the scroll offset of -40 gives -30.
    EXPECT_EQ(WG_GetY(child), -30);
}

TEST_F(Think, ColoursBlendInAStraightLineAndSnapWhenClose) {
    float current[3] = {0.5f, 0.5f, 0.5f};
    const float near[3] = {0.5f + 1.0f / 512, 0.5f, 0.5f};
    // The distance is 1/512, about 0.002, while this rate covers just 0.00016 in 16 ms. Reaching
    // the target exactly therefore needs the snap.
    WG_BlendColor(current, near, 0.01f, 16);
    EXPECT_EQ(current[0], near[0]);
    float moving[3] = {0, 0, 0};
    const float white[3] = {1, 1, 1};
    // The rate is a distance in RGB per second: 2 for 100 ms is 0.2 along the line to white. Each
    // channel gets 0.2 / sqrt(3), about 0.115, and multiplying by sqrt(3) below gives the length
    // back.
    WG_BlendColor(moving, white, 2, 100);
    float moved = sqrtf(3) * moving[0];
    EXPECT_NEAR(moved, 0.2f, 1e-5f);
    EXPECT_EQ(moving[0], moving[1]);
    // The step would be 100 long, far past white, so the colour must stop at the target and not
    // overshoot.
    WG_BlendColor(moving, white, 100, 1000);
    EXPECT_EQ(moving[2], 1.0f);
    // A rate of 0 still moves a little.
    float slow[3] = {0, 0, 0};
    WG_BlendColor(slow, white, 0, 1000);
    EXPECT_GT(slow[0], 0);
    // The think pass blends the frame sides and the background.
    widget_t *root = MakeRoot(10, 10);
    root->frame_target[WG_SIDE_LEFT][1] = 1;
    root->frame_rate = 10;
    root->background_target[1][2] = 1;
    root->background_rate = 10;
    // A rate of 10 over a full second exceeds the distance of 1 in both cases, so one pass reaches
    // the targets.
    WG_ThinkRecursive(root, 1000);
    EXPECT_EQ(root->frame_color[WG_SIDE_LEFT][1], 1.0f);
    EXPECT_EQ(root->background[1][2], 1.0f);
}

TEST_F(Think, ShakeSwingsAndComesToRest) {
    widget_t *root = MakeRoot(400, 100);
    widget_t *w = Make(root, "w", 100, 0, 50, 50);
    w->shake_time = 500;
    bool moved = false;
    int frames = 0;
    while (w->shake_time > 0) {
        WG_ThinkRecursive(root, 16);
        frames++;
        EXPECT_GE(w->shake_offset_x, -8);
        EXPECT_LE(w->shake_offset_x, 8);
        EXPECT_EQ(WG_GetX(w), 100 + w->shake_offset_x);
        moved |= w->shake_offset_x != 0;
    }
    EXPECT_TRUE(moved);
    // 500 ms in steps of 16 is 31.25, so the 32nd pass uses up the time and must set the offset
    // back to 0.
    EXPECT_EQ(frames, 32);
    EXPECT_EQ(w->shake_offset_x, 0);
    EXPECT_EQ(WG_GetX(w), 100);
    // WG_GetX above has brought the layout up to date; once the shake is over, another pass must
    // not mark it dirty again.
    WG_ThinkRecursive(root, 16);
    EXPECT_FALSE(w->layout_dirty);
}

TEST_F(Think, WidgetThatAsksForItsDestructionFinishesItsThink) {
    widget_t *root = MakeRoot(100, 100);
    widget_t *w = Make(root, "w");
    Make(w, "child");
    message_reaction = [&](widget_t *target, int32_t msg, int32_t, int32_t, void *) -> int32_t {
        if (target == w && msg == MSG_THINK) {
            // The request is made in the middle of w's own think, so the pass goes on using the
            // widget after this line.
            w->destroy_requested = 1;
        }
        return -1;
    };
    // The result 1 says that the widget is gone, and w must not be touched afterwards. In the log
    // the child still thinks and w gets its closing steps 55 and 56; then the destroy messages
    // (50) go out, child before parent.
    EXPECT_EQ(WG_ThinkRecursive(w, 16), 1);
    EXPECT_EQ(Log(), (std::vector<std::string>{"w:53", "w:54", "child:53", "child:54", "child:55", "child:56", "w:55",
                                               "w:56", "child:50", "w:50"}));
    EXPECT_EQ(root->child_count, 0);
}

TEST_F(Think, SiblingsOfADestroyedChildStillThink) {
    widget_t *root = MakeRoot(100, 100);
    widget_t *a = Make(root, "a");
    widget_t *b = Make(root, "b");
    Make(root, "c");
    widget_t *d = Make(root, "d");
    // a asks for its own end; b's think asks for d's, which comes later.
    message_reaction = [&](widget_t *target, int32_t msg, int32_t, int32_t, void *) -> int32_t {
        if (msg == MSG_THINK && target == a) {
            a->destroy_requested = 1;
        }
        if (msg == MSG_THINK && target == b) {
            d->destroy_requested = 1;
        }
        return -1;
    };
    // a is destroyed before b has had its turn, so the walk cannot depend on a once a has thought.
    // d is marked before its turn comes: it gets no MSG_THINK, just MSG_DESTROY, and that after c
    // has thought.
    WG_ThinkRecursive(root, 16);
    EXPECT_EQ(Log(nullptr, {MSG_THINK, MSG_DESTROY}),
              (std::vector<std::string>{"root:54", "a:54", "a:50", "b:54", "c:54", "d:50"}));
    EXPECT_EQ(root->child_count, 2);
}

TEST_F(Think, AnimateTopRetargetsFromTheBottom) {
    widget_t *root = MakeRoot(100, 200);
    widget_t *w = Make(root, "w", 0, 50, 100, 20);
    WG_SetBottom(w, WG_EDGE_BOTTOM, 0);
    WG_UpdateLayout(w);
    // The bottom edge is tied to the parent's bottom, so the top is now measured from there too.
    // Its value of 50 is kept and read the new way, which puts the widget at 200 - 50 = 150 at
    // once, and the animation starts from that 50.
    WG_AnimateTop(w, 80);
    EXPECT_EQ(w->mode_top, WG_EDGE_BOTTOM);
    EXPECT_TRUE(w->layout_dirty);  // the same value from the other side is another place
    EXPECT_EQ(WG_GetY(w), 150);
    EXPECT_EQ(w->edge_start[WG_AT_TOP], 50);
    for (int i = 0; i < 30; i++) {
        WG_ThinkRecursive(root, 16);
    }
    float progress = w->edge_progress[WG_AT_TOP];
    WG_AnimateTop(w, 120);  // retargeted: the start and the progress stay
    EXPECT_EQ(w->edge_start[WG_AT_TOP], 50);
    EXPECT_EQ(w->edge_progress[WG_AT_TOP], progress);
    // 30 passes before and 40 now make 1120 ms in total. The 640 ms after the new target would not
    // be enough if the progress had started over. The end is 120 from the bottom, 200 - 120 = 80.
    for (int i = 0; i < 40; i++) {
        WG_ThinkRecursive(root, 16);
    }
    EXPECT_EQ(WG_GetY(w), 80);
    // Already there: nothing starts.
    WG_UpdateLayout(w);
    WG_AnimateTop(w, 120);
    WG_AnimateTop(w, 120);
    EXPECT_FALSE(w->edge_running[WG_AT_TOP]);
    EXPECT_FALSE(w->layout_dirty);
}

TEST_F(Think, HoverAndPressStampsFollowTheClock) {
    widget_t *root = MakeRoot(100, 100);
    widget_t *w = Make(root, "w");
    w->flags |= WG_FLAG_PRESS_IN;
    WG_ThinkRecursive(root, 16);
    // While the widget is not hovered, each pass moves the stamp along to the present time.
    EXPECT_EQ(w->hover_start, (int32_t)Std_Milliseconds());
    clock.Advance(500);
    w->hovered = 1;
    WG_ThinkRecursive(root, 16);
    int32_t began = (int32_t)Std_Milliseconds();
    // The first hovered pass still stamps the present; later ones leave the stamp alone. Now minus
    // hover_start is therefore the time spent hovering, 700 ms below. The 16 passed to the think
    // pass does not move the clock.
    EXPECT_EQ(w->hover_start, began);
    clock.Advance(700);
    WG_ThinkRecursive(root, 16);
    EXPECT_EQ((int32_t)Std_Milliseconds() - w->hover_start, 700);
    w->pressed = 1;
    WG_ThinkRecursive(root, 16);
    EXPECT_EQ(w->press_start, (int32_t)Std_Milliseconds());
    // With WG_FLAG_PRESS_IN the press is shown as a grow transition held at 0.85; the pass after
    // the release takes it away.
    EXPECT_EQ(w->transition, WG_TRANSITION_GROW);
    EXPECT_EQ(w->transition_progress, 0.85f);
    w->pressed = 0;
    w->hovered = 0;
    clock.Advance(100);
    WG_ThinkRecursive(root, 16);
    EXPECT_EQ(w->transition, WG_TRANSITION_NONE);
    // No longer hovered, so the stamp follows the clock again.
    EXPECT_EQ(w->hover_start, (int32_t)Std_Milliseconds());
    EXPECT_EQ(w->hovered_last_frame, 0);
}

// The snap distance is one step of an 8-bit channel, measured as a distance
// in RGB: with no time passing only the snap can move the colour.
TEST_F(Think, AColourSnapsOnlyWithinOneStepOf255) {
    const float target[3] = {0.5f, 0.5f, 0.5f};
    // One step is 1/255, about 0.00392, so 0.00390 snaps and 0.00393 does not. The last row has
    // each channel below one step, yet 0.0023 x sqrt(3) is 0.00398, which is too far.
    struct {
        float dr, dg, db;
        bool snaps;
    } cases[] = {
        {0.00390f, 0, 0, true},          {0.00393f, 0, 0, false},        {0, 0, -0.00390f, true},
        {0, -0.00393f, 0, false},        {0.00220f, 0.00220f, 0, true},  // 0.00311 apart
        {0.00230f, 0.00230f, 0.00230f, false},                             // 0.00398 apart
    };
    for (const auto &c : cases) {
        float current[3] = {target[0] + c.dr, target[1] + c.dg, target[2] + c.db};
        // Copied after the addition, so that a colour which must stay put is compared with its
        // exact rounded value.
        const float before[3] = {current[0], current[1], current[2]};
        WG_BlendColor(current, target, 1.0f, 0);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(current[i], c.snaps ? target[i] : before[i]) << c.dr << " " << c.dg << " " << c.db;
        }
    }
}

}  // namespace
