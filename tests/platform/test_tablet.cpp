// Tablet packets become pen samples and pen events; pen or mouse mode.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "sys/sys_pen.h"
#include "sys/sys_window.h"
#include "tests/platform/platform_fixture.h"
#include "corvella/frame/win_pointer.h"
#include "corvella/frame/win_wintab.h"
#include "corvella/widgets/metric.h"
#include "utilities/standard.h"

namespace {

// Tablet packets go into Win_OnWintabPacket, and the tests check both results: the current sample
// in win_tablet, and the pen and button events queued for the toolkit. Injected builds packets
// whose values are already normalised, while Raw builds them in the units of device 0, so
// AddDevice has to fill that slot first. Other tests drive Win_DetectPenModeAt with made-up times
// to see when it switches between pen and mouse mode, and the last one mixes packets with the
// mouse messages a pen causes. All of this state lives in globals, which is why the platform is
// reset before and after a test.
class Tablet : public ::testing::Test {
  protected:
    void SetUp() override { Platform_Reset(); }
    void TearDown() override { Platform_Reset(); }
};

sys_pen_packet_t Injected(double x, double y, double pressure, double tilt_x = 0, double tilt_y = 0,
                          uint32_t time = 1000) {
    sys_pen_packet_t p = {};
    p.x = x;
    p.y = y;
    p.pressure = pressure;
    p.tilt_x = tilt_x;
    p.tilt_y = tilt_y;
    p.time = time;
    // No device slot stands behind this packet. The pressure is taken as 0 to 1 and the tilt as
    // degrees, with no axis range applied.
    p.device = -1;
    // The tip follows the pressure, so a pressure of 0 or less makes a hover or a lift.
    p.buttons = pressure > 0 ? SYS_PEN_TIP : 0;
    p.flags = SYS_PEN_NORMALISED;
    return p;
}

// A pen with pressure 0..2047, tilt -64..64 degrees and an art-pen wheel.
void AddDevice(int index, double pressure_max) {
    wintab_device_t *d = &win_tablet.devices[index];
    d->valid = 1;
    d->device.pressure = {1, 0, pressure_max, 0};
    d->device.tilt_x = {1, -64, 64, 0};
    d->device.tilt_y = {1, -64, 64, 0};
    d->device.rotation = {1, -900, 900, 0};
    // The ranges are the width of the axes above, maximum minus minimum: 64 - (-64) = 128 and 900
    // - (-900) = 1800. They must be kept in step with the axes.
    d->pressure_range = pressure_max;
    d->tilt_x_range = d->tilt_y_range = 128;
    d->rotation_range = 1800;
}

// The default rotation is the low end of the axis that AddDevice sets, which reads as 0 degrees.
sys_pen_packet_t Raw(double pressure, int32_t buttons, double tilt_x = 0, double tilt_y = 0, double rotation = -900) {
    sys_pen_packet_t p = {};
    p.x = 20.75;
    p.y = 30.25;
    p.pressure = pressure;
    p.tilt_x = tilt_x;
    p.tilt_y = tilt_y;
    p.rotation = rotation;
    p.device = 0;
    p.buttons = buttons;
    return p;
}

std::vector<int32_t> Kinds(void) {
    std::vector<int32_t> out;
    for (const wg_event_t &e : Platform_QueuedEvents()) {
        out.push_back(e.kind == WG_EV_BUTTON ? 100 + e.button.code : e.kind);
    }
    return out;
}

TEST_F(Tablet, PressureTransitionsMakeTheStroke) {
    widget_t *root = WG_Create(nullptr, "root");
    root->pressed = root->press_target = 1;  // the pen's press, marked by the toolkit
    sys_pen_packet_t packets[] = {Injected(10, 10, 0), Injected(10.5, 10.25, 0.5, 30, 0), Injected(12, 11, 0.7),
                                  Injected(13, 11, 0)};
    for (const sys_pen_packet_t &p : packets) {
        Win_OnWintabPacket(&p);
    }
    // Pressure rising from 0 starts the stroke, and pressure falling back to 0 ends it. As with
    // the mouse, the button follows the pen event on the press and goes before it on the lift.
    EXPECT_EQ(Kinds(), (std::vector<int32_t>{WG_EV_PEN_HOVER, WG_EV_PEN_DOWN, 100 + WG_BTN_LEFT_DOWN, WG_EV_PEN_MOVE,
                                             100 + WG_BTN_LEFT_UP, WG_EV_PEN_UP}));
    auto events = Platform_QueuedEvents();
    const wg_pointer_t &down = events[1].pen;
    EXPECT_FLOAT_EQ(down.x, 10.5f);
    EXPECT_FLOAT_EQ(down.y, 10.25f);
    EXPECT_FLOAT_EQ(down.pressure, 0.5f);
    EXPECT_EQ(down.flags & 1, 1);
    EXPECT_EQ(down.device, 1);
    // Tilt is stored as a unit vector, not as angles: sin 30 = 0.5 along x and cos 30 along z.
    EXPECT_NEAR(down.tilt_x, 0.5, 1e-6);  // 30 degrees toward +x
    EXPECT_NEAR(down.tilt_y, 0.0, 1e-6);
    EXPECT_NEAR(down.tilt_z, cos(M_PI / 6), 1e-6);
    // Button events carry whole pixels, so 10.5 becomes 10, while the pen event keeps the
    // fraction.
    EXPECT_EQ(events[2].button.x, 10);
    EXPECT_EQ(events[2].button.device, 1);
    EXPECT_FLOAT_EQ(events[3].pen.pressure, 0.7f);
    EXPECT_EQ(events[3].pen.flags & 1, 1);
    EXPECT_EQ(events[0].pen.flags & 1, 0);
    EXPECT_EQ(root->pressed | root->press_target, 0) << "the lift clears the pressed chain at once";
    EXPECT_EQ(win_pen_used, 1);
    // An injected pen holds the mouse back only while it presses.
    EXPECT_EQ(win_tablet.in_proximity, 0);
}

TEST_F(Tablet, PressureIsScaledByTheDeviceRangeAndClamped) {
    AddDevice(0, 2047);
    struct {
        double raw;
        int32_t buttons;
        float expected;
    } table[] = {
        {1023.5, SYS_PEN_TIP, 0.5f},
        {2047, SYS_PEN_TIP, 1.0f},
        {5000, SYS_PEN_TIP, 1.0f},   // beyond the range
        {-12, SYS_PEN_TIP, 0.0f},    // below it
        {NAN, SYS_PEN_TIP, 0.0f},
        {1500, 0, 0.0f},             // no contact without the tip down
    };
    // With a range of 2047, a raw value of 1023.5 gives 0.5. Each packet overwrites the sample, so
    // the rows need no reset between them. NaN must come out as 0, although it fails every
    // ordinary comparison with the limits.
    for (const auto &row : table) {
        sys_pen_packet_t p = Raw(row.raw, row.buttons);
        Win_OnWintabPacket(&p);
        EXPECT_FLOAT_EQ(win_tablet.sample.pressure, row.expected) << row.raw;
    }
    // Out-of-range injected pressure is clamped as well.
    for (double v : {1.7, -0.3}) {
        // The negative value also leaves the tip up, because Injected derives the tip from the
        // pressure.
        sys_pen_packet_t p = Injected(1, 1, v);
        Win_OnWintabPacket(&p);
        EXPECT_FLOAT_EQ(win_tablet.sample.pressure, v > 1 ? 1.0f : 0.0f);
    }
}

TEST_F(Tablet, ADeviceWithoutAPressureRangePressesWithOne) {
    // Dividing by this range would give 0 / 0, so contact has to come from the tip button alone: 1
    // while it is down, 0 when it is up.
    AddDevice(0, 0);  // minimum and maximum both 0
    win_tablet.devices[1].valid = 1;  // a device without any pressure axis
    for (int device : {0, 1}) {
        sys_pen_packet_t p = Raw(0, SYS_PEN_TIP);
        p.device = device;
        Win_OnWintabPacket(&p);
        EXPECT_FLOAT_EQ(win_tablet.sample.pressure, 1.0f) << device;
        // Slot 1 has no tilt range either, so an unguarded division would spoil the tilt in the
        // same way.
        EXPECT_FALSE(isnan(win_tablet.sample.tilt_z));
        p.buttons = 0;
        Win_OnWintabPacket(&p);
        EXPECT_FLOAT_EQ(win_tablet.sample.pressure, 0.0f) << device;
    }
}

TEST_F(Tablet, TiltRotationTimeAndButtons) {
    AddDevice(0, 2047);
    sys_pen_packet_t upright = Raw(1000, SYS_PEN_TIP, 0, 0, -900);
    upright.time = 5000;
    Win_OnWintabPacket(&upright);
    EXPECT_FLOAT_EQ(win_tablet.sample.tilt_x, 0.0f);
    EXPECT_FLOAT_EQ(win_tablet.sample.tilt_y, 0.0f);
    EXPECT_FLOAT_EQ(win_tablet.sample.tilt_z, 1.0f);
    EXPECT_FLOAT_EQ(win_tablet.sample.rotation, 0.0f);
    // Sample times count from the first packet, so the packet at 5016 below reads as 5016 - 5000 =
    // 16.
    EXPECT_EQ(win_tablet.sample.time, 0);  // the first packet is time 0

    sys_pen_packet_t tilted = Raw(1000, SYS_PEN_TIP | SYS_PEN_BARREL | SYS_PEN_BARREL2, 45, -30, 0);
    tilted.time = 5016;
    tilted.flags = SYS_PEN_ERASER;
    Win_OnWintabPacket(&tilted);
    const wg_pointer_t &s = win_tablet.sample;
    EXPECT_EQ(s.time, 16);
    EXPECT_NEAR(s.tilt_x * s.tilt_x + s.tilt_y * s.tilt_y + s.tilt_z * s.tilt_z, 1.0, 1e-5);
    EXPECT_GT(s.tilt_x, 0.0f);
    EXPECT_LT(s.tilt_y, 0.0f);
    // Dividing by tilt_z undoes the scaling to unit length and leaves the tangent of the angle on
    // that axis.
    EXPECT_NEAR(s.tilt_x / s.tilt_z, 1.0, 1e-5);                  // tan 45
    EXPECT_NEAR(s.tilt_y / s.tilt_z, -tan(M_PI / 6), 1e-5);        // tan -30
    // The axis from -900 to 900 covers a full turn: (0 + 900) / 1800 * 360 = 180.
    EXPECT_FLOAT_EQ(s.rotation, 180.0f);
    // Eraser is 2 and the two barrel buttons are 4 and 8. The contact bit 1 is absent although the
    // tip is down; the queued pen events carry it, not the sample.
    EXPECT_EQ(s.flags, 2 | 4 | 8);

    // A pen laid flat still gives a finite direction.
    float v[3];
    // The tangent grows without bound towards 90 degrees, so the result must stay finite and still
    // point a little upwards.
    Win_TiltVector(90, -90, v);
    EXPECT_TRUE(isfinite(v[0]) && isfinite(v[1]) && isfinite(v[2]));
    EXPECT_GT(v[2], 0.0f);
}

TEST_F(Tablet, ADeviceThatGoesAwayMidStrokeEndsTheStroke) {
    AddDevice(0, 2047);
    sys_pen_packet_t press = Raw(1500, SYS_PEN_TIP);
    Win_OnWintabPacket(&press);
    // The press has queued its own events; without them the check below sees just the end of the
    // stroke.
    Platform_ClearQueue();
    // The pen layer's last packet for a vanished device: no buttons, gone.
    sys_pen_packet_t gone = Raw(0, 0);
    gone.flags = SYS_PEN_LEFT;
    Win_OnWintabPacket(&gone);
    EXPECT_EQ(Kinds(), (std::vector<int32_t>{100 + WG_BTN_LEFT_UP, WG_EV_PEN_UP}));
    // The packet's flag alone takes the pen out of range; no proximity message was sent.
    EXPECT_EQ(win_tablet.in_proximity, 0);
}

TEST_F(Tablet, MouseModeUpdatesTheSampleButQueuesNothing) {
    host_values.mouse_mode = 1;
    sys_pen_packet_t p = Injected(40, 50, 0.8);
    Win_OnWintabPacket(&p);
    // In this mode the mouse messages make the pen events and read their pressure from the sample,
    // so the packet has to update it but queue nothing, or the stroke would arrive twice.
    EXPECT_TRUE(Platform_QueuedEvents().empty());
    EXPECT_FLOAT_EQ(win_tablet.sample.pressure, 0.8f);
    EXPECT_EQ(win_tablet.in_proximity, 1);
    Win_OnWintabProximity(0);
    EXPECT_EQ(win_tablet.in_proximity, 0);
}

TEST_F(Tablet, ProximityLeavingClearsTheEraser) {
    sys_pen_packet_t p = Injected(1, 1, 0);
    p.flags |= SYS_PEN_ERASER;
    Win_OnWintabPacket(&p);
    EXPECT_EQ(win_tablet.sample.flags & 2, 2);
    // The pen comes into range first, so that the call after it is a real departure.
    Win_OnWintabProximity(1);
    EXPECT_EQ(win_tablet.in_proximity, 1);
    Win_OnWintabProximity(0);
    // A flag left set would make the next pen to come into range look like an eraser until its
    // first packet.
    EXPECT_EQ(win_tablet.sample.flags & 2, 0);
    EXPECT_EQ(win_tablet.in_proximity, 0);
}

TEST_F(Tablet, ValuatorsNotSentKeepTheirLastValue) {
    sys_pen_device_t device = {};
    device.eraser = 1;
    // This carries the last known values from one call to the next.
    sys_pen_state_t state = {};
    double first[7] = {0, 0, 800, 0, 10, -5, 100};
    sys_pen_packet_t p;
    // The mask has a bit for each valuator sent; 0x7F sets bits 0 to 6, so all seven count.
    Sys_PenMakePacket(&state, &device, 2, 3.5, 4.5, first, 0x7F, SYS_PEN_TIP, 77, &p);
    double second[7] = {0, 0, 900, 0, 0, 0, 0};
    // Bit 2 alone is set, so 900 is the new pressure and the zeros in the other places must be
    // ignored. Tilt and rotation keep 10, -5 and 100 from the first call.
    Sys_PenMakePacket(&state, &device, 2, 5.5, 6.5, second, 1u << 2, SYS_PEN_TIP | SYS_PEN_BARREL, 78, &p);
    EXPECT_DOUBLE_EQ(p.pressure, 900);
    EXPECT_DOUBLE_EQ(p.tilt_x, 10);
    EXPECT_DOUBLE_EQ(p.tilt_y, -5);
    EXPECT_DOUBLE_EQ(p.rotation, 100);
    // The position comes from the arguments, not from the first two valuators, which are 0 in both
    // calls.
    EXPECT_DOUBLE_EQ(p.x, 5.5);
    EXPECT_EQ(p.device, 2);
    EXPECT_EQ(p.buttons, SYS_PEN_TIP | SYS_PEN_BARREL);
    EXPECT_EQ(p.flags, SYS_PEN_ERASER);
    EXPECT_EQ(p.time, 78u);
    EXPECT_EQ(state.buttons, SYS_PEN_TIP | SYS_PEN_BARREL);
}

TEST_F(Tablet, TheSettingForcesTheMode) {
    for (int mapping : {1, 2}) {
        host_values.stylus_mapping = mapping;
        // The mode starts as the opposite of what the setting asks for, so the check fails if
        // nothing is changed. Setting 1 forces pen mode and 2 forces mouse mode.
        host_values.mouse_mode = mapping == 1;
        Win_DetectPenModeAt(1000, 1, 0, 0);
        EXPECT_EQ(host_values.mouse_mode, mapping == 2);
    }
    // A mode forced by the setting is not announced; the notices belong to automatic detection.
    EXPECT_TRUE(fake.notices.empty());
}

TEST_F(Tablet, APenThatStaysUnderTheCursorSwitchesToPenModeOnce) {
    host_values.mouse_mode = 1;
    win_tablet.in_proximity = 1;
    win_tablet.sample.x = 100;
    win_tablet.sample.y = 100;
    uint32_t now = 50000;
    // The first check only starts the run of consecutive frames, the second
    // only notes where the cursor was.
    Win_DetectPenModeAt(now, 1, 101, 100);
    now += 16;
    Win_DetectPenModeAt(now, 1, 101, 100);
    // The cursor stays 1 pixel from the pen. These 25 checks count but are not enough; the 26th,
    // below, makes the switch.
    for (int i = 0; i < 25; i++) {
        now += 16;
        Win_DetectPenModeAt(now, 1, 101, 100);
    }
    EXPECT_EQ(host_values.mouse_mode, 1);
    now += 16;
    Win_DetectPenModeAt(now, 1, 101, 100);
    EXPECT_EQ(host_values.mouse_mode, 0);
    ASSERT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.notices[0].title, textPenModeAutoDetected);

    // Far from the pen in pen mode, but within 6000 ms of the switch.
    win_tablet.sample.x = 400;
    // The pen is now 299 pixels from the cursor, which would speak for mouse mode, but 100 steps
    // of 16 ms are just 1600 ms.
    for (int i = 0; i < 100; i++) {
        now += 16;
        Win_DetectPenModeAt(now, 1, 101, 100);
    }
    EXPECT_EQ(host_values.mouse_mode, 0);
    EXPECT_EQ(fake.notices.size(), 1u);
}

TEST_F(Tablet, OnlyConsecutiveStillChecksCount) {
    host_values.mouse_mode = 0;
    win_tablet.in_proximity = 1;
    // The pen is 400 pixels from the cursor, which speaks for mouse mode. The loops below each
    // break the run in another way, so the mode must hold.
    win_tablet.sample.x = 500;
    uint32_t now = 90000;
    for (int i = 0; i < 200; i++) {
        // Every fifth frame comes late, which starts the count again.
        now += i % 5 == 4 ? 60 : 16;
        Win_DetectPenModeAt(now, 1, 100, 100);
    }
    EXPECT_EQ(host_values.mouse_mode, 0);
    // A cursor that moves more than 5 pixels between checks counts nothing.
    for (int i = 0; i < 60; i++) {
        now += 16;
        // The cursor jumps 20 pixels between one check and the next.
        Win_DetectPenModeAt(now, 1, 100 + (i % 2) * 20, 100);
    }
    EXPECT_EQ(host_values.mouse_mode, 0);
    // Without focus nothing is counted either.
    for (int i = 0; i < 60; i++) {
        now += 16;
        Win_DetectPenModeAt(now, 0, 100, 100);
    }
    EXPECT_EQ(host_values.mouse_mode, 0);
    // The same distance with 30 unbroken checks does switch, which shows that the loops above were
    // held back by their interruptions and not by the setup.
    for (int i = 0; i < 30; i++) {
        now += 16;
        Win_DetectPenModeAt(now, 1, 100, 100);
    }
    EXPECT_EQ(host_values.mouse_mode, 1);
    EXPECT_EQ(fake.notices.back().title, textMouseModeAutoDetected);
}

uint32_t tap_clock = 0;
uint32_t TapClock(void) { return tap_clock; }

// Two taps of the pen, each a press and a lift sent back to back, as a quick
// double tap reaches the program: the tablet's packets first, then the
// system's mouse press and release that the pen made. The pen pairs its taps
// over its own distance (6 pixels at 96 dpi) with source 1, and the double
// click reaches the toolkit while the pen is still down, or no widget takes it.
TEST_F(Tablet, APenDoubleTapPairsOverThePensDistanceWhileThePenIsDown) {
    AddDevice(0, 2047);
    Std_SetClockHook(TapClock);
    // The limit is scaled as the window is, so the test holds at other scales; the pixel counts in
    // the case names are those at 96 dpi. The distance itself is already too far, and one pixel
    // less still pairs.
    const int32_t pen_distance = Metric_Scale(6, win_scale_level);
    const struct {
        const char *route;
        int32_t mouse_mode;
        int32_t apart;
        bool paired;
    } cases[] = {
        {"pen mode, same point", 0, 0, true},
        {"pen mode, 3 px", 0, 3, true},
        {"pen mode, 5 px", 0, pen_distance - 1, true},
        {"pen mode, 6 px", 0, pen_distance, false},
        {"mouse mode, same point", 1, 0, true},
        {"mouse mode, 4 px", 1, 4, true},
        {"mouse mode, 6 px", 1, pen_distance, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.route);
        // The reset keeps the taps of one case from pairing with those of the next. It comes
        // before the device and the mode, which are set up afresh after it.
        Platform_Reset();
        AddDevice(0, 2047);
        host_values.mouse_mode = c.mouse_mode;
        tap_clock = 500000;
        for (int32_t tap = 0; tap < 2; tap++) {
            const double x = 200.25 + tap * c.apart, y = 300.5;
            sys_pen_packet_t hover = Raw(0, 0), press = Raw(1000, SYS_PEN_TIP), lift = Raw(0, 0);
            // All three packets go in before the mouse messages, so the pen has already lifted
            // when the system's press arrives.
            for (sys_pen_packet_t *p : {&hover, &press, &lift}) {
                p->x = x;
                p->y = y;
                Win_OnWintabPacket(p);
            }
            sys_msg_t m = {};
            // The mouse message has whole pixels, so 200.25 becomes 200.
            m.x = (int32_t)x;
            m.y = (int32_t)y;
            m.pointer.type = SYS_POINTER_MOUSE;
            m.pointer.id = 1;
            m.message = SYS_WM_POINTERDOWN;
            m.pointer.buttons = SYS_POINTER_FIRST;
            Win_OnPointerMessage(&m);
            m.message = SYS_WM_POINTERUP;
            m.pointer.buttons = 0;
            Win_OnPointerMessage(&m);
            // The clock stands still within a tap and moves 120 ms between taps, so distance alone
            // decides the pairing.
            tap_clock += 120;
        }
        int32_t doubles = 0;
        bool pen_down = false;
        for (const wg_event_t &e : Platform_QueuedEvents()) {
            if (e.kind == WG_EV_PEN_DOWN || e.kind == WG_EV_PEN_UP) {
                // Walking the queue in order tells whether the pen is down at the moment the
                // toolkit would meet the double click.
                pen_down = e.kind == WG_EV_PEN_DOWN;
            }
            if (e.kind == WG_EV_BUTTON && e.button.code == WG_BTN_DOUBLE_CLICK) {
                doubles++;
                EXPECT_EQ(e.button.device, 1) << "a pen's double tap has the pen's source";
                EXPECT_TRUE(pen_down) << "the double click comes after the pen lifted";
                EXPECT_EQ(e.button.x, 200 + c.apart);
            }
        }
        // The count is exact, so a second double click, made by the pen's own mouse messages,
        // would fail here as well.
        EXPECT_EQ(doubles, c.paired ? 1 : 0);
    }
    // The fixture does not remove the clock hook, so the test has to do it itself.
    Std_SetClockHook(nullptr);
}

}  // namespace
