// Hit testing, the keyboard target, focus moves and modal levels.
#include "tests/common/test_env.h"
#include "tests/widgets/widget_fixture.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"

namespace {

using Focus = WidgetTest;

// The target is checked from the weakest slot to the strongest: root, window, a focus in the
// window, scope, a focus in the scope, then the modal levels from the bottom up. An area with
// nothing focused in it is the target itself, so console, dialog and menu each answer before one
// of their children does.
TEST_F(Focus, KeyboardTargetIsTheFirstFilledSlot) {
    widget_t *root = MakeRoot(100, 100);
    widget_t *window = Make(root, "window");
    widget_t *field = Make(window, "field");
    widget_t *console = Make(root, "console");
    widget_t *line = Make(console, "line");
    widget_t *dialog = Make(root, "dialog");
    widget_t *button = Make(dialog, "button");
    widget_t *menu = Make(root, "menu");
    EXPECT_EQ(WG_GetFocus(), root);
    wg.window = window;
    EXPECT_EQ(WG_GetFocus(), window);
    EXPECT_EQ(WG_SetFocus(field, 2), 1);
    EXPECT_EQ(WG_GetFocus(), field);
    WG_SetFocusScope(console);
    EXPECT_EQ(WG_GetFocus(), console);
    EXPECT_EQ(WG_SetFocus(line, 0), 1);
    // The scope keeps its focus in a slot of its own, scoped_focus.
    EXPECT_EQ(wg.scoped_focus, line);
    EXPECT_EQ(WG_GetFocus(), line);
    WG_PushModal(dialog);
    EXPECT_EQ(WG_GetFocus(), dialog);
    EXPECT_EQ(WG_SetFocus(button, 1), 1);
    EXPECT_EQ(WG_GetFocus(), button);
    WG_PushModal(menu);
    EXPECT_EQ(WG_GetFocus(), menu);
    // The second modal goes on level 1, above dialog, and outranks button although button holds
    // the focus of level 0.
    EXPECT_EQ(wg.modal_root[1], menu);
    // A widget in no focus area is refused without a word.
    widget_t *loose = Make(root, "loose");
    message_log.clear();
    // loose hangs directly under root, outside window, console and both modal levels, so no slot
    // can hold it.
    EXPECT_EQ(WG_SetFocus(loose, 0), 0);
    EXPECT_TRUE(message_log.empty());
    // Characters go to the target through the hooks.
    WG_SendChar(0x263A);
    // menu is on the top level and has no focused child, so it hears the character itself. 0x263A
    // does not fit in a byte, so the next check also shows that the code unit arrives uncut.
    EXPECT_EQ(Log(nullptr, {MSG_CHAR}), std::vector<std::string>{"menu:6"});
    EXPECT_EQ(message_log.back().a, 0x263A);
}

TEST_F(Focus, FocusChangesTellTheOldAndTheNewTarget) {
    widget_t *root = MakeRoot(100, 100);
    widget_t *window = Make(root, "window");
    wg.window = window;
    widget_t *a = Make(window, "a");
    widget_t *b = Make(window, "b");
    WG_SetFocus(a, 3);
    message_log.clear();
    // The second argument differs from the 3 that a was focused with, so the loop below shows that
    // the messages to both widgets carry the value of the call that caused them.
    WG_SetFocus(b, 2);
    // The old target hears its two messages before the new one hears 61, which is MSG_FOCUS_IN.
    EXPECT_EQ(Log(), (std::vector<std::string>{"a:62", "a:63", "b:61"}));
    for (const logged_message_t &m : message_log) {
        EXPECT_EQ(m.a, 2);
    }
    message_log.clear();
    WG_SetFocus(b, 2);  // no change, no message
    EXPECT_TRUE(message_log.empty());
    WG_ClearFocus(b, WG_FOCUS_SILENT);
    // With WG_FLAG-style silence asked for, b hears 0 where a plain change sends 62, and 63 still
    // follows. With b out of its slot the target falls back to window, which is told with 61.
    EXPECT_EQ(Log(), (std::vector<std::string>{"b:0", "b:63", "window:61"}));
    message_log.clear();
    WG_ClearFocus(b, 0);  // in no slot: nothing
    EXPECT_TRUE(message_log.empty());
}

TEST_F(Focus, LowerLevelFocusWaitsForTheHigherLevelToClose) {
    widget_t *root = MakeRoot(100, 100);
    widget_t *page = Make(root, "page");
    widget_t *field = Make(page, "field");
    widget_t *dialog = Make(root, "dialog");
    widget_t *ok = Make(dialog, "ok");
    EXPECT_EQ(WG_PushModal(page), 1);
    EXPECT_EQ(WG_PushModal(dialog), 1);
    WG_SetFocus(ok, 0);
    message_log.clear();
    // The call succeeds although field does not become the target: it is stored for level 0 while
    // ok on level 1 keeps the keyboard. The target stays the same, so no message goes out.
    EXPECT_EQ(WG_SetFocus(field, 0), 1);
    EXPECT_EQ(wg.focused[0], field);
    EXPECT_EQ(WG_GetFocus(), ok);
    EXPECT_TRUE(message_log.empty());
    WG_Destroy(dialog);
    EXPECT_EQ(WG_GetFocus(), field);
    // The target falls back in two steps as the dialog goes: from ok to the dialog itself, then,
    // with level 1 gone, to the field that was waiting on level 0.
    EXPECT_EQ(Log(nullptr, {MSG_FOCUS_IN}), (std::vector<std::string>{"dialog:61", "field:61"}));
    EXPECT_EQ(wg.modal_root[1], nullptr);
}

TEST_F(Focus, ModalLevelsFillFromTheBottomAndAFifthIsRefused) {
    widget_t *root = MakeRoot(100, 100);
    widget_t *dialogs[5];
    for (int i = 0; i < 5; i++) {
        dialogs[i] = Make(root, "dialog");
    }
    WG_PushModal(dialogs[0]);
    WG_PushModal(dialogs[1]);
    WG_Destroy(dialogs[0]);
    // Closing a lower level leaves a hole. dialogs[1] is not moved down from level 1, so indices
    // into modal_root stay valid for the levels still open.
    EXPECT_EQ(wg.modal_root[0], nullptr);
    widget_t *again = Make(root, "again");
    WG_PushModal(again);
    EXPECT_EQ(wg.modal_root[0], again);  // the lowest free level
    // With again on level 0 and dialogs[1] on level 1, these two take levels 2 and 3, and the four
    // levels are full.
    WG_PushModal(dialogs[2]);
    WG_PushModal(dialogs[3]);
    EXPECT_EQ(wg.modal_root[3], dialogs[3]);
    Print_BeginCapture();
    EXPECT_EQ(WG_PushModal(dialogs[4]), 0);
    char *printed = Print_EndCapture();
    EXPECT_STREQ(printed, "WG_PushModal: all 4 modal levels are open; \"dialog\" is not made modal\n");
    // The captured text is handed over to the caller, who gives it back to the heap.
    Heap_LockedFree(printed);
    EXPECT_EQ(wg.modal_root[3], dialogs[3]);
    EXPECT_EQ(WG_GetFocus(), dialogs[3]);
    EXPECT_TRUE(WG_PassesModal(dialogs[3]));
    EXPECT_FALSE(WG_PassesModal(dialogs[4]));
}

TEST_F(Focus, HitTestFindsTheFrontMostWidgetThatTakesThePoint) {
    widget_t *root = MakeRoot(200, 200);
    // In root coordinates the panel covers 10 to 110, and its padding of 5 moves the children's
    // origin to 15. So back covers 15 to 65 and front 35 to 85; they overlap at (40, 40), where
    // front, made later, wins. Right and bottom edges are outside: 84 hits front, 85 the panel.
    widget_t *panel = Make(root, "panel", 10, 10, 100, 100);
    WG_SetPadding(panel, 5);
    widget_t *back = Make(panel, "back", 0, 0, 50, 50);
    widget_t *front = Make(panel, "front", 20, 20, 50, 50);
    widget_t *margined = Make(root, "margined", 150, 10, 40, 40);
    // The margin is taken from the inside of the 150 to 190 box, which leaves a frame from 155 to
    // 185 across and 15 to 45 down. (152, 12) lies in the margin and goes to root.
    WG_SetMargins(margined, 5);
    struct {
        int32_t x, y;
        widget_t *expected;
    } cases[] = {
        {16, 16, back},      {40, 40, front},       {84, 84, front},   {85, 85, panel},
        {104, 104, panel},   {110, 50, root},       {152, 12, root},   {155, 15, margined},
        {184, 44, margined}, {185, 30, root},       {-1, 0, nullptr},  {200, 5, nullptr},
    };
    for (auto &c : cases) {
        EXPECT_EQ(WG_HitTest(root, c.x, c.y), c.expected) << c.x << ", " << c.y;
    }
    // ACCEPT_POINT gets the point relative to the frame rectangle.
    message_log.clear();
    WG_HitTest(root, 40, 41);
    std::vector<logged_message_t> accepts;
    for (const logged_message_t &m : message_log) {
        if (m.message == MSG_ACCEPT_POINT) {
            accepts.push_back(m);
        }
    }
    // front is asked first and accepts, so neither back nor the parents are asked. Its frame
    // starts at (35, 35), which turns (40, 41) into (5, 6).
    ASSERT_EQ(accepts.size(), 1u);
    EXPECT_EQ(accepts[0].widget, front);
    EXPECT_EQ(accepts[0].a, 5);
    EXPECT_EQ(accepts[0].b, 6);
    // The outer box with WG_FLAG_HIT_OUTER.
    margined->flags |= WG_FLAG_HIT_OUTER;
    EXPECT_EQ(WG_HitTest(root, 152, 12), margined);
    // What takes a widget out: hidden, disabled, a subtree taken out, a
    // refused point.
    front->visible = 0;
    EXPECT_EQ(WG_HitTest(root, 40, 40), back);
    front->visible = 1;
    // A disabled parent takes its children with it: the point goes to root, not to back or front,
    // which are still enabled themselves.
    panel->enabled = 0;
    EXPECT_EQ(WG_HitTest(root, 40, 40), root);
    panel->enabled = 1;
    panel->interactive = 0;
    EXPECT_EQ(WG_HitTest(root, 40, 40), root);
    panel->interactive = 1;
    front->hit_testable = 0;
    EXPECT_EQ(WG_HitTest(root, 40, 40), back);
}

TEST_F(Focus, AncestorsMayVetoAPoint) {
    widget_t *root = MakeRoot(200, 200);
    widget_t *list = Make(root, "list", 0, 0, 100, 100);
    widget_t *row = Make(list, "row", 0, 90, 100, 30);
    // A child sticking out of its parent hits only inside its clipped frame.
    EXPECT_EQ(WG_HitTest(root, 50, 95), row);
    EXPECT_EQ(WG_HitTest(root, 50, 100), root);
    // Hit on its whole outer box, it is still held inside the parent's
    // content box, whose right and bottom edges count as inside.
    row->flags |= WG_FLAG_HIT_OUTER;
    EXPECT_EQ(WG_HitTest(root, 50, 100), row);
    EXPECT_EQ(WG_HitTest(root, 50, 101), root);
    // The list is asked about its child, which comes in p. Answering 0 for x below 50 refuses the
    // row, and the point then goes to the list itself and not to root.
    message_reaction = [&](widget_t *w, int32_t msg, int32_t a, int32_t b, void *p) -> int32_t {
        if (w == list && msg == MSG_CHILD_POINT) {
            EXPECT_EQ(p, row);
            return a < 50 ? 0 : 1;
        }
        return -1;
    };
    EXPECT_EQ(WG_HitTest(root, 20, 95), list);
    EXPECT_EQ(WG_HitTest(root, 60, 95), row);
}

TEST_F(Focus, OpenModalLevelMakesTheRestInert) {
    widget_t *root = MakeRoot(300, 100);
    widget_t *canvas = Make(root, "canvas", 0, 0, 100, 100);
    widget_t *title = Make(root, "title", 100, 0, 100, 20);
    widget_t *close = Make(title, "close", 0, 0, 20, 20);
    widget_t *exempt = Make(root, "exempt", 100, 50, 50, 50);
    widget_t *exempt_child = Make(exempt, "exempt_child", 0, 0, 10, 10);
    widget_t *dialog = Make(root, "dialog", 200, 0, 100, 100);
    widget_t *ok = Make(dialog, "ok", 10, 10, 20, 20);
    // The title bar and widgets flagged as exempt stay live beside an open modal level, and their
    // children with them: close and exempt_child are hit below.
    wg.title_bar = title;
    exempt->flags |= WG_FLAG_MODAL_EXEMPT;
    EXPECT_EQ(WG_HitTest(root, 50, 50), canvas);
    WG_PushModal(dialog);
    EXPECT_EQ(WG_HitTest(root, 50, 50), nullptr);  // not even the root
    EXPECT_EQ(WG_HitTest(root, 215, 15), ok);
    EXPECT_EQ(WG_HitTest(root, 105, 5), close);
    EXPECT_EQ(WG_HitTest(root, 102, 52), exempt_child);
    // The marks are set by hand. The WG_Is functions answer no for a widget shut out by the modal
    // level but leave the marks alone, so canvas counts as hovered again once the dialog is gone,
    // without new input.
    canvas->hovered = canvas->pressed = canvas->hover_target = canvas->press_target = 1;
    EXPECT_FALSE(WG_IsHovered(canvas) || WG_IsPressed(canvas) || WG_IsHoverTarget(canvas) || WG_IsPressTarget(canvas));
    ok->hovered = 1;
    EXPECT_TRUE(WG_IsHovered(ok));
    WG_Destroy(dialog);
    EXPECT_TRUE(WG_IsHovered(canvas));
    EXPECT_EQ(WG_HitTest(root, 50, 50), canvas);
}

TEST_F(Focus, TabCyclesWrapAroundTheirCount) {
    widget_t *root = MakeRoot(100, 100);
    widget_t *page = Make(root, "page");
    widget_t *fields[5];
    for (int i = 0; i < 5; i++) {
        fields[i] = Make(page, "field");
        // Each field carries its own place and the length of the cycle; the page is given neither.
        fields[i]->tab_index = i;
        fields[i]->tab_count = 5;
    }
    // One step before the first field is the last, index 4, and one step past the last is index 0.
    EXPECT_EQ(WG_FindByTabIndex(page, -1), fields[4]);
    EXPECT_EQ(WG_FindByTabIndex(page, 5), fields[0]);
    EXPECT_EQ(WG_FindByTabIndex(page, 2), fields[2]);
    fields[3]->enabled = 0;
    // A disabled field is not skipped in favour of the next one: the search gives nothing, and
    // moving on is up to the caller.
    EXPECT_EQ(WG_FindByTabIndex(page, 3), nullptr);
    // The remainder keeps the sign of the dividend: one round only.
    EXPECT_EQ(WG_FindByTabIndex(page, -6), nullptr);
}

}  // namespace
