// A bare engine for the model tests: the engine heap, the lists, a table of
// contents and a one-snapshot document, as SV_Init lays them out, without a
// storage thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "server/sv_database.h"
#include "server/sv_local.h"
#include "server/storage/x9_daemon.h"
#include "server/sv_stroke.h"

struct FakeCalls {
    int finished_links = 0;
};

extern FakeCalls fake;

// The packets that reached the storage transport.
struct CalcFakes {
    std::vector<std::vector<uint8_t>> packets;
};
extern CalcFakes calc;

// Points the engine at a transport that records the packets it is handed.
void CalcFakes_Connect(void);

// Brings the link's count of requests of `kind` (SV_COUNT_*) sent, or
// acknowledged, to `total`, as so many requests or answers would.
void EngineTest_CountSentTo(int32_t kind, int64_t total);
void EngineTest_CountAckedTo(int32_t kind, int64_t total);
// Everything sent so far committed, now, and the commit answered: the link
// as a storage that keeps up leaves it.
void EngineTest_CommitAnswered(void);


class EngineTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // Adds a layer on top of a snapshot with a fresh depth-0 root.
    layer_t *AddLayer(snapshot_t *snapshot, int32_t flags);
    // Creates the nodes from the root down to the depth-15 node that holds
    // (x, y); returns the leaf id.
    int32_t AddPath(int32_t root, int32_t x, int32_t y, int32_t to_depth = 15);
    // What the work-link module does before changing a node: gives every
    // shared node on the path to (x, y) a private copy in this layer's tree.
    // Returns the leaf id of the layer's (now private) path.
    int32_t CopyOnWrite(layer_t *layer, int32_t x, int32_t y);
    // Recounts the references from every layer tree of every snapshot and
    // compares them with the table; returns the mismatches as text.
    std::string CheckReferenceCounts();
    // Ids of the chain from the root with their flags.
    std::vector<std::pair<int32_t, int32_t>> Chain();
    int32_t CountEntries(int32_t type);
    // Marks a snapshot as having queued work (or not).
    void SetPending(int32_t snapshot_id, bool pending);

    // Runs every full consistency check; returns the reports.
    std::vector<std::string> CheckAll();
    // Queues a link on a layer of the current snapshot over a canvas
    // rectangle with a fill kernel of the colour; returns it (it may already
    // be finished and freed when it queued nothing).
    sv_link_t *QueueRect(layer_t *layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t flags = 0,
                         int16_t alpha = 16384);
    // Works up to `count` items as the calculation loop does (coarsest row
    // first) without running kernels; returns how many were worked.
    int64_t Work(int64_t count = INT64_MAX);
    // Begins a change and paints a rectangle on the layer with that id,
    // then works everything.
    void Paint(int32_t layer_id, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

    // Begins a change and writes the pixels `colour` gives (x, y in canvas
    // pixels -> premultiplied Q14) into the rectangle of the layer with that
    // id through the calculation loop and its kernels.
    void PaintPixels(int32_t layer_id, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     const std::function<void(int32_t, int32_t, int16_t *)> &colour);

    layer_t *background = nullptr;
};

// Valid premultiplied pixels that differ from pixel to pixel.
void PatternPixel(int32_t x, int32_t y, int16_t out[4]);
// The pixel of a layer's tree at a point of a depth's samples (canvas
// pixels at depth 15): the node's clear colour outside its content and
// where no node is (transparent then).
std::vector<int16_t> LayerPixel(const layer_t *layer, int32_t x, int32_t y, int32_t depth = SV_MAX_DEPTH);

// The stroke sinks with the sample's values given in place.
inline void StrokeFirstPoint(pen_sample_t sample) { SV_StrokeFirstPoint(&sample); }
inline void StrokeAddPoint(pen_sample_t sample) { SV_StrokeAddPoint(&sample); }
