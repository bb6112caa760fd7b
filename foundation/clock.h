// The process's one clock and sleep (platform/os/clock.h), under the name
// the foundation's users include.
#pragma once

#include "platform/os/clock.h"
