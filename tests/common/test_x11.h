// A private X server for clipboard tests, and other programs run beside it
// (xclip as the other application, ImageMagick to read pictures back).
#pragma once

#include <string>
#include <vector>

// Starts Xvfb on a display number it picks itself and points DISPLAY at it;
// false when there is no Xvfb or it does not answer.
bool TestX11_StartXvfb(void);
// The same with a screen of the given size (24-bit colour).
bool TestX11_StartXvfbSized(int width, int height);
void TestX11_StopXvfb(void);
// The display number an X server started with -displayfd writes as one
// line; "" when it closed the pipe first. Closes `fd`.
std::string TestX11_ReadDisplayNumber(int fd);
// Runs a program (absolute path first) with standard input from a file and
// standard output into a file (empty: /dev/null); returns its exit status.
// With a limit in seconds, a program still running then is killed and the
// answer is TESTX11_NEVER_ENDED.
#define TESTX11_NEVER_ENDED (-2)
int TestX11_Run(const std::vector<std::string> &args, const std::string &in = "", const std::string &out = "",
                int limit_seconds = 0);
// The clipboard's bytes of one type as another program reads them.
std::string TestX11_XclipOut(const std::string &folder, const char *target);
// Offers bytes through xclip and waits until xclip answers for them.
bool TestX11_XclipIn(const std::string &folder, const char *target, const std::string &bytes);
// A picture as ImageMagick reads it: 8-bit RGBA, rows top-down.
std::string TestX11_MagickRgba(const std::string &folder, const std::string &path);
