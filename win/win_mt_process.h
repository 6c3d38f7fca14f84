// Starting the program's own executable again.
#pragma once

// Starts `executable` with the `count` arguments given, each reaching the
// child as one element of its argument vector. Returns 1 when it started.
int MT_ForkProcess(const char16_t *const *args, int count, const char16_t *executable);
