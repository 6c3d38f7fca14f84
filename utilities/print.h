// The one sink of all console output, the last-error text, per-thread
// capture, and the table of error codes.
#pragma once

#include <stdint.h>

#define PRINT_FILE 0x02
#define PRINT_MEMORY 0x04
#define PRINT_ERRORS 0x08
#define PRINT_NO_STDOUT 0x10

struct print_buffer_t {
    char *data;
    // 64-bit so that a long session's history can never wrap its capacity.
    int64_t length;
    int64_t capacity;
};

extern volatile int32_t print_lock;
extern int32_t print_flags;
extern print_buffer_t print_last_error;
extern print_buffer_t print_console_queue;
extern print_buffer_t print_console_history;

void Print_Output(const char *text);
void Print_Printf(const char *format, ...);
void Print_Printfln(const char *format, ...);
// The last error, from a UTF-16 format: a text in the person's language
// (an interface text) with its arguments. A line end follows.
void Print_ErrorWide(const char16_t *format, ...);
char *Print_TakeLastError(void);
void Print_Append(print_buffer_t *buffer, const char *text);
void Print_BeginCapture(void);
char *Print_EndCapture(void);
// Changes the flags under print_lock.
void Print_SetFlags(int32_t flags);

enum {
    ERR_UNKNOWN = -1,
    ERR_OVERFLOW = -3,
    ERR_INVALID_BLOB_ID = -1001,
    ERR_INVALID_FILE_NAME = -1002,
    ERR_COULD_NOT_OPEN_FILE = -1003,
    ERR_COULD_NOT_FIND_BLOB = -1004,
    ERR_COULD_NOT_READ_FILE = -1005,
    ERR_COULD_NOT_FIND_FILE = -1006,
    ERR_COULD_NOT_FIND_FILE_OR_DIRECTORY = -1007,
    ERR_COULD_NOT_READ_FROM_FILE = -1008,
    ERR_COULD_NOT_WRITE_TO_FILE = -1009,
    ERR_COULD_NOT_WRITE_TO_FILE_1 = -1010,
    ERR_COULD_NOT_WRITE_TO_FILE_2 = -1011,
    ERR_COULD_NOT_WRITE_TO_FILE_3 = -1012,
    ERR_COULD_NOT_WRITE_TO_FILE_4 = -1013,
    ERR_COULD_NOT_WRITE_TO_FILE_5 = -1014,
    ERR_COULD_NOT_WRITE_TO_FILE_6 = -1015,
    ERR_COULD_NOT_WRITE_TO_FILE_7 = -1016,
    ERR_COULD_NOT_WRITE_TO_FILE_8 = -1017,
    ERR_COULD_NOT_WRITE_TO_FILE_ECHILD = -1018,
    ERR_COULD_NOT_WRITE_TO_FILE_EAGAIN = -1019,
    ERR_COULD_NOT_WRITE_TO_FILE_E2BIG = -1020,
    ERR_COULD_NOT_WRITE_TO_FILE_EACCES = -1021,
    ERR_COULD_NOT_WRITE_TO_FILE_EBADF = -1022,
    ERR_COULD_NOT_WRITE_TO_FILE_EDEADLOCK = -1023,
    ERR_COULD_NOT_WRITE_TO_FILE_EDOM = -1024,
    ERR_COULD_NOT_WRITE_TO_FILE_EEXIST = -1025,
    ERR_COULD_NOT_WRITE_TO_FILE_EILSEQ = -1026,
    ERR_COULD_NOT_WRITE_TO_FILE_EINVAL = -1027,
    ERR_COULD_NOT_WRITE_TO_FILE_EMFILE = -1028,
    ERR_COULD_NOT_WRITE_TO_FILE_ENOENT = -1029,
    ERR_COULD_NOT_WRITE_TO_FILE_ENOEXEC = -1030,
    ERR_COULD_NOT_WRITE_TO_FILE_ENOMEM = -1031,
    ERR_COULD_NOT_WRITE_TO_FILE_ENOSPC = -1032,
    ERR_COULD_NOT_WRITE_TO_FILE_ERANGE = -1033,
    ERR_COULD_NOT_WRITE_TO_FILE_EXDEV = -1034,
    ERR_COULD_NOT_WRITE_TO_FILE_STRUNCATE = -1035,
    ERR_COULD_NOT_CREATE_DIRECTORY = -1036,
    ERR_COULD_NOT_CREATE_FILE = -1037,
    ERR_COULD_NOT_DELETE_FILE = -1038,
    ERR_COULD_NOT_DELETE_BLOB = -1039,
    ERR_COULD_NOT_GET_FILE_SIZE = -1040,
    ERR_COULD_REPLACE_EXISTING_FILE = -1041,
    ERR_FILE_ALREADY_EXIST = -1042,
    ERR_FILE_IS_ALREADY_OPEN = -1043,
    ERR_FILE_IS_READ_ONLY = -1044,
    ERR_FILE_IS_CORRUPT = -1045,
    ERR_FILE_IS_CORRUPT_1 = -1046,
    ERR_FILE_IS_CORRUPT_2 = -1047,
    ERR_FILE_IS_CORRUPT_3 = -1048,
    ERR_FILE_IS_CORRUPT_4 = -1049,
    ERR_FILE_IS_CORRUPT_5 = -1050,
    ERR_FILE_IS_CORRUPT_6 = -1051,
    ERR_FILE_IS_CORRUPT_7 = -1052,
    ERR_FILE_IS_CORRUPT_8 = -1053,
    ERR_DISK_IS_FULL = -1054,
    ERR_FILE_IS_EMPTY = -1055,
    ERR_INVALID_FILE_NAME_OR_URL = -2001,
    ERR_COULD_NOT_RESOLVE_DNS = -2002,
    ERR_FILE_VERSION_IS_TOO_OLD = -3001,
    ERR_DOWNLOAD_LATEST_VERSION = -3002,
    ERR_UNKNOWN_TOKEN = -4001,
    ERR_MISSING_EOF_TOKEN = -4002,
    ERR_MISSING_TOKEN = -4003,
    ERR_MISSING_ARGUMENT = -4004,
    ERR_MISSING_OPENING_BRACKET = -4005,
    ERR_MISSING_CLOSING_BRACKET = -4006,
    ERR_UNEXPECTED_TOKEN = -4007,
    ERR_UNEXPECTED_OPENING_BRACKET = -4008,
    ERR_UNEXPECTED_CLOSING_BRACKET = -4009,
    ERR_UNKNOWN_ENCODING = -4010,
    ERR_BAD_ENCODING = -4011,
    ERR_FILE_FORMAT_IS_NOT_SUPPORTED = -5001,
    ERR_FILE_FORMAT_DONT_SUPPORT_WRITING = -5002,
    ERR_FILE_FORMAT_DONT_SUPPORT_CURRENT_BPP = -5003,
    ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED = -5004,
    ERR_UNKNOWN_FILE_FORMAT = -5005,
    ERR_IMAGE_TOO_BIG = -5006,
    ERR_BAD_IMAGE_TYPE = -5007,
};

const char *Std_ErrorText(int code);
// The reason an error code gives, in the person's language (an interface
// text): what Std_ErrorText says for the log, said for the person who reads
// it in a notice. Never null.
const char16_t *Std_ErrorWords(int code);
// The same for a system error number (errno) met on the way to a file or a
// folder.
const char16_t *Std_SystemErrorWords(int error);
