// The program as the pen tests drive it: started on a document under the
// pen server, found by its window, looked at through screenshots.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Waits until `condition` holds, at most `seconds`; true when it held.
bool PenWait(const std::function<bool()> &condition, double seconds = 90.0);
// What a program prints, its last line end cut; "" when it failed.
std::string PenOutput(const std::vector<std::string> &args, const std::string &folder);

struct pen_screen_t {
    std::string rgba;
    // Mean of the three channels; -1 outside the screen.
    int Luma(int x, int y) const;
    // Pixels darker than the paper in a column between y0 and y1.
    int DarkInColumn(int x, int y0, int y1) const;
};
pen_screen_t PenScreenshot(const std::string &folder);

struct pen_window_t {
    int x = 0, y = 0, width = 0, height = 0;
};

struct pen_program_t {
    pid_t pid = 0;
    std::string window;
    std::string folder;

    // Starts the program on `document` and waits for its window and its
    // first frames (the zoom in the title).
    bool Start(const std::string &document, std::string *why);
    std::string Title(void);
    pen_window_t Geometry(void);
    // The process runs (one that ended is reaped here).
    bool Running(void);
    // The server no longer has the window.
    bool WindowGone(void);
    ~pen_program_t();
};
