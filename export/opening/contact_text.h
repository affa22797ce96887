// The field text of a contact or a distribution list: the contact's text
// properties under fixed labels, its categories and two dates, and for a
// distribution list one line per member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/opening/item_field_text.h"
#include "export/opening/source_reader.h"

namespace pst {

class CPropertyBag;

// The labels of the two contact lines that are not plain text properties.
inline constexpr char kCategoriesLabel[] = "CATAGORIES";
inline constexpr char kMemberLabel[] = "CONTACT DL ITEM";

// The members of a distribution list: three lists of equal length.
struct DistributionListMembers {
    std::vector<std::string> names;
    std::vector<std::string> address_types;
    std::vector<std::string> addresses;

    std::size_t Size() const { return addresses.size(); }
};

// The categories of an item (the multi-valued strings of LID 0x8013, or the
// other multi-valued string property that holds a category when that has
// none) joined with ";": the value of the "CATAGORIES" line.
std::string CategoriesText(const SourceReader& source, const CPropertyBag& bag);

// Renders the item whose property context is bag (bid_sub: its subnode tree,
// read only when a distribution list names its members nowhere else) in the
// saving style (a listing passes its own style to the overload below). UTF-8, lines ending in CR LF;
// empty when no field has a value. Named properties are looked up through
// the session's named-property map, which the caller has loaded.
std::string RenderContactText(const SourceReader& source, const CPropertyBag& bag, std::uint64_t bid_sub);
// The same in the given style.
std::string RenderContactText(const SourceReader& source, const CPropertyBag& bag, std::uint64_t bid_sub,
                              FieldTextStyle style);

// Whether a message class names a distribution list (item kind 13): it
// contains "IPM.DIST" in any case and none of the markers of the kinds that
// are tested first (contact, task, note, post, appointment, schedule,
// meeting, activity, sticky note).
bool IsDistributionListClass(const std::string& message_class);

// The members of a distribution list: from the first of its member
// properties that yields any (0x8083 and 0x8100 as stored, the one-off
// members of LID 0x8054, 0x803D and 0x8105 as stored), else from the member
// streams among the item's subnodes, each address taken once.
DistributionListMembers GatherDistributionListMembers(const SourceReader& source, const CPropertyBag& bag,
                                                      std::uint64_t bid_sub);

}  // namespace pst
