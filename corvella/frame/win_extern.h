// What the platform's window side calls of its neighbours: the toolkit, the
// renderer, the settings, the application core and (through the core's one
// shell interface) the shell and the panels, whose entries do nothing until
// their modules fill them.
#pragma once

#include <stdint.h>

#include "corvella/app/com_public.h"
#include "corvella/app/com_shell.h"
#include "corvella/settings/host.h"
#include "corvella/render/r_public.h"
#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_public.h"
#include "corvella/frame/win_frame.h"

#include "win/win_language.h"
