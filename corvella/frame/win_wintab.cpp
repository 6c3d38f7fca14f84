// The pen tablet.
//
// Pen events come from pressure alone: a packet with pressure after one
// without is a pen down (and a left press), the reverse a pen up (and a left
// release), so a stroke ends exactly when the pressure goes, also when the
// device goes away under the pen (its layer sends a last packet without
// pressure). Pressure is scaled by the sending device's own range, clamped
// to 0..1, and a device without a pressure range presses with 1 while its
// tip is down: nothing divides by a range of 0.
#include "corvella/frame/win_wintab.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "sys/sys_display.h"
#include "sys/sys_osk.h"
#include "sys/sys_window.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "corvella/frame/win_init.h"
#include "win/win_misc.h"
#include "utilities/mt_system.h"
#include "corvella/frame/win_pointer.h"
#include "corvella/frame/win_window.h"

win_tablet_t win_tablet;

const char16_t *textPenModeAutoDetected = u"Pen mode auto detected";
const char16_t *textMouseModeAutoDetected = u"Mouse mode auto detected";
const char16_t *textPenMappingTip = u"Tip: You can force pen or mouse mode from Settings > Pen mapping";

// Mode detection: distances at 96 dpi, checks in a row, times in ms.
#define DETECT_MOVEMENT 5
#define DETECT_NEAR 4
#define DETECT_FAR 16
#define DETECT_COUNT 26
#define DETECT_CONSECUTIVE 41
#define DETECT_GUARD 6000
#define NOTICE_TIME 6000

static void ResetSample(void) {
    memset(&win_tablet.sample, 0, sizeof(win_tablet.sample));
    win_tablet.sample.device = WG_DEVICE_PEN;
    win_tablet.sample.tilt_z = 1.0f;
}

// The status and what the rest of the program reads of it.
static void SetStatus(int32_t status) {
    win_tablet.status = status;
    win_pointer_input_mode = status == WIN_TABLET_LOADED ? 3 : 1;
}

void Win_LoadWintab(void) {
    uint32_t start = Std_Milliseconds();
    memset(win_tablet.devices, 0, sizeof(win_tablet.devices));
    win_tablet.device_count = 0;
    win_tablet.context_open = 0;
    ResetSample();
    int status = Sys_PenOpen();
    if (status == SYS_PEN_NO_XINPUT) {
        Print_Printf("Tablet service not available (no XInput 2.2)\n");
        SetStatus(WIN_TABLET_NO_LIBRARY);
        return;
    }
    Sys_PenVersion(&win_tablet.version_major, &win_tablet.version_minor);
    if (status == SYS_PEN_NO_DEVICE) {
        Print_Printf("Tablet service not available (no pen device)\n");
        SetStatus(WIN_TABLET_NO_SERVICE);
        return;
    }
    SetStatus(WIN_TABLET_LOADED);
    Print_Printf("Loaded XInput tablet in %.3f seconds\n", (double)(uint32_t)(Std_Milliseconds() - start) / 1000.0);
}

void Win_ReadWintabDevices(void) {
    if (win_tablet.status != WIN_TABLET_LOADED) {
        return;
    }
    sys_pen_device_t found[WINTAB_DEVICES];
    int count = Sys_PenQueryDevices(found, WINTAB_DEVICES);
    memset(win_tablet.devices, 0, sizeof(win_tablet.devices));
    for (int i = 0; i < count; i++) {
        wintab_device_t *d = &win_tablet.devices[i];
        d->valid = 1;
        d->device = found[i];
        auto range = [](const sys_pen_axis_t &axis) { return axis.present ? axis.max - axis.min : 0.0; };
        d->pressure_range = range(found[i].pressure);
        d->tangent_range = range(found[i].tangent);
        d->tilt_x_range = range(found[i].tilt_x);
        d->tilt_y_range = range(found[i].tilt_y);
        d->rotation_range = range(found[i].rotation);
    }
    win_tablet.device_count = count;
}

void Win_LoadWintabContext(void) {
    if (!win_tablet.devices[0].valid) {
        return;
    }
    if (!win_window.handle || win_tablet.context_open) {
        ASSERT(0);
        return;
    }
    if (!Sys_PenSelect(win_window.handle)) {
        Print_Printf("Win_LoadWintabContext: selecting the pen events failed\n");
        return;
    }
    win_tablet.context_open = 1;
}

void Win_CloseWintabContext(void) {
    if (win_tablet.context_open) {
        Sys_PenUnselect();
        win_tablet.context_open = 0;
    }
}

void Win_ReloadWintab(void) {
    Win_CloseWintabContext();
    // A tablet plugged in after start makes the service ready only now.
    int status = Sys_PenOpen();
    SetStatus(status == SYS_PEN_READY       ? WIN_TABLET_LOADED
              : status == SYS_PEN_NO_DEVICE ? WIN_TABLET_NO_SERVICE
                                            : WIN_TABLET_NO_LIBRARY);
    Win_ReadWintabDevices();
    if (win_window.handle) {
        Win_LoadWintabContext();
    }
}

// ---- packets ---------------------------------------------------------------------

static double Clamp01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }  // NaN gives 0

void Win_TiltVector(double tilt_x, double tilt_y, float out[3]) {
    // The pen's direction from its tilt angles in the two planes; angles
    // beyond 89 degrees would lay the pen flat.
    double limit = 89.0;
    tilt_x = tilt_x > limit ? limit : tilt_x < -limit ? -limit : tilt_x;
    tilt_y = tilt_y > limit ? limit : tilt_y < -limit ? -limit : tilt_y;
    if (isnan(tilt_x)) {
        tilt_x = 0.0;
    }
    if (isnan(tilt_y)) {
        tilt_y = 0.0;
    }
    double a = tan(tilt_x * M_PI / 180.0), b = tan(tilt_y * M_PI / 180.0);
    double length = sqrt(a * a + b * b + 1.0);
    out[0] = (float)(a / length);
    out[1] = (float)(b / length);
    out[2] = (float)(1.0 / length);
}

// A tilt axis runs from the pen leaning fully one way to fully the other,
// upright in its middle, whatever its numbers: drivers count in degrees, in
// the sensor's own units or from 0 up. Its ends are the largest tilt pens
// report.
#define TILT_END_DEGREES 64.0

static double TiltDegrees(double value, const sys_pen_axis_t &axis, double range) {
    if (range <= 0.0) {
        return 0.0;
    }
    return ((value - axis.min) / range * 2.0 - 1.0) * TILT_END_DEGREES;
}

static double WrapDegrees(double degrees) {
    if (isnan(degrees) || isinf(degrees)) {
        return 0.0;
    }
    degrees = fmod(degrees, 360.0);
    return degrees < 0.0 ? degrees + 360.0 : degrees;
}

// The system reports each pen event on its own pointer as well, with the
// same server time and place, and the two may be read in either order.
static void NotePacket(const sys_pen_packet_t *packet) {
    int32_t i = win_tablet.recent_next;
    win_tablet.recent[i].time = packet->time;
    win_tablet.recent[i].x = (int32_t)floor(packet->x);
    win_tablet.recent[i].y = (int32_t)floor(packet->y);
    win_tablet.recent_next = (i + 1) % WINTAB_RECENT;
    if (win_tablet.recent_count < WINTAB_RECENT) {
        win_tablet.recent_count++;
    }
}

void Win_OnWintabPacket(const sys_pen_packet_t *packet) {
    if (win_window.handle && (Sys_GetWindowStateFlags() & SYS_WINDOW_MINIMIZED)) {
        return;
    }
    wg_pointer_t *s = &win_tablet.sample;
    const wintab_device_t *device = nullptr;
    if (packet->device >= 0 && packet->device < WINTAB_DEVICES && win_tablet.devices[packet->device].valid) {
        device = &win_tablet.devices[packet->device];
    }
    int normalised = (packet->flags & SYS_PEN_NORMALISED) != 0;
    s->x = (float)packet->x;
    s->y = (float)packet->y;

    float p0 = s->pressure;
    double pressure, tangent = 0.0;
    if (normalised) {
        pressure = Clamp01(packet->pressure);
        tangent = Clamp01(packet->tangent);
    } else if (!(packet->buttons & SYS_PEN_TIP)) {
        pressure = 0.0;  // no contact, whatever the valuator holds
    } else if (!device || device->pressure_range <= 0.0) {
        pressure = 1.0;
    } else {
        pressure = Clamp01((packet->pressure - device->device.pressure.min) / device->pressure_range);
        if (device->tangent_range > 0.0) {
            tangent = Clamp01((packet->tangent - device->device.tangent.min) / device->tangent_range);
        }
    }
    s->pressure = (float)pressure;
    s->tangent_pressure = (float)tangent;

    s->flags = 0;
    if (packet->flags & SYS_PEN_ERASER) {
        s->flags |= WG_POINTER_ERASER;
    }
    float tilt[3] = {0.0f, 0.0f, 1.0f};
    double rotation = 0.0;
    if (normalised) {
        Win_TiltVector(packet->tilt_x, packet->tilt_y, tilt);
        rotation = WrapDegrees(packet->rotation);
    } else if (device) {
        if (device->tilt_x_range > 0.0 || device->tilt_y_range > 0.0) {
            Win_TiltVector(TiltDegrees(packet->tilt_x, device->device.tilt_x, device->tilt_x_range),
                           TiltDegrees(packet->tilt_y, device->device.tilt_y, device->tilt_y_range), tilt);
        }
        if (device->rotation_range > 0.0) {
            rotation = WrapDegrees((packet->rotation - device->device.rotation.min) * 360.0 / device->rotation_range);
        }
    }
    s->tilt_x = tilt[0];
    s->tilt_y = tilt[1];
    s->tilt_z = tilt[2];
    s->rotation = (float)rotation;

    if (!win_tablet.have_time_base) {
        win_tablet.have_time_base = 1;
        win_tablet.time_base = packet->time;
    }
    s->time = (int32_t)(uint32_t)(packet->time - win_tablet.time_base);
    s->device = WG_DEVICE_PEN;
    if (packet->buttons & SYS_PEN_BARREL) {
        s->flags |= WG_POINTER_SECONDARY;
    }
    if (packet->buttons & SYS_PEN_BARREL2) {
        s->flags |= WG_POINTER_TERTIARY;
    }
    // An injected pen has no range to be in: it holds the mouse back only
    // while it presses, so lifting it gives the mouse back as a real pen's
    // leaving does.
    int entering = !win_tablet.in_proximity;
    win_tablet.in_proximity = !(packet->flags & SYS_PEN_LEFT) && (!normalised || (packet->buttons & SYS_PEN_TIP));
    win_tablet.proximity_device = device ? packet->device : -1;
    if (device) {
        NotePacket(packet);
    }
    // What the frames saw before the pen came into range is old news.
    if (entering) {
        Win_FollowTouchKeyboard();
    }
    if (host_values.mouse_mode || win_tablet.touch_keyboard_shown) {
        return;  // the pen works through the mouse path
    }

    float p1 = s->pressure;
    int32_t x = (int32_t)floorf(s->x), y = (int32_t)floorf(s->y);
    if (p0 == 0.0f && p1 != 0.0f) {
        Sys_TakeFocusForPress();
        wg_event_t *e = WG_NewInputEvent(WG_EV_PEN_DOWN);
        if (e) {
            e->pen = *s;
            e->pen.flags |= WG_POINTER_CONTACT;
        }
        WG_QueueMouseButton(WG_BTN_LEFT_DOWN, x, y, WIN_SOURCE_PEN, 0);
        Win_PairLeftPress(WIN_SOURCE_PEN, x, y);
        win_pen_events++;
        win_pen_used = 1;
    } else if (p0 != 0.0f && p1 == 0.0f) {
        WG_QueueMouseButton(WG_BTN_LEFT_UP, x, y, 1, 0);
        WG_NewInputEvent(WG_EV_PEN_UP);
        WG_ClearPressed();
        win_pen_events++;
    } else if (p1 == 0.0f) {
        wg_event_t *e = WG_NewInputEvent(WG_EV_PEN_HOVER);
        if (e) {
            e->pen = *s;
        }
        win_pen_events++;
    } else {
        WG_QueuePenMove(s);
    }
}

void Win_OnWintabProximity(int in_range) {
    if (!in_range) {
        win_tablet.sample.flags &= ~2;
    }
    win_tablet.in_proximity = in_range ? 1 : 0;
}

void Win_TabletLeftProximity(void) { win_tablet.in_proximity = 0; }

void Win_FollowTouchKeyboard(void) { win_tablet.touch_keyboard_shown = Sys_OskWindowShown(); }

int Win_PenMadePointerEvent(uint32_t time, int32_t x, int32_t y) {
    if (win_tablet.in_proximity) {
        return 1;
    }
    // Another device's event of the same millisecond lies elsewhere.
    for (int32_t i = 0; i < win_tablet.recent_count; i++) {
        const auto &p = win_tablet.recent[i];
        if (p.time == time && abs(p.x - x) <= 1 && abs(p.y - y) <= 1) {
            return 1;
        }
    }
    return 0;
}

static int DeliverToWindow(const sys_msg_t *m) {
    Win_WndProc(m);
    return 1;
}

void Win_CatchUpTablet(void) {
    if (!win_tablet.context_open) {
        return;
    }
    Sys_PenCatchUp(DeliverToWindow);
    // The pen may have left range over another client's window, which then
    // took the event: the device itself says where it is.
    if (win_tablet.in_proximity && Sys_PenInProximity(win_tablet.proximity_device) == 0) {
        Win_TabletLeftProximity();
        win_tablet.sample.flags &= ~2;
    }
}

static void InjectPen(const pen_sample_t *sample, int32_t buttons, int32_t flags) {
    sys_pen_packet_t packet = {};
    packet.x = sample->x;
    packet.y = sample->y;
    packet.pressure = sample->pressure;
    packet.tilt_x = sample->tilt_x;
    packet.tilt_y = sample->tilt_y;
    packet.rotation = sample->rotation;
    packet.time = Std_Milliseconds();
    packet.device = -1;
    packet.buttons = buttons;
    packet.flags = SYS_PEN_NORMALISED | flags;
    sys_msg_t m = {};
    m.message = SYS_WM_PEN_PACKET;
    m.x = (int32_t)sample->x;
    m.y = (int32_t)sample->y;
    m.time = packet.time;
    m.pen = &packet;
    Sys_PostWindowMessage(&m);
}

void Win_InjectPenPacket(const pen_sample_t *sample, int32_t buttons) {
    InjectPen(sample, buttons, (sample->flags & WG_POINTER_ERASER) ? SYS_PEN_ERASER : 0);
}

void Win_InjectPenLeave(float x, float y, int eraser) {
    const pen_sample_t away = {x, y, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0};
    InjectPen(&away, 0, SYS_PEN_LEFT | (eraser ? SYS_PEN_ERASER : 0));
}

// ---- pen or mouse mode ---------------------------------------------------------

static void SwitchMode(int mouse_mode, uint32_t now) {
    host_values.mouse_mode = mouse_mode;
    Shell_ShowNotice(mouse_mode ? textMouseModeAutoDetected : textPenModeAutoDetected, textPenMappingTip, NOTICE_TIME,
                     0);
    win_tablet.last_switch = now;
    win_tablet.pen_count = win_tablet.mouse_count = 0;
}

void Win_DetectPenModeAt(uint32_t now, int focused, int cursor_x, int cursor_y) {
    if (host_values.stylus_mapping != 0) {
        host_values.mouse_mode = host_values.stylus_mapping == 2;
        return;
    }
    if (focused && win_tablet.in_proximity) {
        Win_CatchUpTablet();
    }
    if (!focused || !win_tablet.in_proximity || wg.last_pointer.pressure != 0.0f) {
        win_tablet.pen_count = win_tablet.mouse_count = 0;
        return;
    }
    if ((uint32_t)(now - win_tablet.last_check) >= DETECT_CONSECUTIVE) {
        // Only checks in consecutive frames count.
        win_tablet.last_check = now;
        win_tablet.pen_count = win_tablet.mouse_count = 0;
        return;
    }
    if ((uint32_t)(now - win_tablet.last_switch) < DETECT_GUARD) {
        return;
    }
    win_tablet.last_check = now;
    double d = hypot(win_tablet.sample.x - (float)cursor_x, win_tablet.sample.y - (float)cursor_y);
    double moved = hypot((double)(win_tablet.previous_x - cursor_x), (double)(win_tablet.previous_y - cursor_y));
    win_tablet.previous_x = cursor_x;
    win_tablet.previous_y = cursor_y;
    if (moved > Metric_Scale(DETECT_MOVEMENT, win_scale_level)) {
        return;
    }
    if (host_values.mouse_mode) {
        win_tablet.pen_count = d < Metric_Scale(DETECT_NEAR, win_scale_level) ? win_tablet.pen_count + 1 : 0;
    } else {
        win_tablet.mouse_count = d > Metric_Scale(DETECT_FAR, win_scale_level) ? win_tablet.mouse_count + 1 : 0;
    }
    if (win_tablet.pen_count >= DETECT_COUNT) {
        SwitchMode(0, now);
    } else if (win_tablet.mouse_count >= DETECT_COUNT) {
        SwitchMode(1, now);
    }
}

void Win_DetectPenMode(void) {
    int x = 0, y = 0;
    Sys_GetMouseInWindow(&x, &y);
    Win_DetectPenModeAt(Std_Milliseconds(), (Sys_GetWindowStateFlags() & SYS_WINDOW_FOCUSED) != 0, x, y);
}

// ---- dumps ----------------------------------------------------------------------

static const char *YesNo(int32_t yes) { return yes ? "Yes" : "No"; }

void Win_PrintWintabInfo(void) {
    if (win_tablet.status == WIN_TABLET_NO_LIBRARY) {
        return;
    }
    char name[64];
    snprintf(name, sizeof(name), "XInput %d.%d", win_tablet.version_major, win_tablet.version_minor);
    Print_Printfln("Wintab info:");
    Print_Printfln("...Name:           %s", name);
    Print_Printfln("...Version:        %i.%i", win_tablet.version_major, win_tablet.version_minor);
    Print_Printfln("...Devices:        %i", win_tablet.device_count);
    Print_Printfln("...Cursors:        %i", win_tablet.device_count);
    Print_Printfln("...Contexts:       %i", win_tablet.context_open);
    for (int i = 0; i < win_tablet.device_count; i++) {
        const wintab_device_t *d = &win_tablet.devices[i];
        Print_Printfln("Wintab device %i:", i + 1);
        Print_Printfln("...Name:           %s", d->device.name);
        Print_Printfln("...Screen:         %s", "unknown");
        Print_Printfln("...Pressure:       %s", YesNo(d->device.pressure.present));
        Print_Printfln("...Tangent:        %s", YesNo(d->device.tangent.present));
        Print_Printfln("...Tilt:           %s", YesNo(d->device.tilt_x.present && d->device.tilt_y.present));
        Print_Printfln("...Packet-Rate:    not available");
        Print_Printfln("...Max-Pressure:   %i", (int)d->pressure_range);
        Print_Printfln("...Max-Roll:       %i", (int)d->rotation_range);
        Print_Printfln("...Max-Pitch:      %i", (int)d->tilt_y_range);
        Print_Printfln("...Max-Yaw:        %i", (int)d->tilt_x_range);
    }
}

void Win_PrintWintabContext(void) {
    if (win_tablet.status == WIN_TABLET_NO_LIBRARY || !win_tablet.devices[0].valid) {
        return;
    }
    // The pens' events are selected on the window; the server maps their
    // axes to the screen, so input and output ranges are the device's.
    const sys_pen_device_t *d = &win_tablet.devices[0].device;
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Sys_GetVirtualScreen(&sx, &sy, &sw, &sh);
    Print_Printf("Wintab context:\n");
    Print_Printf("...lcOpions:       %s\n", win_tablet.context_open ? "events selected" : "closed");
    Print_Printf("...lcStatus:       %s\n", win_tablet.in_proximity ? "in proximity" : "");
    Print_Printf("...lcLocks:        not available\n");
    Print_Printf("...lcInOrgX:       %i\n", (int)d->x.min);
    Print_Printf("...lcInOrgY:       %i\n", (int)d->y.min);
    Print_Printf("...lcInExtX:       %i\n", (int)(d->x.max - d->x.min));
    Print_Printf("...lcInExtY:       %i\n", (int)(d->y.max - d->y.min));
    Print_Printf("...lcOutOrgX:      %i\n", (int)d->x.min);
    Print_Printf("...lcOutOrgY:      %i\n", (int)d->y.min);
    Print_Printf("...lcOutExtX:      %i\n", (int)(d->x.max - d->x.min));
    Print_Printf("...lcOutExtY:      %i\n", (int)(d->y.max - d->y.min));
    Print_Printf("...lcSysOrgX:      %i\n", sx);
    Print_Printf("...lcSysOrgY:      %i\n", sy);
    Print_Printf("...lcSysExtX:      %i\n", sw);
    Print_Printf("...lcSysExtY:      %i\n", sh);
    Print_Printf("Screen metrics:\n");
    sys_rect_t primary = {}, usable = {};
    Sys_GetDisplayBounds(0, &primary);
    Sys_GetDisplayUsableBounds(0, &usable);
    Print_Printf("...SM_CMONITORS:            %i\n", Sys_GetDisplayCount());
    Print_Printf("...SM_CXSCREEN:             %i\n", primary.width);
    Print_Printf("...SM_CYSCREEN:             %i\n", primary.height);
    Print_Printf("...SM_CXFULLSCREEN:         %i\n", usable.width);
    Print_Printf("...SM_CYFULLSCREEN:         %i\n", usable.height);
    Print_Printf("...SM_XVIRTUALSCREEN:       %i\n", sx);
    Print_Printf("...SM_YVIRTUALSCREEN:       %i\n", sy);
    Print_Printf("...SM_CXVIRTUALSCREEN:      %i\n", sw);
    Print_Printf("...SM_CYVIRTUALSCREEN:      %i\n", sh);
}
