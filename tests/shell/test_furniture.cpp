// The canvas furniture and the rulers on the real core, engine and renderer
// (a headless device for the fonts): notice sizing and replacement, the
// notice that saving falls behind on the engine's clock, the busy
// read-out's timing on the test clock, the Escape hints' order, the rulers'
// scale, guide value rounding per unit, and the undo steps that guide
// gestures leave.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "brush/lm_main.h"
#include "corvella/render/r_public.h"
#include "corvella/render/r_text.h"
#include "corvella/shell/ui_local.h"
#include "corvella/view/ui_ruler.h"
#include "corvella/view/vi_public.h"
#include "server/sv_grid.h"
#include "server/sv_unit.h"
#include "tests/app/app_fixture.h"
#include "utilities/stringz.h"
#include "corvella/frame/win_frame.h"
#include "utilities/mt_system.h"
#include "server/sv_database.h"
#include "utilities/standard.h"
#include "utilities/mt_variable.h"

namespace {

class Furniture : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        win_scale_level = 0;
        win_largest_monitor_width = 1920;
        win_largest_monitor_height = 1080;
        ASSERT_TRUE(R_Init(64, 64, nullptr)) << "no headless OpenGL device";
        ui.view = view;
        com_shell.UI_CreateBalloon = UI_CreateBalloon;
        com_shell.UI_SetBalloonText = UI_SetBalloonText;
        com_shell.UI_MoveBalloon = UI_MoveBalloon;
        com_shell.UI_HideBalloon = UI_HideBalloon;
        com_shell.UI_AddActionMenuItem = UI_AddActionMenuItem;
    }
    void TearDown() override {
        if (SV_IsRunning()) {
            SV_Shutdown();
        }
        UI_ForgetCanvas();
        UI_ForgetRulers();
        UI_ForgetBalloons();
        UI_ForgetOverlayText();
        ui = ui_t{};
        R_Shutdown();
        AppTest::TearDown();
    }
    canvas_t *MakeCanvas() {
        widget_t *w = UI_CreateCanvas(view_widget);
        WG_UpdateLayout(w);
        return (canvas_t *)WG_GetData(w);
    }
    int32_t Width(const char16_t *text, uint32_t flags) { return R_TextWidth(text, flags, 0x7FFFFFFF); }
};

// ---- notices ------------------------------------------------------------------------------

TEST_F(Furniture, NoticeSizeFollowsItsLines) {
    canvas_t *c = MakeCanvas();
    const char16_t *long_line = u"A second line that is much longer than any title shown above it in the box";
    const char16_t *long_title = u"A title long enough to need more than the least width of the notice";
    struct row_t {
        const char16_t *title, *second;
        int32_t width, height;
    } rows[] = {
        {u"", u"", 300, 40},
        {nullptr, nullptr, 300, 40},
        {u"Hi", long_line, Width(long_line, 0x800) + 30, 56},
        {long_title, u"", Width(long_title, 0x880) + 110, 40},
    };
    ASSERT_GT(rows[2].width, 300);
    ASSERT_GT(rows[3].width, 300);
    for (const row_t &row : rows) {
        UI_ShowNotice(row.title, row.second, 1000, 0);
        WG_UpdateLayout(c->notice);
        // Centred: an odd width loses a pixel to the halves.
        EXPECT_NEAR(WG_GetWidth(c->notice), row.width, 1) << Width(row.title ? row.title : u"", 0x880);
        EXPECT_EQ(WG_GetHeight(c->notice), row.height);
    }
}

TEST_F(Furniture, NoticeIsReplacedAndOnlyItsOwnHideClosesIt) {
    canvas_t *c = MakeCanvas();
    UI_ShowNotice(u"You can't edit a locked layer", nullptr, 10000, 1);
    UI_NoticeStep(c, 500);
    EXPECT_EQ(c->notice_fade, 1.0f);
    EXPECT_EQ(c->notice->shake_time, 225);
    UI_ShowNotice(u"Please select an area", nullptr, 3000, 0);
    UI_HideNotice(u"You can't edit a locked layer");  // stale: the newer notice stays
    UI_NoticeStep(c, 100);
    EXPECT_EQ(c->notice_fade, 1.0f);
    EXPECT_EQ(c->notice_ms, 2900);
    // Showing it again restarts its full time and shakes it again.
    c->notice->shake_time = 0;
    UI_ShowNotice(u"Please select an area", nullptr, 3000, 1);
    EXPECT_EQ(c->notice_ms, 3000);
    EXPECT_EQ(c->notice->shake_time, 225);
    UI_HideNotice(u"Please select an area");
    UI_NoticeStep(c, 100);
    EXPECT_LT(c->notice_fade, 1.0f);
    UI_NoticeStep(c, 300);
    EXPECT_EQ(c->notice_fade, 0.0f);
    EXPECT_FALSE(c->notice->visible);
}

TEST_F(Furniture, NoticeClosesAfterItsTime) {
    canvas_t *c = MakeCanvas();
    UI_ShowNotice(u"Done", nullptr, 1000, 0);
    for (int i = 0; i < 10; i++) {
        UI_NoticeStep(c, 100);
    }
    EXPECT_EQ(c->notice_rate, UI_NOTICE_HIDE_RATE);
    // A long frame counts for at most 100 ms of the notice's time.
    UI_ShowNotice(u"Done", nullptr, 1000, 0);
    UI_NoticeStep(c, 5000);
    EXPECT_EQ(c->notice_ms, 900);
}

// A machine that leaves the engine no time: while `starving`, every look at
// the clock inside an engine frame finds it 50 ms later. The interface's
// frame runs on the test's clock, which stands still.
bool starving = false;
uint32_t StarvingClock(void) { return starving ? (ScopedClock::now += 50) : ScopedClock::now; }

// The notice that saving falls behind, on the canvas of a document on the
// engine's clock.
class SavingNotice : public Furniture {
  protected:
    void SetUp() override {
        Furniture::SetUp();
        canvas = MakeCanvas();
        com_shell.UI_ShowNotice = UI_ShowNotice;
        com_shell.UI_HideNotice = UI_HideNotice;
        Std_SetClockHook(StarvingClock);
    }
    void TearDown() override {
        MT_SetVariableInt64("auto_save", 1);
        Furniture::TearDown();
    }
    // An engine frame, starved or not, then the interface's frame 16 ms later.
    void Frame(int32_t flags, bool starved) {
        starving = starved;
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, flags), 1);
        starving = false;
        clock.Advance(16);
        Com_Frame(16);
        WG_ThinkRecursive(window, 16);
    }
    bool Shown() const {
        const std::u16string told(canvas->notice_told_title);
        return canvas->notice->visible && canvas->notice_fade > 0.0f && told.rfind(u"Saving is falling behind", 0) == 0;
    }
    ScopedClock clock{1000000};
    canvas_t *canvas = nullptr;
};

// The person reads that saving falls behind on the canvas within about ten
// seconds of a change that the machine left no time to save, for as long as
// it lasts, and the notice goes once the change is in the file.
TEST_F(SavingNotice, SavingThatFallsBehindIsOnTheCanvasWithinSecondsAndGoesOnceSaved) {
    // Well past the ten seconds, by less than a starved frame takes.
    const uint32_t told_within_ms = 11000;
    OpenDocument("behind.cvl", true, 1000, 1000);
    Sync();
    const uint32_t changed = ScopedClock::now;
    AddLayer(u"Waiting");
    uint32_t waited = 0;
    while (!Shown()) {
        waited = ScopedClock::now - changed;
        ASSERT_LT(waited, told_within_ms) << "a change waited this long unsaved, and the canvas said nothing";
        ASSERT_NO_FATAL_FAILURE(Frame(0, true));
    }
    EXPECT_GE(waited, 5000u) << "a change that only waited its turn was called behind";
    // It stays for as long as the machine leaves no time.
    for (int i = 0; i < 20; i++) {
        ASSERT_NO_FATAL_FAILURE(Frame(0, true));
        ASSERT_TRUE(Shown()) << "the notice went while the change still waited";
    }
    // The machine gives the engine its time again: the change is saved,
    // and the notice goes.
    for (int i = 0; i < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
        ASSERT_NO_FATAL_FAILURE(Frame(SV_FRAME_NO_SAVE_DELAY, false));
        usleep(500);
    }
    ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
    for (int i = 0; i < 60 && canvas->notice->visible; i++) {
        ASSERT_NO_FATAL_FAILURE(Frame(SV_FRAME_NO_SAVE_DELAY, false));
    }
    EXPECT_FALSE(canvas->notice->visible) << "the notice stayed after the change was saved";
    EXPECT_TRUE(HasLayer(u"Waiting"));
}

// A change that waits for the person's Save is not falling behind, however
// long that takes: a named document without automatic saving keeps its
// changes for it, and a lost file takes nothing until the document is
// saved again. A file kept as it is (damaged) takes nothing either: the
// change goes to a file of its own in the recovery folder at once, and is
// saved there.
TEST_F(SavingNotice, AChangeKeptForThePersonsSaveIsNotCalledBehind) {
    const struct {
        const char *name;
        int64_t auto_save;
        int32_t file_state, cause;
    } rows[] = {
        {"by hand.cvl", 0, SV_FILE_IN_PLACE, SV_CAUSE_NONE},
        {"damaged.cvl", 1, SV_FILE_DAMAGED, SV_CAUSE_OLDER_SAVE},
        {"lost.cvl", 1, SV_FILE_LOST, SV_CAUSE_GONE},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        MT_SetVariableInt64("auto_save", row.auto_save);
        OpenDocument(row.name, true, 1000, 1000);
        Sync();
        SV_SetFileState(row.file_state, row.cause);
        const uint32_t changed = ScopedClock::now;
        AddLayer(u"Until saved");
        // The storage makes that file in its own time, whatever the clock
        // the interface is given says.
        for (int i = 0; i < 20000 && row.file_state == SV_FILE_DAMAGED && SV_GetStatus(nullptr) != SV_STATUS_SYNCED;
             i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
            usleep(500);
        }
        while (ScopedClock::now - changed < 30000) {
            ASSERT_NO_FATAL_FAILURE(Frame(0, false));
            ASSERT_FALSE(Shown()) << "after " << (ScopedClock::now - changed) << " ms";
        }
        if (row.file_state == SV_FILE_IN_PLACE) {
            EXPECT_EQ(SV_GetStatus(nullptr), SV_STATUS_UNCOMMITTED) << "the change did not wait for the person's Save";
        }
        SV_SetFileState(SV_FILE_IN_PLACE, SV_CAUSE_NONE);
        SV_Shutdown();
    }
}

// ---- busy read-out ---------------------------------------------------------------------------

TEST_F(Furniture, BusyReadoutRisesLateAndSinksLate) {
    ScopedClock clock(200000);
    struct row_t {
        int calculating;
        int32_t since_idle, since_calc, wish;
    } rows[] = {
        {1, 2000, 0, -1},    // calculating for 2 s: not yet
        {1, 2201, 0, 1},     // past 2.2 s: it rises
        {0, 5000, 1000, -1}, // idle again for 1 s: it stays
        {0, 5000, 1201, 0},  // past 1.2 s: it sinks
    };
    for (const row_t &row : rows) {
        int32_t now = (int32_t)Std_Milliseconds();
        EXPECT_EQ(UI_BusyWish(row.calculating, now, now - row.since_calc, now - row.since_idle), row.wish)
            << row.since_idle << " " << row.since_calc;
    }
    char16_t text[128];
    UI_BusyText(text, 128, 1, 0.421f, 9000);
    EXPECT_EQ(std::u16string(text), u"Calculating pixels...  (42%)");
    UI_BusyText(text, 128, 1, 0.421f, 12000);
    EXPECT_EQ(std::u16string(text), u"Calculating pixels...  (41.6%)");
    UI_BusyText(text, 128, 1, 0.0f, 100);
    EXPECT_EQ(std::u16string(text), u"Calculating pixels...  (0%)");
    UI_BusyText(text, 128, 0, 0.5f, 100);
    EXPECT_EQ(std::u16string(text), u"Calculating pixels...  (100%)");
}

TEST_F(Furniture, ShowPanelsButtonTakesClicksOnlyOnceShown) {
    ScopedClock clock(200000);
    canvas_t *c = MakeCanvas();
    ui.panels_hidden = 1;
    UI_CanvasStep(c, 80);
    EXPECT_TRUE(c->show_panels->widget->visible);
    EXPECT_FALSE(c->show_panels->widget->hit_testable);
    UI_CanvasStep(c, 100);
    EXPECT_EQ(c->show_panels_fade, 1.0f);
    EXPECT_TRUE(c->show_panels->widget->hit_testable);
    ui.panels_hidden = 0;
    UI_CanvasStep(c, 16);
    EXPECT_FALSE(c->show_panels->widget->hit_testable);
}

// ---- escape hints ----------------------------------------------------------------------------

TEST_F(Furniture, EscapeHintsStackNewestAtTheEdgeAndFollowTheHand) {
    canvas_t *c = MakeCanvas();
    host_values.left_handed = 0;
    int32_t ids[8];
    com.view_locked = 1;
    WG_Send(c->escape_stack[0], MSG_THINK, 16, 0, nullptr);
    Com_SetLineMode(3);
    WG_Send(c->escape_stack[0], MSG_THINK, 16, 0, nullptr);
    ASSERT_EQ(UI_EscapeHintOrder(c->escape_stack[0], ids, 8), 2);
    EXPECT_EQ(ids[0], LM_RULER - 1);  // the ruler line mode, newest, at the edge
    EXPECT_EQ(ids[1], ESCAPE_VIEW_LOCKED);  // pushed inward
    WG_Send(c->escape_stack[1], MSG_THINK, 16, 0, nullptr);
    EXPECT_EQ(UI_EscapeHintOrder(c->escape_stack[1], ids, 8), 0);

    // A click on the ruler's hint ends the line mode; the hint goes.
    UI_EndEscapeState(LM_RULER - 1);
    EXPECT_EQ(*com.line_mode, 0);
    WG_Send(c->escape_stack[0], MSG_THINK, 16, 0, nullptr);
    ASSERT_EQ(UI_EscapeHintOrder(c->escape_stack[0], ids, 8), 1);
    EXPECT_EQ(ids[0], ESCAPE_VIEW_LOCKED);

    // The other hand: the hints leave this side and appear on the other.
    host_values.left_handed = 1;
    WG_Send(c->escape_stack[0], MSG_THINK, 16, 0, nullptr);
    WG_Send(c->escape_stack[1], MSG_THINK, 16, 0, nullptr);
    EXPECT_EQ(UI_EscapeHintOrder(c->escape_stack[0], ids, 8), 0);
    ASSERT_EQ(UI_EscapeHintOrder(c->escape_stack[1], ids, 8), 1);
    EXPECT_EQ(ids[0], ESCAPE_VIEW_LOCKED);
    host_values.left_handed = 0;
}

// ---- rulers: scale and texts -----------------------------------------------------------------

TEST_F(Furniture, RulerStepFollowsZoomAndUnit) {
    OpenDocument("*", true);
    struct row_t {
        int32_t unit;
        float zoom;
        double numbered, minor;
    } rows[] = {
        {UNIT_PIXEL, 0.0f, 100, 10},
        {UNIT_PIXEL, -1.0f, 100, 10},
        {UNIT_PIXEL, -2.0f, 20, 2},
        {UNIT_MILLIMETER, 0.0f, 10 * 300 / 25.4, 1 * 300 / 25.4},
    };
    for (const row_t &row : rows) {
        sv_current_snapshot->unit = row.unit;
        camera_t camera = com.camera;
        camera.zoom = row.zoom;
        VI_SetCamera(view, &camera);
        const char16_t *format = nullptr;
        EXPECT_NEAR(UI_RulerTickStep(view, 0, &format), row.numbered, 0.01) << row.zoom;
        EXPECT_NEAR(UI_RulerTickStep(view, 2, &format), row.minor, 0.01) << row.zoom;
    }
    // Millimetres in tenths show one decimal, whole ones none.
    const char16_t *format = nullptr;
    camera_t camera = com.camera;
    camera.zoom = -2.0f;
    VI_SetCamera(view, &camera);
    sv_current_snapshot->unit = UNIT_MILLIMETER;
    UI_RulerTickStep(view, 0, &format);
    EXPECT_EQ(std::u16string(format), u"%.0f");
    UI_RulerTickStep(view, 2, &format);
    EXPECT_EQ(std::u16string(format), u"%.1f");
}

TEST_F(Furniture, RulerScaleFadesWithRotation) {
    struct row_t {
        float rotation;
        int32_t y_lines;
        float alpha;
        int32_t shown;
    } rows[] = {
        {0, 0, 1.0f, 1},  {30, 0, 0.5f, 1}, {45, 0, 0.0f, 1}, {45, 1, 0.0f, 1},
        {60, 1, 0.5f, 1}, {60, 0, 0.5f, 0}, {90, 1, 1.0f, 1}, {180, 0, 1.0f, 1},
    };
    for (const row_t &row : rows) {
        int32_t shown = -1;
        EXPECT_NEAR(UI_RulerScaleAlpha(row.rotation, RULER_BOTTOM, row.y_lines, &shown), row.alpha, 1e-4)
            << row.rotation;
        EXPECT_EQ(shown, row.shown) << row.rotation << " y " << row.y_lines;
    }
}

TEST_F(Furniture, NegativeZeroLosesItsSign) {
    struct row_t {
        std::u16string in, out;
    } rows[] = {{u"-0", u"0"}, {u"-0.00", u"0.00"}, {u"-0.01", u"-0.01"}, {u"-12", u"-12"}, {u"0", u"0"}};
    for (row_t &row : rows) {
        char16_t text[32];
        Str_WideCopy(text, row.in.c_str(), 32);
        UI_StripNegativeZero(text);
        EXPECT_EQ(std::u16string(text), row.out);
    }
}

// ---- guides -----------------------------------------------------------------------------------

TEST_F(Furniture, SnapValuesRoundPerUnit) {
    struct row_t {
        int32_t unit;
        double value, rounded;
        std::u16string text;
    } rows[] = {
        {UNIT_PIXEL, 123, 120, u"120"},        {UNIT_PIXEL, 125, 130, u"130"},
        {UNIT_MILLIMETER, 12.34, 12, u"12"},   {UNIT_INCH, 1.26, 1.3, u"1.3"},
        {UNIT_CENTIMETER, 4.25, 4.3, u"4.3"},  {UNIT_PIXEL, -123, -120, u"-120"},
    };
    for (const row_t &row : rows) {
        char16_t text[128] = {};
        EXPECT_DOUBLE_EQ(UI_RoundGuideValue(row.unit, row.value, text, 128), row.rounded) << row.value;
        EXPECT_EQ(std::u16string(text), row.text);
    }
    char16_t untouched[8] = u"x";
    EXPECT_EQ(UI_RoundGuideValue(7, 1.0, untouched, 8), 0.0);
    EXPECT_EQ(std::u16string(untouched), u"x");
}

TEST_F(Furniture, DraggedGuidesLandOnTheirLabelsPrecision) {
    OpenDocument("*", true);
    snapshot_t *s = sv_current_snapshot;
    struct row_t {
        int32_t unit, resolution;
        double step;  // in the unit
    } rows[] = {{UNIT_PIXEL, 300, 1}, {UNIT_MILLIMETER, 300, 0.1}, {UNIT_INCH, 72, 0.01}, {UNIT_CENTIMETER, 600, 0.001}};
    for (const row_t &row : rows) {
        s->unit = row.unit;
        s->resolution = row.resolution;
        for (double c : {12.3456, 101.77, -33.333}) {
            double landed = SV_PixelsToUnit(s, UI_RoundGuideDrag(c)) / row.step;
            EXPECT_NEAR(landed, std::round(landed), 1e-6) << row.unit << " " << c;
            EXPECT_NEAR(SV_PixelsToUnit(s, UI_RoundGuideDrag(c)), SV_PixelsToUnit(s, c), row.step / 2 + 1e-9);
        }
    }
}

class Rulers : public Furniture {
  protected:
    void SetUp() override {
        Furniture::SetUp();
        OpenDocument("*", true);
        // The rulers along the bottom and right edge of the view's area.
        ui.ruler_v = UI_CreateVerticalRuler(window);
        ui.ruler_h = UI_CreateHorizontalRuler(window);
        PlaceWidget(ui.ruler_v, 60, 40 + 680 - 22, 1080, 22);
        PlaceWidget(ui.ruler_h, 60 + 1080 - 22, 40, 22, 680 - 22);
        view->inset_bottom = 22;
        view->inset_right = 22;
        VI_SetCamera(view, &com.camera);
        Think();
    }
    void Think() {
        WG_Send(ui.ruler_v, MSG_THINK, 16, 0, nullptr);
        WG_Send(ui.ruler_h, MSG_THINK, 16, 0, nullptr);
    }
    int32_t Steps() {
        int32_t n = 0;
        for (snapshot_t *s = sv_current_snapshot; s; s = SV_GetPrevSnapshot(s)) {
            n++;
        }
        return n;
    }
    std::u16string Text() { return sv_current_snapshot->wtext; }
    guide_t *Only() {
        guide_t *g = sv_current_snapshot->guides;
        return g && !g->next ? g : nullptr;
    }
    // Pointer messages in ruler coordinates, the pointer kept in step.
    void Send(widget_t *w, int32_t message, int32_t x, int32_t y) {
        WG_UpdateLayout(w);
        Pointer((float)(WG_GetContentX(w) + x), (float)(WG_GetContentY(w) + y), WG_POINTER_CONTACT);
        WG_Send(w, message, x, y, nullptr);
    }
};

TEST_F(Rulers, CreateAndDragIsOneStepAndUndoRemovesTheGuide) {
    int32_t before = Steps();
    Send(ui.ruler_v, MSG_DBLCLICK, 300, 10);
    ASSERT_NE(Only(), nullptr);
    EXPECT_EQ(Only()->type, GUIDE_VERTICAL);
    double made = Only()->position;
    EXPECT_EQ(ruler_bottom->held_guide, Only()->serial);
    EXPECT_EQ(ruler_delete_armed, 0);
    Send(ui.ruler_v, MSG_POINTER_DRAG, 320, 10);
    Send(ui.ruler_v, MSG_POINTER_DRAG, 350, 12);
    Send(ui.ruler_v, MSG_POINTER_UP, 350, 12);
    EXPECT_EQ(Steps(), before + 1);
    EXPECT_EQ(Text(), u"Create guide");
    EXPECT_NEAR(Only()->position, made + 50 * view->scale, 1.0);
    EXPECT_EQ(Only()->position, std::round(Only()->position));
    EXPECT_EQ(sv_current_snapshot->changeKey[0], 0);
    SV_Undo();
    EXPECT_EQ(sv_current_snapshot->guides, nullptr);
}

TEST_F(Rulers, ConsecutiveMovesJoinOneStepAndSnapAndDeleteAreSteps) {
    Send(ui.ruler_v, MSG_DBLCLICK, 300, 10);
    Send(ui.ruler_v, MSG_POINTER_UP, 300, 10);
    Think();
    int32_t created = Steps();
    for (int32_t drag = 0; drag < 2; drag++) {
        int32_t x = 302 + 40 * drag;
        Send(ui.ruler_v, MSG_POINTER_DOWN, x, 10);
        ASSERT_NE(ruler_bottom->held_guide, 0) << drag;
        Send(ui.ruler_v, MSG_POINTER_DRAG, x + 40, 10);
        Send(ui.ruler_v, MSG_POINTER_UP, x + 40, 10);
        Think();
    }
    EXPECT_EQ(Steps(), created + 1);
    EXPECT_EQ(Text(), u"Move guide");

    // A guide 123 pixels from the corner snaps to 120, as a step of its own.
    Only()->position = 123;
    int32_t id = Only()->serial;
    UI_SnapGuide(id);
    EXPECT_EQ(Steps(), created + 2);
    EXPECT_EQ(Text(), u"Snap guide");
    EXPECT_EQ(Only()->position, 120);
    UI_DeleteGuide(id);
    EXPECT_EQ(Steps(), created + 3);
    EXPECT_EQ(Text(), u"Delete guide");
    EXPECT_EQ(sv_current_snapshot->guides, nullptr);
    // Commands for a guide that is gone leave no empty step behind.
    UI_SnapGuide(id);
    UI_DeleteGuide(id);
    EXPECT_EQ(Steps(), created + 3);
}

TEST_F(Rulers, DropOnTheTrashDeletesAndElsewhereKeeps) {
    Send(ui.ruler_v, MSG_DBLCLICK, 300, 10);
    Send(ui.ruler_v, MSG_POINTER_UP, 300, 10);
    Think();
    // Right of the corner box's left edge, at any height: deleted.
    WG_UpdateLayout(ruler_bottom->corner);
    int32_t corner_x = WG_GetX(ruler_bottom->corner) - WG_GetContentX(ui.ruler_v);
    Send(ui.ruler_v, MSG_POINTER_DOWN, 302, 10);
    Send(ui.ruler_v, MSG_POINTER_DRAG, 400, 10);
    double kept = Only()->position;
    Send(ui.ruler_v, MSG_POINTER_DRAG, corner_x + 2, -300);
    EXPECT_EQ(ruler_delete_armed, 1);
    EXPECT_EQ(UI_RulerOverTrash(ruler_bottom), 1);
    Send(ui.ruler_v, MSG_POINTER_UP, corner_x + 2, -300);
    EXPECT_EQ(sv_current_snapshot->guides, nullptr);
    EXPECT_EQ(Text(), u"Delete guide");
    SV_Undo();
    ASSERT_NE(Only(), nullptr);  // back where the drag left it

    // Dropped anywhere else, it stays where it was last moved.
    Think();
    WG_UpdateLayout(ui.ruler_v);
    Send(ui.ruler_v, MSG_POINTER_DOWN, (int32_t)ruler_bottom->labels[0].pos + 2, 10);
    ASSERT_NE(ruler_bottom->held_guide, 0);
    Send(ui.ruler_v, MSG_POINTER_DRAG, 400, 10);
    Send(ui.ruler_v, MSG_POINTER_UP, 400, 10);
    ASSERT_NE(Only(), nullptr);
    EXPECT_NEAR(Only()->position, kept, 1.0);
}

TEST_F(Rulers, LockedGuidesCannotBeMadeOrHeld) {
    sv_current_snapshot->guidesLock = 1;
    int32_t before = Steps();
    Send(ui.ruler_v, MSG_DBLCLICK, 300, 10);
    EXPECT_EQ(sv_current_snapshot->guides, nullptr);
    EXPECT_EQ(Steps(), before);
}

TEST_F(Rulers, TurnedViewMakesTheGuideAcrossTheRuler) {
    camera_t camera = com.camera;
    camera.rotation = 90.0f;
    com.camera = camera;
    VI_SetCamera(view, &camera);
    Think();
    Send(ui.ruler_v, MSG_DBLCLICK, 300, 10);
    ASSERT_NE(Only(), nullptr);
    EXPECT_EQ(Only()->type, GUIDE_HORIZONTAL);
}

TEST_F(Rulers, LabelsShowTheGuidePositionFromTheFrame) {
    snapshot_t *s = SV_BeginChange(u"Guides", nullptr, 0);
    s->frameSet = 1;
    s->frameMins[0] = 37;
    s->frameMins[1] = 0;
    s->frameMaxs[0] = 1037;
    s->frameMaxs[1] = 1000;
    SV_AddGuide(s, GUIDE_VERTICAL, 37 + 120);
    Think();
    ASSERT_EQ(ruler_bottom->label_count, 1);
    EXPECT_EQ(std::u16string(ruler_bottom->labels[0].text), u"120 ");
    char16_t text[RULER_BALLOON_TEXT];
    EXPECT_EQ(std::u16string(UI_GuideText(s->guides, 1, text, RULER_BALLOON_TEXT)), u"120 px");
    // A vertical guide runs along the right ruler: no label there.
    EXPECT_EQ(ruler_right->label_count, 0);
}

// ---- balloons, overlay text, cockpit -----------------------------------------------------------

TEST_F(Furniture, BalloonsSitBesideTheirPoint) {
    struct row_t {
        int32_t side, left, top;
    } rows[] = {{BALLOON_CENTRED, 450, 286},
                {BALLOON_BELOW, 450, 308},
                {BALLOON_ABOVE, 450, 264},
                {BALLOON_LEFT, 392, 286},
                {BALLOON_RIGHT, 508, 286}};
    for (const row_t &row : rows) {
        balloon_t *b = UI_CreateBalloon(5, row.side, BALLOON_TAIL_NONE, 100, 28, 8);
        ASSERT_NE(b, nullptr);
        UI_MoveBalloon(b, 500, 300);
        WG_UpdateLayout(b->widget);
        EXPECT_EQ(WG_GetX(b->widget), row.left) << row.side;
        EXPECT_EQ(WG_GetY(b->widget), row.top) << row.side;
    }
    balloon_t *b = UI_CreateBalloon(5, 0, 0, 100, 28, 8);
    std::u16string longer(1500, u'x');
    UI_SetBalloonText(b, longer.c_str());
    EXPECT_EQ(Str_WideLength(b->text->text), 1023);
    // Hidden right after creation: it fades out from where it had reached.
    WG_Send(b->widget, MSG_THINK, 50, 0, nullptr);
    float reached = b->fade;
    EXPECT_NEAR(reached, 0.3f, 1e-5);
    UI_HideBalloon(b);
    EXPECT_EQ(UI_FindBalloon(5) == b, false);
    WG_Send(b->widget, MSG_THINK, 16, 0, nullptr);
    EXPECT_LT(b->fade, reached);
    WG_Send(b->widget, MSG_THINK, 100, 0, nullptr);
    EXPECT_TRUE(b->widget->destroy_requested);
}

TEST_F(Furniture, OneOverlayTextShowsTheLastCall) {
    widget_t *first = UI_ShowOverlayText(view_widget, OVERLAY_RIGHT_BELOW, 10, 20, 0.0f, u"10 x 20");
    widget_t *second = UI_ShowOverlayText(view_widget, OVERLAY_LEFT_ABOVE, 30, 40, 0.0f, u"30 x 40");
    EXPECT_EQ(first, second);
    EXPECT_EQ(UI_GetOverlayText(), first);
    // A rate of 0 keeps it; a rate lets it fade and go.
    WG_Send(first, MSG_THINK, 5000, 0, nullptr);
    EXPECT_FALSE(first->destroy_requested);
    UI_FadeOverlayText(5.0f);
    WG_Send(first, MSG_THINK, 250, 0, nullptr);
    EXPECT_TRUE(first->destroy_requested);
    int32_t x, y;
    UI_OverlayTextPlace(nullptr, 8, 300, 200, 50, 22, &x, &y);
    EXPECT_EQ(x, 250);
    EXPECT_EQ(y, 178);
}

TEST_F(Furniture, CockpitRowsFollowTheCounters) {
    widget_t *readout = WG_Create(window, "readout");
    PlaceWidget(readout, 0, 0, 230, 700);
    readout->handler = UI_CockpitProc;
    cockpit_t *c = (cockpit_t *)I_AttachData(readout, sizeof(cockpit_t));
    c->widget = readout;
    c->background = WG_Create(readout, "background");
    i_list_t *list = I_CreateList(readout, 0);
    c->list = list;
    win_last_second[WIN_COUNT_RENDERED] = 0;
    win_last_second[WIN_COUNT_DRAW_CALLS] = 42;
    wg.last_pointer.flags = WG_POINTER_ERASER;
    WG_Send(readout, MSG_THINK, 16, 0, nullptr);
    for (int32_t key = 0; key <= 28; key++) {
        ASSERT_NE(I_ListFindRow(list, key), nullptr) << key;
    }
    EXPECT_EQ(std::u16string(I_ListFindRow(list, 14)->value_text->text), u"1");
    EXPECT_EQ(std::u16string(I_ListFindRow(list, 16)->value_text->text), u"42");
    EXPECT_EQ(std::u16string(I_ListFindRow(list, 23)->value_text->text), u"Yes");
    EXPECT_GT(c->memory, 0);
    wg.last_pointer.flags = 0;
    WG_Send(readout, MSG_THINK, 16, 0, nullptr);
    EXPECT_EQ(std::u16string(I_ListFindRow(list, 23)->value_text->text), u"No");
    win_last_second[WIN_COUNT_DRAW_CALLS] = 0;
}

// ---- rulers: where the ticks fall -------------------------------------------------------------

class RulerTicks : public Rulers {
  protected:
    struct tick_t {
        int32_t at;      // along the ruler, ruler coordinates
        int32_t length;  // across it: the numbered ticks are the long ones
    };
    // The ticks of one ruler as it records them: the one-pixel rectangles
    // of the white picture (the numbers are glyph pictures).
    std::vector<tick_t> Ticks(ruler_t *ruler) {
        R_BeginFrame();
        int32_t at = R_GetCommandBufferSize();
        for (int32_t numbered : {0, 1}) {
            if (ruler->kind == RULER_BOTTOM) {
                UI_DrawRulerTicksX(ruler, view, numbered);
            } else {
                UI_DrawRulerTicksY(ruler, view, numbered);
            }
        }
        const uint8_t *buffer = R_GetCommandBuffer();
        int32_t end = R_GetCommandBufferSize();
        std::vector<tick_t> ticks;
        while (at < end) {
            rc_primitive_t record;
            memcpy(&record, buffer + at, sizeof(record));
            EXPECT_EQ(record.kind, RC_TRIANGLES);
            if (record.kind != RC_TRIANGLES) {
                break;
            }
            r_vertex_t v[4];
            if (record.vertex_count == 4 && record.image == R_WhiteImage()->id) {
                memcpy(v, buffer + at + sizeof(rc_primitive_t), sizeof(v));
                int32_t w = (int32_t)(v[2].x - v[0].x), h = (int32_t)(v[2].y - v[0].y);
                if (ruler->kind == RULER_BOTTOM && w == 1) {
                    ticks.push_back({(int32_t)v[0].x, h});
                } else if (ruler->kind == RULER_RIGHT && h == 1) {
                    ticks.push_back({(int32_t)v[0].y, w});
                }
            }
            at += (int32_t)sizeof(rc_primitive_t) + 20 * record.vertex_count + 4 * record.index_count;
        }
        return ticks;
    }
    // Where the canvas line through `value` (x on the bottom ruler, y on the
    // right one) crosses the ruler.
    double Along(ruler_t *ruler, double value) {
        int32_t ox, oy;
        UI_RulerOrigin(ruler, &ox, &oy);
        float sx, sy;
        if (ruler->kind == RULER_BOTTOM) {
            VI_CanvasToScreen(view, (float)value, view->camera.y, &sx, &sy);
            return sx - ox;
        }
        VI_CanvasToScreen(view, view->camera.x, (float)value, &sx, &sy);
        return sy - oy;
    }
};

// With a page the scale counts from the page's corner: numbered ticks every
// 100 pixels from its left and top edges and minor ones every 10, wherever
// the page sits; without one they count from the canvas origin.
TEST_F(RulerTicks, TicksFallOnThePagesEdgesAndEveryStepFromThem) {
    camera_t camera = com.camera;
    camera.zoom = 0.0f;
    camera.rotation = 0.0f;
    com.camera = camera;
    VI_SetCamera(view, &camera);
    const char16_t *format = nullptr;
    ASSERT_NEAR(UI_RulerTickStep(view, 0, &format), 100, 0.01);
    ASSERT_NEAR(UI_RulerTickStep(view, 2, &format), 10, 0.01);
    ASSERT_NEAR(view->scale, 1.0, 1e-6);
    struct {
        int32_t framed, left, top;
    } cases[] = {{1, 37, -24}, {1, -263, 81}, {1, 1254, 1199}, {1, 0, 0}, {0, 0, 0}};
    for (const auto &c : cases) {
        snapshot_t *s = SV_BeginChange(u"Page", nullptr, 0);
        s->frameSet = c.framed;
        s->frameMins[0] = c.left;
        s->frameMins[1] = c.top;
        s->frameMaxs[0] = c.left + 1000;
        s->frameMaxs[1] = c.top + 1000;
        for (ruler_t *ruler : {ruler_bottom, ruler_right}) {
            const int32_t edge = ruler == ruler_bottom ? c.left : c.top;
            std::vector<tick_t> ticks = Ticks(ruler);
            int32_t numbered = 0, minor = 0;
            for (const tick_t &t : ticks) {
                const double step = t.length > 3 ? 100 : 10;
                (step == 100 ? numbered : minor)++;
                // The nearest canvas line of the scale to this tick.
                double at_edge = Along(ruler, edge), at_next = Along(ruler, edge + step);
                double steps = ((double)t.at - at_edge) / (at_next - at_edge);
                double nearest = Along(ruler, edge + std::round(steps) * step);
                EXPECT_NEAR(t.at, nearest, 1.0) << c.left << " " << c.top << " kind " << ruler->kind << " step "
                                                << step;
            }
            EXPECT_GE(numbered, 5) << ruler->kind;
            EXPECT_GE(minor, 50) << ruler->kind;
        }
    }
}

}  // namespace
