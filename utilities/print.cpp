// The console log: printing, capture and the last error.
#include "utilities/print.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "sys/sys.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"

// Routes console text to its destinations under one spin lock, and maps error codes to English
// reasons. The formatting functions build a heap text, pass it to Print_Output and free it
// afterwards. Print_Output picks the route: the last-error slot, the calling thread's capture, or
// else stdout, memory and the log file as the flags say. The lock guards the flags, the buffers
// and the capture list; it is not re-entrant, so code running under it must not print. A text
// taken from the last error or from a capture leaves with its heap block, which the caller then
// owns.
volatile int32_t print_lock;
int32_t print_flags;
print_buffer_t print_last_error;
print_buffer_t print_console_queue;
print_buffer_t print_console_history;

// One record per capturing thread, linked only while the capture runs. The text is a separate heap
// block, so it can outlive the record.
struct print_capture_t {
    print_capture_t *next;
    print_capture_t *prev;
    int32_t thread_id;
    print_buffer_t buffer;
};

// The head links to itself from static initialisation, so the list can be searched before any
// set-up code has run.
static print_capture_t capture_list = {&capture_list, &capture_list, 0, {nullptr, 0, 0}};

// The caller holds print_lock. Null means that the thread is not capturing.
static print_capture_t *FindCapture(int thread_id) {
    for (print_capture_t *c = capture_list.next; c != &capture_list; c = c->next) {
        if (c->thread_id == thread_id) {
            return c;
        }
    }
    return nullptr;
}

// Takes no lock; Print_Output calls it with print_lock held. The length leaves out the terminator,
// while the room needed counts it. A zeroed buffer is a valid start: even an empty text then needs
// 1 byte and gets a block of 1024.
void Print_Append(print_buffer_t *buffer, const char *text) {
    int64_t add = (int64_t)strlen(text);
    int64_t needed = buffer->length + add + 1;
    if (needed > buffer->capacity) {
        // Doubles from 1024 until the text fits: with length 1000 and 100 more characters, 1101
        // bytes are needed and the capacity becomes 2048.
        int64_t capacity = 1024;
        while (capacity < needed) {
            capacity <<= 1;
        }
        buffer->data = (char *)Heap_LockedRealloc(nullptr, "print", 144, buffer->data, capacity);
        buffer->capacity = capacity;
    }
    // The extra byte copies the terminator, which the next append overwrites.
    memcpy(buffer->data + buffer->length, text, (size_t)add + 1);
    buffer->length += add;
}

// Runs under print_lock, so a failure here returns silently: reporting it through Print_Output
// would spin forever on the lock.
static void AppendToLogFile(const char *text) {
    char16_t path[261];
    char utf8[1024];
    if (!MT_GetPathEx(PATH_LOG, u"console.txt", path) || Str_WideToUtf8(utf8, path, sizeof(utf8)) < 0) {
        return;
    }
    // Opened and closed for each text, so nothing stays behind in the stream's buffer between
    // calls.
    FILE *f = fopen(utf8, "a");
    if (f) {
        fputs(text, f);
        fclose(f);
    }
}

void Print_Output(const char *text) {
    Spin_Lock(&print_lock);
    // The marker is 7 characters long. With PRINT_ERRORS set, "<ERROR>Disk" replaces the last
    // error with "Error: Disk" and goes nowhere else, not even to a capture. Without the flag only
    // the marker is dropped, and the rest travels as ordinary text.
    if (strncmp(text, "<ERROR>", 7) == 0) {
        if (print_flags & PRINT_ERRORS) {
            // Empties the text but keeps the block, so a later error reuses its capacity.
            print_last_error.length = 0;
            if (print_last_error.data) {
                print_last_error.data[0] = 0;
            }
            Print_Append(&print_last_error, "Error: ");
            Print_Append(&print_last_error, text + 7);
            Spin_Unlock(&print_lock);
            return;
        }
        text += 7;
    }
    // A capture takes the text whatever the output flags are; other threads' output is unaffected.
    print_capture_t *capture = FindCapture(Sys_ThreadId());
    if (capture) {
        Print_Append(&capture->buffer, text);
        Spin_Unlock(&print_lock);
        return;
    }
    if (!(print_flags & PRINT_NO_STDOUT)) {
        fputs(text, stdout);
        fflush(stdout);
    }
    if (print_flags & PRINT_MEMORY) {
        Print_Append(&print_console_queue, text);
        Print_Append(&print_console_history, text);
    }
    if (print_flags & PRINT_FILE) {
        AppendToLogFile(text);
    }
    Spin_Unlock(&print_lock);
}

void Print_Printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = MT_VaPrintf(format, args);
    va_end(args);
    Print_Output(text);
    Heap_LockedFree(text);
}

void Print_Printfln(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = MT_VaPrintf(format, args);
    va_end(args);
    Print_Output(text);
    Heap_LockedFree(text);
    Print_Output("\n");
}

void Print_ErrorWide(const char16_t *format, ...) {
    va_list args;
    va_start(args, format);
    char16_t *text = MT_VaPrintfWide(format, args);
    va_end(args);
    // The marker makes Print_Output treat the text as an error; %ls takes the wide text, as
    // char16_t is passed on unconverted.
    Print_Printf("<ERROR>%ls\n", text);
    Heap_LockedFree(text);
}

char *Print_TakeLastError(void) {
    Spin_Lock(&print_lock);
    char *text = print_last_error.data;
    // Clearing all three fields detaches the block, so the next error allocates a new one instead
    // of writing into the caller's text. Null is returned when no error was stored since the last
    // take.
    print_last_error.data = nullptr;
    print_last_error.length = 0;
    print_last_error.capacity = 0;
    Spin_Unlock(&print_lock);
    return text;
}

void Print_BeginCapture(void) {
    int id = Sys_ThreadId();
    Spin_Lock(&print_lock);
    // Captures do not nest: a second begin on the same thread changes nothing, and the first end
    // stops the capture.
    if (!FindCapture(id)) {
        print_capture_t *c = (print_capture_t *)Heap_LockedMalloc(nullptr, "print", 85, sizeof(print_capture_t));
        memset(c, 0, sizeof(*c));
        c->thread_id = id;
        c->next = capture_list.next;
        c->prev = &capture_list;
        capture_list.next->prev = c;
        capture_list.next = c;
    }
    Spin_Unlock(&print_lock);
}

char *Print_EndCapture(void) {
    int id = Sys_ThreadId();
    Spin_Lock(&print_lock);
    print_capture_t *c = FindCapture(id);
    char *text = nullptr;
    if (c) {
        c->prev->next = c->next;
        c->next->prev = c->prev;
        // Only the record is freed; the text passes to the caller. It is null when no capture was
        // running or nothing was printed during it.
        text = c->buffer.data;
        Heap_LockedFree(c);
    }
    Spin_Unlock(&print_lock);
    return text;
}

// Replaces the whole set, so flags to be kept must be passed again. The lock keeps the set
// constant throughout a Print_Output call.
void Print_SetFlags(int32_t flags) {
    Spin_Lock(&print_lock);
    print_flags = flags;
    Spin_Unlock(&print_lock);
}

struct error_row_t {
    int code;
    const char *text;
};

// Searched by code from the top, so the rows need not be sorted.
static const error_row_t error_table[] = {
    {-1, "An unknown error occurred"},
    {-3, "Overflow"},
    {-1001, "Invalid blob id"},
    {-1002, "Invalid file name"},
    {-1004, "Could not find blob"},
    {-1003, "Could not open file"},
    {-1005, "Could not read file"},
    {-1006, "Could not find file"},
    {-1007, "Could not find file or directory"},
    {-1008, "Could not read from file"},
    {-1009, "Could not write to file"},
    {-1010, "Could not write to file (1)"},
    {-1011, "Could not write to file (2)"},
    {-1012, "Could not write to file (3)"},
    {-1013, "Could not write to file (4)"},
    {-1014, "Could not write to file (5)"},
    {-1015, "Could not write to file (6)"},
    {-1016, "Could not write to file (7)"},
    {-1017, "Could not write to file (8)"},
    {-1018, "Could not write to file (ECHILD)"},
    {-1019, "Could not write to file (EAGAIN)"},
    {-1020, "Could not write to file (E2BIG)"},
    {-1021, "Could not write to file (EACCES)"},
    {-1022, "Could not write to file (EBADF)"},
    {-1023, "Could not write to file (EDEADLOCK)"},
    {-1024, "Could not write to file (EDOM)"},
    {-1025, "Could not write to file (EEXIST)"},
    {-1026, "Could not write to file (EILSEQ)"},
    {-1027, "Could not write to file (EINVAL)"},
    {-1028, "Could not write to file (EMFILE)"},
    {-1029, "Could not write to file (ENOENT)"},
    {-1030, "Could not write to file (ENOEXEC)"},
    {-1031, "Could not write to file (ENOMEM)"},
    {-1032, "Could not write to file (ENOSPC)"},
    {-1033, "Could not write to file (ERANGE)"},
    {-1034, "Could not write to file (EXDEV)"},
    {-1035, "Could not write to file (STRUNCATE)"},
    {-1036, "Could not create directory"},
    {-1037, "Could not create file"},
    {-1038, "Could not delete file"},
    {-1039, "Could not delete blob"},
    {-1040, "Could not get file size"},
    {-1041, "Could replace existing file"},
    {-1042, "File already exist"},
    {-1043, "File is already open"},
    {-1044, "File is read only"},
    {-1045, "File is corrupt"},
    {-1046, "File is corrupt [1]"},
    {-1047, "File is corrupt [2]"},
    {-1048, "File is corrupt [3]"},
    {-1049, "File is corrupt [4]"},
    {-1050, "File is corrupt [5]"},
    {-1051, "File is corrupt [6]"},
    {-1052, "File is corrupt [7]"},
    {-1053, "File is corrupt [8]"},
    {-1054, "Disk is full"},
    {-1055, "File is empty"},
    {-2001, "Invalid file name or URL"},
    {-2002, "Could not resolve DNS"},
    {-3001, "File version is too old"},
    {-3002, "Download latest version of Corvella to open this file"},
    {-4001, "Unknown token"},
    {-4002, "Missing EOF token"},
    {-4003, "Missing token"},
    {-4004, "Missing argument"},
    {-4005, "Missing opening bracket '{'"},
    {-4006, "Missing closing bracket '}'"},
    {-4007, "Unexpected token"},
    {-4008, "Unexpected opening bracket '{'"},
    {-4009, "Unexpected closing bracket '}'"},
    {-4010, "Unknown encoding"},
    {-4011, "Bad encoding"},
    {-5005, "Unknown file format"},
    {-5004, "Allocating memory for image failed"},
    {-5002, "File format don't support writing"},
    {-5003, "File format don't support current BPP"},
    {-5001, "File format is not supported"},
    {-5006, "Image too big"},
    {-5007, "Bad image type"},
};
static_assert(sizeof(error_table) / sizeof(error_table[0]) == 79, "the error table has 79 rows");

// Returns static text that must not be freed. A code without a row, 0 included, reads the same as
// -1.
const char *Std_ErrorText(int code) {
    for (const error_row_t &row : error_table) {
        if (row.code == code) {
            return row.text;
        }
    }
    return "An unknown error occurred";
}
