#include "tests/server/engine_fixture.h"
