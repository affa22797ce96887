/*
 * Makes a row's item handle from the locator LocatorOfRow reads off the row.
 */
#include "export/source/listed_item_id.h"

#include "export/listing/item_rows.h"

namespace pst {

ListedItemId ListedItemId::OfRow(const ItemRow& row) {
    ListedItemId id;
    id.locator_ = LocatorOfRow(row);
    return id;
}

}  // namespace pst
