// Snapshots: copy on write across the history, undo and redo, key folding,
// transactions and trimming.
#include <string.h>

#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"

using SnapshotTest = EngineTest;

// The flags default to 0, which gives a plain visible step, and a null key keeps the call from
// folding into the current step. The tests read the new step either from the result or from
// sv_current_snapshot, as both point to the same snapshot after a successful call.
static snapshot_t *Change(const char *key = nullptr, int32_t flags = 0) {
    return SV_BeginChange(u"Step", key, flags);
}

TEST_F(SnapshotTest, NewSnapshotsShareTreesAndCopyOnlyWhatChanges) {
    shape_t *shape = SH_RectShape(0, 0, 10, 10);
    snapshot_t *first = sv_current_snapshot;
    // The shape starts with the one reference that the first snapshot now holds. The counts
    // checked below follow from it: 2 after the second snapshot, 3 after the third, and 2 again
    // once the first is deleted.
    first->selection = shape;
    int32_t leaf = AddPath(background->root, 100, 100);
    guide_t *guide = SV_AllocGuide();
    guide->type = GUIDE_VERTICAL;
    guide->position = 12.5;
    guide->snapshot = first;
    first->guides = guide;
    std::vector<int32_t> old_path;
    // Walks from the root down to the leaf and records the ids. Only one path was added, so taking
    // the first non-zero child at each node finds the whole tree: the root and 15 nodes below it,
    // 16 in all.
    for (int32_t id = background->root; id != 0;) {
        old_path.push_back(id);
        int32_t next = 0;
        for (int c = 0; c < 4; c++) {
            next = next ? next : sv.toc[id].children[c];
        }
        id = next;
    }
    ASSERT_EQ(old_path.size(), 16u);

    snapshot_t *second = Change();
    ASSERT_NE(second, first);
    EXPECT_EQ(sv_current_snapshot, second);
    EXPECT_EQ(sv.toc[1].next, second->header.id);
    EXPECT_EQ(sv.toc[second->header.id].prev, 1);
    EXPECT_EQ(shape->refcount, 2);
    EXPECT_EQ(second->wtext[0], u'S');
    ASSERT_NE(second->guides, nullptr);
    // The guide list is duplicated, not shared: the copy has its own address but the same
    // position, so moving a guide in one step cannot move it in another.
    EXPECT_NE(second->guides, guide);
    EXPECT_EQ(second->guides->position, 12.5);
    layer_t *copy = second->layersById[background->id];
    ASSERT_NE(copy, background);
    EXPECT_EQ(copy->root, background->root);
    // Sharing is counted on the whole path, not on the root alone: both snapshots reach these 16
    // nodes, so each stands at 2.
    for (int32_t id : old_path) {
        EXPECT_EQ(sv.toc[id].refcount, 2);
    }
    EXPECT_EQ(CheckReferenceCounts(), "");

    // Writing through the new snapshot copies the path and leaves the old
    // tree as it was.
    int32_t new_leaf = CopyOnWrite(copy, 100, 100);
    EXPECT_NE(new_leaf, leaf);
    EXPECT_NE(copy->root, background->root);
    EXPECT_EQ(sv.toc[new_leaf].n_state, N_STATE_DUP);
    // AddPath serves as a lookup here. The path already exists in the old tree, so it returns the
    // same leaf id, which shows that the write through the copy did not redirect the old tree.
    EXPECT_EQ(AddPath(background->root, 100, 100), leaf);
    // The second snapshot now has 16 nodes of its own for this path, so the old ones fall from 2
    // back to 1, held by the first snapshot alone.
    for (int32_t id : old_path) {
        EXPECT_EQ(sv.toc[id].refcount, 1);
        EXPECT_EQ(sv.toc[id].type, BLOB_NODE);
    }
    EXPECT_EQ(CheckReferenceCounts(), "");

    // A second change shares the copied path; painting elsewhere copies
    // only the root and the new branch.
    snapshot_t *third = Change();
    layer_t *third_layer = third->layersById[background->id];
    int32_t nodes = CountEntries(BLOB_NODE);
    CopyOnWrite(third_layer, -5000, 7000);
    // The point (-5000, 7000) shares nothing with the path to (100, 100) below the root. One node
    // is the copied root and 15 are the new branch down to the leaf; the path to (100, 100) below
    // the root stays shared with the second snapshot.
    EXPECT_EQ(CountEntries(BLOB_NODE), nodes + 1 + 15);
    EXPECT_EQ(CheckReferenceCounts(), "");

    // Deleting the oldest step releases its tree: the nodes only it held go,
    // shared ones only lose a count.
    for (int32_t id : old_path) {
        sv.toc[id].flags |= TOC_WRITTEN;
    }
    int32_t shared_leaf = new_leaf;
    ASSERT_EQ(SV_DeleteSnapshot(1), 0);
    EXPECT_EQ(sv.root_snapshot_id, second->header.id);
    EXPECT_EQ(sv.toc[second->header.id].prev, 0);
    for (int32_t id : old_path) {
        EXPECT_EQ(sv.toc[id].type, BLOB_NULL);
    }
    EXPECT_EQ(SV_Sent(SV_COUNT_DELETES), 16);
    EXPECT_EQ(sv.toc[shared_leaf].type, BLOB_NODE);
    // The leaf copied for the second snapshot is also reached from the third, whose own write went
    // down another branch, so two references remain after the first snapshot is gone.
    EXPECT_EQ(sv.toc[shared_leaf].refcount, 2);
    EXPECT_EQ(shape->refcount, 2);  // the two remaining snapshots
    EXPECT_EQ(first->magic, SV_FREED_MAGIC);
    EXPECT_EQ(CheckReferenceCounts(), "");
    // The test placed the shape itself, so it gives back the two remaining references by hand.
    // Clearing the pointers keeps a later release of these snapshots from dropping the shape a
    // second time.
    SH_ReleaseShape(second->selection);
    second->selection = nullptr;
    SH_ReleaseShape(third->selection);
    third->selection = nullptr;
}

TEST_F(SnapshotTest, ReleasingASharedTreeFreesNothing) {
    AddPath(background->root, 0, 0);
    snapshot_t *second = Change();
    int32_t root = second->layersById[background->id]->root;
    int32_t nodes = CountEntries(BLOB_NODE);
    // Emptying the packet first makes the later length of 0 mean that the release itself queued
    // nothing to be sent.
    SV_Packet()->length = 0;
    EXPECT_EQ(SV_ReleaseNodeTree(root), 0);
    EXPECT_EQ(CountEntries(BLOB_NODE), nodes);
    EXPECT_EQ(SV_Packet()->length, 0);
    EXPECT_EQ(sv.toc[root].refcount, 1);
    second->layersById[background->id]->root = root;
    sv.toc[root].refcount = 2;  // hand the reference back for the teardown check
}

TEST_F(SnapshotTest, SameKeyFoldsIntoOneStep) {
    snapshot_t *a = Change("layer_opacity");
    int32_t snaps = CountEntries(BLOB_SNAP);
    // Moving the clock on makes the dirty_time check meaningful: the folded step must take the new
    // time and not keep the one from when it was begun.
    sv.frame_clock += 10;
    // The key matches the current step, so that step is returned and no snapshot is added. The
    // hidden flag of this second call is not applied to it, as the flag check below confirms.
    snapshot_t *b = SV_BeginChange(u"Other text", "layer_opacity", SV_CHANGE_HIDDEN);
    EXPECT_EQ(a, b);
    EXPECT_EQ(CountEntries(BLOB_SNAP), snaps);
    EXPECT_EQ(a->wtext[1], u't');  // "Step"
    EXPECT_EQ(a->header.dirty_time, sv.frame_clock);
    EXPECT_EQ(sv.toc[a->header.id].snap_flags & SNAP_HIDDEN, 0);
    EXPECT_NE(Change("layer_blend"), a);
    snapshot_t *plain = Change();  // no key: always a new step
    EXPECT_NE(plain, a);
    // A key of 70 characters is cut to 63; the long key no longer matches.
    std::string long_key(70, 'k');
    snapshot_t *c = Change(long_key.c_str());
    EXPECT_EQ(strlen(c->changeKey), 63u);
    // The full 70 characters are compared with the 63 that were stored, so they differ and a new
    // step begins. That step stores the same cut key in its turn.
    EXPECT_NE(Change(long_key.c_str()), c);
    snapshot_t *d = sv_current_snapshot;
    // Exactly 63 characters equal the stored key, so this folds. Both c and d hold that key, and
    // the result is d, the current step.
    EXPECT_EQ(Change(std::string(63, 'k').c_str()), d);
}

TEST_F(SnapshotTest, UndoAndRedoSkipHiddenSteps) {
    int32_t first = sv.current_snapshot_id;
    // A cached composite tile acts as a marker: if undo or redo flushed the atlas, the lookup
    // after the moves would fail.
    ASSERT_NE(SV_AtlasTakeTile(ATLAS_COMPOSITE, 0, 9), nullptr);
    int32_t hidden1 = Change(nullptr, SV_CHANGE_HIDDEN)->header.id;
    int32_t visible = Change()->header.id;
    // The chain is now first, hidden1, visible, hidden2, with hidden2 current. The first undo
    // therefore lands on visible, and the second passes over hidden1 to reach first.
    int32_t hidden2 = Change(nullptr, SV_CHANGE_HIDDEN | SV_CHANGE_TEMP)->header.id;
    EXPECT_EQ(sv.toc[hidden2].snap_flags, SNAP_HIDDEN | SNAP_TEMP);
    EXPECT_EQ(SV_GetPrevSnapshot(sv_current_snapshot)->header.id, visible);
    EXPECT_EQ(SV_GetNextSnapshot(sv_current_snapshot), nullptr);

    SV_Undo();
    EXPECT_EQ(sv.current_snapshot_id, visible);
    EXPECT_EQ(sv_current_snapshot, SV_GetSnapshot(visible));
    SV_Undo();
    EXPECT_EQ(sv.current_snapshot_id, first);
    SV_Undo();  // nothing older
    EXPECT_EQ(sv.current_snapshot_id, first);
    SV_Redo();
    EXPECT_EQ(sv.current_snapshot_id, visible);
    SV_Redo();  // only a hidden step follows
    EXPECT_EQ(sv.current_snapshot_id, visible);
    // The steps share every tree: the composite tile survives the moves.
    EXPECT_NE(SV_AtlasLookup(ATLAS_COMPOSITE, 0, 9), nullptr);
    EXPECT_EQ(CountEntries(BLOB_SNAP), 4);  // undo and redo change no snapshot
    (void)hidden1;

    // While the lock is set, undo leaves the current step alone, although an older visible one
    // exists to go to.
    sv.undo_locked = 1;
    SV_Undo();
    EXPECT_EQ(sv.current_snapshot_id, visible);
    sv.undo_locked = 0;
    // While an adjustment is open undo goes forward, here to nothing.
    sv.toc[visible].snap_flags |= SNAP_ADJUSTING;
    SV_Undo();
    EXPECT_EQ(sv.current_snapshot_id, visible);
    sv.toc[visible].snap_flags &= ~SNAP_ADJUSTING;
}

TEST_F(SnapshotTest, UndoWithOnlyHiddenStepsBeforeDoesNothing) {
    Change(nullptr, SV_CHANGE_HIDDEN);
    // Step 1 is the only one before the current step, so hiding it leaves undo without a target.
    // The search must then give null and the current id must stay as it was.
    sv.toc[1].snap_flags |= SNAP_HIDDEN;
    int32_t current = sv.current_snapshot_id;
    SV_Undo();
    EXPECT_EQ(sv.current_snapshot_id, current);
    EXPECT_EQ(SV_GetPrevSnapshot(sv_current_snapshot), nullptr);
}

TEST_F(SnapshotTest, ChangeAfterUndoDiscardsTheRedoBranchAndItsWork) {
    AddPath(background->root, 0, 0);
    int32_t a = Change()->header.id;
    // The writes for a and b each copy the whole 16-node path, so three separate trees, 48 nodes,
    // exist before the undo. Step 1 and c share the original tree afterwards, which leaves the 16
    // counted at the end.
    CopyOnWrite(sv_current_snapshot->layersById[1], 0, 0);
    int32_t b = Change()->header.id;
    CopyOnWrite(sv_current_snapshot->layersById[1], 0, 0);
    // Work is left queued on b before it is undone, so discarding the redo branch has to cancel
    // that work before the snapshot can go.
    SetPending(b, true);
    SV_Undo();
    SV_Undo();
    EXPECT_EQ(sv.current_snapshot_id, 1);
    snapshot_t *c = Change();
    EXPECT_EQ(fake.finished_links, 1);  // the queued work of b was cancelled
    EXPECT_EQ(CountEntries(BLOB_SNAP), 2);  // a and b are gone
    // A freed id may be handed out again at once, so a's entry is either empty or already belongs
    // to c.
    EXPECT_TRUE(sv.toc[a].type == BLOB_NULL || a == c->header.id);
    EXPECT_EQ(sv.toc[1].next, c->header.id);
    EXPECT_EQ(sv.toc[c->header.id].next, 0);
    EXPECT_EQ(SV_GetNextSnapshot(c), nullptr);
    EXPECT_EQ(Chain().size(), 2u);
    EXPECT_EQ(CheckReferenceCounts(), "");
    EXPECT_EQ(CountEntries(BLOB_NODE), 16 + 0);  // the copies of a and b are gone
}

TEST_F(SnapshotTest, RollbackRestoresTheChainExactly) {
    AddPath(background->root, 0, 0);
    Change("layer_show");
    Change(nullptr, SV_CHANGE_HIDDEN);
    // Chain gives pairs of id and flags, so comparing with this copy later catches a leftover flag
    // as well as a lost, added or reordered step.
    auto before = Chain();
    int32_t current = sv.current_snapshot_id;
    int32_t nodes = CountEntries(BLOB_NODE);
    SV_BeginTransaction();
    for (int i = 0; i < 3; i++) {
        snapshot_t *s = Change(nullptr, SV_CHANGE_TEMP | SV_CHANGE_HIDDEN | SV_CHANGE_TRANSACTION);
        EXPECT_EQ(sv.toc[s->header.id].snap_flags, SNAP_TEMP | SNAP_HIDDEN | SNAP_TRANSACTION);
        // The x values 0, 1000 and 2000 send the writes to different places, so the rollback has
        // both copied and newly made nodes to release before the node count matches again.
        CopyOnWrite(s->layersById[1], i * 1000, 0);
    }
    // This flag is set after the chain was recorded, on a step older than the transaction. The
    // chains can only match if the rollback also clears it there.
    sv.toc[current].snap_flags |= SNAP_PREVIEW;
    ASSERT_NE(SV_AtlasTakeTile(ATLAS_COMPOSITE, 0, 9), nullptr);
    SV_RollbackTransaction();
    EXPECT_EQ(Chain(), before);
    EXPECT_EQ(sv.current_snapshot_id, current);
    EXPECT_EQ(sv_current_snapshot, SV_GetSnapshot(current));
    EXPECT_EQ(CountEntries(BLOB_NODE), nodes);
    EXPECT_EQ(CheckReferenceCounts(), "");
    EXPECT_EQ(SV_AtlasLookup(ATLAS_COMPOSITE, 0, 9), nullptr);  // flushed
    EXPECT_EQ(sv_current_snapshot->changeKey[0], 0);
    // Without a transaction only the preview and adjusting flags go.
    sv.toc[current].snap_flags |= SNAP_ADJUSTING;
    ASSERT_NE(SV_AtlasTakeTile(ATLAS_COMPOSITE, 0, 9), nullptr);
    SV_RollbackTransaction();
    EXPECT_EQ(Chain(), before);
    EXPECT_NE(SV_AtlasLookup(ATLAS_COMPOSITE, 0, 9), nullptr);  // not flushed
}

TEST_F(SnapshotTest, CommitLeavesTheVisibleStepAndTrimsTheTemporaryOnes) {
    SV_BeginTransaction();
    int32_t t1 = Change(nullptr, SV_CHANGE_TEMP | SV_CHANGE_HIDDEN | SV_CHANGE_TRANSACTION)->header.id;
    int32_t t2 = Change(nullptr, SV_CHANGE_TEMP | SV_CHANGE_HIDDEN | SV_CHANGE_TRANSACTION)->header.id;
    int32_t final_step = Change(nullptr, SV_CHANGE_TRANSACTION)->header.id;
    // Nothing is trimmed inside an open transaction.
    SV_AutoDeleteSnapshotLoop();
    EXPECT_EQ(Chain().size(), 4u);
    // A change outside the transaction commits it first.
    sv.toc[final_step].snap_flags |= SNAP_ADJUSTING;
    // No SV_CHANGE_TRANSACTION is passed, and that is what makes this call commit the open
    // transaction before adding its own step.
    int32_t after = Change()->header.id;
    for (auto [id, flags] : Chain()) {
        EXPECT_EQ(flags & (SNAP_TRANSACTION | SNAP_TEMP | SNAP_ADJUSTING | SNAP_PREVIEW), 0);
    }
    // The commit turns the temporary flag into the zombie flag and drops the transaction flag,
    // while hidden stays. The step is not freed here; the trimming loop does that later.
    EXPECT_EQ(sv.toc[t1].snap_flags, SNAP_ZOMBIE | SNAP_HIDDEN);
    // Work queued on the successor reads the zombie's tiles; work on a
    // zombie blocks it and every zombie before it.
    SetPending(t2, true);
    // The chain is 1, t1, t2, final_step, after. Work on t2 holds t2 itself and also t1, whose
    // successor it is, so all five remain.
    SV_AutoDeleteSnapshotLoop();
    EXPECT_EQ(Chain().size(), 5u);
    SetPending(t2, false);
    SV_AutoDeleteSnapshotLoop();  // one per call
    EXPECT_EQ(sv.toc[t1].type, BLOB_NULL);
    EXPECT_EQ(sv.toc[t2].type, BLOB_SNAP);
    SV_AutoDeleteSnapshotLoop();
    EXPECT_EQ(sv.toc[t2].type, BLOB_NULL);
    std::vector<std::pair<int32_t, int32_t>> expected = {{1, SNAP_FIRST}, {final_step, 0}, {after, 0}};
    EXPECT_EQ(Chain(), expected);
    // With no zombies left and the visible steps within the cap, a further call must change
    // nothing.
    SV_AutoDeleteSnapshotLoop();
    EXPECT_EQ(Chain(), expected);
}

TEST_F(SnapshotTest, DebugTransactionPrintsEachBoundary) {
    auto Run = [](int debug) {
        sv_debug_transaction.value = debug;
        Print_BeginCapture();
        SV_BeginTransaction();
        Change(nullptr, SV_CHANGE_TEMP | SV_CHANGE_TRANSACTION);
        SV_CommitTransaction();
        SV_BeginTransaction();
        Change(nullptr, SV_CHANGE_TEMP | SV_CHANGE_TRANSACTION);
        SV_RollbackTransaction();
        SV_RollbackTransaction();  // nothing open: no line
        // The capture may come back as null when nothing was printed, which is treated as empty
        // text. The text is copied into a string first, as the block is freed straight after.
        char *text = Print_EndCapture();
        std::string out = text ? text : "";
        Heap_LockedFree(text);
        // The setting is global, so it is put back to 0 before returning, or later tests would
        // print as well.
        sv_debug_transaction.value = 0;
        return out;
    };
    EXPECT_EQ(Run(1), "BEGIN TRANSACTION\nCOMMIT TRANSACTION\nBEGIN TRANSACTION\nROLLBACK TRANSACTION\n");
    EXPECT_EQ(Run(0), "");
}

TEST_F(SnapshotTest, HistoryCapTrimsOldestStepsOnePerFrameUnlessWorkIsPending) {
    sv.snapshot_cap = 10;
    AddPath(background->root, 0, 0);
    // Eleven changes on top of the first step give 12 visible steps, two over the cap of 10. The
    // write in each round gives the step its own copied path, so trimming has real nodes to free.
    for (int i = 0; i < 11; i++) {
        Change();
        CopyOnWrite(sv_current_snapshot->layersById[1], 0, 0);
    }
    ASSERT_EQ(Chain().size(), 12u);
    // The ids are kept from before the trimming, so that the new root can be compared with the
    // step that used to be second.
    auto chain = Chain();
    // Work on the successor of the oldest holds it back, and so does work
    // on the oldest itself.
    SetPending(chain[1].first, true);
    SV_AutoDeleteSnapshotLoop();
    EXPECT_EQ(Chain().size(), 12u);
    SetPending(chain[1].first, false);
    SetPending(chain[0].first, true);
    SV_AutoDeleteSnapshotLoop();
    EXPECT_EQ(Chain().size(), 12u);
    SetPending(chain[0].first, false);
    SV_AutoDeleteSnapshotLoop();
    EXPECT_EQ(Chain().size(), 11u);
    EXPECT_EQ(sv.root_snapshot_id, chain[1].first);
    SV_AutoDeleteSnapshotLoop();
    EXPECT_EQ(Chain().size(), 10u);
    SV_AutoDeleteSnapshotLoop();
    EXPECT_EQ(Chain().size(), 10u);
    EXPECT_EQ(CheckReferenceCounts(), "");
    // Hidden steps do not count toward the cap.
    Change(nullptr, SV_CHANGE_HIDDEN);
    SV_AutoDeleteSnapshotLoop();
    EXPECT_EQ(Chain().size(), 11u);
    // A cap of 0 means no limit. The next change makes 11 visible steps, which a cap of 10 would
    // have trimmed, yet all 12 entries stay.
    sv.snapshot_cap = 0;
    Change();
    SV_AutoDeleteSnapshotLoop();
    EXPECT_EQ(Chain().size(), 12u);
}

TEST_F(SnapshotTest, ForcedSwitchesMarkEverySnapshotBegun) {
    sv.force_temp = 1;
    sv.force_hide = 1;
    sv.force_preview = 1;
    snapshot_t *s = Change();
    EXPECT_EQ(sv.toc[s->header.id].snap_flags, SNAP_TEMP | SNAP_HIDDEN | SNAP_PREVIEW);
    // The switches act when a snapshot is begun, so turning them off leaves the flags of s in
    // place for the checks that follow.
    sv.force_temp = sv.force_hide = sv.force_preview = 0;
    SV_ZombifyTempSnapshots();
    EXPECT_EQ(sv.toc[s->header.id].snap_flags, SNAP_ZOMBIE | SNAP_HIDDEN | SNAP_PREVIEW);
    SV_ClearPreviewFlags();
    EXPECT_EQ(sv.toc[s->header.id].snap_flags, SNAP_ZOMBIE | SNAP_HIDDEN);
    // The current snapshot is never trimmed, zombie or not.
    SV_AutoDeleteSnapshotLoop();
    EXPECT_EQ(sv.toc[s->header.id].type, BLOB_SNAP);
}

TEST_F(SnapshotTest, BadIdsAndDamagedChainsAreRefused) {
    ReportCatcher catcher;
    EXPECT_EQ(SV_DeleteSnapshot(0), ERR_INVALID_BLOB_ID);  // the head
    EXPECT_EQ(SV_DeleteSnapshot(-1), ERR_INVALID_BLOB_ID);
    // Valid ids lie below toc_count, so this is the first one past the end.
    EXPECT_EQ(SV_DeleteSnapshot(sv.toc_count), ERR_INVALID_BLOB_ID);
    EXPECT_EQ(SV_DeleteSnapshot(background->root), ERR_INVALID_BLOB_ID);  // a node
    EXPECT_EQ(SV_DeleteSnapshotsAfter(12345), ERR_INVALID_BLOB_ID);
    EXPECT_EQ(SV_HasPendingWork(-4), 0);
    EXPECT_EQ(SV_GetSnapshot(99999), nullptr);
    EXPECT_TRUE(catcher.Take().empty());
    // The error code is the same as for the bad ids above, but trying to delete the current
    // snapshot also raises one report, where those were refused silently.
    EXPECT_EQ(SV_DeleteSnapshot(sv.current_snapshot_id), ERR_INVALID_BLOB_ID);
    EXPECT_EQ(catcher.Take().size(), 1u);
    // A chain whose links loop (as a damaged head could give) ends the
    // walks instead of hanging them.
    int32_t a = Change()->header.id;
    int32_t b = Change(nullptr, SV_CHANGE_HIDDEN)->header.id;
    // With b begun hidden, hiding 1 and a leaves no visible step to stop at. The link from 1 back
    // to b then closes the loop, so undo must give up by itself and stay on b.
    sv.toc[1].snap_flags |= SNAP_HIDDEN;
    sv.toc[a].snap_flags |= SNAP_HIDDEN;
    sv.toc[1].prev = b;
    SV_Undo();
    EXPECT_EQ(sv.current_snapshot_id, b);
    EXPECT_EQ(SV_HasPendingWork(b), 0);
    // Closes the loop in the forward direction too. The two calls after it have no result to
    // check; the test passes here if they return.
    sv.toc[b].next = 1;
    SV_ZombifyTempSnapshots();
    SV_AutoDeleteSnapshotLoop();
    // The links are mended before the test ends, so that whatever walks the chain afterwards finds
    // proper ends again.
    sv.toc[1].prev = 0;
    sv.toc[b].next = 0;
}

TEST_F(SnapshotTest, BeginChangeWithoutADocumentIsReported) {
    ReportCatcher catcher;
    snapshot_t *saved = sv_current_snapshot;
    sv_current_snapshot = nullptr;
    EXPECT_EQ(Change(), nullptr);
    EXPECT_EQ(catcher.Take().size(), 1u);
    // The pointer is put back before the fixture is torn down; only the pointer was cleared, so
    // the document itself is unchanged.
    sv_current_snapshot = saved;
}
