// Widget records, the tree, names, z-order and destruction.
#include <string.h>

#include "tests/common/test_env.h"
#include "tests/widgets/widget_fixture.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"
#include "utilities/print.h"

namespace {

using Tree = WidgetTest;

// Builds the same "name:message" text that WidgetTest::Log returns, so that expected lists compare
// directly with it.
std::string M(const char *name, int32_t message) { return std::string(name) + ":" + std::to_string(message); }

TEST_F(Tree, CreationTakesItsNameFromTheTagAndFillsItsParent) {
    widget_t *root = MakeRoot(200, 100);
    // Both separators occur in this tag, and the name begins after the last one, here the
    // backslash. A tag with neither, like the next one, is taken whole.
    widget_t *a = WG_Create(root, "/src/corvella/shell\\ui_main.cpp:42");
    widget_t *b = WG_Create(root, "plain_tag");
    std::string long_tag(300, 'x');
    widget_t *c = WG_Create(root, long_tag.c_str());
    EXPECT_STREQ(a->name, "ui_main.cpp:42");
    EXPECT_STREQ(b->name, "plain_tag");
    // The 300 characters are cut to 127.
    EXPECT_EQ(strlen(c->name), 127u);
    EXPECT_EQ(b->serial, a->serial + 1);
    EXPECT_EQ(a->user_value, -1);
    EXPECT_EQ(a->command_target, a);
    EXPECT_EQ(a->cursor_id, 1);
    EXPECT_EQ(a->handler, &WG_DefaultProc);
    EXPECT_EQ(root->child_count, 3);
    // No edge of `a` was set, so its size is the root's 200 by 100.
    EXPECT_EQ(WG_GetWidth(a), 200);
    EXPECT_EQ(WG_GetHeight(a), 100);
    EXPECT_EQ(wg.widget_count, 4);
    // A widget made without a parent becomes the new root.
    widget_t *other = WG_Create(nullptr, "other");
    EXPECT_EQ(WG_GetRoot(), other);
    WG_Destroy(other);
    EXPECT_EQ(WG_GetRoot(), nullptr);
    // Destroying `other` left no root at all. The first tree is put back by hand before TearDown
    // shuts the widgets down and expects a count of zero.
    wg.root = root;
}

TEST_F(Tree, ChildArrayGrowsByPowersOfTwo) {
    widget_t *root = MakeRoot(10, 10);
    // Sixteen children still fit in the array inside the record; the seventeenth moves them to a
    // separate one of twice the capacity.
    for (int i = 0; i < 16; i++) {
        WG_Create(root, "child");
    }
    EXPECT_EQ(root->child_capacity, 16);
    EXPECT_EQ(root->children, root->inline_children);
    widget_t *seventeenth = WG_Create(root, "child");
    EXPECT_EQ(root->child_capacity, 32);
    EXPECT_NE(root->children, root->inline_children);
    EXPECT_EQ(root->children[16], seventeenth);
    // The unused tail of a grown array must be null, not leftover memory.
    for (int i = 17; i < 32; i++) {
        EXPECT_EQ(root->children[i], nullptr);
    }
    // Sixteen more make 33 children, one past the capacity of 32, so the array doubles again to
    // 64.
    for (int i = 17; i < 33; i++) {
        WG_Create(root, "child");
    }
    EXPECT_EQ(root->child_capacity, 64);
    EXPECT_EQ(root->child_count, 33);
    for (int i = 33; i < 64; i++) {
        EXPECT_EQ(root->children[i], nullptr);
    }
}

TEST_F(Tree, RaiseAndLowerReorderSiblings) {
    // Raising gives one more than the largest of zero, the siblings' z-orders and the widget's
    // own: {1, 2} with own 5 gives 6. Lowering gives one less than the smallest of the same
    // values: {-4, 3} with own 0 gives -5.
    struct {
        std::vector<int32_t> siblings;  // z-orders of the other children
        int32_t own;
        bool raise;
        int32_t expected;
    } cases[] = {
        {{-3, -1}, 0, true, 1},  {{2, 7}, 0, false, -1}, {{1, 2}, 5, true, 6},
        {{4, 9}, 0, true, 10},   {{-4, 3}, 0, false, -5}, {{}, 3, false, -1},
        // Below zero among siblings below zero, raising still lands on 1;
        // above zero among siblings above zero, lowering on -1.
        {{-3, -1}, -5, true, 1}, {{}, -3, true, 1},       {{3, 1}, 5, false, -1},
    };
    for (auto &c : cases) {
        widget_t *root = MakeRoot(10, 10);
        widget_t *w = Make(root, "w");
        w->z_order = c.own;
        for (int32_t z : c.siblings) {
            Make(root, "s")->z_order = z;
        }
        if (c.raise) {
            WG_RaiseToTop(w);
        } else {
            WG_LowerToBottom(w);
        }
        EXPECT_EQ(w->z_order, c.expected);
        // Sorted: ascending z-order, the moved widget at its end.
        for (int32_t i = 1; i < root->child_count; i++) {
            EXPECT_LE(root->children[i - 1]->z_order, root->children[i]->z_order);
        }
        EXPECT_EQ(root->children[c.raise ? root->child_count - 1 : 0], w);
        WG_Destroy(root);
    }
    // Siblings of equal z-order keep their order through a sort.
    widget_t *root = MakeRoot(10, 10);
    widget_t *a = Make(root, "a"), *b = Make(root, "b"), *c = Make(root, "c"), *d = Make(root, "d");
    // Taking out the second of four moves the later two down a slot, and the slot left over at the
    // end becomes null.
    WG_Destroy(b);
    EXPECT_EQ(root->child_count, 3);
    EXPECT_EQ(root->children[0], a);
    EXPECT_EQ(root->children[1], c);
    EXPECT_EQ(root->children[2], d);
    EXPECT_EQ(root->children[3], nullptr);
}

TEST_F(Tree, NamedAncestorsMatchWithoutCaseOnTheFirst63Characters) {
    widget_t *root = MakeRoot(10, 10);
    // At 72 characters this name is stored whole, under the limit of 127, so the match below
    // depends on the comparison stopping after 63.
    std::string long_name = std::string(63, 'p') + "_tail_one";
    widget_t *panel = WG_Create(root, long_name.c_str());
    widget_t *page = WG_Create(panel, "Page_Settings");
    widget_t *row = WG_Create(page, "row");
    EXPECT_EQ(WG_FindNamedAncestor(row, "page_SETTINGS"), page);
    // The search starts at the widget itself, not at its parent.
    EXPECT_EQ(WG_FindNamedAncestor(row, "row"), row);
    EXPECT_EQ(WG_FindNamedAncestor(row, (std::string(63, 'P') + "_other").c_str()), panel);
    // It only goes upward: `row` is a child of `page` and is not found from there.
    EXPECT_EQ(WG_FindNamedAncestor(page, "row"), nullptr);
}

TEST_F(Tree, SubtreeIsCollectedBreadthFirst) {
    widget_t *root = MakeRoot(10, 10);
    widget_t *a = Make(root, "a"), *b = Make(root, "b");
    // The creation order differs from the expected one on purpose: b1 is made before a2, yet a2
    // must come first because its parent `a` precedes `b`.
    widget_t *a1 = Make(a, "a1"), *b1 = Make(b, "b1"), *a2 = Make(a, "a2"), *a11 = Make(a1, "a11");
    int32_t count = 0;
    widget_t **list = WG_CollectSubtree(root, &count);
    // The list belongs to the caller, so it is copied before being freed.
    std::vector<widget_t *> got(list, list + count);
    locked_Free(__FILE__, __LINE__, list);
    EXPECT_EQ(got, (std::vector<widget_t *>{root, a, b, a1, a2, b1, a11}));
}

TEST_F(Tree, PrintTreeListsNamesAndOuterBoxes) {
    widget_t *root = MakeRoot(300, 200, "root");
    widget_t *panel = Make(root, "panel", 10, 20, 100, 50);
    Make(panel, "button", 5, 6, 30, 10);
    Print_BeginCapture();
    int32_t printed = WG_PrintTree(0, root);
    char *text = Print_EndCapture();
    EXPECT_EQ(printed, 3);
    // Positions are absolute: the button at (5, 6) in a panel at (10, 20) prints as (15, 26). Each
    // level of depth adds one ". " in front.
    EXPECT_STREQ(text, "root (0, 0, 300, 200)\n. panel (10, 20, 100, 50)\n. . button (15, 26, 30, 10)\n");
    Heap_LockedFree(text);
    ReportCatcher catcher;
    // A starting depth of 256 is refused: one report, and a count of zero.
    EXPECT_EQ(WG_PrintTree(256, root), 0);
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{"Assert fail in wg_debug @ 19"});
}

TEST_F(Tree, DestructionGoesChildrenFirstAfterTheFocusHasMoved) {
    widget_t *root = MakeRoot(100, 100);
    wg.window = root;
    widget_t *dialog = Make(root, "dialog");
    widget_t *a = Make(dialog, "a");
    widget_t *b = Make(dialog, "b");
    widget_t *a1 = Make(a, "a1");
    widget_t *a2 = Make(a, "a2");
    Make(b, "b1");
    ASSERT_EQ(WG_SetFocus(a1, 2), 1);
    // Drops the messages sent by setting the focus, so that the log holds only what the
    // destruction causes.
    message_log.clear();
    WG_Destroy(dialog);
    // The focus leaves a1 for the root before the first MSG_DESTROY. After that a parent always
    // follows its children, but siblings have no single direction: a2 goes before a1, while `a`
    // goes before `b`.
    std::vector<std::string> expected = {
        M("a1", MSG_NONE),    M("a1", MSG_FOCUS_OUT), M("root", MSG_FOCUS_IN), M("a2", MSG_DESTROY),
        M("a1", MSG_DESTROY), M("a", MSG_DESTROY),    M("b1", MSG_DESTROY),    M("b", MSG_DESTROY),
        M("dialog", MSG_DESTROY),
    };
    EXPECT_EQ(Log(), expected);
    (void)a2;
    EXPECT_EQ(root->child_count, 0);
    EXPECT_EQ(wg.window_focus, nullptr);
    EXPECT_EQ(WG_GetFocus(), root);
    EXPECT_EQ(wg.widget_count, 1);
    EXPECT_EQ(a1->serial, 0);  // back on the free list
}

TEST_F(Tree, FreedWidgetsLeaveNoSlotBehind) {
    widget_t *root = MakeRoot(100, 100);
    widget_t *w = Make(root, "w");
    // Stores the widget in several global places, so that destruction has real references to
    // clear.
    wg.pointer_capture = wg.touch_capture = wg.cursor_widget = wg.title_bar = w;
    WG_PushModal(w);
    WG_SetFocusScope(w);
    WG_Destroy(w);
    // Reads the whole global state as an array of pointers, so a reference left in a field this
    // test does not name is found too.
    const widget_t *const *slots = (const widget_t *const *)&wg;
    for (size_t i = 0; i < sizeof(wg) / sizeof(void *); i++) {
        EXPECT_NE(slots[i], w) << "slot " << i;
    }
    // The record is taken again by the next creation.
    widget_t *next = Make(root, "next");
    // The same address now holds a different widget, which is why a pointer left behind would be
    // mistaken for a live one.
    EXPECT_EQ(next, w);
    EXPECT_NE(next->serial, 0);
}

TEST_F(Tree, DestructionDuringMessages) {
    widget_t *root = MakeRoot(100, 100);
    widget_t *panel = Make(root, "panel");
    widget_t *button = Make(panel, "button");
    widget_t *sibling = Make(root, "sibling");
    widget_t *victim = Make(sibling, "victim");
    // A handler may destroy another subtree at once, and asks for its own
    // destruction, which the next think pass carries out.
    button->command_target = panel;
    button->command_id = 1234;
    // Returning -1 lets LoggingProc go on to the default handler. The panel only sets its flag
    // here, because its own handler is still running.
    message_reaction = [&](widget_t *w, int32_t msg, int32_t, int32_t, void *) -> int32_t {
        if (w == panel && msg == 1234) {
            WG_Destroy(victim);
            panel->destroy_requested = 1;
        }
        return -1;
    };
    WG_Send(panel, 1234, 0, 0, button);
    EXPECT_EQ(sibling->child_count, 0);
    EXPECT_EQ(panel->serial != 0, true);  // still alive until the think pass
    // Clears away the command and the victim's destruction, leaving only the think pass to
    // compare.
    message_log.clear();
    EXPECT_EQ(WG_ThinkRecursive(root, 16), 0);
    EXPECT_EQ(root->child_count, 1);
    EXPECT_EQ(root->children[0], sibling);
    // The panel and the button got no think, only their destruction.
    EXPECT_EQ(Log(nullptr, {MSG_THINK, MSG_DESTROY}),
              (std::vector<std::string>{M("root", MSG_THINK), M("button", MSG_DESTROY), M("panel", MSG_DESTROY),
                                        M("sibling", MSG_THINK)}));
}

TEST_F(Tree, PrivateDataLivesInTheWidgetsHeap) {
    widget_t *root = MakeRoot(10, 10);
    widget_t *w = Make(root, "w");
    char *data = (char *)WG_AllocData(w, 500);
    for (int i = 0; i < 500; i++) {
        EXPECT_EQ(data[i], 0);
    }
    // The test records the block and its size itself; asking for 500 bytes then succeeds, and
    // asking for 400 returns null.
    w->private_data = data;
    w->private_size = 500;
    ReportCatcher catcher;
    EXPECT_EQ(WG_GetData(w), data);
    EXPECT_EQ(WG_GetDataSized(w, 500), data);
    EXPECT_TRUE(catcher.Take().empty());
    // A handler that takes the record for another kind's is stopped.
    EXPECT_EQ(WG_GetDataSized(w, 400), nullptr);
    widget_t *bare = Make(root, "bare");
    WG_GetData(bare);
    WG_GetData(nullptr);
    // The reports come in call order: the wrong size, the widget without data, then the null
    // widget.
    EXPECT_EQ(catcher.Take(), (std::vector<std::string>{"Assert fail in wg_alloc @ 51", "Assert fail in wg_alloc @ 42",
                                                        "Assert fail in wg_alloc @ 41"}));
    WG_Destroy(w);  // the block goes with the widget's heap
}

}  // namespace
