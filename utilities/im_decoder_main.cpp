// corvella-decoder: decodes one picture from outside for the program and
// then ends. It limits itself before it reads a byte of the picture: no
// more address space and processor time than the program allowed, no core
// file, and it dies with the thread that started it. Rows go into the
// shared ring slot by slot; a slot is filled again only after the program
// has given it back. See im_apart for the program's side.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utilities/im_apart.h"
#include "utilities/im_decode.h"
#include "utilities/print.h"

struct ring_t {
    uint8_t *base;
    int64_t slot_bytes;
    int32_t slots;
    int32_t slot;        // being filled
    int32_t slot_rows;   // rows a slot holds
    int32_t filled;      // rows in the slot being filled
    int32_t outstanding; // slots sent and not yet given back, and the one being filled
    int64_t sent;        // bands sent
    int64_t returned;    // slots given back
};

static void AwaitFree(ring_t *r) {
    im_decoder_message_t m;
    if (recv(IM_DECODER_SOCKET, &m, sizeof(m), 0) != (ssize_t)sizeof(m) || m.kind != IM_DECODER_FREE) {
        _exit(2);
    }
    r->returned++;
}

static void Send(int32_t kind, int32_t slot, int32_t first_row, int32_t rows) {
    im_decoder_message_t m = {kind, slot, first_row, rows};
    if (send(IM_DECODER_SOCKET, &m, sizeof(m), MSG_NOSIGNAL) != (ssize_t)sizeof(m)) {
        _exit(2); // the program is gone
    }
}

static void SendFilled(im_sink_t *sink) {
    ring_t *r = (ring_t *)sink->context;
    if (r->filled > 0) {
        Send(IM_DECODER_BAND, r->slot, sink->rows - r->filled, r->filled);
        r->sent++;
    }
}

static int32_t RingTake(im_sink_t *sink, int32_t max_rows, uint8_t **out_rows) {
    ring_t *r = (ring_t *)sink->context;
    if (r->filled == r->slot_rows) {
        SendFilled(sink);
        if (r->outstanding == r->slots) {
            AwaitFree(r);
            r->outstanding--;
        }
        r->slot = (r->slot + 1) % r->slots;
        r->filled = 0;
        r->outstanding++;
    }
    int32_t n = r->slot_rows - r->filled < max_rows ? r->slot_rows - r->filled : max_rows;
    *out_rows = r->base + r->slot * r->slot_bytes + (int64_t)r->filled * sink->width * 4;
    r->filled += n;
    sink->rows += n;
    return n;
}

static int RingFinish(im_sink_t *sink) {
    SendFilled(sink);
    return 1;
}

static void Limit(int resource, rlim_t value) {
    struct rlimit limit = {value, value};
    if (resource == RLIMIT_CPU) {
        limit.rlim_max = value + 2; // the soft limit's signal first, then the kill
    }
    setrlimit(resource, &limit);
}

static int64_t Number(const char *text) {
    char *end = nullptr;
    long long v = strtoll(text, &end, 10);
    return end && *end == 0 && end != text ? (int64_t)v : -1;
}

int main(int argc, char **argv) {
    int64_t format = -1, slot_bytes = -1, slots = -1, memory = -1, cpu = -1;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
            format = Number(argv[++i]);
        } else if (strcmp(argv[i], "--ring") == 0 && i + 2 < argc) {
            slot_bytes = Number(argv[++i]);
            slots = Number(argv[++i]);
        } else if (strcmp(argv[i], "--memory") == 0 && i + 1 < argc) {
            memory = Number(argv[++i]);
        } else if (strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
            cpu = Number(argv[++i]);
        } else {
            fprintf(stderr, "%s: decodes a picture for Corvella; not to be started by hand\n", argv[0]);
            return 1;
        }
    }
    if (format < 0 || slot_bytes < 1 || slots < 1 || slots > 64 || memory < 1 || cpu < 1) {
        return 1;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGPIPE, SIG_IGN);
    Limit(RLIMIT_CORE, 0);
    Limit(RLIMIT_CPU, (rlim_t)cpu);
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IM_DECODER_UNDER_ASAN 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(IM_DECODER_UNDER_ASAN)
    // AddressSanitizer reserves terabytes of address space for its shadow;
    // in such builds the libraries' own limits bound the picture alone.
    Limit(RLIMIT_AS, (rlim_t)memory);
#endif
    struct stat st;
    if (fstat(IM_DECODER_INPUT, &st) != 0 || st.st_size < 1) {
        Send(IM_DECODER_FAIL, 0, 0, ERR_COULD_NOT_READ_FROM_FILE);
        return 0;
    }
    int64_t size = st.st_size;
    void *input = mmap(nullptr, (size_t)size, PROT_READ, MAP_PRIVATE, IM_DECODER_INPUT, 0);
    void *ring = mmap(nullptr, (size_t)(slot_bytes * slots), PROT_READ | PROT_WRITE, MAP_SHARED, IM_DECODER_RING, 0);
    if (input == MAP_FAILED || ring == MAP_FAILED) {
        Send(IM_DECODER_FAIL, 0, 0, ERR_COULD_NOT_READ_FROM_FILE);
        return 0;
    }
    im_header_t header;
    int err = Im_ReadHeader((const uint8_t *)input, size, (int32_t)format, &header);
    int64_t row_bytes = (int64_t)header.width * 4;
    ring_t r = {};
    im_sink_t sink = {};
    if (err == 0 && slot_bytes < row_bytes) {
        err = ERR_COULD_NOT_READ_FROM_FILE;
    }
    if (err == 0) {
        r = {(uint8_t *)ring, slot_bytes, (int32_t)slots, 0, (int32_t)(slot_bytes / row_bytes), 0, 1, 0, 0};
        sink.width = header.width;
        sink.height = header.height;
        sink.take = RingTake;
        sink.finish = RingFinish;
        sink.context = &r;
        err = Im_DecodePicture((const uint8_t *)input, size, &header, &sink);
    }
    Send(err == 0 ? IM_DECODER_DONE : IM_DECODER_FAIL, 0, 0, err);
    // Ending with a reply unread would reset the connection and could cost
    // the program the last message: every slot comes back first.
    while (r.returned < r.sent) {
        AwaitFree(&r);
    }
    munmap(input, (size_t)size);
    munmap(ring, (size_t)(slot_bytes * slots));
    return 0;
}
