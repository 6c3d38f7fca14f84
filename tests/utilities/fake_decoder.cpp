// A decoder helper that misbehaves on purpose, started by the program in
// place of the real one through its CORVELLA_DECODER setting. The mode
// comes from FAKE_DECODER_MODE; the program must survive every one of them
// and report the decoding error, and must accept the well-behaved modes.
// "held" hands back a PNG's rows (all grey) a few at a time, each band only
// once a byte can be read from the pipe FAKE_DECODER_GATE names, so that a
// test sees the program while the decoding is under way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "utilities/im_apart.h"

static void Send(int32_t kind, int32_t slot, int32_t first_row, int32_t rows) {
    im_decoder_message_t m = {kind, slot, first_row, rows};
    send(IM_DECODER_SOCKET, &m, sizeof(m), MSG_NOSIGNAL);
}

// A stand-in never outlives the program that started it: once the program
// hangs up (it gave the decoding up, or ended), nothing waits for it, and a
// stand-in still running would hold the test run's output open.
static void AwaitFree(void) {
    im_decoder_message_t m;
    if (recv(IM_DECODER_SOCKET, &m, sizeof(m), 0) <= 0) {
        _exit(1);
    }
}

// Waits until a byte can be read from the gate, or ends with the program.
static int AwaitGate(int gate) {
    struct pollfd looks[2] = {{gate, POLLIN, 0}, {IM_DECODER_SOCKET, POLLIN, 0}};
    while (poll(looks, 2, -1) < 0) {
    }
    if (looks[1].revents != 0) {
        char byte;
        if (recv(IM_DECODER_SOCKET, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0 || (looks[1].revents & POLLHUP)) {
            _exit(1);
        }
    }
    char byte;
    return read(gate, &byte, 1) == 1;
}

// The PNG's size from its header (the signature, then IHDR's length, name,
// width and height, big-endian).
static int PngSize(int *width, int *height) {
    unsigned char head[24];
    if (pread(IM_DECODER_INPUT, head, sizeof(head), 0) != (ssize_t)sizeof(head) || memcmp(head + 12, "IHDR", 4)) {
        return 0;
    }
    *width = (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
    *height = (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
    return *width > 0 && *height > 0;
}

static int Held(long slot_bytes, long slots) {
    int width = 0, height = 0;
    const char *gate_path = getenv("FAKE_DECODER_GATE");
    int gate = gate_path ? open(gate_path, O_RDONLY | O_CLOEXEC) : -1;
    const int band = 10;
    if (gate < 0 || !PngSize(&width, &height) || (long)width * 4 * band > slot_bytes) {
        return 1;
    }
    uint8_t *ring = (uint8_t *)mmap(nullptr, (size_t)(slot_bytes * slots), PROT_READ | PROT_WRITE, MAP_SHARED,
                                    IM_DECODER_RING, 0);
    if (ring == MAP_FAILED) {
        return 1;
    }
    for (int y = 0, slot = 0; y < height; y += band, slot = (slot + 1) % (int)slots) {
        if (!AwaitGate(gate)) {
            return 1;
        }
        int rows = height - y < band ? height - y : band;
        memset(ring + slot * slot_bytes, 128, (size_t)rows * width * 4);
        Send(IM_DECODER_BAND, slot, y, rows);
        AwaitFree();
    }
    Send(IM_DECODER_DONE, 0, 0, 0);
    return 0;
}

int main(int argc, char **argv) {
    const char *mode = getenv("FAKE_DECODER_MODE");
    long slot_bytes = 0, slots = 0;
    for (int i = 1; i + 2 < argc; i++) {
        if (strcmp(argv[i], "--ring") == 0) {
            slot_bytes = atol(argv[i + 1]);
            slots = atol(argv[i + 2]);
        }
    }
    // The tests' pictures are 4 x 3.
    const int width = 4, height = 3;
    if (!mode || slot_bytes < width * 4 || slots < 1) {
        return 1;
    }
    if (strcmp(mode, "held") == 0) {
        return Held(slot_bytes, slots);
    }
    if (strcmp(mode, "crash") == 0) {
        raise(SIGSEGV);
    } else if (strcmp(mode, "hang") == 0) {
        // Says nothing, whatever comes, until the program hangs up.
        char byte;
        while (recv(IM_DECODER_SOCKET, &byte, 1, 0) > 0) {
        }
        return 1;
    } else if (strcmp(mode, "silent") == 0) {
        return 0;
    } else if (strcmp(mode, "bad-slot") == 0) {
        Send(IM_DECODER_BAND, 99, 0, 1);
    } else if (strcmp(mode, "too-many-rows") == 0) {
        Send(IM_DECODER_BAND, 0, 0, height + 5);
    } else if (strcmp(mode, "skipped-row") == 0) {
        Send(IM_DECODER_BAND, 0, 1, 1);
    } else if (strcmp(mode, "early-done") == 0) {
        Send(IM_DECODER_BAND, 0, 0, 1);
        Send(IM_DECODER_DONE, 0, 0, 0);
    } else if (strcmp(mode, "short-message") == 0) {
        int32_t half[2] = {IM_DECODER_DONE, 0};
        send(IM_DECODER_SOCKET, half, sizeof(half), MSG_NOSIGNAL);
    } else if (strcmp(mode, "odd-error") == 0) {
        Send(IM_DECODER_FAIL, 0, 0, -1);
    } else if (strcmp(mode, "good") == 0 || strcmp(mode, "fails-at-exit") == 0) {
        uint8_t *ring = (uint8_t *)mmap(nullptr, (size_t)(slot_bytes * slots), PROT_READ | PROT_WRITE, MAP_SHARED,
                                        IM_DECODER_RING, 0);
        if (ring == MAP_FAILED) {
            return 1;
        }
        // One row per band, each byte its own position in the picture.
        for (int y = 0; y < height; y++) {
            uint8_t *row = ring + (y % slots) * slot_bytes;
            for (int i = 0; i < width * 4; i++) {
                row[i] = (uint8_t)(y * width * 4 + i);
            }
            Send(IM_DECODER_BAND, (int32_t)(y % slots), y, 1);
            AwaitFree();
        }
        Send(IM_DECODER_DONE, 0, 0, 0);
        return strcmp(mode, "good") == 0 ? 0 : 3;
    }
    // Stay until the program has read what was sent and hung up.
    char byte;
    recv(IM_DECODER_SOCKET, &byte, 1, 0);
    return 0;
}
