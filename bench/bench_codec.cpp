// Blob codecs on 128 x 128 tiles of four 16-bit channels (the engine's own
// pixels, 131072 bytes) beside zstd level 1 and zlib level 1 in the same
// run. Rows are encode/<codec>/<tile> and decode/<codec>/<tile>; the
// counters give the ratio (raw / stored) and "MB" per second of raw bytes
// (10^6 bytes).
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "server/storage/x9_compress.h"

namespace {

// Builds four test tiles from fixed formulas and seeds, and times packing and unpacking each with
// each codec. main registers one encode and one decode row per pair, passing pointers into the
// static codec and tile tables. The benchmark bodies size a worst-case buffer with StoredBuffer,
// then go through Encode and Decode, which hide the three libraries behind one call that returns a
// byte count. Both bodies check the result after the timed loop, and a failure marks the row as an
// error instead of giving figures.
typedef std::vector<uint8_t> bytes_t;

const int TILE_BYTES = 128 * 128 * 8;

// An xorshift step, followed by a multiply that affects the returned value but not the state. The
// state must not start at 0, since it would stay 0 forever; the callers seed it with 42 and 7.
uint64_t Next(uint64_t *state) {
    *state ^= *state >> 12;
    *state ^= *state << 25;
    *state ^= *state >> 27;
    return *state * 2685821657736338717ull;
}

// 8-bit to 16-bit the way imported pictures arrive: floor((16384 i + 31) / 255).
uint16_t From8(int v) {
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    // 255 gives (4177920 + 31) / 255 = 16384 exactly, and 200 gives 12850. At most 256 different
    // values come out, which leaves the codecs redundancy that NoiseTile lacks.
    return (uint16_t)((16384 * v + 31) / 255);
}

void Put(bytes_t &tile, int x, int y, const uint16_t px[4]) { memcpy(&tile[(size_t)(y * 128 + x) * 8], px, 8); }

bytes_t FlatTile() {
    bytes_t tile(TILE_BYTES);
    const uint16_t px[4] = {From8(200), From8(120), From8(40), 16384};
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 128; x++) {
            Put(tile, x, y, px);
        }
    }
    return tile;
}

// Three soft brush strokes (premultiplied colour, alpha falling off to the
// edge) crossing an otherwise transparent tile.
bytes_t StrokeTile() {
    std::vector<float> r(128 * 128), g(128 * 128), b(128 * 128), a(128 * 128);
    const float colours[3][3] = {{0.9f, 0.2f, 0.1f}, {0.1f, 0.4f, 0.8f}, {0.2f, 0.7f, 0.3f}};
    for (int s = 0; s < 3; s++) {
        for (int step = 0; step < 200; step++) {
            // Dividing by 199 makes the last step reach t = 1, so cx runs from -10 to 140 and each
            // stroke starts and ends beyond the tile's edges.
            float t = step / 199.0f;
            float cx = -10 + 150 * t, cy = 30 + 35 * s + 20 * __builtin_sinf(6.0f * t + (float)s);
            float radius = 9 + 4 * __builtin_sinf(3.0f * t);
            for (int y = 0; y < 128; y++) {
                for (int x = 0; x < 128; x++) {
                    float d = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (radius * radius);
                    if (d >= 1) {
                        continue;
                    }
                    // Weight of this dab at the pixel: 0.08 at the centre, falling smoothly to 0
                    // at the radius. Successive centres are less than a pixel apart horizontally
                    // (150 / 199), so overlapping dabs build up alpha.
                    float dab = 0.08f * (1 - d) * (1 - d);
                    int i = y * 128 + x;
                    // Source-over with premultiplied colour. No component of colours exceeds 1, so
                    // r, g and b don't pass a, and a stays below 1: the centre of a first dab
                    // gives r = 0.072 and a = 0.08.
                    r[i] = r[i] * (1 - dab) + colours[s][0] * dab;
                    g[i] = g[i] * (1 - dab) + colours[s][1] * dab;
                    b[i] = b[i] * (1 - dab) + colours[s][2] * dab;
                    a[i] = a[i] * (1 - dab) + dab;
                }
            }
        }
    }
    bytes_t tile(TILE_BYTES);
    for (int i = 0; i < 128 * 128; i++) {
        const uint16_t px[4] = {(uint16_t)(r[i] * 16384), (uint16_t)(g[i] * 16384), (uint16_t)(b[i] * 16384),
                                (uint16_t)(a[i] * 16384)};
        Put(tile, i % 128, i / 128, px);
    }
    return tile;
}

bytes_t NoiseTile() {
    bytes_t tile(TILE_BYTES);
    uint64_t seed = 42;
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 128; x++) {
            // Colours are drawn independently of alpha, so they may exceed it, unlike in
            // premultiplied pixels; the codecs just see bytes. Values up to 16384 leave the top
            // bit of each channel clear.
            const uint16_t px[4] = {(uint16_t)(Next(&seed) % 16385), (uint16_t)(Next(&seed) % 16385),
                                    (uint16_t)(Next(&seed) % 16385), (uint16_t)(Next(&seed) % 16385)};
            Put(tile, x, y, px);
        }
    }
    return tile;
}

// An imported photograph: a soft 8-bit gradient with sensor noise of a few
// levels, opaque.
bytes_t PhotoTile() {
    bytes_t tile(TILE_BYTES);
    uint64_t seed = 7;
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 128; x++) {
            int noise[3];
            for (int c = 0; c < 3; c++) {
                // The cast comes before the subtraction because Next is unsigned: 0 - 3 there
                // would wrap to a huge number. The result is -3 to 3.
                noise[c] = (int)(Next(&seed) % 7) - 3;
            }
            const uint16_t px[4] = {From8(90 + x / 2 + noise[0]), From8(140 - y / 3 + noise[1]),
                                    From8(60 + (x + y) / 4 + noise[2]), 16384};
            Put(tile, x, y, px);
        }
    }
    return tile;
}

struct tile_t {
    const char *name;
    bytes_t bytes;
};

// Built on the first call and never resized, because the registered benchmarks hold pointers to
// its elements.
std::vector<tile_t> &Tiles() {
    static std::vector<tile_t> tiles = {
        {"flat", FlatTile()}, {"strokes", StrokeTile()}, {"noise", NoiseTile()}, {"photo", PhotoTile()}};
    return tiles;
}

enum { CODEC_X9, CODEC_ZSTD, CODEC_ZLIB };

struct codec_t {
    const char *name;
    int kind;
    int type;  // compression type or level
};

const codec_t CODECS[] = {
    {"x9-type2-lz4", CODEC_X9, X9_COMP_LZ4},
    {"x9-type3-zerorun", CODEC_X9, X9_COMP_ZERORUN},
    {"x9-type5-lz4-huffman", CODEC_X9, X9_COMP_LZ4_HUFFMAN},
    {"x9-type6-zerorun-huffman", CODEC_X9, X9_COMP_ZERORUN_HUFFMAN},
    {"zstd-1", CODEC_ZSTD, 1},
    {"zlib-1", CODEC_ZLIB, 1},
};

// One context of each peer, reused for every call as a real writer would.
struct contexts_t {
    ZSTD_CCtx *zstd_c = ZSTD_createCCtx();
    ZSTD_DCtx *zstd_d = ZSTD_createDCtx();
    // Zeroed so that deflateInit and inflateInit find null allocator fields and use zlib's own.
    z_stream deflater{};
    z_stream inflater{};
    contexts_t() {
        deflateInit(&deflater, 1);
        inflateInit(&inflater);
    }
};

contexts_t &Contexts() {
    static contexts_t contexts;
    return contexts;
}

// Returns the stored size. A zlib failure gives -1, and a zstd error code, a size_t close to its
// maximum, turns negative in the cast on 64-bit machines, so callers can test for size <= 0.
int64_t Encode(const codec_t &codec, const bytes_t &in, bytes_t &out) {
    contexts_t &ctx = Contexts();
    switch (codec.kind) {
    case CODEC_X9:
        return X9_Compress(out.data(), in.data(), (int32_t)in.size(), codec.type);
    case CODEC_ZSTD:
        return (int64_t)ZSTD_compressCCtx(ctx.zstd_c, out.data(), out.size(), in.data(), in.size(), codec.type);
    default:
        // Clears the totals and history but keeps the level and memory, so total_out counts this
        // call alone.
        deflateReset(&ctx.deflater);
        ctx.deflater.next_in = (Bytef *)in.data();
        ctx.deflater.avail_in = (uInt)in.size();
        ctx.deflater.next_out = out.data();
        ctx.deflater.avail_out = (uInt)out.size();
        // Z_FINISH reaches Z_STREAM_END in one call only if the output has room for the whole
        // stream, hence the bound in StoredBuffer.
        if (deflate(&ctx.deflater, Z_FINISH) != Z_STREAM_END) {
            return -1;
        }
        return (int64_t)ctx.deflater.total_out;
    }
}

int64_t Decode(const codec_t &codec, const uint8_t *stored, int64_t size, bytes_t &out) {
    contexts_t &ctx = Contexts();
    switch (codec.kind) {
    case CODEC_X9:
        return X9_Decompress(out.data(), stored, size);
    case CODEC_ZSTD:
        return (int64_t)ZSTD_decompressDCtx(ctx.zstd_d, out.data(), out.size(), stored, (size_t)size);
    default:
        inflateReset(&ctx.inflater);
        ctx.inflater.next_in = (Bytef *)stored;
        ctx.inflater.avail_in = (uInt)size;
        ctx.inflater.next_out = out.data();
        ctx.inflater.avail_out = (uInt)out.size();
        if (inflate(&ctx.inflater, Z_FINISH) != Z_STREAM_END) {
            return -1;
        }
        return (int64_t)ctx.inflater.total_out;
    }
}

bytes_t StoredBuffer(const codec_t &codec, size_t n) {
    size_t bound = codec.kind == CODEC_X9     ? (size_t)X9_CompressBound((int32_t)n, codec.type)
                   : codec.kind == CODEC_ZSTD ? ZSTD_compressBound(n)
                                              : (size_t)compressBound((uLong)n);
    return bytes_t(bound);
}

void SetCounters(benchmark::State &state, int64_t raw, int64_t stored) {
    state.counters["ratio"] = (double)raw / (double)stored;
    state.counters["MB"] = benchmark::Counter((double)raw * (double)state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

void EncodeBench(benchmark::State &state, const codec_t *codec, const tile_t *tile) {
    bytes_t out = StoredBuffer(*codec, tile->bytes.size());
    int64_t size = 0;
    for (auto _ : state) {
        size = Encode(*codec, tile->bytes, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (size <= 0) {
        state.SkipWithError("encoding failed");
        return;
    }
    SetCounters(state, (int64_t)tile->bytes.size(), size);
}

void DecodeBench(benchmark::State &state, const codec_t *codec, const tile_t *tile) {
    bytes_t stored = StoredBuffer(*codec, tile->bytes.size());
    int64_t size = Encode(*codec, tile->bytes, stored);
    bytes_t out(tile->bytes.size());
    int64_t result = 0;
    for (auto _ : state) {
        result = Decode(*codec, stored.data(), size, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Checked outside the timing, against the last iteration's output; the size alone would not
    // show wrong bytes.
    if (size <= 0 || result != (int64_t)tile->bytes.size() || out != tile->bytes) {
        state.SkipWithError("round trip failed");
        return;
    }
    SetCounters(state, (int64_t)tile->bytes.size(), size);
}

}  // namespace

int main(int argc, char **argv) {
    // Both loops bind by reference: &tile and &codec must point into the static tables, as a
    // by-value loop copy would be gone when the benchmarks run.
    for (const tile_t &tile : Tiles()) {
        for (const codec_t &codec : CODECS) {
            benchmark::RegisterBenchmark(("encode/" + std::string(codec.name) + "/" + tile.name).c_str(), EncodeBench,
                                         &codec, &tile);
            benchmark::RegisterBenchmark(("decode/" + std::string(codec.name) + "/" + tile.name).c_str(), DecodeBench,
                                         &codec, &tile);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
