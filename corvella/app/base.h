// What the generated translation table needs besides the texts: the
// language ids and NULL.
#pragma once

#include <stddef.h>

#include "win/win_mt_system.h"
