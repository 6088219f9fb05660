// The software device as it drew before its spans and workers: the reference whose pictures the
// device under test must give byte for byte.
#pragma once

#include "platform/gpu.h"

extern PlatGpuDriver g_ReferenceSoftGpu;
