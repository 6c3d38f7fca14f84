// Message delivery through the hooks and the default handler's commands.
#include "tests/common/test_env.h"
#include "tests/widgets/widget_fixture.h"

namespace {

using Messages = WidgetTest;

// Both hooks and the handler lambda append to this one list, so the order of its entries is the
// order of the calls.
std::vector<std::string> hook_log;

// A result of 0 ends the delivery. For message 999 the log holds "pre:root:999" and nothing after
// it, so neither the handler nor the post hook ran, and WG_Send gives 0.
int32_t PreHook(widget_t *w, int32_t msg, int32_t, int32_t, void *) {
    hook_log.push_back(std::string("pre:") + w->name + ":" + std::to_string(msg));
    return msg == 999 ? 0 : 1;
}

// The 0 returned here does not replace the handler's answer: WG_Send still gives 77 for message
// 500, although this hook runs after the handler.
int32_t PostHook(widget_t *w, int32_t msg, int32_t, int32_t, void *) {
    hook_log.push_back(std::string("post:") + w->name + ":" + std::to_string(msg));
    return 0;
}

TEST_F(Messages, HooksSurroundEveryHandlerAndThePreHookMaySwallow) {
    widget_t *root = MakeRoot(10, 10);
    hook_log.clear();
    wg.pre_hook = PreHook;
    wg.post_hook = PostHook;
    message_reaction = [](widget_t *w, int32_t msg, int32_t, int32_t, void *) -> int32_t {
        hook_log.push_back(std::string("handler:") + w->name + ":" + std::to_string(msg));
        return msg == 500 ? 77 : 0;
    };
    EXPECT_EQ(WG_Send(root, 500, 0, 0, nullptr), 77);
    EXPECT_EQ(WG_Send(root, 501, 0, 0, nullptr), 0);
    EXPECT_EQ(WG_Send(root, 999, 0, 0, nullptr), 0);
    EXPECT_EQ(hook_log, (std::vector<std::string>{"pre:root:500", "handler:root:500", "post:root:500", "pre:root:501",
                                                  "handler:root:501", "post:root:501", "pre:root:999"}));
    message_reaction = nullptr;
    // The catcher has to exist before the call so that it receives the report. The hook and root
    // pointers checked below would differ if the second call had reset the shared state.
    ReportCatcher catcher;
    WG_Init();  // a second initialisation is a fault and changes nothing
    EXPECT_EQ(catcher.Take().size(), 1u);
    EXPECT_EQ(wg.pre_hook, &PreHook);
    EXPECT_EQ(wg.root, root);
}

struct command_case_t {
    uint32_t flags;
    bool hovered_at_release;
    // Which of press, release and double click sends the command, with its a.
    int32_t on_press, on_release, on_double;
};

TEST_F(Messages, ACommandGoesOutOncePerClick) {
    // Stands for "no command seen". It must differ from 0 and 5, the two values of a that a sent
    // command carries in this table.
    const int32_t none = -100;
    // A release sends user_value (5) as a, while press and double click send 0. Setting either
    // flag takes the command away from the release, even with the pointer over the button; with
    // both flags, press and double click each send one.
    command_case_t cases[] = {
        {0, true, none, 5, none},
        {0, false, none, none, none},
        {WG_FLAG_COMMAND_ON_PRESS, true, 0, none, none},
        {WG_FLAG_COMMAND_ON_DBLCLICK, true, none, none, 0},
        {WG_FLAG_COMMAND_ON_PRESS | WG_FLAG_COMMAND_ON_DBLCLICK, true, 0, none, 0},
    };
    for (const command_case_t &c : cases) {
        widget_t *root = MakeRoot(100, 100);
        widget_t *panel = Make(root, "panel");
        widget_t *button = Make(panel, "button");
        button->flags = c.flags;
        button->command_target = panel;
        button->command_id = 1000123;
        button->user_value = 5;
        // Hovering is set by hand, since no pointer moves here. The second row shows the rule: a
        // release over some other place sends nothing.
        button->hovered = c.hovered_at_release;
        int32_t sent[3];
        const int32_t steps[3] = {MSG_LBUTTON_DOWN, MSG_LBUTTON_UP, MSG_DBLCLICK};
        for (int i = 0; i < 3; i++) {
            // Cleared before each step, so a command found afterwards belongs to this step and not
            // to an earlier one.
            message_log.clear();
            WG_Send(button, steps[i], 3, 4, nullptr);
            sent[i] = none;
            for (const logged_message_t &m : message_log) {
                // The command reaches its target as a message whose number is command_id, with the
                // sending button in p.
                if (m.widget == panel && m.message == 1000123) {
                    EXPECT_EQ(m.p, button);
                    sent[i] = m.a;
                }
            }
        }
        EXPECT_EQ(sent[0], c.on_press) << c.flags;
        EXPECT_EQ(sent[1], c.on_release) << c.flags;
        EXPECT_EQ(sent[2], c.on_double) << c.flags;
        WG_Destroy(root);
    }
}

TEST_F(Messages, PressCommandToAStrangerIsReportedAndSentAnyway) {
    widget_t *root = MakeRoot(100, 100);
    widget_t *button = Make(root, "button");
    widget_t *stranger = Make(root, "stranger");
    button->flags = WG_FLAG_COMMAND_ON_PRESS;
    // The stranger is a sibling of the button, whereas the target in the test above was its
    // parent.
    button->command_target = stranger;
    button->command_id = 1500;
    ReportCatcher catcher;
    WG_Send(button, MSG_LBUTTON_DOWN, 0, 0, nullptr);
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{"Found a bug at wg_misc @ 457"});
    EXPECT_EQ(Log(stranger), std::vector<std::string>{"stranger:1500"});
    // A release command to a stranger is not a fault.
    button->flags = 0;
    // Without this the release would send nothing, and the empty report list would prove nothing.
    button->hovered = 1;
    WG_Send(button, MSG_LBUTTON_UP, 0, 0, nullptr);
    // The first Take removed the press report, so an empty result here speaks for the release
    // alone.
    EXPECT_TRUE(catcher.Take().empty());
    // Command id 0 sends MSG_NONE.
    button->command_id = 0;
    // The stranger has already received 1500 twice, from the press and from the release; both must
    // go before the whole log is compared.
    message_log.clear();
    WG_Send(button, MSG_LBUTTON_UP, 0, 0, nullptr);
    EXPECT_EQ(Log(stranger), std::vector<std::string>{"stranger:0"});
}

TEST_F(Messages, DefaultAnswersAndPressCounters) {
    widget_t *root = MakeRoot(100, 100);
    widget_t *panel = Make(root, "panel");
    widget_t *button = Make(panel, "button");
    EXPECT_EQ(WG_Send(button, MSG_ACCEPT_POINT, 1, 1, nullptr), 1);
    button->hit_testable = 0;
    EXPECT_EQ(WG_Send(button, MSG_ACCEPT_POINT, 1, 1, nullptr), 0);
    // hit_testable decides the answer to MSG_ACCEPT_POINT but not to MSG_CHILD_POINT, which is
    // still 1 with the field at 0.
    EXPECT_EQ(WG_Send(button, MSG_CHILD_POINT, 1, 1, nullptr), 1);
    button->cursor_id = 17;
    EXPECT_EQ(WG_Send(button, MSG_GET_CURSOR, 0, 0, nullptr), 17);
    EXPECT_EQ(WG_Send(button, MSG_HITTEST_FRAME, 0, 0, nullptr), 0);
    WG_Send(button, MSG_LBUTTON_DOWN, 0, 0, nullptr);
    WG_Send(button, MSG_RBUTTON_DOWN, 0, 0, nullptr);
    WG_Send(button, MSG_MBUTTON_DOWN, 0, 0, nullptr);
    WG_Send(panel, MSG_LBUTTON_DOWN, 0, 0, nullptr);
    // A press with any of the three buttons counts for the pressed widget and its ancestors, not
    // for its children. Three presses on the button and one on the panel give 3 for the button and
    // 3 + 1 = 4 for panel and root.
    EXPECT_EQ(button->press_counter, 3);
    EXPECT_EQ(panel->press_counter, 4);
    EXPECT_EQ(root->press_counter, 4);
}

}  // namespace
