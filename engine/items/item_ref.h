// One item of a folder as the enumeration hands it on: where its data and
// subnodes are (its locator), and whether it is still listed in the file.
#pragma once

#include <cstdint>

#include "engine/items/item_locator.h"

namespace pst {

struct ItemRef : ItemLocator {
    std::int32_t status = 0;    // 0 an existing item, non-zero a lost or deleted one
    // Known to lack part of what it had: a message found by its own block
    // whose subnode tree is gone.
    bool damaged = false;

    bool operator==(const ItemRef&) const = default;
};

}  // namespace pst
