// An X server with real input devices for the pen tests: Xorg with the
// dummy video driver and the server's test input driver, which feeds each
// device from a socket. It has a pen (pressure and proximity), the same
// pen's eraser end, a touch screen, a mouse and a keyboard. The server runs
// from the test's own folder with its own display number and log file, as
// the user "nobody" when the test runs as root, and stops at the end.
#pragma once

#include <string>

enum pen_device_t { PEN_STYLUS, PEN_ERASER, PEN_TOUCH, PEN_MOUSE, PEN_DEVICES };

#define PEN_SCREEN_WIDTH 1280
#define PEN_SCREEN_HEIGHT 800

// Why the server cannot run here, or "" when it can (Xorg and both drivers
// installed).
std::string PenServer_Missing(void);
// Starts the server in `folder` and points DISPLAY at it; false with the
// reason in `why` (the server log's errors among it).
bool PenServer_Start(const std::string &folder, std::string *why);
void PenServer_Stop(void);
// The server's log, for failure messages.
std::string PenServer_Log(void);

// Input, in screen pixels; each call returns once the server has handled
// it (and every event before it). Pressure runs 0..1 over the driver's
// pressure axis.
void PenServer_Proximity(pen_device_t device, int in, double x, double y);
void PenServer_Move(pen_device_t device, double x, double y, double pressure = 0.0);
void PenServer_Button(pen_device_t device, int button, int press, double x, double y, double pressure = 0.0);
// One finger of the touch screen: phase 0 begins, 1 moves, 2 ends.
void PenServer_Touch(int finger, int phase, double x, double y);
