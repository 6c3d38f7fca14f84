// Layout from edge constraints: the five boxes, clipping and lazy updates.
#include "tests/common/test_env.h"
#include "tests/widgets/widget_fixture.h"

namespace {

using Layout = WidgetTest;

// Modes as the expected rectangles show them: 0 measures from the parent's left, 1 back from its
// right, 2 from the widget's own left edge. 3, 4 and 5 do the same for top, bottom and height, and
// 6 measures from the centre on either axis.
struct edge_t {
    int32_t mode, value;
};

// The case rows fill this by position, so edges must stay in the order left, top, right, bottom.
struct layout_case_t {
    const char *what;
    edge_t left, top, right, bottom;
    wg_rect_t expected;  // absolute outer rectangle
};

// Centring uses whole halves of 201 x 101: 17 + 100 = 117 and 8 + 50 = 58, so offsets of -20 and
// 20 give x from 97 to 137. Anchoring 60 from the right gives 218 - 60 = 158.
TEST_F(Layout, EdgesResolveAgainstTheParentsContentBox) {
    // The parent's content box: 201 x 101 at (17, 8).
    const layout_case_t cases[] = {
        {"fills the parent", {0, 0}, {3, 0}, {1, 0}, {4, 0}, {17, 8, 218, 109}},
        {"fixed width", {0, 10}, {3, 5}, {2, 50}, {5, 20}, {27, 13, 77, 33}},
        {"anchored right and bottom", {1, 60}, {4, 30}, {1, 10}, {4, 5}, {158, 79, 208, 104}},
        {"centred, odd width truncated", {6, -20}, {6, -10}, {6, 20}, {6, 10}, {97, 48, 137, 68}},
        {"right of centre", {6, 0}, {3, 0}, {2, 30}, {5, 10}, {117, 8, 147, 18}},
        {"inverted", {0, 50}, {3, 40}, {0, 20}, {3, 10}, {67, 48, 37, 18}},
    };
    widget_t *root = MakeRoot(400, 300);
    widget_t *parent = Make(root, "parent", 5, 0, 215, 115);
    WG_SetMargins(parent, 2);
    // With the margin of 2, the left side becomes 5 + 2 + 10 = 17, the top 0 + 2 + 6 = 8 and the
    // bottom 115 - 2 - 4 = 109.
    parent->frame_width[WG_SIDE_LEFT] = 10;
    parent->padding[WG_SIDE_TOP] = 6;
    parent->padding[WG_SIDE_BOTTOM] = 4;
    for (const layout_case_t &c : cases) {
        SCOPED_TRACE(c.what);
        widget_t *w = Make(parent, "w");
        WG_SetLeft(w, c.left.mode, c.left.value);
        WG_SetTop(w, c.top.mode, c.top.value);
        WG_SetRight(w, c.right.mode, c.right.value);
        WG_SetBottom(w, c.bottom.mode, c.bottom.value);
        // This is a reference into the widget, so it shows the values written by the update below,
        // but it must not be read once w is destroyed.
        const wg_rect_t &r = w->rect[WG_BOX_OUTER];
        WG_UpdateLayout(w);
        EXPECT_EQ(WG_GetContentX(parent), 17);
        EXPECT_EQ(WG_GetContentY(parent), 8);
        EXPECT_EQ(r.x0, c.expected.x0);
        EXPECT_EQ(r.y0, c.expected.y0);
        EXPECT_EQ(r.x1, c.expected.x1);
        EXPECT_EQ(r.y1, c.expected.y1);
        // An inverted rectangle keeps its crossed edges while its reported size stops at 0: 67 to
        // 37 gives width 0, not -30.
        EXPECT_EQ(WG_GetWidth(w), r.x1 > r.x0 ? r.x1 - r.x0 : 0);
        EXPECT_EQ(WG_GetHeight(w), r.y1 > r.y0 ? r.y1 - r.y0 : 0);
        WG_Destroy(w);
    }
}

TEST_F(Layout, FiveBoxesNestInward) {
    widget_t *root = MakeRoot(400, 300);
    widget_t *w = Make(root, "w", 10, 20, 100, 60);
    w->margin[WG_SIDE_TOP] = 1, w->margin[WG_SIDE_LEFT] = 2, w->margin[WG_SIDE_RIGHT] = 3, w->margin[WG_SIDE_BOTTOM] = 4;
    w->outline_width[WG_SIDE_LEFT] = 1, w->outline_width[WG_SIDE_BOTTOM] = 2;
    w->frame_width[WG_SIDE_TOP] = 5, w->frame_width[WG_SIDE_RIGHT] = 6;
    WG_SetPadding(w, 3);
    // Each box is the previous one less a single kind of inset. On the x axis, margins turn
    // 10..110 into 12..107, the outline gives 13..107, the frame 13..101 and the padding 16..98.
    const wg_rect_t expected[WG_BOX_COUNT] = {
        {10, 20, 110, 80}, {12, 21, 107, 76}, {13, 21, 107, 74}, {13, 26, 101, 74}, {16, 29, 98, 71}};
    const wg_size_t sizes[WG_BOX_COUNT] = {{100, 60}, {95, 55}, {94, 53}, {88, 48}, {82, 42}};
    WG_UpdateLayout(w);
    for (int box = 0; box < WG_BOX_COUNT; box++) {
        SCOPED_TRACE(box);
        EXPECT_EQ(w->rect[box].x0, expected[box].x0);
        EXPECT_EQ(w->rect[box].y0, expected[box].y0);
        EXPECT_EQ(w->rect[box].x1, expected[box].x1);
        EXPECT_EQ(w->rect[box].y1, expected[box].y1);
        EXPECT_EQ(w->size[box].width, sizes[box].width);
        EXPECT_EQ(w->size[box].height, sizes[box].height);
    }
    EXPECT_EQ(WG_GetInnerWidth(w), 88);
    EXPECT_EQ(WG_GetInnerHeight(w), 48);
    EXPECT_EQ(WG_GetFrameRect(w)->x0, 13);
    EXPECT_EQ(WG_GetContentRect(w)->y1, 71);
    EXPECT_EQ(WG_GetCenterX(w), 60);
    EXPECT_EQ(WG_GetBottom(w), 80);
    // Margins beyond the size leave empty boxes, whose rectangles invert.
    WG_SetMargins(w, 70);
    // The getter must come first: it brings the layout up to date after the margin change, and the
    // checks below read the stored fields directly. The margin box now runs from x 80 to 40.
    EXPECT_EQ(WG_GetInnerWidth(w), 0);
    EXPECT_EQ(w->size[WG_BOX_CONTENT].height, 0);
    EXPECT_GT(w->rect[WG_BOX_MARGIN].x0, w->rect[WG_BOX_MARGIN].x1);
    EXPECT_EQ(WG_IsContentClippedOut(w), 1);
    EXPECT_EQ(WG_IsClippedOut(w), 0);
}

TEST_F(Layout, ClippedRectanglesStopAtTheParentsClippedContent) {
    widget_t *root = MakeRoot(400, 300);
    widget_t *parent = Make(root, "parent", 50, 50, 100, 100);
    WG_SetPadding(parent, 10);
    widget_t *child = Make(parent, "child", 60, -20, 50, 50);
    WG_UpdateLayout(child);
    EXPECT_EQ(child->rect[WG_BOX_OUTER].x0, 120);
    EXPECT_EQ(child->rect[WG_BOX_OUTER].x1, 170);  // the full rectangle stays
    // The parent's content spans 60 to 140 on both axes. The child covers x 120..170 and y 40..90,
    // so the clip cuts its right side and its top.
    const wg_rect_t *clip = WG_GetFrameClip(child);
    EXPECT_EQ(clip->x0, 120);
    EXPECT_EQ(clip->y0, 60);
    EXPECT_EQ(clip->x1, 140);
    EXPECT_EQ(clip->y1, 90);
    // The grandchild is cut by the child's clipped content, not its full one.
    widget_t *grandchild = Make(child, "grandchild", 0, 0, 50, 50);
    EXPECT_EQ(WG_GetContentClip(grandchild)->x1, 140);
    EXPECT_EQ(WG_IsClippedOut(child), 0);
    // 60 + 80 = 140 puts the child's left edge exactly on the clip's right edge. Touching without
    // overlap counts as clipped out, and the grandchild follows.
    WG_SetLeft(child, WG_EDGE_LEFT, 80);
    EXPECT_EQ(WG_IsClippedOut(child), 1);
    EXPECT_EQ(WG_IsClippedOut(grandchild), 1);
    // The root's clipped rectangles are its own.
    EXPECT_EQ(WG_GetFrameClip(root)->x1, 400);
}

TEST_F(Layout, ChildrenOffsetAndShakeMoveTheEdges) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *from_top = Make(root, "from_top", 0, 40, 10, 10);
    widget_t *from_bottom = Make(root, "from_bottom");
    WG_SetTop(from_bottom, WG_EDGE_BOTTOM, 30);
    WG_SetBottom(from_bottom, WG_EDGE_BOTTOM, 20);
    EXPECT_EQ(WG_GetY(from_top), 40);
    EXPECT_EQ(WG_GetY(from_bottom), 70);
    // The offset is added to the distance from whichever edge a widget is anchored to. With -30,
    // the top distance goes from 40 to 10, while the bottom distance goes from 30 to 0, which
    // moves that widget down to y 100.
    root->children_offset_y = -30;
    WG_InvalidateLayout(root);
    EXPECT_EQ(WG_GetY(from_top), 10);
    EXPECT_EQ(WG_GetY(from_bottom), 100);
    // Shake shifts both side edges together, so the width stays 10.
    from_top->shake_offset_x = 3;
    WG_InvalidateLayout(from_top);
    EXPECT_EQ(WG_GetX(from_top), 3);
    EXPECT_EQ(WG_GetWidth(from_top), 10);
}

TEST_F(Layout, UpdatesAreLazyAndOnlyDownward) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *panel = Make(root, "panel", 10, 10, 100, 50);
    widget_t *child = Make(panel, "child");
    widget_t *grandchild = Make(child, "grandchild");
    WG_UpdateLayout(grandchild);
    EXPECT_FALSE(root->layout_dirty || panel->layout_dirty || child->layout_dirty || grandchild->layout_dirty);
    // An equal value dirties nothing; a new one dirties the subtree only.
    WG_SetLeft(panel, WG_EDGE_LEFT, 10);
    EXPECT_FALSE(panel->layout_dirty);
    WG_SetLeft(panel, WG_EDGE_LEFT, 20);
    EXPECT_TRUE(panel->layout_dirty && child->layout_dirty && grandchild->layout_dirty);
    EXPECT_FALSE(root->layout_dirty);
    // The deepest getter brings its ancestors up to date on the way.
    EXPECT_EQ(WG_GetX(grandchild), 20);
    EXPECT_FALSE(panel->layout_dirty || child->layout_dirty);
    // A width change reaches the widget as one message per update.
    message_log.clear();
    // Nothing is read between the two changes, so the width of 120 is never reported. The second
    // read below finds the layout current and adds no message.
    WG_SetRight(panel, WG_EDGE_WIDTH, 120);
    WG_SetRight(panel, WG_EDGE_WIDTH, 130);
    EXPECT_EQ(WG_GetWidth(grandchild), 130);
    EXPECT_EQ(WG_GetWidth(grandchild), 130);
    EXPECT_EQ(Log(nullptr, {MSG_WIDTH_CHANGED, MSG_HEIGHT_CHANGED}),
              (std::vector<std::string>{"panel:51", "child:51", "grandchild:51"}));
    for (const logged_message_t &m : message_log) {
        // The message carries both dimensions, so the unchanged height of 50 comes along with the
        // new width.
        EXPECT_EQ(m.a, 130);
        EXPECT_EQ(m.b, 50);
    }
}

TEST_F(Layout, FirstUpdateReportsTheContentSize) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *w = Make(root, "w", 0, 0, 80, 0);
    WG_UpdateLayout(w);
    EXPECT_EQ(Log(w, {MSG_WIDTH_CHANGED, MSG_HEIGHT_CHANGED}), std::vector<std::string>{"w:51"});
}

TEST_F(Layout, EdgeModesAnEdgeDoesNotAllowResolveToZero) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *w = Make(root, "w");
    ReportCatcher catcher;
    WG_SetLeft(w, WG_EDGE_WIDTH, 5);
    WG_SetTop(w, WG_EDGE_LEFT, 5);
    WG_SetRight(w, WG_EDGE_TOP, 5);
    WG_SetBottom(w, WG_EDGE_RIGHT, 5);
    WG_UpdateLayout(w);
    // The reports come in the order left, top, right, bottom. The text is compared whole,
    // including the number after the @.
    EXPECT_EQ(catcher.Take(), (std::vector<std::string>{"Found a bug at wg_layout @ 560", "Found a bug at wg_layout @ 596",
                                                        "Found a bug at wg_layout @ 529", "Found a bug at wg_layout @ 631"}));
    EXPECT_EQ(w->rect[WG_BOX_OUTER].x1, 0);
    // A null widget is reported and the call still returns, with the getter giving 0. The list
    // below holds only these two reports because the earlier Take emptied the catcher.
    WG_SetLeft(nullptr, 0, 0);
    EXPECT_EQ(WG_GetWidth(nullptr), 0);
    EXPECT_EQ(catcher.Take(), (std::vector<std::string>{"Assert fail in wg_layout @ 349", "Assert fail in wg_layout @ 643"}));
}

}  // namespace
