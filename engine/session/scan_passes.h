// The scan passes of the recovery modes over one open session: the quick
// mode retries other readings of the file while no folder shows; the
// advanced and raw modes search for lost and deleted data from the start.
#pragma once

#include <filesystem>

#include "engine/session/pst_recovery.h"

namespace pst {

enum class RecoveryMode { Quick = 0, Advanced = 1, Raw = 2 };

// Runs the passes of the mode on a session whose source file is open and
// whose sinks are wired; stops as soon as the source's root item has a
// child. The raw mode puts every recovered message into "All Emails". True
// when some folder is shown.
bool RunScanPasses(CPstRecovery& session, FolderTreeModel& tree, RecoveryMode mode);

}  // namespace pst
