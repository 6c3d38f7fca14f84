// The ranges of the East Asian scripts. A range added here reaches the
// choice of face and the message box's columns alike.
#include "sys/sys_script.h"

int Sys_EastAsianScript(uint32_t c) {
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF)) {
        return SYS_SCRIPT_KANA;
    }
    if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F) ||
        (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xD7B0 && c <= 0xD7FF)) {
        return SYS_SCRIPT_HANGUL;
    }
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0x20000 && c <= 0x3FFFD)) {
        return SYS_SCRIPT_HAN;
    }
    return SYS_SCRIPT_NONE;
}
