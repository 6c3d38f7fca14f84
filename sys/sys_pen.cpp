// Pen tablets through XInput 2, on a connection of their own.
//
// Event masks are per client, so selecting the pens' events here leaves
// SDL's own XInput selections on the same window untouched. A pen is any
// pointer device with a pressure valuator; its tip is button 1, its side
// switches buttons 3 (right) and 2 (middle). Proximity comes from the
// XInput 1 proximity events where the driver sends them. Like every device
// event they go to the window under the pointer, so a pen that leaves range
// beside the window is heard on the root window; where another client's
// window took the event, the device's own state tells (Sys_PenInProximity).
//
// Never left behind: when a device that holds its tip down goes away, a
// packet without pressure or buttons goes out first, so the stroke it was
// drawing ends as if the pen had been lifted. When the display goes away
// under this connection, the connection is dropped and pens report nothing
// from then on.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "sys/sys_pen.h"
#include "sys/sys_window.h"

namespace {

enum { AXES = 7 };
// The valuator labels of the axes, in the order of sys_pen_state_t values.
// No driver names a tangent-pressure valuator apart from the wheel, which
// serves rotation: tangent pressure stays without a valuator.
const char *const axis_labels[AXES] = {"Abs X", "Abs Y", "Abs Pressure", nullptr, "Abs Tilt X", "Abs Tilt Y", "Abs Wheel"};
sys_pen_axis_t sys_pen_device_t::*const axis_members[AXES] = {
    &sys_pen_device_t::x,      &sys_pen_device_t::y,      &sys_pen_device_t::pressure, &sys_pen_device_t::tangent,
    &sys_pen_device_t::tilt_x, &sys_pen_device_t::tilt_y, &sys_pen_device_t::rotation};

struct pen_t {
    Display *display;
    int state;  // 0 not tried, 1 open, -1 failed
    int lost;
    int opcode;
    int major;
    int minor;
    sys_pen_device_t devices[SYS_PEN_DEVICES];
    int axis_number[SYS_PEN_DEVICES][AXES];  // valuator number of each axis, -1 none
    sys_pen_state_t states[SYS_PEN_DEVICES];
    XDevice *xi1[SYS_PEN_DEVICES];
    int proximity_in[SYS_PEN_DEVICES];
    int proximity_out[SYS_PEN_DEVICES];
    int count;
    Window window;
    int selected;
    // The root window's size, over which the server spreads the position
    // axes of absolute devices.
    int root_width;
    int root_height;
};

pen_t pen;

void Lost(Display *, void *) {
    // Xlib may not be entered again for this connection; drop it.
    pen.lost = 1;
}

int Usable(void) { return pen.state == 1 && !pen.lost && pen.display; }

int FindDevice(int id) {
    for (int i = 0; i < pen.count; i++) {
        if (pen.devices[i].id == id) {
            return i;
        }
    }
    return -1;
}

void CloseXi1(void) {
    for (int i = 0; i < SYS_PEN_DEVICES; i++) {
        if (pen.xi1[i]) {
            if (Usable()) {
                XCloseDevice(pen.display, pen.xi1[i]);
            }
            pen.xi1[i] = nullptr;
        }
        pen.proximity_in[i] = pen.proximity_out[i] = 0;
    }
}

// X buttons to the pen's: tip, right switch (secondary), middle switch.
int32_t PenButtons(const XIButtonState &state, int pressed, int released) {
    int32_t held = 0;
    for (int b = 1; b <= 3; b++) {
        int down = b < state.mask_len * 8 && XIMaskIsSet(state.mask, b);
        if (b == pressed) {
            down = 1;
        }
        if (b == released) {
            down = 0;
        }
        if (down) {
            held |= b == 1 ? SYS_PEN_TIP : b == 3 ? SYS_PEN_BARREL : SYS_PEN_BARREL2;
        }
    }
    return held;
}

// Where on the screen an absolute position axis puts the pointer, as the
// server scales it.
double ScreenPosition(double value, const sys_pen_axis_t &axis, int size) {
    double span = axis.max - axis.min + 1.0;
    return (value - axis.min) * (double)size / span;
}

// The event's position in the window. The server gives a slave device's
// event the pointer position from before that event moved it; the event's
// own position axes are current. Without them the event's position stands.
void EventPosition(int index, const XIDeviceEvent *e, const double values[AXES], uint32_t mask, double *x,
                   double *y) {
    *x = e->event_x;
    *y = e->event_y;
    const sys_pen_device_t &d = pen.devices[index];
    if ((mask & 3u) != 3u || pen.root_width <= 0 || pen.root_height <= 0 || d.x.max <= d.x.min ||
        d.y.max <= d.y.min) {
        return;
    }
    // The window's place on the screen, from the event's two positions.
    *x = ScreenPosition(values[0], d.x, pen.root_width) - (e->root_x - e->event_x);
    *y = ScreenPosition(values[1], d.y, pen.root_height) - (e->root_y - e->event_y);
}

void DeviceEvent(const XIDeviceEvent *e, int (*deliver)(const sys_msg_t *msg)) {
    int index = FindDevice(e->deviceid);
    if (index < 0) {
        return;
    }
    // Valuators arrive packed: the n-th set bit of the mask owns the n-th value.
    double sent[64] = {};
    int n = 0;
    int bits = e->valuators.mask_len * 8;
    for (int v = 0; v < bits && v < 64; v++) {
        if (XIMaskIsSet(e->valuators.mask, v)) {
            sent[v] = e->valuators.values[n++];
        }
    }
    double values[AXES] = {};
    uint32_t mask = 0;
    for (int a = 0; a < AXES; a++) {
        int v = pen.axis_number[index][a];
        if (v >= 0 && v < bits && v < 64 && XIMaskIsSet(e->valuators.mask, v)) {
            values[a] = sent[v];
            mask |= 1u << a;
        }
    }
    int pressed = e->evtype == XI_ButtonPress ? e->detail : 0;
    int released = e->evtype == XI_ButtonRelease ? e->detail : 0;
    double x, y;
    EventPosition(index, e, values, mask, &x, &y);
    sys_pen_packet_t packet;
    Sys_PenMakePacket(&pen.states[index], &pen.devices[index], index, x, y, values, mask,
                      PenButtons(e->buttons, pressed, released), (uint32_t)e->time, &packet);
    sys_msg_t m = {};
    m.message = SYS_WM_PEN_PACKET;
    m.time = packet.time;
    m.x = (int32_t)floor(x);
    m.y = (int32_t)floor(y);
    m.pen = &packet;
    deliver(&m);
}

// A device that went away while its tip was down lifts its pen first.
void HierarchyEvent(const XIHierarchyEvent *e, int (*deliver)(const sys_msg_t *msg)) {
    for (int i = 0; i < e->num_info; i++) {
        const XIHierarchyInfo &info = e->info[i];
        if (!(info.flags & (XISlaveRemoved | XIDeviceDisabled))) {
            continue;
        }
        int index = FindDevice(info.deviceid);
        if (index < 0 || !(pen.states[index].buttons & SYS_PEN_TIP)) {
            continue;
        }
        sys_pen_state_t *s = &pen.states[index];
        sys_pen_packet_t packet = {};
        packet.x = s->values[0];
        packet.y = s->values[1];
        packet.pressure = pen.devices[index].pressure.min;
        packet.device = index;
        packet.flags = SYS_PEN_LEFT | (pen.devices[index].eraser ? SYS_PEN_ERASER : 0);
        packet.time = (uint32_t)e->time;
        s->buttons = 0;
        s->values[2] = pen.devices[index].pressure.min;
        sys_msg_t m = {};
        m.message = SYS_WM_PEN_PACKET;
        m.pen = &packet;
        deliver(&m);
    }
    sys_msg_t m = {};
    m.message = SYS_WM_DEVICECHANGE;
    deliver(&m);
}

}  // namespace

void Sys_PenMakePacket(sys_pen_state_t *state, const sys_pen_device_t *device, int device_index, double x,
                       double y, const double values[7], uint32_t mask, int32_t buttons, uint32_t time,
                       sys_pen_packet_t *out) {
    for (int a = 0; a < AXES; a++) {
        if (mask & (1u << a)) {
            state->values[a] = values[a];
        }
    }
    // The window coordinates of the event are exact; the axes keep the last
    // position for a device that leaves without another event.
    state->values[0] = x;
    state->values[1] = y;
    state->buttons = buttons;
    memset(out, 0, sizeof(*out));
    out->x = x;
    out->y = y;
    out->pressure = state->values[2];
    out->tangent = state->values[3];
    out->tilt_x = state->values[4];
    out->tilt_y = state->values[5];
    out->rotation = state->values[6];
    out->time = time;
    out->device = device_index;
    out->buttons = buttons;
    out->flags = device->eraser ? SYS_PEN_ERASER : 0;
}

int Sys_PenOpen(void) {
    if (pen.state == 0) {
        const char *name = getenv("DISPLAY");
        pen.display = (name && name[0]) ? XOpenDisplay(name) : nullptr;
        int event = 0, error = 0;
        pen.state = -1;
        if (pen.display) {
            XSetIOErrorExitHandler(pen.display, Lost, nullptr);
            int major = 2, minor = 2;
            if (XQueryExtension(pen.display, "XInputExtension", &pen.opcode, &event, &error) &&
                XIQueryVersion(pen.display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2))) {
                pen.major = major;
                pen.minor = minor;
                pen.state = 1;
            } else {
                XCloseDisplay(pen.display);
                pen.display = nullptr;
            }
        }
    }
    if (!Usable()) {
        return SYS_PEN_NO_XINPUT;
    }
    sys_pen_device_t found[SYS_PEN_DEVICES];
    return Sys_PenQueryDevices(found, SYS_PEN_DEVICES) > 0 ? SYS_PEN_READY : SYS_PEN_NO_DEVICE;
}

void Sys_PenVersion(int *major, int *minor) {
    *major = Usable() ? pen.major : 0;
    *minor = Usable() ? pen.minor : 0;
}

int Sys_PenQueryDevices(sys_pen_device_t *out, int max) {
    if (!Usable()) {
        return 0;
    }
    int total = 0;
    XIDeviceInfo *info = XIQueryDevice(pen.display, XIAllDevices, &total);
    int count = 0;
    for (int d = 0; info && d < total && count < SYS_PEN_DEVICES; d++) {
        const XIDeviceInfo &dev = info[d];
        if ((dev.use != XISlavePointer && dev.use != XIFloatingSlave) || !dev.enabled) {
            continue;
        }
        sys_pen_device_t device = {};
        int numbers[AXES];
        for (int a = 0; a < AXES; a++) {
            numbers[a] = -1;
        }
        for (int c = 0; c < dev.num_classes; c++) {
            if (dev.classes[c]->type != XIValuatorClass) {
                continue;
            }
            const XIValuatorClassInfo *v = (const XIValuatorClassInfo *)dev.classes[c];
            char *label = v->label != None ? XGetAtomName(pen.display, v->label) : nullptr;
            for (int a = 0; label && a < AXES; a++) {
                if (axis_labels[a] && strcmp(label, axis_labels[a]) == 0 && numbers[a] < 0) {
                    numbers[a] = v->number;
                    sys_pen_axis_t *axis = &(device.*axis_members[a]);
                    axis->present = 1;
                    axis->min = v->min;
                    axis->max = v->max;
                    axis->resolution = v->resolution;
                }
            }
            if (label) {
                XFree(label);
            }
        }
        if (!device.pressure.present) {
            continue;  // a mouse, a touch pad or a tablet's button pad
        }
        device.id = dev.deviceid;
        snprintf(device.name, sizeof(device.name), "%s", dev.name ? dev.name : "");
        device.eraser = strcasestr(device.name, "eraser") != nullptr;
        int index = count++;
        // Keep the remembered values of a device that stays in the list.
        int old = FindDevice(device.id);
        sys_pen_state_t state = old >= 0 ? pen.states[old] : sys_pen_state_t{};
        pen.devices[index] = device;
        pen.states[index] = state;
        memcpy(pen.axis_number[index], numbers, sizeof(numbers));
        if (index < max) {
            out[index] = device;
        }
    }
    if (info) {
        XIFreeDeviceInfo(info);
    }
    pen.count = count;
    return count < max ? count : max;
}

int Sys_PenSelect(void *window) {
    if (!Usable() || !window) {
        return 0;
    }
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo((SDL_Window *)window, &wm) || wm.subsystem != SDL_SYSWM_X11) {
        return 0;
    }
    Sys_PenUnselect();
    pen.window = wm.info.x11.window;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_Motion);
    XISetMask(bits, XI_ButtonPress);
    XISetMask(bits, XI_ButtonRelease);
    XIEventMask masks[SYS_PEN_DEVICES];
    for (int i = 0; i < pen.count; i++) {
        masks[i].deviceid = pen.devices[i].id;
        masks[i].mask_len = sizeof(bits);
        masks[i].mask = bits;
    }
    if (pen.count > 0) {
        XISelectEvents(pen.display, pen.window, masks, pen.count);
    }
    unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchy, XI_HierarchyChanged);
    XIEventMask root = {XIAllDevices, (int)sizeof(hierarchy), hierarchy};
    XISelectEvents(pen.display, DefaultRootWindow(pen.display), &root, 1);
    // The screen's size, and its changes.
    XSelectInput(pen.display, DefaultRootWindow(pen.display), StructureNotifyMask);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(pen.display, DefaultRootWindow(pen.display), &attributes)) {
        pen.root_width = attributes.width;
        pen.root_height = attributes.height;
    }
    // Proximity exists only as an event of the first input extension.
    XEventClass classes[2 * SYS_PEN_DEVICES];
    int n = 0;
    for (int i = 0; i < pen.count; i++) {
        pen.xi1[i] = XOpenDevice(pen.display, (XID)pen.devices[i].id);
        if (!pen.xi1[i]) {
            continue;
        }
        XEventClass in = 0, out = 0;
        ProximityIn(pen.xi1[i], pen.proximity_in[i], in);
        ProximityOut(pen.xi1[i], pen.proximity_out[i], out);
        pen.devices[i].proximity = pen.proximity_in[i] != 0;
        if (in) {
            classes[n++] = in;
        }
        if (out) {
            classes[n++] = out;
        }
    }
    if (n > 0) {
        XSelectExtensionEvent(pen.display, pen.window, classes, n);
        XSelectExtensionEvent(pen.display, DefaultRootWindow(pen.display), classes, n);
    }
    XFlush(pen.display);
    pen.selected = 1;
    return 1;
}

void Sys_PenUnselect(void) {
    if (!pen.selected) {
        return;
    }
    if (Usable()) {
        unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
        for (int i = 0; i < pen.count; i++) {
            XIEventMask m = {pen.devices[i].id, (int)sizeof(none), none};
            XISelectEvents(pen.display, pen.window, &m, 1);
        }
        XFlush(pen.display);
    }
    CloseXi1();
    pen.selected = 0;
    pen.window = 0;
}

int Sys_PenPending(void) { return Usable() ? XPending(pen.display) : 0; }

int Sys_PenCatchUp(int (*deliver)(const sys_msg_t *msg)) {
    if (!Usable() || !pen.selected) {
        return 0;
    }
    // After the round trip every event the server made before it, among
    // them the pen's side of a press another connection has already read,
    // is in the queue.
    XSync(pen.display, False);
    return Sys_PenPump(deliver);
}

int Sys_PenInProximity(int device) {
    if (!Usable() || !pen.selected || device < 0 || device >= pen.count || !pen.xi1[device] ||
        !pen.devices[device].proximity) {
        return -1;
    }
    XDeviceState *state = XQueryDeviceState(pen.display, pen.xi1[device]);
    if (!state) {
        return -1;
    }
    int in = -1;
    XInputClass *c = state->data;
    for (int i = 0; i < state->num_classes && c; i++) {
        if (c->c_class == ValuatorClass) {
            in = (((XValuatorState *)c)->mode & OutOfProximity) ? 0 : 1;
            break;
        }
        c = (XInputClass *)((char *)c + c->length);
    }
    XFreeDeviceState(state);
    return in;
}

int Sys_PenConnectionFd(void) { return Usable() ? ConnectionNumber(pen.display) : -1; }

int Sys_PenPump(int (*deliver)(const sys_msg_t *msg)) {
    int count = 0;
    while (Usable() && XPending(pen.display) > 0) {
        XEvent event;
        XNextEvent(pen.display, &event);
        if (pen.lost) {
            break;
        }
        XGenericEventCookie *cookie = &event.xcookie;
        if (cookie->type == GenericEvent && cookie->extension == pen.opcode && XGetEventData(pen.display, cookie)) {
            switch (cookie->evtype) {
            case XI_Motion:
            case XI_ButtonPress:
            case XI_ButtonRelease:
                if (pen.selected) {
                    DeviceEvent((const XIDeviceEvent *)cookie->data, deliver);
                    count++;
                }
                break;
            case XI_HierarchyChanged:
                HierarchyEvent((const XIHierarchyEvent *)cookie->data, deliver);
                count++;
                break;
            default:
                break;
            }
            XFreeEventData(pen.display, cookie);
            continue;
        }
        if (event.type == ConfigureNotify && event.xconfigure.window == DefaultRootWindow(pen.display)) {
            pen.root_width = event.xconfigure.width;
            pen.root_height = event.xconfigure.height;
            continue;
        }
        for (int i = 0; i < pen.count; i++) {
            if (pen.proximity_in[i] && (event.type == pen.proximity_in[i] || event.type == pen.proximity_out[i])) {
                sys_msg_t m = {};
                m.message = SYS_WM_PEN_PROXIMITY;
                m.a = event.type == pen.proximity_in[i];
                deliver(&m);
                count++;
                break;
            }
        }
    }
    return count;
}

