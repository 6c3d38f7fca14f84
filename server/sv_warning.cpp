// Load errors in words: a free text, or a damaged blob named by its id, its
// type and, for text blobs, the line the reader had reached.
#include "server/sv_local.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "utilities/print.h"

void SV_ReportError(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Some texts carry their own line end; the error is one line either way.
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '\n') {
        text[n - 1] = 0;
    }
    Print_Printf("<ERROR>%s\n", text);
}

static const char *TypeName(int32_t id) {
    if (id < 0 || id >= sv.toc_count || sv.toc == nullptr) {
        return "UNKNOWN";
    }
    switch (sv.toc[id].type) {
        case BLOB_HEAD:
            return "HEAD";
        case BLOB_SNAP:
            return "SNAP";
        case BLOB_NODE:
            return "NODE";
        case BLOB_PIC:
            return "PIC";
        default:
            return "bad-btype";
    }
}

void SV_ReportCorruptBlob(sv_parse_t *context, const char *format, ...) {
    SV_NoteDamageAtOpen();
    char reason[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(reason, sizeof(reason), format, args);
    va_end(args);
    if (!context->text) {
        Print_Printf("<ERROR>File is corrupt (id:%i, %s): %s\n", context->id, TypeName(context->id), reason);
        return;
    }
    const msg_t *msg = context->msg;
    int32_t line = 1;
    for (int32_t i = 0; i < msg->readpos && i < msg->length && msg->data[i] != 0; i++) {
        line += msg->data[i] == '\n';
    }
    Print_Printf("<ERROR>File is corrupt (id:%i, %s, line:%i): %s\n", context->id, TypeName(context->id), line, reason);
}
