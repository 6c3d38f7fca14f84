// The engine within what the machine gives it: a disk that fills up while
// the work goes on, and memory far smaller than the document (a limit on
// the address space, a budget an export must keep within).
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/sv_display.h"
#include "server/sv_file.h"
#include "server/sv_local.h"
#include "server/sv_sample.h"
#include "sys/sys.h"
#include "tests/common/test_env.h"
#include "tests/server/persist_fixture.h"
#include "tests/server/zone_fixture.h"
#include "utilities/mem_heap.h"
#include "utilities/os_job.h"
#include "utilities/print.h"
#include "utilities/standard.h"

namespace {

class DocLimits : public DocTest {
  public:
    void TearDown() override {
        DocTest::TearDown();
        ZoneTest_RemoveFaults();
    }
    void MakeLargeDocument();
    // In a child process: opens the document with `room` more address space
    // than the process holds now, as the program starts under a limit;
    // ends the child with 2 when it does not open.
    void OpenUnderLimit(uint64_t room);
};

// A full disk: the program keeps running with the work in memory, says that
// the disk is full, and once there is room the same work reaches the file.
TEST_F(DocLimits, AFullDiskKeepsTheWorkAndSavesItWhenThereIsRoom) {
    Print_SetFlags(print_flags | PRINT_ERRORS);
    ZoneTest_InstallFaults();
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    Sync();
    TakeLastError();
    ZoneTest_SetDiskFull(1);
    snapshot_t *s = sv_current_snapshot;
    s->viewPosition[0] = 4321;
    SV_MarkDirty(&s->header);
    SV_MarkDirty(&sv_head);
    for (int i = 0; i < 20000 && !SV_IsDiskFull(); i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1) << "the engine stopped";
        usleep(500);
    }
    EXPECT_TRUE(SV_IsDiskFull());
    std::string told = Narrow(SV_DiskFullText());
    EXPECT_NE(told.find("Disk is full"), std::string::npos) << told;
    EXPECT_EQ(SV_HasFailed(), 0);
    EXPECT_FALSE(SV_IsSynchronized());
    ZoneTest_SetDiskFull(0);
    Sync();
    EXPECT_FALSE(SV_IsDiskFull());
    SV_Shutdown();
    ZoneTest_RemoveFaults();
    ASSERT_EQ(Init(path, 0), 1);
    EXPECT_EQ(sv_current_snapshot->viewPosition[0], 4321);
}

#if !defined(__SANITIZE_ADDRESS__)
// The real clock moved on by more than the engine's idle time before every
// frame: a tile read in one frame is unused by the next, so memory is made
// room for in every frame.
uint32_t skipped_ms;

uint32_t SkippingClock(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000) + skipped_ms;
}

// A page of 4096 x 4096 in one layer, far more tiles than a tight limit
// holds; made in a process of its own: memory this one freed would stay
// mapped and make room that a process of its size lacks.
void DocLimits::MakeLargeDocument() {
    const int32_t width = 4096, height = 4096;
    pid_t maker = fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        if (Init(path, SV_INIT_CREATE, width, height) != 1) {
            _exit(1);
        }
        im_q14_t *pixels = (im_q14_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, (int64_t)width * height * 8);
        for (int32_t y = 0; y < height; y++) {
            for (int32_t x = 0; x < width; x++) {
                int16_t *p = (int16_t *)&pixels[(int64_t)y * width + x];
                p[0] = (int16_t)((x * 4) & 0x3FFF), p[1] = (int16_t)((y * 4) & 0x3FFF), p[2] = (int16_t)((x ^ y) & 0x3FFF);
                p[3] = 0x4000;
            }
        }
        SV_ImportImageAsLayer(u"big.png", width, height, pixels, 0, 0);
        Sync();
        SV_Shutdown();
        _exit(HasFatalFailure() ? 1 : 0);
    }
    int made = 0;
    ASSERT_EQ(waitpid(maker, &made, 0), maker);
    ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0) << "the document was not made";
}

void DocLimits::OpenUnderLimit(uint64_t room) {
    struct rlimit limit = {TestEnv_AddressSpace() + room, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    Sys_FitMallocToAddressLimit();  // as the program does first
    if (Init(path, 0) != 1) {
        _exit(2);
    }
}

// Waits for a child that tells its fault by its exit code, `codes` naming them.
void ExpectChildEndedWell(pid_t child, const char *codes) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the engine ran out (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << ")";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << codes;
}
#endif

// Under a limit on its address space (a container, a systemd slice,
// prlimit --as) the engine keeps as many tiles as the limit leaves room for,
// not as many as the machine's memory would allow: the tiles may take a
// quarter of the room, and a document of far more tiles is read through,
// every tile, without the process running out.
TEST_F(DocLimits, UnderAnAddressSpaceLimitTheTilesFitTheRoomLeft) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    ASSERT_NO_FATAL_FAILURE(MakeLargeDocument());

    // Room for less than four times the smallest budget a machine gives,
    // and for the threads of the storage and the engine besides.
    const uint64_t room = 200ull << 20;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OpenUnderLimit(room);
        if ((uint64_t)sv.mapped_budget * sizeof(sv_tile_t) > room / 4) {
            _exit(3);  // the tiles would take more than a quarter of the room
        }
        std::vector<int32_t> nodes;
        for (int32_t id = 0; id < sv.toc_count; id++) {
            if (sv.toc[id].type == BLOB_NODE && sv.toc[id].n_state == N_STATE_STORED) {
                nodes.push_back(id);
            }
        }
        if ((int64_t)nodes.size() < 2 * (int64_t)sv.mapped_budget) {
            _exit(4);
        }
        std::vector<char> seen(sv.toc_count, 0);
        size_t next = 0, count = 0;
        Std_SetClockHook(SkippingClock);
        for (int frame = 0; frame < 200000 && count < nodes.size(); frame++) {
            // A share of the budget asked for at a time, as a view does.
            for (int32_t asked = 0; asked < sv.mapped_budget / 8 && next < nodes.size(); asked++) {
                int32_t id = nodes[next++];
                if (sv.toc[id].n_state == N_STATE_STORED) {
                    SV_GetLoadedBlob(id);
                }
            }
            skipped_ms += 2 * SV_IDLE_MS;
            if (SV_Frame(nullptr, nullptr, nullptr, nullptr, 0) != 1) {
                _exit(5);
            }
            for (size_t i = 0; i < next; i++) {
                if (!seen[nodes[i]] && sv.toc[nodes[i]].loaded != nullptr) {
                    seen[nodes[i]] = 1;
                    count++;
                }
            }
            if (next == nodes.size() && count < nodes.size()) {
                next = 0;  // asked again for those read and dropped before they were seen
            }
        }
        Std_SetClockHook(nullptr);
        _exit(count == nodes.size() ? 0 : 6);
    }
    ExpectChildEndedWell(child,
                         "2: not opened, 3: the tiles take more than a quarter of the room, 4: too few tiles, "
                         "5: the engine stopped, 6: tiles never read");
#endif
}

#if !defined(__SANITIZE_ADDRESS__)
// A renderer's atlas that takes every tile's pixels and keeps none.
uint8_t atlas_sink[128 * 128 * 4];
int32_t SinkLock(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t *pitch, void **pixels) {
    *pitch = 128 * 4;
    *pixels = atlas_sink;
    return 1;
}
void SinkUnlock(int32_t) {}

// The loaded nodes of the document's layers at depths first to last.
struct loaded_count_t {
    int32_t nodes = 0, loaded = 0;
};
loaded_count_t CountLoaded(int32_t first, int32_t last) {
    loaded_count_t count;
    for (int32_t id = 0; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        if (entry->type == BLOB_NODE && entry->depth >= first && entry->depth <= last) {
            count.nodes++;
            count.loaded += entry->loaded != nullptr;
        }
    }
    return count;
}

// Frames with a view of the whole page at full size, the clock moving on a
// fifth of the idle time each (what the view stops using goes); until no
// read is asked for twenty frames running. 0 when it settled; the most
// tiles the engine held meanwhile in `most`.
int ViewWholePage(int32_t *most) {
    const snapshot_t *snapshot = sv_current_snapshot;
    sv_view_t view;
    memset(&view, 0, sizeof(view));
    view.id = 1;
    view.mode = SV_VIEW_VISIBLE;
    view.width = snapshot->frameMaxs[0] - snapshot->frameMins[0];
    view.height = snapshot->frameMaxs[1] - snapshot->frameMins[1];
    view.position[0] = (float)(snapshot->frameMins[0] + snapshot->frameMaxs[0]) / 2;
    view.position[1] = (float)(snapshot->frameMins[1] + snapshot->frameMaxs[1]) / 2;
    view.flip[0] = view.flip[1] = 1.0f;
    sv_api_t api = {1, 0, &view, SinkLock, SinkUnlock};
    frame_t frame;
    memset(&frame, 0, sizeof(frame));
    Std_SetClockHook(SkippingClock);
    int quiet = 0;
    *most = 0;
    for (int i = 0; i < 200000 && quiet < 20; i++) {
        skipped_ms += SV_IDLE_MS / 5;
        if (SV_Frame(&frame, &api, nullptr, nullptr, 0) != 1) {
            return 1;
        }
        *most = sv.tile_count > *most ? sv.tile_count : *most;
        quiet = SV_CountViewRequests() + SV_CountCalcRequests() == 0 ? quiet + 1 : 0;
    }
    Std_SetClockHook(nullptr);
    return quiet < 20 ? 2 : 0;
}
#endif

// A view that shows far more than the room under a limit holds (ten layers
// of a 4K screen at full size, here one large page): the engine reads the
// coarser levels of the whole view first and stops at the most tiles the
// room holds, the rest shown a level coarser. It read the view depth first,
// every tile of it, and ran out of memory for a slab of tiles.
TEST_F(DocLimits, UnderAnAddressSpaceLimitAViewBeyondTheRoomIsReadCoarseFirstWithinIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    ASSERT_NO_FATAL_FAILURE(MakeLargeDocument());
    const uint64_t room = 400ull << 20;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OpenUnderLimit(room);
        // The tiles in use, and the slabs they come from, within a third
        // of the room.
        if (sv.mapped_ceiling < sv.mapped_budget || (uint64_t)(sv.mapped_ceiling + 512) * sizeof(sv_tile_t) > room / 3) {
            _exit(3);
        }
        int32_t most = 0;
        int viewed = ViewWholePage(&most);
        if (viewed != 0) {
            _exit(3 + viewed);  // 4: the engine stopped, 5: reads never settled
        }
        if (most > sv.mapped_ceiling) {
            _exit(6);
        }
        loaded_count_t coarser = CountLoaded(SV_COMPUTED_DEPTH + 1, SV_MAX_DEPTH - 1);
        loaded_count_t finest = CountLoaded(SV_MAX_DEPTH, SV_MAX_DEPTH);
        if (coarser.nodes == 0 || coarser.loaded != coarser.nodes) {
            _exit(7);
        }
        if (finest.loaded == 0 || finest.loaded == finest.nodes) {
            _exit(8);  // the room held none of the finest level, or the page was too small
        }
        _exit(0);
    }
    ExpectChildEndedWell(child,
                         "2: not opened, 3: the ceiling is not within the room, 4: the engine stopped, 5: reads never "
                         "settled, 6: more tiles than the ceiling, 7: a coarser level of the view not read, 8: the "
                         "finest level all or none");
#endif
}

// The room under a limit can shrink after the start (the renderer, the
// storage, the system take more): a slab of tiles that no longer fits is
// not the end of the program. The tiles come one at a time, and the views
// ask for no more than are in use. (Out of memory for a slab ended it.)
TEST_F(DocLimits, UnderAnAddressSpaceLimitASlabOfTilesThatNoLongerFitsKeepsTheEngine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    ASSERT_NO_FATAL_FAILURE(MakeLargeDocument());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (Init(path, 0) != 1) {
            _exit(2);
        }
        if (sv.mapped_ceiling != 0) {
            _exit(3);  // a limit this process was started under
        }
        // Less than a slab's room left: 256 tiles of 128 KB.
        struct rlimit limit = {TestEnv_AddressSpace() + (30ull << 20), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        int32_t most = 0;
        int viewed = ViewWholePage(&most);
        if (viewed != 0) {
            _exit(3 + viewed);  // 4: the engine stopped, 5: reads never settled
        }
        // The reads asked for before the slab failed still come.
        if (sv.mapped_ceiling <= 0 || most > sv.mapped_ceiling + SV_VIEW_REQUEST_CAP) {
            _exit(6);
        }
        _exit(0);
    }
    ExpectChildEndedWell(child,
                         "2: not opened, 3: started under a limit, 4: the engine stopped, 5: reads never settled, "
                         "6: the views were not held to the tiles in use");
#endif
}

// The engine's clock held still: nothing the engine uses ages by itself.
uint32_t still_ms;
uint32_t StillClock(void) { return still_ms; }

// An export reads the document band by band down the picture, and the blobs
// of a band it has sampled may leave memory at once when the budget needs the
// room. Kept as blobs used a moment ago, they stayed for the engine's idle
// time, and an export faster than that held every band it sampled meanwhile,
// many times the budget: under a memory limit the program ended. The clock is
// held still here, so only what the export lets go can leave.
TEST_F(DocLimits, AnExportHoldsTheBlobsOfTheBandsInFlightOnly) {
    const int32_t width = 1024, height = 2048, layers = 6;
    ASSERT_EQ(Init(path, SV_INIT_CREATE, width, height), 1);
    for (int32_t i = 0; i < layers; i++) {
        im_q14_t *pixels = (im_q14_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, (int64_t)width * height * 8);
        for (int32_t y = 0; y < height; y++) {
            for (int32_t x = 0; x < width; x++) {
                int16_t *p = (int16_t *)&pixels[(int64_t)y * width + x];
                p[0] = (int16_t)((x * 4 + i * 700) & 0x3FFF), p[1] = (int16_t)((y * 4) & 0x3FFF);
                p[2] = (int16_t)((x ^ y) & 0x3FFF), p[3] = 0x4000;
            }
        }
        SV_ImportImageAsLayer(u"layer.png", width, height, pixels, 0, 0);
        Sync();
    }
    SV_Shutdown();
    ASSERT_EQ(Init(path, 0), 1);
    if (!job_initialised) {
        OS_InitJobs();
    }
    // Each band reads two tile rows of every shown layer, a column more than
    // the picture's.
    sv.mapped_budget = 64;
    const int32_t band = 2 * (width / 128 + 1) * (layers + 1);
    ASSERT_GT(8 * (height / 128) * (layers + 1), sv.mapped_budget + 2 * band) << "too few tiles to tell";
    std::u16string out = Wide(home + "/out.png");
    int32_t mins[2] = {0, 0}, maxs[2] = {width, height};
    still_ms = Std_Milliseconds();
    Std_SetClockHook(StillClock);
    SV_BeginExportImage(out.c_str(), mins, maxs, width, height, 72);
    EXPECT_EQ(sv_sample.kind, SAMPLE_IMAGE);
    int32_t most = 0;
    for (int i = 0; i < 20000 && sv_sample.kind != SAMPLE_NONE; i++) {
        if (SV_Frame(nullptr, nullptr, nullptr, nullptr, 0) != 1) {
            break;
        }
        most = sv.mapped_nodes > most ? sv.mapped_nodes : most;
        usleep(200);
    }
    Std_SetClockHook(nullptr);
    EXPECT_EQ(sv_sample.kind, SAMPLE_NONE) << "the export never ended";
    EXPECT_TRUE(Exists(home + "/out.png"));
    EXPECT_LE(most, sv.mapped_budget + 2 * band) << "blobs held beside a budget of " << sv.mapped_budget;
}

}  // namespace
