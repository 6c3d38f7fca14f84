// Every button, checkbox, combo and panel segment of the ribbon's labels,
// pressed through the toolkit's input with its tool chosen as a person
// chooses it, in the window the program builds: the state or the preview the
// control is for changes, and a second press of a toggle (or the combo's
// former entry chosen again) takes it back. A control bound to its state can
// still be undone by another think of the same frame or refused by a busy
// guard; only the real press, with the real tool selected and the real
// frame's order of thinks, shows that.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "corvella/app/vi_view.h"
#include "corvella/settings/host.h"
#include "corvella/shell/ui_label_local.h"
#include "corvella/shell/ui_local.h"
#include "corvella/widgets/i_field.h"
#include "corvella/widgets/i_list.h"
#include "server/sv_file.h"
#include "server/sv_grid.h"
#include "server/sv_query.h"
#include "tests/shell/product_window.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"

namespace {

// The content the transform tool moves: an L of dark paint along the top and
// the left of the square (0, 0) to (200, 200), so that either mirror moves
// paint where there was none.
constexpr int32_t kSide = 200, kBar = 40;

class RibbonControls : public ProductWindow {
  protected:
    void SetUp() override {
        ProductWindow::SetUp();
        PaintTheL();
        Com_RunAction(ACTION_VIEW_FIT_ON_SCREEN);
        Settle();
        start = SV_CurrentStepId();
    }

    void PaintTheL() {
        snapshot_t *s = SV_BeginChange(u"The L", nullptr, 0);
        ASSERT_NE(s, nullptr);
        layer_t *layer = SV_GetFirstSelectedLayer(s);
        ASSERT_NE(layer, nullptr);
        im_q14_t *pixels = (im_q14_t *)Mem_Alloc((int64_t)kSide * kSide * (int64_t)sizeof(im_q14_t));
        for (int32_t y = 0; y < kSide; y++) {
            for (int32_t x = 0; x < kSide; x++) {
                int16_t a = x < kBar || y < kBar ? 16384 : 0;
                pixels[y * kSide + x] = {(int16_t)(a / 8), (int16_t)(a / 8), (int16_t)(a / 8), a};
            }
        }
        SV_PastePixels(layer, 0, 0, kSide, kSide, pixels);
        Settle();
    }

    // The window pixel of a canvas point.
    void OnScreen(float x, float y, int32_t *wx, int32_t *wy) {
        float sx, sy;
        VI_CanvasToScreen(ui.view, x, y, &sx, &sy);
        const wg_rect_t *area = WG_GetContentRect(ui.view->widget);
        *wx = area->x0 + (int32_t)sx;
        *wy = area->y0 + (int32_t)sy;
    }

    // Whether the window shows dark paint at a canvas point.
    bool Painted(float x, float y) {
        Settle();
        screen_t screen = Screen();
        int32_t wx, wy;
        OnScreen(x, y, &wx, &wy);
        return screen.Luma(wx, wy) < 128;
    }

    // A drag of the mouse on the canvas from a canvas point, dx canvas
    // pixels to the right.
    void DragOnCanvas(float x, float y, float dx) {
        int32_t x0, y0, x1, y1;
        OnScreen(x, y, &x0, &y0);
        OnScreen(x + dx, y, &x1, &y1);
        MousePress(x0, y0);
        Frame();
        for (int32_t i = 1; i <= 4; i++) {
            MouseMove(x0 + (x1 - x0) * i / 4, y0);
            Frame();
        }
        MouseRelease(x1, y0);
        Frame(16, 2);
        Settle();
    }

    // The first shown segment of the tool's label or the quick label with
    // this caption (null: any), command and panel (0: any).
    label_segment_t *Find(const char16_t *caption, int32_t command = 0, int32_t panel = 0) {
        for (ribbon_label_t *label : Labels()) {
            const label_segment_t *end = (const label_segment_t *)(const void *)&label->first;
            for (label_segment_t *s = label->first; s != end; s = s->next) {
                if (s->visible && (!caption || std::u16string(s->caption) == caption) &&
                    (!command || s->command == command) && (!panel || s->panel_id == panel)) {
                    return s;
                }
            }
        }
        return nullptr;
    }

    // Chooses a tool as its key does and waits for its label.
    void ChooseTool(int32_t tool) {
        Com_RunAction(ACTION_TOOL_FIRST + tool);
        Frame(16, 30);  // the ribbon's slide runs out
        Settle();
    }

    // The context label of the selected tool and the quick label.
    std::vector<ribbon_label_t *> Labels() {
        ribbon_t *r = UI_GetRibbon();
        return {r->label[r->slot], r->quick};
    }

    // The control a segment holds: its combo or checkbox, else the segment.
    static widget_t *Control(label_segment_t *s) {
        for (int32_t i = 0; i < s->widget->child_count; i++) {
            widget_t *w = s->widget->children[i];
            if (w && (w->handler == I_ComboProc || w->handler == I_CheckboxProc)) {
                return w;
            }
        }
        return s->widget;
    }

    // A press on a control as the mouse gives it, and the frames after it.
    void Press(widget_t *w) {
        int32_t y = MidY(w);
        if (w->handler == UI_LabelSegmentProc) {
            y = WG_GetY(w) + UI_Scale(UI_SEGMENT_CONTENT_TOP) + UI_Scale(UI_SEGMENT_CONTENT_HEIGHT) / 2;
        }
        Click(MidX(w), y);
        Frame(16, 2);
        Settle();
    }

    // Opens a combo with a press and chooses an entry of its list with another.
    void Choose(widget_t *combo, int32_t id) {
        Press(combo);
        i_menu_t *menu = I_FindMenuOf(combo);
        ASSERT_NE(menu, nullptr) << "the press opened no list";
        Frame(16, 10);
        for (i_menu_entry_t *e = menu->entries.next; e != &menu->entries; e = e->next) {
            if (e->command == id + 1000) {
                Press(e->row_widget);
                EXPECT_EQ(I_FindMenuOf(combo), nullptr) << "the choice left the list open";
                return;
            }
        }
        FAIL() << "no entry " << id;
    }

    static int32_t ComboValue(widget_t *w) {
        i_combo_t *combo = (i_combo_t *)WG_GetData(w);
        return combo->access.get ? combo->access.get(combo->access.key) : *combo->value;
    }

    // Leaves the tool as a person does (a modal edit is kept) and goes back
    // to the document as SetUp made it.
    void Reset() {
        I_CloseMenus();
        Com_SetTool(TOOL_PAINT, 0);
        UI_CloseTransientPanels();
        Settle();
        SV_GoToSnapshot(start);
        Settle();
    }

    int32_t start = 0;
};

struct control_t {
    const char *name;
    int32_t tool;               // chosen through its action, as its key does
    const char16_t *caption;    // of the segment; null: found by command or panel
    int32_t command, panel;     // of the segment when not 0
    int32_t entry;              // the combo's entry to choose; -1: a press
    std::function<void()> before;  // the document and settings before the tool is chosen
    std::function<void()> with_tool;  // done with the tool selected, before the press
    std::function<double()> state;
    double to;
    bool relative;  // `to` is added to the state before the press
    bool back;      // a second press (or the former entry chosen again) takes the state back
};

TEST_F(RibbonControls, EveryControlOfEveryLabelChangesWhatItIsFor) {
    auto option = [](int32_t key) { return [key] { return (double)Com_GetOption(key); }; };
    auto setting = [](const int32_t *value) { return [value] { return (double)*value; }; };
    auto open = [this](int32_t id) { return [this, id] { return OpenPanel(id) != nullptr ? 1.0 : 0.0; }; };
    auto tool = [] { return (double)com.selected_tool; };
    auto unit = [] { return (double)sv_current_snapshot->unit; };
    auto selected = [] { return sv_current_snapshot->selection != nullptr ? 1.0 : 0.0; };
    auto painted = [this](float x, float y) { return [this, x, y] { return Painted(x, y) ? 1.0 : 0.0; }; };
    auto content_edge = [](int32_t axis) {
        return [axis] {
            int32_t min[2], max[2];
            return SV_GetContentBounds(sv_current_snapshot, min, max, LAYER_SELECTED, 0) ? (double)min[axis] : -1e9;
        };
    };
    auto select_all = [] { Com_RunAction(ACTION_SELECT_ALL_RECT); };
    auto zoom_at = [](float zoom) {
        return [zoom] {
            Com_SetTargetZoom(zoom);
            Com_SetZoomAtOnce(zoom);
        };
    };
    auto rotation_at = [](float degrees) {
        return [degrees] {
            camera_t camera = com.target;
            camera.rotation = degrees;
            Com_SetCamera(&camera);
        };
    };
    // The expose tool is offered while what the document holds (its guides
    // among it) is wider than the canvas area.
    auto expose_from = [](float target) {
        return [target] {
            SV_AddGuide(SV_BeginChange(u"Guide", nullptr, 0), GUIDE_VERTICAL, 5000.0);
            host_values.expose_target_zoom = target;
        };
    };
    // Drags the transform frame by its middle, 30 canvas pixels right.
    auto drag_frame = [this] { DragOnCanvas(kSide / 2, kSide / 2, 30); };
    const float right = kSide - kBar / 2, middle = kSide / 2;
    const control_t controls[] = {
        // The painting tools: their panels.
        {"paint line", TOOL_PAINT, u"Line", 0, 0, -1, {}, {}, open(PANEL_LINE), 1, false, true},
        {"paint brush", TOOL_PAINT, u"Brush", 0, 0, -1, {}, {}, open(PANEL_BRUSH), 1, false, true},
        {"paint options", TOOL_PAINT, u"Options", 0, 0, -1, {}, {}, open(PANEL_OPTIONS), 1, false, true},
        {"paint color", TOOL_PAINT, u"Color", 0, 0, -1, {}, {}, open(PANEL_COLOR), 1, false, true},
        {"eraser line", TOOL_ERASER, u"Line", 0, 0, -1, {}, {}, open(PANEL_LINE), 1, false, true},
        {"eraser clear", TOOL_ERASER, u"Clear", 0, 0, -1, {}, {}, open(PANEL_CLEAR), 1, false, true},
        {"eraser options", TOOL_ERASER, u"Options", 0, 0, -1, {}, {}, open(PANEL_OPTIONS), 1, false, true},
        {"smudge line", TOOL_SMUDGE, u"Line", 0, 0, -1, {}, {}, open(PANEL_LINE), 1, false, true},
        {"smudge options", TOOL_SMUDGE, u"Options", 0, 0, -1, {}, {}, open(PANEL_OPTIONS), 1, false, true},
        {"pixel line", TOOL_PIXEL, u"Line", 0, 0, -1, {}, {}, open(PANEL_LINE), 1, false, true},
        {"pixel color", TOOL_PIXEL, u"Color", 0, 0, -1, {}, {}, open(PANEL_COLOR), 1, false, true},
        {"bucket options", TOOL_BUCKET, u"Options", 0, 0, -1, {}, {}, open(PANEL_BUCKET_OPTIONS), 1, false, true},
        {"bucket color", TOOL_BUCKET, u"Color", 0, 0, -1, {}, {}, open(PANEL_COLOR), 1, false, true},
        {"picker style", TOOL_PICKER, u"Style", 0, 0, 3, [] { host_values.picker_style_v2 = 0; }, {},
         setting(&host_values.picker_style_v2), 3, false, true},
        {"picker options", TOOL_PICKER, u"Options", 0, 0, -1, {}, {}, open(PANEL_PICKER_OPTIONS), 1, false, true},
        {"picker color", TOOL_PICKER, u"Color", 0, 0, -1, {}, {}, open(PANEL_COLOR), 1, false, true},
        {"gradient mode", TOOL_GRADIENT, u"Mode", 0, 0, 1, {}, {}, option(COM_OPTION_GRADIENT_SHAPE), 1, false, true},
        {"gradient behavior", TOOL_GRADIENT, u"Behavior", 0, 0, 2, {}, {}, option(COM_OPTION_GRADIENT_BEHAVIOR), 2,
         false, true},
        {"gradient color", TOOL_GRADIENT, u"Color", 0, 0, -1, {}, {}, open(PANEL_COLOR), 1, false, true},
        {"ruler mode", TOOL_RULER, u"Mode", 0, 0, 1, {}, {}, option(COM_OPTION_RULER_KIND), 1, false, true},
        {"ruler snap", TOOL_RULER, u"Snap", 0, 0, -1, [] { host_values.snap_ruler = 0; }, {},
         setting(&host_values.snap_ruler), 1, false, true},
        // The selection, navigation and document tools.
        {"move mode", TOOL_MOVE, u"Mode", 0, 0, 1, {}, {}, option(COM_OPTION_MOVE_MODE), 1, false, true},
        {"move only selection", TOOL_MOVE, u"Mode", 0, 0, 2, select_all, {}, option(COM_OPTION_MOVE_MODE), 2, false,
         true},
        {"move left", TOOL_MOVE, u"Left", 0, 0, -1, {}, {}, content_edge(0), -1, true, false},
        {"move right", TOOL_MOVE, u"Right", 0, 0, -1, {}, {}, content_edge(0), 1, true, false},
        {"move down", TOOL_MOVE, u"Down", 0, 0, -1, {}, {}, content_edge(1), 1, true, false},
        {"move up", TOOL_MOVE, u"Up", 0, 0, -1, {}, {}, content_edge(1), -1, true, false},
        {"magic csg", TOOL_MAGIC, u"CSG", 0, 0, 2, {}, {}, option(COM_OPTION_WAND_COMBINE), 2, false, true},
        {"magic options", TOOL_MAGIC, u"Options", 0, 0, -1, {}, {}, open(PANEL_MAGIC_OPTIONS), 1, false, true},
        {"lasso mode", TOOL_LASSO, u"Mode", 0, 0, 1, {}, {}, option(COM_OPTION_LASSO_POLYGON), 1, false, true},
        {"lasso csg", TOOL_LASSO, u"CSG", 0, 0, 1, {}, {}, option(COM_OPTION_LASSO_COMBINE), 1, false, true},
        {"lasso options", TOOL_LASSO, u"Options", 0, 0, -1, {}, {}, open(PANEL_LASSO_OPTIONS), 1, false, true},
        {"lasso color", TOOL_LASSO, u"Color", 0, 0, -1, [] { host_values.auto_fill_selection = 1; }, {},
         open(PANEL_COLOR), 1, false, true},
        {"rectangle mode", TOOL_RECTANGLE, u"Mode", 0, 0, 1, {}, {}, option(COM_OPTION_RECT_SHAPE), 1, false, true},
        {"rectangle csg", TOOL_RECTANGLE, u"CSG", 0, 0, 2, {}, {}, option(COM_OPTION_RECT_COMBINE), 2, false, true},
        {"rectangle square", TOOL_RECTANGLE, u"Square", 0, 0, -1, {}, {}, option(COM_OPTION_RECT_SQUARE), 1, false,
         true},
        {"rectangle center", TOOL_RECTANGLE, u"Center", 0, 0, -1, {}, {}, option(COM_OPTION_RECT_CENTER), 1, false,
         true},
        {"rectangle options", TOOL_RECTANGLE, u"Options", 0, 0, -1, {}, {}, open(PANEL_LASSO_OPTIONS), 1, false,
         true},
        {"rectangle color", TOOL_RECTANGLE, u"Color", 0, 0, -1, [] { host_values.auto_fill_selection = 1; }, {},
         open(PANEL_COLOR), 1, false, true},
        {"zoom snap", TOOL_ZOOM, u"Snap", 0, 0, -1, zoom_at(0.3f), {}, [] { return (double)com.target.zoom; }, 0,
         false, false},
        {"rotate snap", TOOL_ROTATE, u"Snap", 0, 0, -1, rotation_at(46.0f), {},
         [] { return (double)com.target.rotation; }, 90, false, false},
        {"rotate reset", TOOL_ROTATE, u"Reset", 0, 0, -1, rotation_at(90.0f), {},
         [] { return (double)com.target.rotation; }, 0, false, false},
        {"expose out", TOOL_EXPOSE, nullptr, EXPOSE_CMD_OUT, 0, -1, expose_from(0), {},
         [] { return (double)host_values.expose_target_zoom; }, 0.5, false, false},
        {"expose in", TOOL_EXPOSE, nullptr, EXPOSE_CMD_IN, 0, -1, expose_from(1), {},
         [] { return (double)host_values.expose_target_zoom; }, 0.5, false, false},
        {"export cancel", TOOL_EXPORT, u"Cancel", 0, 0, -1, {}, {}, tool, TOOL_PAINT, false, false},
        {"slice everything", TOOL_SLICE, u"Everything", 0, 0, -1, {}, {}, tool, TOOL_EXPORT, false, false},
        {"slice selection", TOOL_SLICE, u"Selection", 0, 0, -1, select_all, {}, tool, TOOL_EXPORT, false, false},
        {"slice previous", TOOL_SLICE, u"Previous", 0, 0, -1,
         [] {
             const int32_t previous[4] = {7, 8, 60, 70};
             memcpy(com.previous_export_rect, previous, sizeof(previous));
         },
         {}, [] { return (double)com.transform.export_rect[0]; }, 7, false, false},
        {"slice cancel", TOOL_SLICE, u"Cancel", 0, 0, -1, {}, {}, tool, TOOL_PAINT, false, false},
        {"crop everything", TOOL_CROP, u"Everything", 0, 0, -1, {}, {}, tool, TOOL_RESIZE, false, false},
        {"crop cancel", TOOL_CROP, u"Cancel", 0, 0, -1, {}, {}, tool, TOOL_PAINT, false, false},
        {"resize unit", TOOL_RESIZE, u"Unit", 0, 0, UNIT_MILLIMETER, {}, {}, unit, UNIT_MILLIMETER, false, true},
        {"resize done", TOOL_RESIZE, u"Done", 0, 0, -1, {}, {}, tool, TOOL_PAINT, false, false},
        {"resize cancel", TOOL_RESIZE, u"Cancel", 0, 0, -1, {}, {}, tool, TOOL_PAINT, false, false},
        {"transform flip x", TOOL_TRANSFORM, u"Flip X", 0, 0, -1, {}, {}, painted(right, middle), 1, false, true},
        {"transform flip y", TOOL_TRANSFORM, u"Flip Y", 0, 0, -1, {}, {}, painted(middle, right), 1, false, true},
        {"transform flip x after a drag", TOOL_TRANSFORM, u"Flip X", 0, 0, -1, {}, drag_frame,
         painted(right + 30, middle), 1, false, true},
        {"transform flip y after a drag", TOOL_TRANSFORM, u"Flip Y", 0, 0, -1, {}, drag_frame,
         painted(kSide + 15, right), 1, false, true},
        {"transform prop", TOOL_TRANSFORM, u"Prop.", 0, 0, -1, {}, {}, option(COM_OPTION_KEEP_PROPORTIONS), 1, false,
         true},
        {"transform done", TOOL_TRANSFORM, u"Done", 0, 0, -1, {}, {}, tool, TOOL_PAINT, false, false},
        {"transform cancel", TOOL_TRANSFORM, u"Cancel", 0, 0, -1, {}, {}, tool, TOOL_PAINT, false, false},
        // The quick label, beside every tool's.
        {"undo", TOOL_PAINT, u"Undo", 0, 0, -1, select_all, {}, selected, 0, false, false},
        {"redo", TOOL_PAINT, u"Redo", 0, 0, -1,
         [] {
             Com_RunAction(ACTION_SELECT_ALL_RECT);
             SV_Undo();
         },
         {}, selected, 1, false, false},
        {"layers", TOOL_PAINT, u"Layers", 0, 0, -1, {}, {}, open(PANEL_LAYER), 1, false, true},
        {"view", TOOL_PAINT, u"View", 0, 0, -1, {}, {}, open(PANEL_VIEW), 1, false, true},
        {"select", TOOL_PAINT, u"Select", 0, 0, -1, {}, {}, open(PANEL_SELECT), 1, false, true},
        {"zoom", TOOL_PAINT, nullptr, 0, PANEL_ZOOM, -1, {}, {}, open(PANEL_ZOOM), 1, false, true},
    };
    for (const control_t &c : controls) {
        SCOPED_TRACE(c.name);
        Reset();
        if (c.before) {
            c.before();
            Settle();
        }
        ChooseTool(c.tool);
        ASSERT_EQ(com.selected_tool, c.tool);
        if (c.with_tool) {
            c.with_tool();
            Settle();
        }
        label_segment_t *segment = Find(c.caption, c.command, c.panel);
        if (segment == nullptr) {
            ADD_FAILURE() << "no such control";
            continue;
        }
        widget_t *control = Control(segment);
        double before = c.state();
        double expected = c.relative ? before + c.to : c.to;
        int32_t first = control->handler == I_ComboProc ? ComboValue(control) : 0;
        if (c.entry >= 0) {
            Choose(control, c.entry);
        } else {
            Press(control);
        }
        EXPECT_EQ(c.state(), expected);
        if (c.back) {
            if (c.entry >= 0) {
                Choose(control, first);
            } else {
                Press(control);
            }
            EXPECT_EQ(c.state(), before) << "not taken back";
        }
    }
    Reset();
}

// The resize tool's unit box on a page at 300 pixels an inch, with a resize
// pending: the unit's step goes in beneath the tool's open edit, which keeps
// its frame, and the tool's Done or Cancel then keeps or takes back exactly
// the resize.
class ResizeUnitBox : public RibbonControls {
  protected:
    void SetUp() override {
        page_width = 600;
        page_height = 400;
        RibbonControls::SetUp();
    }
    static int32_t FrameWidth() { return sv_current_snapshot->frameMaxs[0] - sv_current_snapshot->frameMins[0]; }
    static std::u16string Step() { return sv_current_snapshot->wtext; }
};

TEST_F(ResizeUnitBox, TheUnitIsAStepBeneathThePendingResize) {
    struct {
        const char16_t *leave;
        int32_t kept_width;             // 0: the pending width
        const char16_t *step, *under;   // the last two steps of the history
        int32_t unit_under;             // the unit one undo later
    } cases[] = {
        {u"Done", 0, u"Resize canvas", u"Canvas unit", UNIT_MILLIMETER},
        {u"Cancel", 600, u"Canvas unit", u"The L", UNIT_PIXEL},
    };
    for (const auto &c : cases) {
        std::string name(c.leave, c.leave + std::u16string(c.leave).size());
        SCOPED_TRACE(name);
        Reset();
        ASSERT_EQ(sv_current_snapshot->unit, UNIT_PIXEL);
        ChooseTool(TOOL_RESIZE);
        ASSERT_EQ(com.selected_tool, TOOL_RESIZE);
        DragOnCanvas(600, 200, 100);  // the page's right edge, outward
        int32_t pending = FrameWidth();
        ASSERT_GT(pending, 650);

        label_segment_t *unit = Find(u"Unit"), *width = Find(u"Width");
        ASSERT_NE(unit, nullptr);
        ASSERT_NE(width, nullptr);
        Choose(Control(unit), UNIT_MILLIMETER);
        EXPECT_EQ(sv_current_snapshot->unit, UNIT_MILLIMETER) << "the unit box was refused";
        EXPECT_EQ(FrameWidth(), pending) << "the pending resize was lost";
        char text[64];
        Str_WideToNarrow(text, I_FieldGetText(width->field, 0), sizeof(text));
        EXPECT_NEAR(atof(text), pending / 300.0 * 25.4, 0.05) << "the width reads " << text;
        EXPECT_EQ(ComboValue(Control(unit)), UNIT_MILLIMETER);

        label_segment_t *leave = Find(c.leave);
        ASSERT_NE(leave, nullptr);
        Press(leave->widget);
        EXPECT_EQ(com.selected_tool, TOOL_PAINT);
        EXPECT_EQ(sv_current_snapshot->unit, UNIT_MILLIMETER);
        EXPECT_EQ(FrameWidth(), c.kept_width ? c.kept_width : pending);
        EXPECT_EQ(Step(), c.step);
        SV_Undo();
        Settle();
        EXPECT_EQ(Step(), c.under);
        EXPECT_EQ(FrameWidth(), 600);
        EXPECT_EQ(sv_current_snapshot->unit, c.unit_under);
    }
    Reset();
}

}  // namespace
