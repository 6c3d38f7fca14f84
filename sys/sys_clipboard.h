// The CLIPBOARD selection of the X display. A thread of this module owns the
// selection on its own X connection and answers other programs' requests for
// as long as the data is offered; reads run on a short-lived connection of
// the calling thread. Only the platform layer (win/) includes this header.
#pragma once

#include <stdint.h>

// One format of an offer: a MIME type (or an X target name such as
// "UTF8_STRING") and a block from malloc, which the module owns from then on.
struct sys_clip_format_t {
    const char *mime;
    void *data;
    int64_t size;
};

#define SYS_CLIP_MAX_FORMATS 8

// Replaces the offered content with these formats. Returns 1 once the
// selection is ours, 0 when there is no display or the X server refused (the
// blocks are freed either way).
int Sys_ClipboardOffer(const sys_clip_format_t *formats, int count);
// The bytes of one format as a new malloc block (the caller frees it with
// free), or null when there is no display, no owner, no such format, or the
// data is larger than max_size. Waits at most a few seconds for the owner.
void *Sys_ClipboardRead(const char *mime, int64_t max_size, int64_t *out_size);
// What this thread's reads come to from now on, for a bar, and their stop:
// `received` counts the bytes of a transfer in pieces as they arrive,
// `announced` holds the size its owner announced (a lower bound of the
// whole), and a read ends with nothing once `*cancel` is set. Nulls end
// the watch.
void Sys_ClipboardWatchReads(volatile int64_t *received, volatile int64_t *announced, volatile int32_t *cancel);
// 1 when the selection's owner offers this format.
int Sys_ClipboardHasFormat(const char *mime);
// Ends the serving thread and closes its connection. Where a clipboard
// manager runs, what is still offered is handed to it first (a wait of a few
// seconds at most), so that it stays on the clipboard; else it is no longer
// available to other programs.
void Sys_ClipboardShutdown(void);
