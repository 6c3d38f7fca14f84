// A bare engine for the model tests: the engine heap, the lists, a table of
// contents and a one-snapshot document, plus fakes of the engine modules and
// neighbours that are not built yet.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/sv_local.h"

struct FakeCalls {
    std::vector<std::string> session;      // "NAME detail id"
    std::vector<std::pair<int32_t, int32_t>> requests;  // id, kind
    std::vector<std::vector<int32_t>> dropped_tiles;    // layer key, node key, depth
    int cancel_after_current = 0;
    int atlas_switch = 0;
    int atlas_flush = 0;
    std::vector<int32_t> created_layers;  // flags passed to SV_CreateLayer
};
extern FakeCalls fake;

class EngineTest : public ::testing::Test {
  protected:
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

    layer_t *background = nullptr;
};
