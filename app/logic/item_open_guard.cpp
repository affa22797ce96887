#include "app/logic/item_open_guard.h"

#include <new>

namespace pst {

ItemOpenOutcome RunItemOpening(const std::function<void()>& open) {
    try {
        open();
        return ItemOpenOutcome::kDone;
    } catch (const std::bad_alloc&) {
        return ItemOpenOutcome::kOutOfMemory;
    } catch (...) {
        // Whatever else an item's bytes provoke loses only its preview.
        return ItemOpenOutcome::kFailed;
    }
}

}  // namespace pst
