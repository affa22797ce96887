// An item opening as the window's preview makes it (viewing mode), with
// recording views and its own exchange folder, for tests that open items.
#pragma once

#include "engine/session/pst_recovery.h"
#include "export/opening/item_opening.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"

namespace pst::testing {

struct ViewingOpening {
    explicit ViewingOpening(CPstRecovery& session) : opening(session) {
        opening.property_grid = &grid;
        opening.preview = &preview;
        opening.exchange_folder = exchange.Path();
        opening.viewing = true;
    }
    RecordingPropertyGrid grid;
    RecordingPreview preview;
    ScratchFolder exchange;
    ItemOpening opening;
};

}  // namespace pst::testing
