// Reduction of an 8192 x 8192 picture: Im_ResizeQ14 to 1024 x 1024 (export)
// and Im_ResizeFast to a 64 x 64 thumbnail, each beside ImageMagick's
// `convert -resize` of the same picture as a whole process (reading a PAM
// file, resizing, writing a PAM file). A third peer run converts without
// resizing, to show how much of the process time is file work.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "utilities/im_resize.h"
#include "utilities/mem_heap.h"

extern char **environ;

namespace {

const int SIDE = 8192;
const int EXPORT_SIDE = 1024;
const int THUMB_SIDE = 64;
const char *CONVERT = "/usr/bin/convert";

std::vector<im_rgba8_t> source;
std::string folder, pam_path;

// Smooth gradients, a soft alpha ramp and some noise: like a painting, and
// not a picture that any filter reduces for free.
void MakeSource(void) {
    source.resize((size_t)SIDE * SIDE);
    uint32_t seed = 1;
    for (int y = 0; y < SIDE; y++) {
        for (int x = 0; x < SIDE; x++) {
            seed = seed * 1103515245 + 12345;
            int noise = (seed >> 16) & 15;
            source[(size_t)y * SIDE + x] = im_rgba8_t{(uint8_t)((x >> 5) ^ noise), (uint8_t)((y >> 5) + noise),
                                                      (uint8_t)(((x + y) >> 6) & 255),
                                                      (uint8_t)(x < SIDE / 2 ? 255 : 255 - ((x - SIDE / 2) >> 6))};
        }
    }
}

bool WritePam(const std::string &path) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", SIDE, SIDE);
    bool ok = fwrite(source.data(), 4, source.size(), f) == source.size();
    return fclose(f) == 0 && ok;
}

bool Prepare(void) {
    if (!source.empty()) {
        return true;
    }
    MakeSource();
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_resize_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) {
        return false;
    }
    folder = name.data();
    pam_path = folder + "/source.pam";
    return WritePam(pam_path);
}

// One whole convert process, started with an argument vector.
bool RunConvert(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.push_back((char *)CONVERT);
    for (const std::string &a : args) {
        argv.push_back((char *)a.c_str());
    }
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, CONVERT, nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ResizeQ14_Export(benchmark::State &state) {
    if (!Prepare()) {
        state.SkipWithError("could not write the source picture");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        int64_t count = (int64_t)SIDE * SIDE;
        im_q14_t *q = (im_q14_t *)Mem_Alloc(count * (int64_t)sizeof(im_q14_t));
        Im_Premultiply(q, source.data(), count);
        int32_t w = SIDE, h = SIDE;
        state.ResumeTiming();
        if (!Im_ResizeQ14(&q, &w, &h, EXPORT_SIDE, EXPORT_SIDE)) {
            state.SkipWithError("refused");
        }
        benchmark::DoNotOptimize(q);
        state.PauseTiming();
        Mem_Free(q);
        state.ResumeTiming();
    }
}

void BM_ResizeFast_Thumbnail(benchmark::State &state) {
    if (!Prepare()) {
        state.SkipWithError("could not write the source picture");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        im_rgba8_t *p = (im_rgba8_t *)Mem_Alloc((int64_t)source.size() * 4);
        memcpy(p, source.data(), source.size() * 4);
        int32_t w = SIDE, h = SIDE;
        state.ResumeTiming();
        if (!Im_ResizeFast(&p, &w, &h, THUMB_SIDE, THUMB_SIDE)) {
            state.SkipWithError("refused");
        }
        benchmark::DoNotOptimize(p);
        state.PauseTiming();
        Mem_Free(p);
        state.ResumeTiming();
    }
}

void ConvertPeer(benchmark::State &state, int side) {
    if (!Prepare()) {
        state.SkipWithError("could not write the source picture");
        return;
    }
    std::string out = folder + "/out.pam";
    std::vector<std::string> args = {pam_path};
    if (side > 0) {
        std::string geometry = std::to_string(side) + "x" + std::to_string(side) + "!";
        args.insert(args.end(), {"-resize", geometry});
    }
    args.push_back(out);
    for (auto _ : state) {
        if (!RunConvert(args)) {
            state.SkipWithError("convert failed");
            break;
        }
    }
}

void BM_Convert_Resize_Export(benchmark::State &state) { ConvertPeer(state, EXPORT_SIDE); }
void BM_Convert_Resize_Thumbnail(benchmark::State &state) { ConvertPeer(state, THUMB_SIDE); }
void BM_Convert_NoResize(benchmark::State &state) { ConvertPeer(state, 0); }

BENCHMARK(BM_ResizeQ14_Export)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Convert_Resize_Export)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ResizeFast_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Convert_Resize_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Convert_NoResize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!folder.empty()) {
        unlink(pam_path.c_str());
        unlink((folder + "/out.pam").c_str());
        rmdir(folder.c_str());
    }
    return 0;
}
