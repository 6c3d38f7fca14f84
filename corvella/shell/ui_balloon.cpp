// Balloons: small dark labels that float above everything beside a point,
// with a tail pointing at it. Their owners decide each frame which exist;
// a balloon never takes input, so it can sit under the pen without
// stealing a stroke. An owner lets a balloon go by setting a negative rate:
// it fades out from wherever its fade-in had reached and then goes.
#include <math.h>
#include <string.h>

#include "brush/br_brush.h"
#include "corvella/render/r_text.h"
#include "corvella/shell/ui_local.h"
#include "corvella/view/vi_public.h"
#include "server/sv_unit.h"
#include "utilities/color.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_sprintf.h"

// Creates, places, animates and paints the balloons, which hang as records on a circular list with
// this sentinel as its head; the list is empty when the sentinel points at itself.
// UI_UpdateBalloon finds or makes the balloon of a kind, and each record is the data attached to
// the balloon's own widget, so it lives exactly as long as that widget. On MSG_THINK
// UI_BalloonProc advances the fade and asks for destruction when it has run out, and on
// MSG_DESTROY it unlinks the record. Content handlers set on some balloons refresh text and
// position from shared state: the pointer, the active brush and the camera.
balloon_t ui_balloons = {&ui_balloons, &ui_balloons};

const char16_t *textComOpacity = u"Opacity";

// Fade change per 1000 units of the time step that MSG_THINK carries, so a full fade in or out
// takes about 167 units.
#define BALLOON_RATE 6.0f
// Used both to create the text and to measure it for the box width; the two must agree or the text
// will not fit its box.
#define BALLOON_TEXT_FLAGS (TF_SHADOW_30 | TF_CENTER_X | TF_CENTER_Y)
// This size and the ones below are unscaled. Callers pass them through UI_Scale first, because
// UI_CreateBalloon and UI_MoveBalloon use what they are given as it stands.
#define HEIGHT_VALUE 28
#define WIDTH_VALUE 120
#define WIDTH_ZOOM 80
#define ARROW_WIDTH 26
#define HINT_DISTANCE 20
#define VALUE_DISTANCE 16
#define CURSOR_DISTANCE 8
#define TEXT_PAD 24

static r_color_t Color(uint32_t rgb) { return UI_HexColor(rgb); }

// The balloon widget's private data is its record; the content widget's is
// a pointer to it, so the content handlers find their balloon.
static balloon_t *Record(widget_t *widget) {
    if (!widget || !WG_GetData(widget)) {
        return nullptr;
    }
    if (widget->handler == UI_BalloonProc) {
        return (balloon_t *)WG_GetData(widget);
    }
    // Any widget whose handler is not UI_BalloonProc is read as a content widget holding a
    // pointer, so a balloon's outer widget must keep that handler.
    return *(balloon_t **)WG_GetData(widget);
}

// Skips balloons that are fading out. Showing an id again during its fade therefore makes a second
// balloon, and the two overlap until the old one is destroyed.
balloon_t *UI_FindBalloon(int32_t id) {
    for (balloon_t *b = ui_balloons.next; b != &ui_balloons; b = b->next) {
        if (b->id == id && !b->hiding) {
            return b;
        }
    }
    return nullptr;
}

// Empties the list without destroying a widget. Each record is left linked to itself, so the
// Unlink that runs when its widget is destroyed later touches nothing but that record.
void UI_ForgetBalloons(void) {
    while (ui_balloons.next != &ui_balloons) {
        balloon_t *b = ui_balloons.next;
        ui_balloons.next = b->next;
        b->next->prev = &ui_balloons;
        b->next = b->prev = b;
    }
}

// Makes the bare box under the root widget and returns null when there is no root. Width, height
// and shadow values are taken as given, and the box stays at the top left corner until it is
// moved. The handler must cope with a record whose fields the caller has not filled in yet.
widget_t *UI_CreateFloatingBox(wg_proc_t handler, int32_t record_size, int32_t width, int32_t height,
                               int32_t transition, int32_t shadow_blur, int32_t shadow_spread) {
    widget_t *root = WG_GetRoot();
    if (!root) {
        return nullptr;
    }
    widget_t *w = WG_Create(root, WG_HERE);
    // The record lives with the widget and goes with it.
    I_AttachData(w, record_size);
    w->saved_handler = w->handler;
    w->handler = handler;
    // Both switches are off so that input passes through to whatever lies beneath; the children
    // made for a balloon are taken out of hit testing for the same reason.
    w->interactive = 0;
    w->hit_testable = 0;
    float rgb[3];
    UI_Hex(rgb, 0x272727);
    WG_SetFrameColor(w, rgb);
    WG_SetFrameWidth(w, 1);
    UI_Hex(rgb, 0x505050);
    WG_SetBackground(w, rgb);
    WG_SetRadius(w, UI_Scale(4));
    w->flags |= WG_FLAG_HEADER | WG_FLAG_SHADOW;
    UI_Hex(w->header_color, 0x6B6B6B);
    w->header_height = 1;
    w->shadow_offset_x = 0;
    w->shadow_offset_y = 1;
    w->shadow_blur = shadow_blur;
    w->shadow_spread = shadow_spread;
    w->shadow_opacity = 0.4f;
    // Invisible until its owner places it and it fades in.
    w->transition = transition;
    w->transition_progress = 0.0f;
    WG_SetLeft(w, WG_EDGE_LEFT, 0);
    WG_SetTop(w, WG_EDGE_TOP, 0);
    WG_SetRight(w, WG_EDGE_WIDTH, width);
    WG_SetBottom(w, WG_EDGE_HEIGHT, height);
    WG_RaiseToTop(w);
    return w;
}

// Builds the box, an inner content widget and the text, then links the record in at the head of
// the list. It sets the id but not the kind, which the creators whose content handlers depend on
// it fill in themselves. The balloon still has to be placed with UI_MoveBalloon.
balloon_t *UI_CreateBalloon(int32_t id, int32_t side, int32_t tail, int32_t width, int32_t height, int32_t distance) {
    widget_t *w = UI_CreateFloatingBox(UI_BalloonProc, (int32_t)sizeof(balloon_t), width, height,
                                       WG_TRANSITION_SHRINK_FADE, 8, 0);
    if (!w) {
        return nullptr;
    }
    balloon_t *b = (balloon_t *)WG_GetData(w);
    b->widget = w;
    b->content = WG_Create(w, WG_HERE);
    b->content->hit_testable = 0;
    *(balloon_t **)I_AttachData(b->content, sizeof(balloon_t *)) = b;
    b->text = I_CreateTextEx(w, u"", BALLOON_TEXT_FLAGS);
    b->text->widget->hit_testable = 0;
    UI_Hex(b->text->color, 0xFFFFFF);
    b->id = id;
    b->width = width;
    b->height = height;
    b->side = side;
    b->tail = tail;
    b->distance = distance;
    b->rate = BALLOON_RATE;
    // The new record's own links are set before its neighbours are changed, and the old first
    // record gets its prev before the sentinel's next is overwritten, since that is how it is
    // reached.
    b->next = ui_balloons.next;
    b->prev = &ui_balloons;
    ui_balloons.next->prev = b;
    ui_balloons.next = b;
    return b;
}

void UI_SetBalloonText(balloon_t *b, const char16_t *text) { I_TextSet(b->text, text ? text : u""); }

// Places the box so that it lies on its side of the point (x, y) with the balloon's distance
// between them. For a box of 120 by 28 above (500, 300) at distance 16, left is 440 and top is
// 256, so the bottom edge falls at 284. An unknown side is reported and leaves the box where it
// was.
void UI_MoveBalloon(balloon_t *b, int32_t x, int32_t y) {
    int32_t w = b->width, h = b->height, d = b->distance, left, top;
    switch (b->side) {
    case BALLOON_CENTRED:
        left = x - w / 2, top = y - h / 2;
        break;
    case BALLOON_BELOW:
        left = x - w / 2, top = y + d;
        break;
    case BALLOON_ABOVE:
        left = x - w / 2, top = y - h - d;
        break;
    case BALLOON_LEFT:
        left = x - w - d, top = y - h / 2;
        break;
    case BALLOON_RIGHT:
        left = x + d, top = y - h / 2;
        break;
    default:
        Win_ReportAssert("Found a bug at %s @ %i", "ui_balloon", __LINE__);
        return;
    }
    WG_SetLeft(b->widget, WG_EDGE_LEFT, left);
    WG_SetTop(b->widget, WG_EDGE_TOP, top);
    WG_SetRight(b->widget, WG_EDGE_WIDTH, w);
    WG_SetBottom(b->widget, WG_EDGE_HEIGHT, h);
}

// Accepts null, and a second call changes nothing. The fade value is kept, so a balloon hidden
// halfway through its fade-in needs only half the time to go.
void UI_HideBalloon(balloon_t *b) {
    if (b && !b->hiding) {
        b->hiding = 1;
        b->rate = -BALLOON_RATE;
    }
}

static void Unlink(balloon_t *b) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
    // Linking the record to itself makes a repeated unlink harmless.
    b->next = b->prev = b;
}

// Draws the tail in coordinates relative to the box, overlapping it by UI_Scale(4) so that no gap
// shows at the border. A tail value outside the range from down to right draws nothing, and
// neither does a missing image.
static void PaintTail(balloon_t *b, int shadow) {
    if (b->tail < BALLOON_TAIL_DOWN || b->tail > BALLOON_TAIL_RIGHT) {
        return;
    }
    const char *name = b->tail == BALLOON_TAIL_DOWN ? (shadow ? "cvl_hat_down_shadow.png" : "cvl_hat_down_fill.png")
                                    : (shadow ? "cvl_hat_shadow.png" : "cvl_hat_fill.png");
    r_image_t *image = R_GetMedia(name);
    if (!image) {
        return;
    }
    int32_t w = WG_GetWidth(b->widget), h = WG_GetHeight(b->widget);
    int32_t x, y;
    if (b->tail == BALLOON_TAIL_DOWN) {
        x = w / 2 - image->width / 2, y = h - UI_Scale(4);
    } else if (b->tail == BALLOON_TAIL_LEFT) {
        x = UI_Scale(4) - image->width, y = h / 2 - image->height / 2;
    } else {
        x = w - UI_Scale(4), y = h / 2 - image->height / 2;
    }
    // The shadow is the same shape moved one pixel right and down.
    int32_t s = shadow ? 1 : 0;
    r_color_t white = {1, 1, 1};
    // Left and right tails share one image; for the right one the horizontal texture coordinates
    // run from 1 to 0, which mirrors it.
    R_DrawQuad(x + s, y + s, x + s + image->width, y + s + image->height, b->tail == BALLOON_TAIL_RIGHT ? 1.0f : 0.0f,
               0.0f, b->tail == BALLOON_TAIL_RIGHT ? 0.0f : 1.0f, 1.0f, image, &white, 1.0f, 0);
}

int32_t UI_BalloonProc(widget_t *widget, int32_t message, int32_t a, int32_t b_, void *p) {
    balloon_t *b = Record(widget);
    switch (message) {
    case MSG_THINK: {
        if (!b) {
            break;
        }
        // With a step of 16 and a rate of 6 the fade grows by 0.096. Only the upper end is clamped
        // here: the value must be able to drop below zero, as that is what ends the balloon.
        b->fade += (float)a * b->rate / 1000.0f;
        b->fade = b->fade > 1.0f ? 1.0f : b->fade;
        // Indexed by the side's numeric value, so the order here has to follow that of the
        // BALLOON_ side constants. A side outside 0 to 4 falls back to the shrinking fade.
        static const int32_t by_side[5] = {WG_TRANSITION_SHRINK_FADE, WG_TRANSITION_FROM_ABOVE,
                                           WG_TRANSITION_FROM_BELOW, WG_TRANSITION_FROM_RIGHT,
                                           WG_TRANSITION_FROM_LEFT};
        widget->transition = b->side >= 0 && b->side <= 4 ? by_side[b->side] : WG_TRANSITION_SHRINK_FADE;
        widget->transition_progress = b->fade > 0.0f ? b->fade : 0.0f;
        // The test is strict, so a new balloon whose fade is still exactly 0 is not destroyed
        // before it has begun to appear.
        if (b->fade < 0.0f) {
            widget->destroy_requested = 1;
        }
        break;
    }
    case MSG_PAINT_SHADOW:
        // The tail sits outside the box: the step's clip is the whole target.
        if (b) {
            R_PushClip(0);
            R_SetClip(nullptr);
            PaintTail(b, 1);
            R_PopClip(0);
        }
        break;
    case MSG_PAINT_TOP:
        break;
    case MSG_PAINT:
        if (b) {
            // The tail is drawn relative to the frame box, as the shadow.
            const wg_rect_t *frame = WG_GetFrameRect(widget);
            r_point_t offset = {frame->x0, frame->y0};
            R_PushClip(0);
            R_SetClip(nullptr);
            R_SetOffset(&offset);
            PaintTail(b, 0);
            R_PopClip(0);
        }
        break;
    case MSG_DESTROY:
        // The record goes away with the widget, so it has to leave the list now or the list would
        // keep a dangling pointer.
        if (b) {
            Unlink(b);
        }
        break;
    }
    return WG_DefaultProc(widget, message, a, b_, p);
}

// ---- contents ----------------------------------------------------------------------------

static float PointerX(void) { return floorf(wg.last_pointer.x); }
// Flooring rounds towards the lower pixel on both sides of zero: -0.5 becomes -1, where a plain
// cast to int would give 0.
static float PointerY(void) { return floorf(wg.last_pointer.y); }

// Brush size divided by the view's scale: size 50 at scale 0.5 covers 100 pixels. Without a view,
// or with a scale that is not positive, 1 is used; without an active brush the result is 0.
static float BrushScreenSize(void) {
    float scale = ui.view && ui.view->scale > 0.0f ? ui.view->scale : 1.0f;
    return br.params ? br.params->size / scale : 0.0f;
}

// Keeps the balloon beside the brush outline and copies its text from the record's notification on
// every MSG_THINK, so UI_UpdateBalloon need only store the text there.
int32_t UI_CursorBalloonProc(widget_t *widget, int32_t message, int32_t a, int32_t b_, void *p) {
    balloon_t *b = Record(widget);
    if (message == MSG_THINK && b) {
        // The cast applies before the division, so a size of 25.9 becomes 25 and then 12.
        int32_t half = (int32_t)BrushScreenSize() / 2;
        int32_t x = (int32_t)PointerX() + (host_values.left_handed ? half : -half);
        UI_MoveBalloon(b, x, (int32_t)PointerY());
        UI_SetBalloonText(b, b->notification);
    }
    return WG_DefaultProc(widget, message, a, b_, p);
}

// The try-out balloon's content: its text, the content's last child, reads
// the active brush's opacity while the pad above it shows the brush.
int32_t UI_OpacityBalloonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    // The last child's data is taken to be an i_text_t without a check, so nothing may be added to
    // the content after the text. The string is written straight into the text's buffer, and an
    // opacity of 0.35 reads as 35%.
    if (message == MSG_THINK && widget->child_count > 0) {
        auto *text = (i_text_t *)WG_GetData(widget->children[widget->child_count - 1]);
        const brush_params_t *params = br.params;
        if (text && params) {
            MT_SnPrintfWide(text->text, I_TEXT_SIZE, u"%s: %.0f%%", textComOpacity, params->opacity * 100.0f);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Follows the pointer and rewrites the value on every MSG_THINK. It does not look at the hiding
// flag, so the balloon keeps up with the pointer while it fades out.
int32_t UI_ValueBalloonProc(widget_t *widget, int32_t message, int32_t a, int32_t b_, void *p) {
    balloon_t *b = Record(widget);
    if (message == MSG_THINK && b) {
        // Brush balloons are raised by half the brush's size on screen so that the tail points at
        // the top of the outline; the zoom balloon sits beside the pointer itself.
        float raise = b->kind == COM_BALLOON_ZOOM ? 0.0f : BrushScreenSize() / 2.0f;
        UI_MoveBalloon(b, (int32_t)PointerX(), (int32_t)floorf(PointerY() - raise));
        char16_t text[64];
        if (b->kind == COM_BALLOON_BRUSH_ANGLE) {
            float angle = br.params ? br.params->angle : 0.0f;
            // Wrapped on the 2^20 steps per turn the brush keeps angles in.
            int32_t steps = (int32_t)lroundf(angle / 360.0f * 1048576.0f) & 0xFFFFF;
            MT_SnPrintfWide(text, 64, u"%.0f\u00B0", (double)steps * 360.0 / 1048576.0);
        } else if (b->kind == COM_BALLOON_BRUSH_SIZE) {
            MT_SnPrintfWide(text, 64, u"%.1f %ls", br.params ? (double)br.params->size : 0.0, textUnitPX);
        } else {
            MT_SnPrintfWide(text, 64, u"%ls", Com_FormatZoomPercent(com.camera.zoom, u"%"));
        }
        UI_SetBalloonText(b, text);
    }
    return WG_DefaultProc(widget, message, a, b_, p);
}

// Gives the icon a strip of ARROW_WIDTH at one end of the box by setting just its inner edge. If
// the image is missing the white image stands in, so the icon always has something to draw.
static void Arrow(balloon_t *b, const char *name, int right) {
    r_image_t *image = R_GetMedia(name);
    i_icon_t *icon = I_CreateIcon(b->widget, image ? image : R_WhiteImage(), ICON_CENTER_X | ICON_CENTER_Y, 0);
    icon->widget->hit_testable = 0;
    if (right) {
        WG_SetLeft(icon->widget, WG_EDGE_RIGHT, UI_Scale(ARROW_WIDTH));
    } else {
        WG_SetRight(icon->widget, WG_EDGE_LEFT, UI_Scale(ARROW_WIDTH));
    }
}

// The zoom balloon goes on the side away from the user's drawing hand, left of the pointer unless
// left_handed is set, with its tail on the opposite edge facing the pointer. The distance must
// already be scaled.
balloon_t *UI_CreateValueBalloon(int32_t kind, int32_t distance) {
    int zoom = kind == COM_BALLOON_ZOOM;
    int left_handed = host_values.left_handed != 0;
    int32_t side = zoom ? (left_handed ? BALLOON_RIGHT : BALLOON_LEFT) : BALLOON_ABOVE;
    int32_t tail = zoom ? (left_handed ? BALLOON_TAIL_LEFT : BALLOON_TAIL_RIGHT) : BALLOON_TAIL_DOWN;
    balloon_t *b = UI_CreateBalloon(kind, side, tail, UI_Scale(zoom ? WIDTH_ZOOM : WIDTH_VALUE),
                                    UI_Scale(HEIGHT_VALUE), distance);
    if (!b) {
        return nullptr;
    }
    // Set before the MSG_THINK below, because the handler picks the text and the height above the
    // pointer by kind.
    b->kind = kind;
    b->content->saved_handler = b->content->handler;
    b->content->handler = UI_ValueBalloonProc;
    if (!zoom) {
        Arrow(b, "cvl_arrow_left.png", 0);
        Arrow(b, "cvl_arrow_right.png", 1);
    }
    // The first frame already shows the text at its place.
    WG_Send(b->content, MSG_THINK, 0, 0, nullptr);
    return b;
}

// ---- the picker's magnifier ------------------------------------------------------------------

static widget_t *Swatch(balloon_t *b, int right, int32_t margin, int32_t row) {
    widget_t *w = WG_Create(b->content, WG_HERE);
    w->hit_testable = 0;
    WG_SetTop(w, WG_EDGE_BOTTOM, row);
    WG_SetBottom(w, WG_EDGE_BOTTOM, 0);
    if (right) {
        WG_SetLeft(w, WG_EDGE_CENTER, 0);
        WG_SetRight(w, WG_EDGE_RIGHT, margin);
        w->radius[WG_CORNER_BOTTOM_RIGHT] = UI_Scale(3);
    } else {
        WG_SetLeft(w, WG_EDGE_LEFT, margin);
        WG_SetRight(w, WG_EDGE_CENTER, 0);
        w->radius[WG_CORNER_BOTTOM_LEFT] = UI_Scale(3);
    }
    float grey[3] = {0.5f, 0.5f, 0.5f};
    WG_SetBackground(w, grey);
    return w;
}

balloon_t *UI_CreateBalloonPicker(void) {
    // If UI_Scale returned its argument unchanged, s would be 46 and m 4 * 23 + 6 = 98, giving a
    // box of 102 by 124. Halving s first drops an odd pixel, so m is always even.
    int32_t s = UI_Scale(46), margin = UI_Scale(4), row = UI_Scale(22), distance = UI_Scale(28);
    int32_t m = 4 * (s / 2) + 6;
    balloon_t *b =
        UI_CreateBalloon(COM_BALLOON_PICKER, BALLOON_ABOVE, BALLOON_TAIL_DOWN, margin + m, row + m + margin, distance);
    if (!b) {
        return nullptr;
    }
    b->kind = COM_BALLOON_PICKER;
    b->content->flags |= WG_FLAG_TOP_OVERLAY;
    b->content->saved_handler = b->content->handler;
    b->content->handler = UI_PickerBalloonProc;
    b->magnifier = VI_Create(b->content, -1, R_ChessboardImage(UI_Scale(8), 225), 0);
    // The balloon works without a magnifier too; the handler tests for it before moving its camera
    // or drawing the centre mark.
    if (b->magnifier) {
        widget_t *mw = b->magnifier->widget;
        WG_SetLeft(mw, WG_EDGE_LEFT, margin);
        WG_SetRight(mw, WG_EDGE_RIGHT, margin);
        WG_SetTop(mw, WG_EDGE_TOP, margin);
        WG_SetBottom(mw, WG_EDGE_BOTTOM, row);
        float frame[3];
        UI_Hex(frame, 0x272727);
        WG_SetFrameColor(mw, frame);
        WG_SetFrameWidth(mw, 1);
        mw->hit_testable = 0;
        mw->interactive = 0;
    }
    b->swatch[0] = Swatch(b, 0, margin, row);
    b->swatch[1] = Swatch(b, 1, margin, row);
    // Must come after both swatches exist, since the handler colours them without checking for
    // null.
    WG_Send(b->content, MSG_THINK, 0, 0, nullptr);
    return b;
}

static void FrameSquare(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t rgb) {
    r_color_t c = Color(rgb);
    R_DrawLine((float)x0, (float)y0, (float)x1, (float)y0, &c, 1.0f, RF_NO_HALF_PIXEL);
    R_DrawLine((float)x1, (float)y0, (float)x1, (float)y1, &c, 1.0f, RF_NO_HALF_PIXEL);
    R_DrawLine((float)x1, (float)y1, (float)x0, (float)y1, &c, 1.0f, RF_NO_HALF_PIXEL);
    R_DrawLine((float)x0, (float)y1, (float)x0, (float)y0, &c, 1.0f, RF_NO_HALF_PIXEL);
}

// On MSG_THINK it moves the balloon, aims the magnifier and colours the swatches; on MSG_PAINT_TOP
// it marks the magnifier's centre. Messages then go on to the default handler.
int32_t UI_PickerBalloonProc(widget_t *widget, int32_t message, int32_t a, int32_t b_, void *p) {
    balloon_t *b = Record(widget);
    if (!b) {
        return WG_DefaultProc(widget, message, a, b_, p);
    }
    if (message == MSG_THINK) {
        UI_MoveBalloon(b, (int32_t)PointerX(), (int32_t)PointerY());
        if (ui.view && b->magnifier) {
            const float *point = VI_GetPointerXY(ui.view);
            float px = point[0], py = point[1];
            float cx = VI_ScreenToCanvasX(ui.view, px, py), cy = VI_ScreenToCanvasY(ui.view, px, py);
            // On the first pass the last point is set to the current one, so the average below
            // starts at the pointer and not at whatever the record held. Later, a move from 100 to
            // 110 aims the camera at 105.
            if (!b->point_set) {
                b->last_point[0] = cx, b->last_point[1] = cy, b->point_set = 1;
            }
            // Starts from a copy of the main camera, so the fields not set below stay the same as
            // in the main view.
            camera_t camera = com.camera;
            // Half a step behind a fast pointer: the average of the last two points.
            camera.x = (cx + b->last_point[0]) * 0.5f;
            camera.y = (cy + b->last_point[1]) * 0.5f;
            camera.zoom = com.camera.zoom - 1.0f;
            camera.aux = 1.0f;
            VI_SetCamera(b->magnifier, &camera);
            b->last_point[0] = cx, b->last_point[1] = cy;
        }
        float rgb[3];
        Color_HslToRgb(rgb, color_current[0], color_current[1], color_current[2]);
        WG_SetBackground(b->swatch[0], rgb);
        // Without a sample, rgb still holds the current colour, so both swatches show the same
        // one.
        if (com.picker.has_color) {
            Color_HslToRgb(rgb, com.picker.sample[0], com.picker.sample[1], com.picker.sample[2]);
        }
        WG_SetBackground(b->swatch[1], rgb);
    } else if (message == MSG_PAINT_TOP && b->magnifier) {
        widget_t *mw = b->magnifier->widget;
        // Subtracting the content's own position turns the magnifier's centre into coordinates
        // relative to this widget.
        int32_t cx = WG_GetContentX(mw) - WG_GetContentX(widget) + WG_GetInnerWidth(mw) / 2;
        int32_t cy = WG_GetContentY(mw) - WG_GetContentY(widget) + WG_GetInnerHeight(mw) / 2;
        // A black square inside a white one that is a pixel larger on each side, so the mark shows
        // on light and dark pixels alike. At other scale levels the pair keeps its size but shifts
        // one pixel up and left.
        if (win_scale_level == 1) {
            FrameSquare(cx, cy, cx + 3, cy + 3, 0x000000);
            FrameSquare(cx - 1, cy - 1, cx + 4, cy + 4, 0xFFFFFF);
        } else {
            FrameSquare(cx - 1, cy - 1, cx + 2, cy + 2, 0x000000);
            FrameSquare(cx - 2, cy - 2, cx + 3, cy + 3, 0xFFFFFF);
        }
    }
    return WG_DefaultProc(widget, message, a, b_, p);
}

// ---- the core's balloons -------------------------------------------------------------------

static balloon_t *MakeForKind(int32_t kind, const char16_t *text) {
    switch (kind) {
    case COM_BALLOON_BRUSH_SIZE:
    case COM_BALLOON_ZOOM:
    case COM_BALLOON_BRUSH_ANGLE:
        return UI_CreateValueBalloon(kind, UI_Scale(VALUE_DISTANCE));
    case COM_BALLOON_PICKER:
        return UI_CreateBalloonPicker();
    case COM_BALLOON_VALUE: {
        int32_t width = R_TextWidth(text, BALLOON_TEXT_FLAGS, 0x7FFFFFFF) + UI_Scale(TEXT_PAD);
        int left_handed = host_values.left_handed != 0;
        balloon_t *b = UI_CreateBalloon(kind, left_handed ? BALLOON_RIGHT : BALLOON_LEFT,
                                        left_handed ? BALLOON_TAIL_LEFT : BALLOON_TAIL_RIGHT, width,
                                        UI_Scale(HEIGHT_VALUE), UI_Scale(CURSOR_DISTANCE));
        if (b) {
            // No MSG_THINK is sent from here, because the notification is copied into the record
            // only after this function returns.
            b->content->saved_handler = b->content->handler;
            b->content->handler = UI_CursorBalloonProc;
        }
        return b;
    }
    default: {
        int32_t width = R_TextWidth(text, BALLOON_TEXT_FLAGS, 0x7FFFFFFF) + UI_Scale(TEXT_PAD);
        return UI_CreateBalloon(kind, BALLOON_ABOVE, BALLOON_TAIL_DOWN, width, UI_Scale(HEIGHT_VALUE),
                                UI_Scale(HINT_DISTANCE));
    }
    }
}

// Call it with shown set to keep a balloon up and with zero to let it go; the kind doubles as the
// balloon's id. The brush size, angle, zoom and picker balloons take their place and contents from
// their own handlers, so x, y and text have no effect on them.
void UI_UpdateBalloon(int32_t kind, int32_t shown, float x, float y, const char16_t *text) {
    balloon_t *b = UI_FindBalloon(kind);
    if (!shown) {
        UI_HideBalloon(b);
        return;
    }
    if (!b) {
        b = MakeForKind(kind, text);
        if (!b) {
            return;
        }
    }
    switch (kind) {
    case COM_BALLOON_VALUE:
        // A null text is stored as an empty string; the cursor handler puts it on screen at its
        // next MSG_THINK.
        Str_WideCopy(b->notification, text ? text : u"", I_TEXT_SIZE);
        break;
    case COM_BALLOON_TAP_HINT:
    // These two have no content handler to move them, so they stay at the point given by the
    // latest call.
    case COM_BALLOON_EXPOSE:
        UI_SetBalloonText(b, text);
        UI_MoveBalloon(b, (int32_t)x, (int32_t)y);
        break;
    }
}
