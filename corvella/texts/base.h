// What the generated translation table needs besides the texts: the
// language ids and NULL.
#pragma once

#include <stddef.h>

#include "utilities/mt_system.h"
