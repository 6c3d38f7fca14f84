/*
 * Runs the storage code's own header reader on a separate read-only descriptor.
 */
#include "tests/e2e/e2e_zone.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "server/storage/se_zone.h"

int64_t E2E_FileGeneration(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // Zeroed, since only the descriptor is set before the read.
    se_zone_t *zone = (se_zone_t *)calloc(1, sizeof(se_zone_t));
    zone->file = fd;
    int64_t offset = 0;
    int32_t size = 0;
    // A failed header read gives -1, just like a failed open.
    int64_t generation = SE_ZoneReadHeader(zone, &offset, &size) ? zone->generation : -1;
    free(zone);
    close(fd);
    return generation;
}
