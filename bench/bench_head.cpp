// The document's head at the size of a long session (50,000 blob entries):
// written on the main thread at every save, beside the same text put
// together through the general printf one line at a time, as it was before;
// and the storage thread's work on the COMMIT that follows (checking the
// head, the table of contents, the slot, two flushes), as wall time and as
// the thread's processor time.
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include "server/storage/se_zone.h"
#include "server/sv_file.h"
#include "server/sv_local.h"
#include "server/storage/x9_compress.h"
#include "server/storage/x9_daemon.h"
#include "server/storage/x9_daemon_local.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"

namespace {

// A table of contents as a long session leaves it: the head, a chain of
// snapshots and nodes, a quarter of them inner nodes.
void MakeToc(int32_t count) {
    static std::vector<toc_entry_t> entries;
    entries.assign((size_t)count, toc_entry_t{});
    uint64_t x = 88172645463325252ull;
    for (int32_t id = 0; id < count; id++) {
        toc_entry_t *e = &entries[(size_t)id];
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        e->refcount = 1 + (int32_t)(x % 5);
        if (id == 0) {
            e->type = BLOB_HEAD;
        } else if (id <= 50) {
            e->type = BLOB_SNAP;
            e->prev = id - 1;
            e->snap_flags = id == 1 ? SNAP_FIRST : 0;
        } else {
            e->type = BLOB_NODE;
            e->layer_id = (int16_t)(1 + x % 10);
            if (id % 4 == 0) {
                for (int i = 0; i < 4; i++) {
                    e->children[i] = (int32_t)((x >> (8 * i)) % (uint64_t)count);
                }
            }
            e->box[0] = (uint8_t)(x % 64);
            e->box[1] = (uint8_t)((x >> 8) % 64);
            e->box[2] = (uint8_t)(64 + (x >> 16) % 64);
            e->box[3] = 128;
        }
    }
    sv.toc = entries.data();
    sv.toc_count = count;
    sv.snapshot_cap = 100;
    sv.current_snapshot_id = 50;
    sv.root_snapshot_id = 1;
}

// The writer as it was: one printf per piece of a line.
void WriteHeadByPrintf(msg_t *msg) {
    Msg_Printf(msg, "head version %i {\n", SV_HEAD_VERSION);
    Msg_Printf(msg, "\tsnapshotCap     %i\n", sv.snapshot_cap);
    Msg_Printf(msg, "\tcurrent          %i\n", sv.current_snapshot_id);
    Msg_Printf(msg, "\troot             %i\n", sv.root_snapshot_id);
    for (int32_t id = 0; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        Msg_Printf(msg, "\tT %i %i ", id, entry->refcount);
        if (entry->type == BLOB_HEAD) {
            Msg_Printf(msg, "H\n");
        } else if (entry->type == BLOB_SNAP) {
            Msg_Printf(msg, "S %i ", entry->prev);
            for (int32_t i = 0; i < sv_snap_flag_count; i++) {
                if (sv_snap_flags[i].value != 0 && (entry->snap_flags & sv_snap_flags[i].value)) {
                    Msg_Printf(msg, "%s ", sv_snap_flags[i].name);
                }
            }
            Msg_Printf(msg, entry->snap_flags ? " \n" : "\n");
        } else {
            const int32_t *c = entry->children;
            if (c[0] || c[1] || c[2] || c[3]) {
                Msg_Printf(msg, "N %i %i %i %i %i", entry->layer_id, c[0], c[1], c[2], c[3]);
            } else {
                Msg_Printf(msg, "L %i", entry->layer_id);
            }
            Msg_Printf(msg, " %i %i %i %i\n", entry->box[0], entry->box[1], entry->box[2], entry->box[3]);
        }
    }
    Msg_Printf(msg, "}\n");
    Msg_WriteByte(msg, 0);
}

void WriteHead(benchmark::State &state, int by_printf) {
    MakeToc((int32_t)state.range(0));
    mem_heap_t *heap = Heap_New();
    int64_t bytes = 0;
    for (auto _ : state) {
        msg_t msg;
        Msg_Init(&msg, heap);
        if (by_printf) {
            WriteHeadByPrintf(&msg);
        } else {
            SV_WriteHead(&msg, nullptr);
        }
        bytes = msg.length;
        Heap_LockedFree(msg.data);
    }
    state.counters["head_KB"] = (double)bytes / 1024.0;
    Heap_Destroy(heap);
}

void BM_WriteHead(benchmark::State &state) { WriteHead(state, 0); }
void BM_WriteHeadByPrintf(benchmark::State &state) { WriteHead(state, 1); }

BENCHMARK(BM_WriteHead)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteHeadByPrintf)->Arg(50000)->Unit(benchmark::kMillisecond);

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

double WallSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

std::vector<uint8_t> WriteRequest(int32_t id, int32_t type, const uint8_t *bytes, int32_t length) {
    std::vector<uint8_t> r(12 + (size_t)length);
    memcpy(&r[0], &id, 4);
    memcpy(&r[4], &type, 4);
    memcpy(&r[8], &length, 4);
    memcpy(&r[12], bytes, (size_t)length);
    return r;
}

void Dispatch(x9_daemon_t *daemon, int type, std::vector<uint8_t> &bytes, msg_t *reply) {
    msg_t request;
    memset(&request, 0, sizeof(request));
    request.data = bytes.data();
    request.length = request.capacity = (int32_t)bytes.size();
    reply->length = 0;
    if (!X9_DaemonDispatch(daemon, type, &request, reply, type - 1) || reply->length < 1) {
        abort();
    }
}

// A save as the storage thread sees it, in a document whose head names all
// of its blobs: one changed tile and the new head written (compressed on
// this thread), then the COMMIT. The COMMIT is the measured time; the
// writes' processor time is reported beside it.
void BM_CommitWork(benchmark::State &state) {
    int32_t count = (int32_t)state.range(0);
    MakeToc(count);
    mem_heap_t *heap = Heap_New();
    msg_t head;
    Msg_Init(&head, heap);
    SV_WriteHead(&head, nullptr);

    const char *base = getenv("CORVELLA_BENCH_DIR");
    std::string folder = std::string(base ? base : "/var/tmp") + "/cv-bench-head-XXXXXX";
    std::vector<char> pattern(folder.begin(), folder.end());
    pattern.push_back(0);
    folder = mkdtemp(pattern.data());
    std::string path = folder + "/head.cvl";
    std::vector<char16_t> wide(path.size() + 1);
    Str_Utf8ToWide(wide.data(), path.c_str(), (int)wide.size());

    x9_daemon_t daemon;
    memset(&daemon, 0, sizeof(daemon));
    daemon.engine = &Zone;
    se_open_result_t result;
    if (Zone.open(&daemon.handle, wide.data(), SE_OPEN_CREATE, &result) != 0) {
        abort();
    }
    std::vector<uint8_t> tile(2048);
    for (int32_t id = 1; id < count; id++) {
        memcpy(tile.data(), &id, 4);
        Zone.write(daemon.handle, id, (int32_t)tile.size(), tile.data());
    }
    msg_t reply;
    Msg_Init(&reply, heap);
    std::vector<uint8_t> write_head = WriteRequest(0, 5, head.data, head.length);
    Dispatch(&daemon, X9_MSG_WRITE, write_head, &reply);
    Zone.commit(daemon.handle, 0, 0);

    std::vector<uint8_t> commit(8, 0);
    int32_t budget = 25;
    memcpy(&commit[4], &budget, 4);
    double commit_cpu = 0, write_cpu = 0;
    int32_t serial = count;
    for (auto _ : state) {
        memcpy(tile.data(), &serial, 4);
        std::vector<uint8_t> write_tile = WriteRequest(1 + serial++ % (count - 1), 6, tile.data(), (int32_t)tile.size());
        double cpu0 = ThreadSeconds();
        Dispatch(&daemon, X9_MSG_WRITE, write_tile, &reply);
        Dispatch(&daemon, X9_MSG_WRITE, write_head, &reply);
        double wall0 = WallSeconds(), cpu1 = ThreadSeconds();
        Dispatch(&daemon, X9_MSG_COMMIT, commit, &reply);
        if (reply.data[0] != X9_REPLY_COMMIT) {
            abort();
        }
        double cpu2 = ThreadSeconds();
        state.SetIterationTime(WallSeconds() - wall0);
        write_cpu += cpu1 - cpu0;
        commit_cpu += cpu2 - cpu1;
    }
    state.counters["commit_cpu_ms"] = commit_cpu / (double)state.iterations() * 1e3;
    state.counters["writes_cpu_ms"] = write_cpu / (double)state.iterations() * 1e3;
    state.counters["head_KB"] = (double)head.length / 1024.0;
    Zone.close(daemon.handle, 1);
    if (daemon.scratch) {
        Heap_LockedFree(daemon.scratch);
    }
    X9_FreeHeadIds(&daemon.head_ids);
    rmdir(folder.c_str());
    Heap_Destroy(heap);
}

BENCHMARK(BM_CommitWork)->Arg(50000)->Iterations(Bench_Rounds(100))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
