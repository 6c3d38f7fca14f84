// Runs console lines with the output kept in memory and hands it back.
#pragma once
#include <string>

#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "win/win_misc.h"

#include <stdio.h>
#include <stdlib.h>


// Copies the text and resets the length under one hold of the print lock, so nothing queued under
// that lock in between is lost.
inline std::string TakeConsoleQueue() {
    Spin_Lock(&print_lock);
    std::string text = print_console_queue.data ? std::string(print_console_queue.data, (size_t)print_console_queue.length) : "";
    print_console_queue.length = 0;
    Spin_Unlock(&print_lock);
    return text;
}

inline std::string RunLine(const char *line) {
    Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
    // Discards what was queued earlier, so that it does not mix with this line's output.
    TakeConsoleQueue();
    Cmd_Execute(line);
    return TakeConsoleQueue();
}
