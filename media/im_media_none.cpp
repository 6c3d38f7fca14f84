// The picture table of the media compiler, which is built before any
// picture is packed: only the end row.
#include "utilities/im_read.h"

static const im_internal_t no_pictures[1] = {{nullptr, nullptr, 0, 0, 0}};
const im_internal_t *im_internal_table = no_pictures;
