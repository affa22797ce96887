// The recovery session as the window holds it: one per source file, with
// the scan passes that fill it and the snapshot file that saves and restores
// its scan. The window reaches the engine's sessions through this header and
// the export jobs that take a session, never through engine/session/ or
// engine/recovery/ itself.
#pragma once

#include "engine/session/scan_passes.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/snapshot_file.h"
