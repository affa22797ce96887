/*
 * Maps a message class to an item kind by upper-casing it and taking the first rule whose text
 * occurs anywhere in it; classes that no rule matches are mail.
 */
#include "export/opening/item_kind.h"

#include <array>
#include <string>

#include "platform/ascii_text.h"

namespace pst {

int ItemTypeFromClass(std::string_view message_class) {
    const std::string upper = AsciiUppered(std::string(message_class));
    struct Rule {
        const char* part;
        int kind;
    };
    static constexpr std::array<Rule, 10> kRules{{
        {"IPM.CONTACT", item_kind::kContact},
        {"IPM.TASK", item_kind::kTask},
        {"IPM.NOTE", item_kind::kMail},
        {"IPM.POST", item_kind::kMail},
        {"IPM.APPO", item_kind::kCalendar},
        {"IPM.SCHEDULE", item_kind::kCalendar},
        {"MEETING", item_kind::kCalendar},
        {"IPM.ACTIVITY", item_kind::kActivity},
        {"IPM.STICK", item_kind::kStickyNote},
        {"IPM.DIST", item_kind::kDistList},
    }};
    // Order decides overlaps: "IPM.TaskRequest.Meeting" holds "IPM.TASK" before "MEETING" is
    // tried, so it is a task.
    for (const Rule& rule : kRules) {
        if (upper.find(rule.part) != std::string::npos) return rule.kind;
    }
    return item_kind::kMail;
}

}  // namespace pst
