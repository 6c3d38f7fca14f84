// The start tests' own X client on the private server: windows that look
// like another process's main window, and what the server knows of the
// program's windows (their document, the input focus, the screen's pixels).
// It reads the server through Xlib itself, never through the product's
// window code.
#pragma once

#include <string>
#include <vector>

// A window as another process of the program leaves it: class
// "CorvellaWindow", a title, and the document property naming `path`.
unsigned long StartX11_DocumentWindow(const std::string &path);
// A plain mapped window of the test's own, to hold the input focus.
unsigned long StartX11_PlainWindow(void);
void StartX11_DestroyWindow(unsigned long id);
// The top-level windows of class "CorvellaWindow" that are mapped.
std::vector<unsigned long> StartX11_ProgramWindows(void);
// The process a window belongs to (_NET_WM_PID); 0 when it does not say.
int StartX11_WindowPid(unsigned long id);
// The document a window names; empty when it names none.
std::string StartX11_WindowDocument(unsigned long id);
// The window's title (UTF-8) and its place on the screen.
std::string StartX11_WindowTitle(unsigned long id);
bool StartX11_WindowBox(unsigned long id, int *x, int *y, int *width, int *height);
unsigned long StartX11_Focus(void);
void StartX11_SetFocus(unsigned long id);
// The screen's pixels as 8-bit RGB, rows top-down; empty on failure.
std::vector<unsigned char> StartX11_Screen(int *width, int *height);
// Closes the connection (before the server goes).
void StartX11_Close(void);
