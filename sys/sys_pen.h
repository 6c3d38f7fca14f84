// Pen tablets through XInput 2 on a connection of their own.
//
// Every tool of a tablet (the pen tip, its eraser end) is an input device
// with valuators; this layer finds those that report pressure, lists their
// value ranges, selects their events on the main window and turns each event
// into a raw packet for the window procedure. The packet keeps the device's
// own values: scaling them by the device's ranges is the tablet code's job.
//
// What must never happen: a stroke left open because its device vanished
// (a packet without pressure ends it first), or the program ending because
// the display went away under this connection.
#pragma once

#include <stdint.h>

struct sys_msg_t;

struct sys_pen_axis_t {
    int32_t present;
    double min;
    double max;
    double resolution;  // counts per metre, 0 when unknown
};

#define SYS_PEN_NAME_SIZE 128
#define SYS_PEN_DEVICES 8

struct sys_pen_device_t {
    int32_t id;                      // the X input device
    int32_t eraser;                  // the device is a pen's eraser end
    int32_t proximity;               // the driver reports proximity
    char name[SYS_PEN_NAME_SIZE];
    sys_pen_axis_t x;
    sys_pen_axis_t y;
    sys_pen_axis_t pressure;
    sys_pen_axis_t tangent;
    sys_pen_axis_t tilt_x;           // degrees, when the driver says so
    sys_pen_axis_t tilt_y;
    sys_pen_axis_t rotation;
};

// Packet flags.
enum {
    SYS_PEN_ERASER = 1,       // the eraser end made it
    SYS_PEN_NORMALISED = 2,   // values are already scaled (injected packets)
    SYS_PEN_LEFT = 4,         // the device went away: the pen has left
};
// Buttons held after the packet.
enum { SYS_PEN_TIP = 1, SYS_PEN_BARREL = 2, SYS_PEN_BARREL2 = 4 };

// One sample of a pen. Raw packets hold the device's valuator values;
// normalised ones hold pressure and tangent pressure 0..1, tilt in degrees
// from upright toward +x and +y, rotation in degrees.
struct sys_pen_packet_t {
    double x;          // client pixels, with their fraction
    double y;
    double pressure;
    double tangent;
    double tilt_x;
    double tilt_y;
    double rotation;
    uint32_t time;     // milliseconds of the device's clock
    int32_t device;    // index into the device list, -1 when injected
    int32_t buttons;   // SYS_PEN_TIP ...
    int32_t flags;     // SYS_PEN_*
};

enum {
    SYS_PEN_NO_XINPUT = 1,   // no display, or no XInput 2.2 on it
    SYS_PEN_NO_DEVICE = 2,   // XInput works but no pen is attached
    SYS_PEN_READY = 3,
};

// Opens the connection (once) and looks for pens: SYS_PEN_*.
int Sys_PenOpen(void);
// The XInput version the server speaks (0 before Sys_PenOpen).
void Sys_PenVersion(int *major, int *minor);
// Reads the pen devices again (at most `max`); returns how many.
int Sys_PenQueryDevices(sys_pen_device_t *out, int max);
// Selects the pens' events (and device changes) on the window; 1 when done.
int Sys_PenSelect(void *window);
void Sys_PenUnselect(void);
// Messages waiting on the connection (0 when it is closed or gone).
int Sys_PenPending(void);
// Turns everything the server has made for the pens up to now into
// messages at once: a pointer event read on another connection is then
// never handled before the pen's side of it.
int Sys_PenCatchUp(int (*deliver)(const sys_msg_t *msg));
// Whether the server holds the pen `device` (an index of the list) in range:
// 1 in, 0 out, -1 when the device does not report proximity.
int Sys_PenInProximity(int device);
// The descriptor of the pen layer's display connection, for waiting on its
// packets; -1 while the layer is closed.
int Sys_PenConnectionFd(void);
// Turns waiting events into messages for the window procedure.
int Sys_PenPump(int (*deliver)(const sys_msg_t *msg));

// Builds the packet of one event from the device's last valuator values.
// `values` holds x, y, pressure, tangent, tilt x, tilt y, rotation in that
// order; `mask` bit i marks values[i] as sent with this event. The device's
// remembered values take the sent ones. Pure: the tests drive it directly.
struct sys_pen_state_t {
    double values[7];
    int32_t buttons;
};
void Sys_PenMakePacket(sys_pen_state_t *state, const sys_pen_device_t *device, int device_index, double x,
                       double y, const double values[7], uint32_t mask, int32_t buttons, uint32_t time,
                       sys_pen_packet_t *out);
