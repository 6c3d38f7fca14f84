// What the shell calls of its neighbours: the application core, the
// toolkit, the renderer, the canvas view, the engine and the platform, each
// through its public header.
#pragma once

#include <stdint.h>

#include "corvella/app/com_extern.h"
#include "corvella/app/com_public.h"
#include "corvella/app/com_shell.h"
#include "corvella/settings/host.h"
#include "corvella/render/r_public.h"
#include "corvella/widgets/wg_public.h"

#include "corvella/view/vi_public.h"
