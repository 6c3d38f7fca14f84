// Malloc+Free pairs of the checked heap beside glibc's malloc/free, on the
// same sizes, with 1 and 4 threads. Read the ratio from the pairs of rows:
// Heap/<size>/threads:N against Glibc/<size>/threads:N. With N threads the
// iterations of all threads are counted together, so a thread's own time
// per operation is the real time per iteration times N; the CPU column is
// already per operation of one thread (and, unlike the real time, not
// lengthened by other processes taking the cores).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "utilities/mem_heap.h"

static void Heap(benchmark::State &state) {
    int64_t size = state.range(0);
    for (auto _ : state) {
        void *p = Heap_LockedMalloc(nullptr, __FILE__, __LINE__, size);
        benchmark::DoNotOptimize(p);
        Heap_LockedFree(p);
    }
}

static void Glibc(benchmark::State &state) {
    size_t size = (size_t)state.range(0);
    for (auto _ : state) {
        void *p = malloc(size);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

BENCHMARK(Heap)->RangeMultiplier(16)->Range(16, 65536)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(Glibc)->RangeMultiplier(16)->Range(16, 65536)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
