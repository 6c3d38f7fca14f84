// The container file beside SQLite (WAL, synchronous=FULL) and beside the
// disk's own floor (append + fdatasync), in the same run on the same disk:
// durable throughput of tile-sized blobs in batches, and the latency of one
// changed blob plus its commit in stores of growing size. The latency has a
// second floor, the container format's own: the blob, the whole table of
// contents (40 + 40 n bytes), a flush, the header slot and a flush again,
// all written over space the file already holds.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include "server/se_zone.h"
#include "utilities/stringz.h"

namespace {

std::string Folder() {
    static std::string folder;
    if (folder.empty()) {
        const char *base = getenv("CORVELLA_BENCH_DIR");
        std::string pattern = std::string(base ? base : "/var/tmp") + "/cv-bench-zone-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        folder = mkdtemp(buffer.data());
    }
    return folder;
}

int64_t FileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : 0;
}

// Tile-sized blobs of 5 KB to 130 KB; each write gets a unique first word so
// that no content repeats.
struct blob_pool_t {
    std::vector<std::string> blobs;
    std::string scratch;
    blob_pool_t(int min_size, int max_size) {
        uint64_t x = 88172645463325252ull;
        for (int i = 0; i < 64; i++) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            int size = min_size + (int)(x % (uint64_t)(max_size - min_size + 1));
            std::string b((size_t)size, '\0');
            for (auto &c : b) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                c = (char)x;
            }
            blobs.push_back(b);
        }
    }
    const std::string &Get(int64_t serial) {
        scratch = blobs[(size_t)(serial % 64)];
        memcpy(&scratch[0], &serial, sizeof(serial));
        return scratch;
    }
};

std::u16string Wide(const std::string &path) {
    std::vector<char16_t> buffer(path.size() + 1);
    Str_Utf8ToWide(buffer.data(), path.c_str(), (int)buffer.size());
    return std::u16string(buffer.data());
}

// --- the three stores behind one small interface --------------------------

struct store_t {
    std::string path;
    std::vector<int64_t> entries;  // the format floor's table: offset by id
    std::vector<uint8_t> table;
    int64_t generation = 0;
    void *zone = nullptr;
    sqlite3 *db = nullptr;
    sqlite3_stmt *put = nullptr;
    int fd = -1;
    int64_t end = 0;
};

enum { ZONE, SQLITE, FLOOR, FORMAT };

// The format floor's blobs are all the latency's 5 KB; each id has its place.
const int64_t FORMAT_BLOB = 5 * 1024;

void Open(store_t &s, int kind, const std::string &name) {
    s.path = Folder() + "/" + name;
    unlink(s.path.c_str());
    unlink((s.path + "-wal").c_str());
    unlink((s.path + "-shm").c_str());
    if (kind == ZONE) {
        se_open_result_t result;
        if (Zone.open(&s.zone, Wide(s.path).c_str(), SE_OPEN_CREATE, &result) != 0) {
            abort();
        }
    } else if (kind == SQLITE) {
        sqlite3_open(s.path.c_str(), &s.db);
        sqlite3_exec(s.db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
        sqlite3_exec(s.db, "CREATE TABLE blobs (id INTEGER PRIMARY KEY, data BLOB)", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(s.db, "INSERT OR REPLACE INTO blobs (id, data) VALUES (?, ?)", -1, &s.put, nullptr);
    } else {
        s.fd = open(s.path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        s.end = 0;
    }
}

// The format floor's commit: the table built from the entries and written
// into one of two places after the blobs, a flush, the slot, a flush.
void FormatCommit(store_t &s) {
    int64_t n = (int64_t)s.entries.size();
    s.table.assign((size_t)(40 + 40 * n), 0);
    uint8_t *p = s.table.data() + 40;
    memcpy(s.table.data() + 36, &n, 4);
    for (int64_t id = 0; id < n; id++, p += 36) {
        int32_t id32 = (int32_t)id, size = (int32_t)FORMAT_BLOB;
        memcpy(p, &id32, 4);
        memcpy(p + 4, &size, 4);
        memcpy(p + 8, &s.entries[(size_t)id], 8);
        memset(p + 16, (int)(id & 0xFF), 20);
    }
    int64_t place = 100 + FORMAT_BLOB * n + (int64_t)s.table.size() * (s.generation & 1);
    uint8_t slot[40] = {0};
    s.generation++;
    memcpy(slot, &s.generation, 8);
    memcpy(slot + 8, &place, 8);
    if (pwrite(s.fd, s.table.data(), s.table.size(), place) != (ssize_t)s.table.size() || fdatasync(s.fd) != 0 ||
        pwrite(s.fd, slot, sizeof(slot), 20 + 40 * (s.generation & 1)) != (ssize_t)sizeof(slot) ||
        fdatasync(s.fd) != 0) {
        abort();
    }
}

void Begin(store_t &s, int kind) {
    if (kind == SQLITE) {
        sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
    }
}

void Put(store_t &s, int kind, int32_t id, const std::string &bytes) {
    if (kind == ZONE) {
        Zone.write(s.zone, id, (int32_t)bytes.size(), bytes.data());
    } else if (kind == SQLITE) {
        sqlite3_bind_int(s.put, 1, id);
        sqlite3_bind_blob(s.put, 2, bytes.data(), (int)bytes.size(), SQLITE_STATIC);
        sqlite3_step(s.put);
        sqlite3_reset(s.put);
    } else if (kind == FORMAT) {
        int64_t at = 100 + FORMAT_BLOB * id;
        if ((int64_t)bytes.size() != FORMAT_BLOB || pwrite(s.fd, bytes.data(), bytes.size(), at) != FORMAT_BLOB) {
            abort();
        }
        if (id >= (int32_t)s.entries.size()) {
            s.entries.resize((size_t)id + 1);
        }
        s.entries[(size_t)id] = at;
    } else {
        if (pwrite(s.fd, bytes.data(), bytes.size(), s.end) != (ssize_t)bytes.size()) {
            abort();
        }
        s.end += (int64_t)bytes.size();
    }
}

void Remove(store_t &s, int kind, int32_t id) {
    if (kind == ZONE) {
        Zone.remove(s.zone, id);
    } else if (kind == SQLITE) {
        char sql[64];
        snprintf(sql, sizeof(sql), "DELETE FROM blobs WHERE id = %d", id);
        sqlite3_exec(s.db, sql, nullptr, nullptr, nullptr);
    }
}

void Commit(store_t &s, int kind, int budget) {
    if (kind == ZONE) {
        if (Zone.commit(s.zone, budget, 0) != 0) {
            abort();
        }
    } else if (kind == SQLITE) {
        sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
    } else if (kind == FORMAT) {
        FormatCommit(s);
    } else {
        fdatasync(s.fd);
    }
}

int64_t StoreSize(store_t &s) {
    return FileSize(s.path) + FileSize(s.path + "-wal");
}

void Close(store_t &s, int kind) {
    if (kind == ZONE) {
        Zone.close(s.zone, 1);
    } else if (kind == SQLITE) {
        sqlite3_finalize(s.put);
        sqlite3_close(s.db);
    } else {
        close(s.fd);
    }
    unlink(s.path.c_str());
    unlink((s.path + "-wal").c_str());
    unlink((s.path + "-shm").c_str());
}

// --- throughput -------------------------------------------------------------

void Throughput(benchmark::State &state, int kind) {
    int64_t n = state.range(0), k = state.range(1);
    blob_pool_t pool(5 * 1024, 130 * 1024);
    int64_t bytes = 0, size_after = 0, size_deleted = 0;
    for (auto _ : state) {
        store_t s;
        Open(s, kind, "throughput");
        bytes = 0;
        for (int64_t i = 0; i < n; i += k) {
            Begin(s, kind);
            for (int64_t j = i; j < i + k && j < n; j++) {
                const std::string &b = pool.Get(j);
                Put(s, kind, (int32_t)j, b);
                bytes += (int64_t)b.size();
            }
            Commit(s, kind, 0);
        }
        state.PauseTiming();
        size_after = StoreSize(s);
        // Half the blobs go; what the file gives back after two commits.
        if (kind != FLOOR) {
            Begin(s, kind);
            for (int64_t j = 0; j < n; j += 2) {
                Remove(s, kind, (int32_t)j);
            }
            Commit(s, kind, 1000);
            Begin(s, kind);
            Commit(s, kind, 1000);
        }
        size_deleted = StoreSize(s);
        Close(s, kind);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["blobs/s"] = benchmark::Counter((double)n * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["commits/s"] =
        benchmark::Counter((double)((n + k - 1) / k) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["file_MB"] = size_after / 1e6;
    state.counters["after_delete_MB"] = size_deleted / 1e6;
    state.counters["reclaimed_MB"] = (size_after - size_deleted) / 1e6;
}

void BM_ZoneThroughput(benchmark::State &state) { Throughput(state, ZONE); }
void BM_SqliteThroughput(benchmark::State &state) { Throughput(state, SQLITE); }
void BM_FloorThroughput(benchmark::State &state) { Throughput(state, FLOOR); }

void ThroughputArgs(benchmark::internal::Benchmark *b) {
    // The short run keeps the smallest size: the largest writes 7 GB a row.
    b->Args({1000, 1});
    if (!Bench_Short()) {
        b->Args({10000, 16})->Args({10000, 256})->Args({100000, 1024});
    }
    b->Iterations(Bench_Rounds(1))->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ZoneThroughput)->Apply(ThroughputArgs);
BENCHMARK(BM_SqliteThroughput)->Apply(ThroughputArgs);
BENCHMARK(BM_FloorThroughput)->Apply(ThroughputArgs);

// --- latency of one changed blob plus commit --------------------------------

void Latency(benchmark::State &state, int kind) {
    int64_t n = state.range(0);
    blob_pool_t pool(5 * 1024, 5 * 1024);
    store_t s;
    Open(s, kind, "latency");
    for (int64_t i = 0; i < n; i += 4096) {
        Begin(s, kind);
        for (int64_t j = i; j < i + 4096 && j < n; j++) {
            Put(s, kind, (int32_t)j, pool.Get(j));
        }
        Commit(s, kind, 0);
    }
    std::vector<double> times;
    int64_t serial = n;
    uint64_t x = 12345;
    for (auto _ : state) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        int32_t id = (int32_t)(x % (uint64_t)n);
        auto t0 = std::chrono::steady_clock::now();
        Begin(s, kind);
        Put(s, kind, id, pool.Get(serial++));
        Commit(s, kind, 25);
        auto t1 = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(t1 - t0).count();
        times.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2] * 1e3;
    state.counters["p99_ms"] = times[times.size() * 99 / 100] * 1e3;
    state.counters["file_MB"] = StoreSize(s) / 1e6;
    Close(s, kind);
}

void BM_ZoneCommitLatency(benchmark::State &state) { Latency(state, ZONE); }
void BM_SqliteCommitLatency(benchmark::State &state) { Latency(state, SQLITE); }
void BM_FloorCommitLatency(benchmark::State &state) { Latency(state, FLOOR); }
void BM_FormatFloorCommitLatency(benchmark::State &state) { Latency(state, FORMAT); }

int latency_iterations = getenv("CV_LATENCY_ITERATIONS") ? atoi(getenv("CV_LATENCY_ITERATIONS")) : 300;

void LatencyArgs(benchmark::internal::Benchmark *b) {
    b->Arg(1000);
    if (!Bench_Short()) {
        b->Arg(10000)->Arg(100000);
    }
    b->Iterations(Bench_Rounds(latency_iterations))->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ZoneCommitLatency)->Apply(LatencyArgs);
BENCHMARK(BM_SqliteCommitLatency)->Apply(LatencyArgs);
BENCHMARK(BM_FloorCommitLatency)->Apply(LatencyArgs);
BENCHMARK(BM_FormatFloorCommitLatency)->Apply(LatencyArgs);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rmdir(Folder().c_str());
    return 0;
}
