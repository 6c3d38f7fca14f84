// The engine with its storage thread and a real document file in the test's
// home: started on a file as the program starts, run until what it holds is
// committed, and shut down after every test. The helpers read the document
// the engine holds as a person sees it (its layers) and what it said.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "server/sv_public.h"

struct brush_t;

class DocTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;
    // Starts the engine on `file` ("*": a new untitled document); 1 when it
    // started, what it printed meanwhile in `out`.
    int Init(const std::string &file, int32_t flags, int32_t width = 0, int32_t height = 0, std::string *out = nullptr);
    // Frames until everything the engine holds is committed.
    void Sync();

    std::string home;
    std::string path;
    int32_t flags_at_start = 0;
};

// The engine on a document file of the test's home with its clock in the
// test's hand: `session_now` moves only when the test moves it, so how long
// a tile went unused or a change waited never depends on the machine. A
// stroke still running and the brush the test made are let go after each
// test; what the engine prints is captured.
extern uint32_t session_now;
uint32_t SessionClock(void);

class ClockedSessionTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // What the engine printed since the last call.
    virtual std::string Printed();
    // Starts the engine on `file` with a white background, or fails.
    void Open(const std::string &file, int32_t width, int32_t height, int32_t flags);

    std::string home;
    std::string path;
    brush_t *brush = nullptr;
    int32_t flags_at_start = 0;
};

// Texts and paths between UTF-8 and the engine's UTF-16 (an empty text when
// one is too long for a path).
std::u16string Wide(const std::string &s);
std::string Narrow(const char16_t *s);
inline std::string Narrow(const std::u16string &s) { return Narrow(s.c_str()); }
// A file or folder is there.
bool Exists(const std::string &path);
// The last error the engine printed, taken so that the next one is new.
std::string TakeLastError();
// The engine's news of the person's work (SV_TakeNews) in UTF-8, or "".
std::string TakeNews();

// Adds a layer of that name on top, as a step of its own.
void AddLayer(const char16_t *name);
// The names of the layers of the current snapshot, from the top.
std::vector<std::u16string> LayerNames();
bool HasLayer(const char16_t *name);
// A hard round brush of that size, made the active one, its tip built.
void MakeRoundBrush(float size, brush_t **out);
// One point of a stroke at that time, the first one beginning the stroke.
void PenPoint(float x, float y, double time, bool first);
// A round of a long session as the person paints it through the window: a
// layer "Round n", then ten strokes of sixteen points out and sixteen back
// at a place of the round's own (RoundX, RoundY; the last stroke's middle
// lies 60 right of it and 110 down). `frame` runs after the layer, after
// every point and after every stroke; the program's clock `now` moves 20 ms
// between points, 300 after the layer and 200 after a stroke.
void PaintRound(int32_t round, uint32_t *now, const std::function<void()> &frame);
float RoundX(int32_t round);
float RoundY(int32_t round);
// Reads every stored tile of the document, as a view of all of it would,
// so that each one is checked against what the file gives it.
void LoadEveryTile();

// A focused view of the document as the interface passes it to every frame,
// its atlas tiles written into memory of the test's own.
struct shown_view_t {
    sv_view_t view;
    sv_api_t api;
    frame_t state;
};
void ShowView(shown_view_t *shown, float x, float y, int32_t width, int32_t height, float zoom);
