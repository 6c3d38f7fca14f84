// The global message hooks: actions as widget commands, drop-down menus
// kept modal, transient panels closed by outside presses, the keyboard's
// undo keys, and files dropped on the window.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvella/widgets/wg_public.h"
#include "server/sv_file.h"
#include "tests/app/app_fixture.h"
#include "tests/common/test_env.h"
#include "utilities/im_write.h"
#include "win/win_keys.h"
#include "server/sv_query.h"

namespace {

// Sends messages to widgets with Com_PreMessageHook and Com_PostMessageHook installed and checks
// what the hooks do with them before the receiving widget's handler has its turn. HookTest builds
// on the app fixture's window and adds a target widget whose handler logs each message it gets, so
// a message missing from the log was swallowed on the way. Effects outside the widget tree are
// read from the fixture's fake, such as menus closed, transient panels closed, notices and export
// items, or from the engine's current snapshot. Tests that need layers or history open a document
// before they send anything.
std::vector<int32_t> received;

// Logs the message and then hands it to the default procedure, so the target still behaves like an
// ordinary widget. It sees only messages sent to widgets that have it as their handler, and in
// these tests that is the target alone.
int32_t Recorder(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    received.push_back(message);
    return WG_DefaultProc(widget, message, a, b, p);
}

class HookTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // The hooks are installed after the base SetUp and before any test message is sent;
        // without them every message would go straight to the handler.
        wg.pre_hook = Com_PreMessageHook;
        wg.post_hook = Com_PostMessageHook;
        // The log lives at namespace scope and outlasts a single test, so what an earlier test
        // left must go before this one counts.
        received.clear();
        target = WG_Create(window, "target");
        PlaceWidget(target, 1150, 750, 40, 40);
        target->handler = Recorder;
        export_bar = WG_Create(window, "export_bar");
        PlaceWidget(export_bar, 0, 730, 1200, 70);
        // The shell finds the bar through this pointer. The bar covers y 730 to 800 of the window,
        // which is why a drop at (100, 760) lands on it.
        com_shell.export_bar = export_bar;
    }
    widget_t *Child(widget_t *parent, const char *name, int32_t x, int32_t y, int32_t w, int32_t h) {
        widget_t *c = WG_Create(parent, name);
        PlaceWidget(c, x, y, w, h);
        return c;
    }
    // Writes an opaque picture of one colour and returns its path. The name is used as given,
    // extension case included. A failed write is an EXPECT because a gtest ASSERT cannot stand in
    // a function that returns a value.
    std::string Picture(const std::string &name, int32_t width, int32_t height) {
        std::vector<im_rgba8_t> pixels((size_t)width * height, im_rgba8_t{10, 200, 30, 255});
        std::string path = Path(name);
        EXPECT_EQ(Im_WriteFile(Wide(path).c_str(), width, height, 100, 72, pixels.data()), 1);
        return path;
    }
    // Drops a file at a point of the main window.
    void Drop(const std::string &path, int32_t x, int32_t y) {
        // The message carries a bare pointer into this string, so it is good only until Drop
        // returns.
        std::u16string wide = Wide(path);
        WG_Send(window, MSG_DROP_FILE, x, y, (void *)wide.c_str());
    }
    // The canvas bounds of a layer's pixels once the engine has written them.
    void LayerBounds(layer_t *layer, int32_t min[2], int32_t max[2]) {
        Sync();
        // Both corners are reset on each call, so a test can reuse one pair of arrays for several
        // layers without the earlier box showing through.
        min[0] = min[1] = SV_EMPTY_MIN;
        max[0] = max[1] = SV_EMPTY_MAX;
        SV_NodeTreeBounds(layer->root, min, max, 0);
    }
    // Position 0 of layerOrder is the uppermost layer, where a dropped image lands. It reads the
    // current snapshot anew at each call, so call it again after a drop or a layer step; a
    // document must be open.
    layer_t *Top() { return sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[0]]; }
    widget_t *target = nullptr;
    widget_t *export_bar = nullptr;
};

TEST_F(HookTest, CommandsInTheActionRangeRunAsActionsAndAreSwallowed) {
    // The range includes both its ends: 1000000 and 2000000 run as actions, while their neighbours
    // 999999 and 2000001 pass through to the target.
    for (int32_t id : {999999, 1000000, ACTION_VIEW_ZOOM_IN_CURSOR, 2000000, 2000001}) {
        WG_Send(target, id, 0, 0, nullptr);
    }
    EXPECT_EQ(received, (std::vector<int32_t>{999999, 2000001}));
    EXPECT_FLOAT_EQ(com.target.zoom, -0.25f);  // ACTION_VIEW_ZOOM_IN_CURSOR zoomed in by its step
    EXPECT_EQ(com_last_action, 2000000);       // the last of the range ran too
}

TEST_F(HookTest, AKeyWithAMenuOpenClosesTheMenusAndGoesNowhere) {
    // With no menu open the same key reaches the target, which shows that the later silence is due
    // to the menu.
    WG_Send(target, MSG_KEY, 4, 0, nullptr);
    EXPECT_EQ(received, (std::vector<int32_t>{MSG_KEY}));
    widget_t *menu = Child(window, "drop_down_menu", 10, 10, 100, 100);
    fake.menus = {menu};
    fake.menu_owners = {target};
    WG_Send(target, MSG_KEY, 4, 0, nullptr);
    WG_Send(target, MSG_KEY, 4, 2, nullptr);  // a release too
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(fake.close_menus, 2);
    EXPECT_EQ(menu->destroy_requested, 1);
}

std::vector<int32_t> menu_keys;
// A nonzero answer means the menus took the key; zero leaves it to the hook, which then closes
// them.
int32_t MenusTakeUpAndDown(int32_t key, int32_t) {
    menu_keys.push_back(key);
    return key == KEY_UP || key == KEY_DOWN;
}

// The keys that walk the menus go to them and nowhere else; any other key
// still closes them.
TEST_F(HookTest, WithMenusOpenTheirKeysGoToThemAndAnyOtherClosesThem) {
    widget_t *menu = Child(window, "drop_down_menu", 10, 10, 100, 100);
    fake.menus = {menu};
    fake.menu_owners = {target};
    // The shell's function is shared with other tests and is put back at the end. The checks in
    // between are EXPECTs, which do not leave the test; a failing ASSERT there would skip the
    // restore.
    const auto saved = com_shell.I_MenuKey;
    com_shell.I_MenuKey = MenusTakeUpAndDown;
    menu_keys.clear();
    WG_Send(target, MSG_KEY, KEY_DOWN, 0, nullptr);
    WG_Send(target, MSG_KEY, KEY_UP, 1, nullptr);
    EXPECT_EQ(menu_keys, (std::vector<int32_t>{KEY_DOWN, KEY_UP}));
    EXPECT_EQ(fake.close_menus, 0) << "the menus stay open";
    EXPECT_TRUE(received.empty()) << "and the key goes nowhere else";
    WG_Send(target, MSG_KEY, 4, 0, nullptr);
    EXPECT_EQ(fake.close_menus, 1);
    EXPECT_TRUE(received.empty());
    com_shell.I_MenuKey = saved;
}

TEST_F(HookTest, APressOutsideTheMenusClosesThemAndStillArrives) {
    widget_t *menu = Child(window, "drop_down_menu", 10, 10, 100, 100);
    widget_t *entry = Child(menu, "entry", 0, 0, 100, 20);
    widget_t *opener = Child(window, "opener", 200, 10, 50, 20);
    fake.menus = {menu};
    fake.menu_owners = {opener};
    // A press on an entry of the menu or on the widget that opened it leaves the menus open.
    // Neither widget has the Recorder, so the log below holds the target's press alone.
    WG_Send(entry, MSG_LBUTTON_DOWN, 0, 0, nullptr);
    WG_Send(opener, MSG_LBUTTON_DOWN, 0, 0, nullptr);
    EXPECT_EQ(fake.close_menus, 0);
    WG_Send(target, MSG_LBUTTON_DOWN, 0, 0, nullptr);
    EXPECT_EQ(fake.close_menus, 1);
    EXPECT_EQ(received, (std::vector<int32_t>{MSG_LBUTTON_DOWN}));
}

TEST_F(HookTest, OutsidePressesCloseTransientPanels) {
    widget_t *transient = Child(window, "com_panel", 0, 0, 200, 200);
    widget_t *in_transient = Child(transient, "button", 0, 0, 20, 20);
    widget_t *docked = Child(window, "com_panel", 300, 0, 200, 200);
    widget_t *in_docked = Child(docked, "button", 0, 0, 20, 20);
    fake.panel_flags[transient] = PANEL_FLAG_TRANSIENT;
    widget_t *ribbon = Child(window, "com_ribbon_container", 0, 300, 400, 40);
    widget_t *in_ribbon = Child(ribbon, "label", 0, 0, 20, 20);
    widget_t *menu = Child(window, "drop_down_menu", 600, 0, 100, 100);
    widget_t *in_menu = Child(menu, "entry", 0, 0, 100, 20);
    fake.menus = {menu};
    const struct {
        widget_t *pressed;
        widget_t *menu_owner;
        int32_t tool;
        int32_t closes;
    } cases[] = {
        {in_transient, target, TOOL_PAINT, 0}, {in_docked, target, TOOL_PAINT, 1},
        {in_ribbon, target, TOOL_PAINT, 0},    {in_menu, in_transient, TOOL_PAINT, 0},
        {in_menu, in_docked, TOOL_PAINT, 1},   {view_widget, target, TOOL_PAINT, 1},
        {view_widget, target, TOOL_BACKGROUND, 0},
    };
    // A press in a menu counts as a press where its owner sits: the same entry closes nothing when
    // the owner is in the transient panel and closes it when the owner is in the docked one. The
    // canvas view closes the panel with the paint tool but not with the background tool. The
    // counter is reset for each row, so each is judged alone.
    for (const auto &c : cases) {
        fake.closed_transient = 0;
        fake.menu_owners = {c.menu_owner};
        com.active_tool = c.tool;
        WG_Send(c.pressed, MSG_LBUTTON_DOWN, 0, 0, nullptr);
        EXPECT_EQ(fake.closed_transient, c.closes) << c.pressed->name << " " << c.tool;
    }
    // A release inside a panel that stays closes the transient ones.
    fake.closed_transient = 0;
    // The three releases add up to one closing. The active tool is still TOOL_BACKGROUND, left by
    // the last row of the table.
    WG_Send(in_docked, MSG_LBUTTON_UP, 0, 0, nullptr);
    WG_Send(in_transient, MSG_LBUTTON_UP, 0, 0, nullptr);
    WG_Send(view_widget, MSG_LBUTTON_UP, 0, 0, nullptr);
    EXPECT_EQ(fake.closed_transient, 1);
}

TEST_F(HookTest, WindowMessagesStepLayersUndoAndToggleTheChrome) {
    WG_Send(window, MSG_EDGE_SWIPE, 0, 0, nullptr);
    EXPECT_EQ(fake.toggled_chrome, 1);

    OpenDocument("*", true);
    // "Layer 1" over the background: the next layer down, then back up.
    ASSERT_EQ(Top()->flags & LAYER_SELECTED, LAYER_SELECTED);
    WG_Send(window, MSG_APP_LAYER_NEXT, 0, 0, nullptr);
    EXPECT_EQ(Top()->flags & LAYER_SELECTED, 0);
    EXPECT_NE(SV_GetBackgroundLayer(sv_current_snapshot)->flags & LAYER_SELECTED, 0);
    WG_Send(window, MSG_APP_LAYER_PREV, 0, 0, nullptr);
    EXPECT_NE(Top()->flags & LAYER_SELECTED, 0);
    // Two steps give the history something to walk: undo goes from two to one, undo with Ctrl held
    // goes forward to two, redo with Ctrl goes back to one, and plain redo ends at two.
    SV_BeginChange(u"One", nullptr, 0);
    int32_t one = SV_CurrentStepId();
    SV_BeginChange(u"Two", nullptr, 0);
    int32_t two = SV_CurrentStepId();
    WG_Send(window, MSG_APP_UNDO, 0, 0, nullptr);
    EXPECT_EQ(SV_CurrentStepId(), one);
    fake.keys[2] = true;  // Ctrl turns the keys round
    WG_Send(window, MSG_APP_UNDO, 0, 0, nullptr);
    EXPECT_EQ(SV_CurrentStepId(), two);
    WG_Send(window, MSG_APP_REDO, 0, 0, nullptr);
    EXPECT_EQ(SV_CurrentStepId(), one);
    fake.keys[2] = false;
    WG_Send(window, MSG_APP_REDO, 0, 0, nullptr);
    EXPECT_EQ(SV_CurrentStepId(), two);
}

TEST_F(HookTest, ADroppedImageBecomesALayerCentredOnTheDropPoint) {
    OpenDocument("*", true);
    std::string png = Picture("Sunset.PNG", 40, 20);
    int32_t layers = sv_current_snapshot->layerCount;
    // The 40 by 20 picture is centred on (60, 60), so it spans 60 - 20 = 40 to 80 across and 60 -
    // 10 = 50 to 70 down. The layer takes the file's name without its extension, and the capital
    // PNG is accepted.
    Drop(png, 660, 440);  // the view's centre shows canvas (0, 0): this is (60, 60)
    ASSERT_EQ(sv_current_snapshot->layerCount, layers + 1);
    layer_t *top = Top();
    EXPECT_EQ(std::u16string(top->wname), u"Sunset");
    int32_t min[2], max[2];
    LayerBounds(top, min, max);
    EXPECT_EQ(min[0], 40);
    EXPECT_EQ(min[1], 50);
    EXPECT_EQ(max[0], 80);
    EXPECT_EQ(max[1], 70);
    // Dropped beside the canvas view it does nothing.
    Drop(png, 20, 20);
    EXPECT_EQ(sv_current_snapshot->layerCount, layers + 1);
}

TEST_F(HookTest, AnImageWiderThanTheFrameStartsAtItsLeftEdge) {
    OpenDocument("framed.cvl", true, 2000, 1000);
    std::string png = Picture("wide.png", 5000, 10);
    // At 5000 pixels the picture cannot fit the 2000 pixel frame, so its left edge is aligned with
    // the frame's instead of its centre with the drop point.
    Drop(png, 660, 440);
    int32_t min[2], max[2];
    LayerBounds(Top(), min, max);
    EXPECT_EQ(min[0], sv_current_snapshot->frameMins[0]);
    // A small one near the edge is moved inside the frame.
    std::string small = Picture("small.png", 100, 100);
    int32_t layers = sv_current_snapshot->layerCount;
    Drop(small, 200, 80);  // far above and left of the frame
    ASSERT_EQ(sv_current_snapshot->layerCount, layers + 1);
    LayerBounds(Top(), min, max);
    EXPECT_EQ(min[0], sv_current_snapshot->frameMins[0]);
    EXPECT_EQ(min[1], sv_current_snapshot->frameMins[1]);
}

TEST_F(HookTest, ImagesDroppedOnTheExportBarJoinIt) {
    OpenDocument("*", true);
    std::string png = Picture("EXPORT.PNG", 4, 4);
    int32_t layers = sv_current_snapshot->layerCount;
    Drop(png, 100, 760);
    EXPECT_EQ(sv_current_snapshot->layerCount, layers);
    ASSERT_EQ(fake.export_items.size(), 1u);
    EXPECT_EQ(fake.export_items[0], std::make_pair(Wide(png), 0));
}

TEST_F(HookTest, OtherDroppedFilesAreExplained) {
    OpenDocument("*", true);
    // The folder bears a picture's extension, so this also shows that a folder is told apart
    // before the name is judged.
    std::string folder = Path("Pictures.png");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    TestEnv_WriteFile(Path("layers.PSD"), "8BPS");
    TestEnv_WriteFile(Path("notes.txt"), "text");
    Drop(folder, 660, 440);
    Drop(Path("layers.PSD"), 660, 440);
    Drop(Path("notes.txt"), 660, 440);
    ASSERT_EQ(fake.notices.size(), 3u);
    EXPECT_EQ(fake.notices[0].title, u"You can't import a folder");
    EXPECT_EQ(fake.notices[1].title, u"Corvella can't import Photoshop files");
    EXPECT_EQ(fake.notices[2].title, u"Unknown file format: \"notes.txt\"");
    for (const notice_t &n : fake.notices) {
        EXPECT_EQ(n.duration, 10000);
        EXPECT_EQ(n.flags, 1);
    }
    // The count is still the background and "Layer 1": none of the three drops made a layer.
    EXPECT_EQ(sv_current_snapshot->layerCount, 2);
    rmdir(folder.c_str());
}

TEST_F(HookTest, ADocumentFullOfLayersTakesNoDroppedImage) {
    OpenDocument("*", true);
    while (sv_current_snapshot->layerCount < SV_USER_LAYER_LIMIT - 1) {
        // An ASSERT, because a layer that failed to appear would leave the count unchanged and the
        // loop without an end.
        ASSERT_NE(SV_CreateLayer(sv_current_snapshot, 0, nullptr, 0), nullptr);
    }
    std::string png = Picture("last.png", 8, 8);
    Drop(png, 660, 440);
    EXPECT_EQ(sv_current_snapshot->layerCount, 254);  // 253 took one more
    Drop(png, 660, 440);
    EXPECT_EQ(sv_current_snapshot->layerCount, 254);
    // The refusal becomes a notice only once a frame has run. Exactly one is expected, as the
    // first drop still fitted.
    Com_Frame(16);
    ASSERT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.notices[0].title, u"Error: Too many layers (maximum layers: 254)");
}

}  // namespace
