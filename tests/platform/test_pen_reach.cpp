// Faults of the pen path that users met: tilt read as degrees whatever the
// device's axis says, and an injected pen lifted with pressure 0 keeping
// the mouse silent.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "sys/sys_pen.h"
#include "sys/sys_window.h"
#include "tests/platform/platform_fixture.h"
#include "corvella/frame/win_pointer.h"
#include "corvella/frame/win_wintab.h"

namespace {

class PenReach : public ::testing::Test {
  protected:
    void SetUp() override { Platform_Reset(); }
    void TearDown() override { Platform_Reset(); }
};

// A pen whose tilt axes run over `min`..`max` in the driver's own units.
void AddTiltDevice(double min, double max) {
    wintab_device_t *d = &win_tablet.devices[0];
    d->valid = 1;
    d->device.pressure = {1, 0, 1000, 0};
    d->device.tilt_x = {1, min, max, 0};
    d->device.tilt_y = {1, min, max, 0};
    d->pressure_range = 1000;
    d->tilt_x_range = d->tilt_y_range = max - min;
}

TEST_F(PenReach, TiltIsReadThroughTheDeviceAxisRange) {
    struct {
        double min, max;     // the axis as the driver lists it
        double raw_x, raw_y;  // what the pen sends
        double degrees_x, degrees_y;
    } table[] = {
        {0, 127, 63.5, 63.5, 0, 0},      // counted from 0: the middle is upright
        {0, 127, 127, 63.5, 64, 0},      // the end of the axis is the largest tilt
        {0, 127, 0, 95.25, -64, 32},
        {-64, 64, 30, -20, 30, -20},     // an axis in degrees reads as it is
        {-900, 900, 450, -900, 32, -64},  // a finer unit
    };
    for (const auto &row : table) {
        AddTiltDevice(row.min, row.max);
        sys_pen_packet_t p = {};
        p.x = 10;
        p.y = 10;
        p.pressure = 500;
        p.tilt_x = row.raw_x;
        p.tilt_y = row.raw_y;
        p.buttons = SYS_PEN_TIP;
        Win_OnWintabPacket(&p);
        const wg_pointer_t &s = win_tablet.sample;
        EXPECT_NEAR(atan2(s.tilt_x, s.tilt_z) * 180.0 / M_PI, row.degrees_x, 1e-3) << row.min << ".." << row.max;
        EXPECT_NEAR(atan2(s.tilt_y, s.tilt_z) * 180.0 / M_PI, row.degrees_y, 1e-3) << row.min << ".." << row.max;
    }
}

sys_pen_packet_t Injected(float x, float y, float pressure) {
    sys_pen_packet_t p = {};
    p.x = x;
    p.y = y;
    p.pressure = pressure;
    p.device = -1;
    p.buttons = pressure > 0 ? SYS_PEN_TIP : 0;
    p.flags = SYS_PEN_NORMALISED;
    return p;
}

sys_msg_t MousePress(int x, int y) {
    sys_msg_t m = {};
    m.message = SYS_WM_POINTERDOWN;
    m.x = x;
    m.y = y;
    m.pointer.type = SYS_POINTER_MOUSE;
    m.pointer.id = 1;
    m.pointer.buttons = SYS_POINTER_FIRST;
    return m;
}

int Count(int32_t kind) {
    int n = 0;
    for (const wg_event_t &e : Platform_QueuedEvents()) {
        n += e.kind == kind;
    }
    return n;
}

TEST_F(PenReach, AnInjectedPenLiftedWithPressureZeroGivesTheMouseBack) {
    // pen_inject 100 100 0.6, then pen_inject 120 100 0: pressed, lifted.
    for (sys_pen_packet_t p : {Injected(100, 100, 0.6f), Injected(120, 100, 0.0f)}) {
        Win_OnWintabPacket(&p);
    }
    ASSERT_EQ(Count(WG_EV_PEN_UP), 1);
    EXPECT_EQ(Win_PenRouting(), WIN_ROUTE_NORMAL);
    sys_msg_t press = MousePress(300, 200);
    Win_OnPointerMessage(&press);
    EXPECT_EQ(Count(WG_EV_POINTER_DOWN), 1) << "the mouse's press is heard";

    sys_msg_t release = press;
    release.message = SYS_WM_POINTERUP;
    release.pointer.buttons = 0;
    Win_OnPointerMessage(&release);

    // While an injected pen presses, the mouse stays silent; its lift gives
    // the mouse back again.
    Platform_ClearQueue();
    sys_pen_packet_t down = Injected(50, 50, 0.5f);
    Win_OnWintabPacket(&down);
    EXPECT_EQ(Win_PenRouting(), WIN_ROUTE_TABLET_SILENT);
    sys_pen_packet_t lift = Injected(60, 50, 0.0f);
    Win_OnWintabPacket(&lift);
    EXPECT_EQ(Win_PenRouting(), WIN_ROUTE_NORMAL);
}

// A packet of the pen device 0 at a client point and server time.
sys_pen_packet_t DevicePacket(double x, double y, uint32_t time, int32_t buttons) {
    sys_pen_packet_t p = {};
    p.x = x;
    p.y = y;
    p.pressure = buttons ? 800 : 0;
    p.buttons = buttons;
    p.time = time;
    p.device = 0;
    return p;
}

TEST_F(PenReach, ThePensOwnPointerEventsAreToldFromTheMouseOfTheSameMillisecond) {
    AddTiltDevice(-64, 64);
    // The pen hovers, presses and leaves range, all at server time 5000; the
    // system's connection reads its pointer events only afterwards.
    Win_OnWintabProximity(1);
    for (sys_pen_packet_t p : {DevicePacket(100.4, 50.7, 4999, 0), DevicePacket(120.2, 50.7, 5000, SYS_PEN_TIP),
                               DevicePacket(140.9, 50.7, 5000, 0)}) {
        Win_OnWintabPacket(&p);
    }
    Win_OnWintabProximity(0);
    ASSERT_EQ(Win_PenRouting(), WIN_ROUTE_NORMAL);
    struct {
        uint32_t time;
        int32_t x, y;
        int pens;
    } table[] = {
        {5000, 120, 50, 1},  // the pen's press, read late
        {5000, 141, 51, 1},  // its lift, a pixel off after rounding
        {4999, 100, 50, 1},  // its hover
        {5000, 300, 200, 0},  // the mouse pressing elsewhere in the same millisecond
        {5001, 140, 50, 0},  // the mouse after the pen, where the pen left
        {4998, 100, 50, 0},
    };
    for (const auto &row : table) {
        EXPECT_EQ(Win_PenMadePointerEvent(row.time, row.x, row.y), row.pens) << row.time << " " << row.x;
    }
    // While the pen is in range, every pointer event is the pen's.
    Win_OnWintabProximity(1);
    EXPECT_EQ(Win_PenMadePointerEvent(5001, 300, 200), 1);
}

}  // namespace
