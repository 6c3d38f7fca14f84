// The program's side of decoding apart. What must never happen: a picture
// from outside makes the program crash, hang, write outside a block, or
// take memory the machine does not have. So the program runs only the
// bounded header readers; the picture's memory is checked against what the
// machine can give before it is allocated, and allocated so that failure is
// an error; the decoding runs in the helper under limits of memory and
// time; and every message of the helper is checked before it is acted on,
// as if the helper were hostile (it may be, once a picture has exploited
// it). A helper that dies, overruns its time or breaks the protocol is
// killed and collected, and the load fails with the decoding error.
//
// The rows come back through a small ring of shared slots while the helper
// goes on decoding, so the copy into the program's block overlaps the
// decode and no second copy of the picture is ever held.
#include "utilities/im_apart.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/sys.h"
#include "sys/sys_ending.h"
#include "utilities/im_pixel.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/mt_file.h"

#define DECODER_NAME "corvella-decoder"
#define DECODER_ENV "CORVELLA_DECODER"
#define RING_SLOTS 4
#define SLOT_BYTES (1 << 20)
// What the helper's code, libraries and small buffers may take beside the
// picture's own scratch memory, the ring and the input.
#define HELPER_BASE_BYTES ((int64_t)256 << 20)

int64_t Im_PictureMemoryLimit(uint64_t total_phys, uint64_t available) {
    // Available memory alone would let one picture push the program and
    // everything else on the machine into the swap; half of the memory is
    // what a single picture may have, and never more than is free.
    uint64_t limit = total_phys / 2 < available ? total_phys / 2 : available;
    return limit > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)limit;
}

static int64_t AvailableMemory(void) {
    uint64_t avail_phys = 0, total_phys = 0, avail_swap = 0, total_swap = 0;
    Sys_GetMemory(&avail_phys, &total_phys, &avail_swap, &total_swap);
    uint64_t available = avail_phys + avail_swap, limit, room;
    // A process held to less than the machine has weighs a picture by that.
    if (Sys_GetMemoryLimit(&limit, &room)) {
        total_phys = limit < total_phys ? limit : total_phys;
        available = room < available ? room : available;
    }
    return Im_PictureMemoryLimit(total_phys, available);
}

static im_memory_query_t memory_query = AvailableMemory;
static im_apart_decoder_t apart_decoder;
static int32_t limit_cpu_seconds, limit_wall_milliseconds;
static int64_t limit_memory_bytes;

void Im_SetApartDecoder(im_apart_decoder_t decoder) { apart_decoder = decoder; }

void Im_SetMemoryQuery(im_memory_query_t query) { memory_query = query ? query : AvailableMemory; }

void Im_SetDecoderLimits(int32_t cpu_seconds, int32_t wall_milliseconds, int64_t memory_bytes) {
    limit_cpu_seconds = cpu_seconds > 0 ? cpu_seconds : 0;
    limit_wall_milliseconds = wall_milliseconds > 0 ? wall_milliseconds : 0;
    limit_memory_bytes = memory_bytes > 0 ? memory_bytes : 0;
}

static int64_t OutputBytes(const im_header_t *h, int32_t mode) {
    int64_t pixels = (int64_t)h->width * h->height;
    return mode == IM_APART_RGBA8 ? pixels * 4 : mode == IM_APART_Q14 ? pixels * 8 : 0;
}

int64_t Im_PictureWeight(const im_header_t *header, int32_t mode) {
    int64_t output = OutputBytes(header, mode);
    // A block of working pixels is never held alone: the tiles of the layer
    // it becomes (or the clipboard's copy of it) fill from it while it is
    // held, as much again.
    int64_t taken = mode == IM_APART_Q14 ? 2 * output : output;
    return taken + header->scratch_bytes;
}

// ---------------------------------------------------------------------------
// Finding the helper

// Only a regular file that its owner (this user or root) alone may change
// is ever started.
static int Trusted(const char *path) {
    struct stat st;
    return path[0] == '/' && stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 022) == 0 &&
           (st.st_uid == geteuid() || st.st_uid == 0) && access(path, X_OK) == 0;
}

// The environment's choice (tests and tools), else the helper beside the
// running program, else, for a program that runs from the build tree, the
// helper the build made there. PATH is never searched.
static int FindDecoder(char *out, size_t size) {
    const char *chosen = getenv(DECODER_ENV);
    if (chosen && chosen[0]) {
        return snprintf(out, size, "%s", chosen) < (int)size && Trusted(out);
    }
    char exe[4096];
    if (!Sys_GetExecutablePath(exe, sizeof(exe))) {
        return 0;
    }
    char *slash = strrchr(exe, '/');
    if (slash && snprintf(out, size, "%.*s/%s", (int)(slash - exe), exe, DECODER_NAME) < (int)size && Trusted(out)) {
        return 1;
    }
#ifdef CORVELLA_BUILD_DIR
    size_t tree = strlen(CORVELLA_BUILD_DIR);
    if (strncmp(exe, CORVELLA_BUILD_DIR, tree) == 0 && exe[tree] == '/') {
        return snprintf(out, size, "%s", CORVELLA_DECODER_BUILD_PATH) < (int)size && Trusted(out);
    }
#endif
    return 0;
}

// ---------------------------------------------------------------------------
// The conversation

struct apart_run_t {
    const im_header_t *header;
    int32_t mode;
    uint8_t *out;
    const uint8_t *ring;
    int64_t slot_bytes;
    int32_t rows_done;
    int socket;
    int pid;
    int64_t deadline; // monotonic milliseconds
};

// The watch of the decoding thread (a paste decoded apart from the window).
static thread_local volatile int32_t *watch_done;
static thread_local volatile int32_t *watch_cancel;

void Im_WatchDecodes(volatile int32_t *done, volatile int32_t *cancel) {
    watch_done = done;
    watch_cancel = cancel;
}

// The next message, or 0 when the helper ended, fell silent past the
// deadline or sent something that is not a message.
static int Receive(apart_run_t *run, im_decoder_message_t *m) {
    for (;;) {
        int64_t left = run->deadline - (int64_t)Sys_MonotonicMilliseconds();
        if (left <= 0 || (watch_cancel != nullptr && __atomic_load_n(watch_cancel, __ATOMIC_ACQUIRE))) {
            return 0;
        }
        // A watched decode is waited for by the end, which stops it through
        // the watch; nobody waits for any other once the program is asked
        // to end.
        int ready = Sys_WaitWatched(run->socket, left > 60000 ? 60000 : (int)left, watch_cancel,
                                    watch_cancel != nullptr);
        if (ready < 0) {
            return 0;
        }
        if (ready == 0) {
            continue; // the deadline decides
        }
        ssize_t n = recv(run->socket, m, sizeof(*m), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return n == (ssize_t)sizeof(*m);
    }
}

static int Band(apart_run_t *run, const im_decoder_message_t *m) {
    const im_header_t *h = run->header;
    int64_t row_bytes = (int64_t)h->width * 4;
    if (m->slot < 0 || m->slot >= RING_SLOTS || m->first_row != run->rows_done || m->rows < 1 ||
        m->rows > h->height - run->rows_done || m->rows * row_bytes > run->slot_bytes) {
        return 0;
    }
    const uint8_t *rows = run->ring + m->slot * run->slot_bytes;
    int64_t first = (int64_t)m->first_row * h->width, count = (int64_t)m->rows * h->width;
    if (run->mode == IM_APART_RGBA8) {
        memcpy(run->out + first * 4, rows, (size_t)(count * 4));
    } else if (run->mode == IM_APART_Q14) {
        Im_Premultiply((im_q14_t *)run->out + first, (const im_rgba8_t *)rows, count);
    }
    run->rows_done += m->rows;
    if (watch_done != nullptr && h->height > 0) {
        __atomic_store_n(watch_done, (int32_t)((int64_t)run->rows_done * 10000 / h->height), __ATOMIC_RELEASE);
    }
    // A helper that has sent its last rows may have ended already; one that
    // still needs the slot and cannot have it fails on its side.
    im_decoder_message_t reply = {IM_DECODER_FREE, m->slot, 0, 0};
    send(run->socket, &reply, sizeof(reply), MSG_NOSIGNAL);
    return 1;
}

static int Converse(apart_run_t *run) {
    im_decoder_message_t m;
    while (Receive(run, &m)) {
        switch (m.kind) {
        case IM_DECODER_BAND:
            if (!Band(run, &m)) {
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
            break;
        case IM_DECODER_DONE: return run->rows_done == run->header->height ? 0 : ERR_COULD_NOT_READ_FROM_FILE;
        case IM_DECODER_FAIL:
            // Only the errors a reader can give pass through as they are.
            return m.rows == ERR_FILE_FORMAT_IS_NOT_SUPPORTED || m.rows == ERR_IMAGE_TOO_BIG
                       ? m.rows
                       : ERR_COULD_NOT_READ_FROM_FILE;
        default: return ERR_COULD_NOT_READ_FROM_FILE;
        }
    }
    return ERR_COULD_NOT_READ_FROM_FILE;
}

// The picture's bytes for the helper: the file again, or a memory file.
static int InputFile(const uint8_t *bytes, int64_t size, const char16_t *path) {
    if (path) {
        char name[4 * MT_MAX_PATH + 4];
        if (!MT_PathToSystem(name, sizeof(name), path)) {
            return -1;
        }
        int fd = open(name, O_RDONLY | O_CLOEXEC);
        struct stat st;
        // A file that changed since the program read its header is refused.
        if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_size != size)) {
            close(fd);
            fd = -1;
        }
        return fd;
    }
    int fd = memfd_create("picture", MFD_CLOEXEC);
    for (int64_t done = 0; fd >= 0 && done < size;) {
        ssize_t n = write(fd, bytes + done, (size_t)(size - done));
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += n;
    }
    return fd;
}

static void FormatNumber(char *out, size_t size, int64_t value) { snprintf(out, size, "%lld", (long long)value); }

static int Start(apart_run_t *run, int input, int ring, int64_t size, int32_t format) {
    char decoder[4096];
    if (!FindDecoder(decoder, sizeof(decoder))) {
        static volatile int32_t told;
        if (__atomic_exchange_n(&told, 1, __ATOMIC_RELAXED) == 0) {
            Print_Printf("Picture decoder \"%s\" not found\n", DECODER_NAME);
        }
        return 0;
    }
    const im_header_t *h = run->header;
    int64_t pixels = (int64_t)h->width * h->height;
    // Decoding goes at some tens of millions of pixels a second; the limits
    // leave a slow machine many times that.
    int64_t cpu = limit_cpu_seconds ? limit_cpu_seconds : 10 + pixels / 5000000;
    int64_t wall = limit_wall_milliseconds ? limit_wall_milliseconds : 3 * cpu * 1000 + 10000;
    int64_t memory = limit_memory_bytes ? limit_memory_bytes
                                        : HELPER_BASE_BYTES + h->scratch_bytes + size + RING_SLOTS * run->slot_bytes;
    char format_text[24], slot_text[24], slots_text[24], memory_text[24], cpu_text[24];
    FormatNumber(format_text, sizeof(format_text), format);
    FormatNumber(slot_text, sizeof(slot_text), run->slot_bytes);
    FormatNumber(slots_text, sizeof(slots_text), RING_SLOTS);
    FormatNumber(memory_text, sizeof(memory_text), memory);
    FormatNumber(cpu_text, sizeof(cpu_text), cpu);
    const char *argv[] = {DECODER_NAME, "--format", format_text, "--ring", slot_text, slots_text,
                          "--memory", memory_text, "--cpu", cpu_text, nullptr};
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        return 0;
    }
    int files[3] = {input, ring, sockets[1]};
    int err = Sys_SpawnWithFiles(decoder, argv, files, 3, 0, &run->pid);
    close(sockets[1]);
    if (err != 0) {
        close(sockets[0]);
        run->pid = 0;
        return 0;
    }
    run->socket = sockets[0];
    run->deadline = (int64_t)Sys_MonotonicMilliseconds() + wall;
    return 1;
}

static int RunHelper(apart_run_t *run, const uint8_t *bytes, int64_t size, const char16_t *path) {
    const im_header_t *h = run->header;
    int64_t row_bytes = (int64_t)h->width * 4;
    run->slot_bytes = SLOT_BYTES / row_bytes * row_bytes;
    if (run->slot_bytes < row_bytes) {
        run->slot_bytes = row_bytes;
    }
    int64_t ring_bytes = RING_SLOTS * run->slot_bytes;
    int input = InputFile(bytes, size, path);
    int ring = memfd_create("rows", MFD_CLOEXEC);
    void *view = MAP_FAILED;
    if (ring >= 0 && ftruncate(ring, ring_bytes) == 0) {
        view = mmap(nullptr, (size_t)ring_bytes, PROT_READ, MAP_SHARED, ring, 0);
    }
    int err = ERR_COULD_NOT_READ_FROM_FILE;
    if (input >= 0 && view != MAP_FAILED) {
        run->ring = (const uint8_t *)view;
        if (Start(run, input, ring, size, h->format)) {
            err = Converse(run);
            close(run->socket);
            int left = (int)(run->deadline - (int64_t)Sys_MonotonicMilliseconds());
            int status = err == 0 ? Sys_WaitChildFor(run->pid, left > 0 ? left : 0) : SYS_STILL_RUNNING;
            if (status == SYS_STILL_RUNNING) {
                Sys_KillChild(run->pid);
            }
            if (status != 0) {
                err = ERR_COULD_NOT_READ_FROM_FILE; // also when it failed after the last row
            }
        }
    }
    if (view != MAP_FAILED) {
        munmap(view, (size_t)ring_bytes);
    }
    if (ring >= 0) {
        close(ring);
    }
    if (input >= 0) {
        close(input);
    }
    return err;
}

// The header in the program, and the block for the pixels if the machine
// can hold it together with what the decoder will need.
static int Prepare(const uint8_t *bytes, int64_t size, const char16_t *name, int32_t mode, void **out_pixels,
                   im_header_t *header) {
    *out_pixels = nullptr;
    int err = Im_ReadHeader(bytes, size, Im_DetectFormat(bytes, size, name), header);
    if (err) {
        return err;
    }
    int64_t output = OutputBytes(header, mode);
    if (Im_PictureWeight(header, mode) > memory_query()) {
        return ERR_IMAGE_TOO_BIG;
    }
    if (output > 0) {
        *out_pixels = Mem_TryAlloc(output);
        if (!*out_pixels) {
            return ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED;
        }
        Im_AdviseLargePages(*out_pixels, output);
    }
    return 0;
}

int Im_DecodeApart(const uint8_t *bytes, int64_t size, const char16_t *path, const char16_t *name, int32_t mode,
                   void **out_pixels, im_header_t *out_header) {
    if (apart_decoder) {
        return apart_decoder(bytes, size, path, name, mode, out_pixels, out_header);
    }
    int err = Prepare(bytes, size, name, mode, out_pixels, out_header);
    if (err) {
        return err;
    }
    apart_run_t run = {};
    run.header = out_header;
    run.mode = mode;
    run.out = (uint8_t *)*out_pixels;
    err = RunHelper(&run, bytes, size, path);
    if (err) {
        Mem_Free(*out_pixels);
        *out_pixels = nullptr;
    }
    return err;
}

// ---------------------------------------------------------------------------
// Inside the program

int Im_DecodeHere(const uint8_t *bytes, int64_t size, const char16_t *name, void **out_pixels,
                  im_header_t *out_header) {
    *out_pixels = nullptr;
    int err = Im_ReadHeader(bytes, size, Im_DetectFormat(bytes, size, name), out_header);
    if (err) {
        return err;
    }
    uint8_t *out = (uint8_t *)Mem_TryAlloc((int64_t)out_header->width * out_header->height * 4);
    if (!out) {
        return ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED;
    }
    im_sink_t sink;
    Im_MemorySink(&sink, out, out_header->width, out_header->height);
    err = Im_DecodePicture(bytes, size, out_header, &sink);
    if (err) {
        Mem_Free(out);
        out = nullptr;
    }
    *out_pixels = out;
    return err;
}
