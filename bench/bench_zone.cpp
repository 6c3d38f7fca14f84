// The container file beside SQLite (WAL, synchronous=FULL) and beside the
// disk's own floor (append + fdatasync), in the same run on the same disk:
// durable throughput of tile-sized blobs in batches, and the latency of one
// changed blob plus its commit in stores of growing size. The latency has a
// second floor, the container format's own: the blob, the whole table of
// contents (40 + 40 n bytes), a flush, the header slot and a flush again,
// all written over space the file already holds.
//
// The check of every piece of a document file that the storage makes before
// its first write into a file it did not make (each piece's digest, and what
// its own head says of it against the place the stored head gives it),
// beside reading the same file and hashing it with SHA-1 once: the check
// must cost no more than that, whatever the document's size.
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

#include "server/storage/se_zone.h"
#include "server/storage/x9_assert.h"
#include "server/storage/x9_compress.h"
#include "utilities/hash.h"
#include "utilities/mem_heap.h"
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

// --- the check of every piece against the read and hash of the file ------

// A painted document of at least 1 GB (64 MB in the short run): a head, one
// step and tiles of 128 x 128 painted pixels, each stored as the engine
// stores it (its own head, four planes of differences, zero runs then
// Huffman), every one different, at 20 to 40 KB each.
const std::string &BigDocument() {
    static std::string path;
    if (!path.empty()) {
        return path;
    }
    path = Folder() + "/big.cvl";
    unlink(path.c_str());
    const int64_t target = Bench_Short() ? ((int64_t)64 << 20) : ((int64_t)1 << 30);
    void *zone = nullptr;
    se_open_result_t result;
    if (Zone.open(&zone, Wide(path).c_str(), SE_OPEN_CREATE, &result) != 0) {
        path.clear();
        return path;
    }
    const int32_t raw_size = 57 + 4 * 128 * 128;
    std::vector<uint8_t> raw((size_t)raw_size, 0), stored((size_t)X9_CompressBound(raw_size, 6));
    std::string head = "head version 20 {\n\tsnapshotCap 100\n\tcurrent 1\n\troot 1\n\tT 0 1 H\n\tT 1 1 S 0 FIRST  \n";
    uint64_t x = 88172645463325252ull;
    int64_t written = 0;
    int32_t id = 2;
    for (; written < target; id++) {
        raw[0] = 'N', raw[1] = 1, raw[2] = 1, raw[3] = 8, raw[4] = 4;
        const int32_t box[4] = {0, 0, 128, 128};
        memcpy(&raw[13], &box[2], 4);
        memcpy(&raw[17], &box[3], 4);
        // Opaque pixels that wander a little from one to the next: the
        // differences of a painted texture. Alpha stays 255.
        int spread = 8 + (id % 3) * 8;
        for (int c = 0; c < 3; c++) {
            uint8_t *plane = &raw[57 + (size_t)c * 16384];
            for (int i = 0; i < 16384; i++) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                plane[i] = (uint8_t)((int)(x % (uint64_t)spread) - spread / 2);
            }
            plane[0] = (uint8_t)(64 + c);
        }
        raw[57 + 3 * 16384] = 255;
        int32_t size = X9_Compress(stored.data(), raw.data(), raw_size, 6);
        if (Zone.write(zone, id, size, stored.data()) != 0) {
            break;
        }
        written += size;
        head += "\tT " + std::to_string(id) + " 1 L 1 0 0 128 128\n";
        if (id % 1024 == 0) {
            Zone.commit(zone, 0, 0);
        }
    }
    head += "}\n";
    const std::string snap = "snap {\n\ttime 1700000000\n\tlayer 1 {\n\t\ttype RASTER\n\t}\n}\n";
    for (int32_t text_id : {0, 1}) {
        const std::string &text = text_id == 0 ? head : snap;
        std::vector<uint8_t> out((size_t)X9_CompressBound((int32_t)text.size() + 1, 5));
        int32_t size = X9_Compress(out.data(), text.c_str(), (int32_t)text.size() + 1, 5);
        Zone.write(zone, text_id, size, out.data());
    }
    Zone.commit(zone, 0, 0);
    Zone.close(zone, 0);
    return path;
}

void ShapeOfPiece(void *, const void *bytes, int32_t size, uint64_t *out_shape) {
    *out_shape = X9_PieceShape(bytes, size);
}

int PieceFitsPlace(void *context, int32_t id, uint64_t shape) {
    return X9_PieceFits((const x9_places_t *)context, id, shape);
}

// As the storage does it before its first write: the stored head's places,
// then every piece, in the order they lie in the file.
void BM_CheckPieces(benchmark::State &state) {
    const std::string &path = BigDocument();
    int64_t bytes = FileSize(path);
    for (auto _ : state) {
        state.PauseTiming();
        void *zone = nullptr;
        se_open_result_t result;
        if (path.empty() || Zone.open(&zone, Wide(path).c_str(), 0, &result) != 0) {
            state.SkipWithError("the document did not open");
            break;
        }
        state.ResumeTiming();
        uint8_t *text = nullptr;
        int64_t n = X9_ReadDecoded(&Zone, zone, 0, &text, __LINE__);
        x9_places_t places;
        X9_ReadHeadPlaces(text, n, &places);
        Zone.checked(zone, 0, X9_RawShape(text, (int32_t)n, (int32_t)n));
        Heap_LockedFree(text);
        const se_checker_t checker = {ShapeOfPiece, PieceFitsPlace, &places};
        int done = Zone.verify(zone, INT64_MAX, &checker);
        int kept = Zone.kept(zone);
        X9_FreeHeadPlaces(&places);
        state.PauseTiming();
        Zone.close(zone, 0);
        state.ResumeTiming();
        if (!done || kept) {
            state.SkipWithError("a sound document failed its check");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_ReadAndHash(benchmark::State &state) {
    const std::string &path = BigDocument();
    int64_t bytes = FileSize(path);
    std::vector<uint8_t> buffer((size_t)1 << 20);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        sha1_ctx_t ctx;
        SHA1_Init(&ctx);
        int64_t at = 0;
        for (ssize_t got; (got = pread(fd, buffer.data(), buffer.size(), at)) > 0; at += got) {
            SHA1_Update(&ctx, buffer.data(), (size_t)got);
        }
        uint8_t digest[20];
        SHA1_Final(&ctx, digest);
        benchmark::DoNotOptimize(digest);
        close(fd);
        if (at != bytes) {
            state.SkipWithError("the document did not read whole");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(BM_CheckPieces)->Iterations(Bench_Rounds(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndHash)->Iterations(Bench_Rounds(5))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink((Folder() + "/big.cvl").c_str());
    rmdir(Folder().c_str());
    return 0;
}
