// The pen tablet: its devices, the packets that become pen samples and pen
// events, the pen-in-range state the mouse path consults, the choice between
// pen mode and mouse mode, and the diagnostic dumps.
#pragma once

#include <stdint.h>

#include "brush/br_sample.h"
#include "sys/sys_pen.h"
#include "corvella/frame/win_extern.h"

enum {
    WIN_TABLET_NO_LIBRARY = 1,  // no tablet service on this display
    WIN_TABLET_NO_SERVICE = 2,  // the service runs but no pen is attached
    WIN_TABLET_LOADED = 3,
};

#define WINTAB_DEVICES 8
// Packets kept for matching the system's pointer events: more than the
// system's connection falls behind by in a slow frame.
#define WINTAB_RECENT 256

struct wintab_device_t {
    int32_t valid;
    sys_pen_device_t device;
    // maximum - minimum of each axis; 0 when the device does not report it
    double pressure_range;
    double tangent_range;
    double tilt_x_range;
    double tilt_y_range;
    double rotation_range;
};

struct win_tablet_t {
    int32_t status;
    int32_t version_major;
    int32_t version_minor;
    int32_t device_count;
    wintab_device_t devices[WINTAB_DEVICES];
    int32_t context_open;
    // The current sample: device 1 (pen), time and flags 0 at start.
    wg_pointer_t sample;
    int32_t have_time_base;
    uint32_t time_base;
    int32_t in_proximity;
    // The device whose packet put the pen in range; -1 for an injected pen.
    int32_t proximity_device;
    // The desktop's on-screen keyboard shows: the pen then works through
    // the mouse path. Looked at when the pen comes into range and on every
    // frame while it is.
    int32_t touch_keyboard_shown;
    // The last packets of the devices (server time, client pixel), for
    // telling the system pointer events the pen made after it left range.
    struct {
        uint32_t time;
        int32_t x;
        int32_t y;
    } recent[WINTAB_RECENT];
    int32_t recent_next;
    int32_t recent_count;
    // Frames until the context is opened again after a device change.
    int32_t reload_countdown;
    // Pen or mouse mode detection.
    uint32_t last_check;
    uint32_t last_switch;
    int32_t previous_x;
    int32_t previous_y;
    int32_t pen_count;
    int32_t mouse_count;
};
extern win_tablet_t win_tablet;

// The notices of the mode detection, in the interface language.
extern const char16_t *textPenModeAutoDetected;
extern const char16_t *textMouseModeAutoDetected;
extern const char16_t *textPenMappingTip;

void Win_LoadWintab(void);
void Win_ReadWintabDevices(void);
void Win_LoadWintabContext(void);
void Win_CloseWintabContext(void);
// Closes the context, reads the devices again and opens a new context.
void Win_ReloadWintab(void);
void Win_OnWintabPacket(const sys_pen_packet_t *packet);
// 1: the pen came into range; 0: it left.
void Win_OnWintabProximity(int in_range);
// Whether the system pointer event of server time `time` at the client
// pixel (x, y) came from the pen: it is in range, or the event is one of its
// packets that the system's connection reads only after the pen left.
int Win_PenMadePointerEvent(uint32_t time, int32_t x, int32_t y);
// The window lost the activation: no pen is taken to be in range.
void Win_TabletLeftProximity(void);
// Brings the pen up to date before the mouse path decides on a message:
// what the pen layer has waiting is handled first, and a pen in range is
// asked whether it still is.
void Win_CatchUpTablet(void);
// Per frame while the pen is in range: whether the on-screen keyboard shows.
void Win_FollowTouchKeyboard(void);
// Per frame: pen or mouse mode from where the pen and the cursor are.
void Win_DetectPenMode(void);
// One detection step at `now` with the window's focus and the cursor's
// client position.
void Win_DetectPenModeAt(uint32_t now, int focused, int cursor_x, int cursor_y);
void Win_PrintWintabInfo(void);
void Win_PrintWintabContext(void);

// The tilt vector of a pen tilted by tilt_x degrees toward +x and tilt_y
// degrees toward +y: a unit vector, (0, 0, 1) when upright.
void Win_TiltVector(double tilt_x, double tilt_y, float out[3]);

// Posts a pen packet as the tablet would send it: the sample holds a client
// point, pressure 0..1 (clamped), tilt in degrees from upright toward +x and
// +y, rotation in degrees, and WG_POINTER_ERASER in its flags for the eraser
// end; its time is not read (the packet is stamped now). `buttons` are
// SYS_PEN_* buttons. Tests and the console commands paint with it where no
// tablet exists.
void Win_InjectPenPacket(const pen_sample_t *sample, int32_t buttons);
// The last packet of an injected pen: it hovers there and leaves the
// tablet's range, so the mouse works again as after a real pen.
void Win_InjectPenLeave(float x, float y, int eraser);
