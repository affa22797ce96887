// Opening an item for the preview without letting its failure end the
// window: a damaged item loses only its preview, while running out of
// memory is told apart, for the window to say so.
#pragma once

#include <functional>
#include <string>

namespace pst {

inline constexpr const char* kItemOutOfMemoryText = "The item could not be opened: out of memory.";

enum class ItemOpenOutcome {
    kDone,         // the opening returned (it may still have found the item unreadable)
    kOutOfMemory,  // std::bad_alloc
    kFailed,       // any other exception: the item's preview is lost
};

// Runs open and says how it ended.
ItemOpenOutcome RunItemOpening(const std::function<void()>& open);

}  // namespace pst
