// The kind of an item (mail, task, calendar item, contact, ...) by its
// message class: the listing picks a row's cells and image by it, the
// opening the preview's page.
#pragma once

#include <string_view>

namespace pst {

// Item kind codes; each is also the image of the kind in the item grids.
namespace item_kind {
inline constexpr int kMail = 0;  // notes, posts and every class not named below
inline constexpr int kActivity = 8;
inline constexpr int kTask = 9;
inline constexpr int kCalendar = 10;
inline constexpr int kContact = 11;
inline constexpr int kStickyNote = 12;
inline constexpr int kDistList = 13;
}  // namespace item_kind

// The item kind of a message class: the first of "IPM.CONTACT" 11,
// "IPM.TASK" 9, "IPM.NOTE" 0, "IPM.POST" 0, "IPM.APPO"/"IPM.SCHEDULE"/
// "MEETING" 10, "IPM.ACTIVITY" 8, "IPM.STICK" 12, "IPM.DIST" 13 found in the
// upper-cased class; 0 for anything else.
int ItemTypeFromClass(std::string_view message_class);

}  // namespace pst
