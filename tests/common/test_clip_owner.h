// A test's stand-in for another program that owns the clipboard: a
// connection and a thread of its own on the test's display.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <string>
#include <thread>

// Another program that owns the clipboard with a PNG too large for one
// answer: it hands it over in pieces (INCR), each piece only once the test
// lets one go, so the test sees the paste while its pieces are held back.
// One that is let go none stops answering in the middle of the paste.
struct slow_png_owner_t {
    // Owns the clipboard with these bytes, and answers from its own thread.
    bool Start(const std::string &png_bytes);
    // Lets `pieces` more pieces go.
    void LetGo(int pieces);
    ~slow_png_owner_t();
    void Answer(const XSelectionRequestEvent &request);
    void Run();

    Display *d = nullptr;
    Window window = 0;
    Atom clipboard, targets, incr, png;
    std::string bytes;
    size_t piece = 4096;
    std::atomic<size_t> sent{0};     // bytes handed over so far
    std::atomic<int> allowed{0};     // pieces the test lets go
    std::atomic<bool> ended{false};  // the empty piece that ends it was written
    std::atomic<bool> reader_gone{false};  // the reading window was destroyed
    Window requestor = 0;
    Atom property = None;
    bool wants_next = false;  // the reader took the last piece
    std::thread thread;
    int wake[2] = {-1, -1};
    std::atomic<int> asked_for_picture{0};  // the reader's asks for the PNG
};

