// What a document file holds, read as a second program would read it.
#pragma once

#include <stdint.h>

#include <string>

// The generation of the newest valid header of the file: what the storage
// thread has made durable. -1 when the file cannot be read.
int64_t E2E_FileGeneration(const std::string &path);
