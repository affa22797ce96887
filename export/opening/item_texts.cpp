/*
 * Builds the field texts of tasks, journal entries and calendar items by walking fixed tables of
 * label and LID pairs. Each LID is turned into a property id through the source's named-property
 * map. The bag then gives a string, a date text, a 32-bit number or a 1-byte flag for that id, and
 * ItemFieldText adds it as a labelled row in the chosen style. In the saving style, a calendar
 * text also gets plain lines picked from lookup tables by its busy status and colour label.
 */
#include "export/opening/item_texts.h"

#include <cstdint>

#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "export/opening/contact_text.h"

namespace pst {
namespace {

// A row read from a named property, known by its LID.
struct NamedRow {
    const char* label;
    std::uint32_t lid;
};

// Kept out of kTaskDates because RenderTask reads the start twice: once mapped, then unmapped as a
// fallback.
constexpr std::uint32_t kTaskStartDateLid = 0x8104;

// Every table is walked in its written order, so reordering entries reorders the rows of the text.
constexpr NamedRow kTaskDates[] = {
    {"DUE DATE", 0x8105},
    {"COMPLETED DATE", 0x810F},
    {"LAST UPDATED", 0x8115},
};
constexpr NamedRow kTaskTexts[] = {
    {"TASK OWNER", 0x811F},
    {"TASK ASSIGNER", 0x8121},
    {"TASK LAST USER", 0x8122},
    {"TASK LAST DELEGATE", 0x8125},
    {"TASK ROLE", 0x8127},
};

constexpr NamedRow kJournalDates[] = {
    {"START TIME", 0x8706},
    {"END TIME", 0x8708},
};
// The last two are stored identifiers; the map leaves them as they are.
constexpr NamedRow kJournalTexts[] = {
    {"TYPE DESCRIPTION", 0x8712},
    {"COMPANY", 0x3A16},
    {"Contact Name", 0x3303},
};

// Shared by the START TIME row and AppointmentStart, so the planner's date and the shown start
// come from the same property.
constexpr std::uint32_t kAppointmentStartLid = 0x820D;
constexpr NamedRow kCalendarDates[] = {
    {"START TIME", kAppointmentStartLid},
    {"END TIME", 0x820E},
};
constexpr NamedRow kCalendarTexts[] = {
    {"Location", 0x8208},
    {"Meeting Url", 0x8209},
    {"Time Zone", 0x8234},
    {"All Attendees", 0x8238},
    {"To Attendees", 0x823B},
    {"CC Attendees", 0x823C},
    {"Net Meeting Server", 0x8242},
    {"Net Meeting Organizer Alias", 0x8243},
    {"Net Meeting Document Path Name", 0x8247},
    {"Net Show URL", 0x8248},
    {"Conference Server Password", 0x8249},
    {"Appointment Reply Name", 0x8230},
    {"Recurrence Pattern", 0x8232},
};
// Both are read as 32-bit numbers, and in the saving style their values also index
// kBusyStatusLines and kColourLabelLines.
constexpr NamedRow kBusyStatus = {"Show As", 0x8205};
constexpr NamedRow kColourLabel = {"LABEL", 0x8214};
// Each is read through Flag, so only a 1-byte value can show as 1; any other width shows as 0.
constexpr NamedRow kCalendarFlags[] = {
    {"Send As ICAL Boolean", 0x8200},
    {"Exceptional Body", 0x8206},
    {"Forward Instance", 0x820A},
    {"Exceptional Attendees", 0x822B},
    {"Auto Fill Location", 0x823A},
    {"Is an online meeting", 0x8240},
    {"Net meeting auto start", 0x8244},
    {"Conference server allow", 0x8246},
    {"Appointment counter proposal", 0x8257},
    {"Appointment Not Allow Propose", 0x825A},
};

// The plain lines of the saving style, by busy status and by colour label.
constexpr const char* kBusyStatusLines[] = {
    "Show As: Free\r\n",
    "Show As: Tentative\r\n",
    "Show As: Busy\r\n",
    "Show As: Out Of Office\r\n",
};
// Indexed by the colour label number: 0 gives the None line and 10 the last; 11 or more gives no
// line.
constexpr const char* kColourLabelLines[] = {
    "LABEL: None\r\n",          "LABEL: Importent\r\n",   "LABEL: Business\r\n",
    "LABEL: Personal\r\n",      "LABEL: Vacation\r\n",    "LABEL: Must Attend\r\n",
    "LABEL: Travel Request\r\n", "LABEL: Need Prep\r\n",  "LABEL: Birthday\r\n",
    "LABEL: Anniversary\r\n",   "LABEL: Phone Call\r\n",
};

// The session's map turns the LID into a property id, and only its low 16 bits are kept, the width
// the bag looks up by.
std::uint16_t MappedPropId(const SourceReader& source, std::uint32_t lid) {
    return static_cast<std::uint16_t>(source.named_props.MapLid(lid));
}

std::string Text(const SourceReader& source, const CPropertyBag& bag, std::uint32_t lid) {
    return bag.GetString(MappedPropId(source, lid));
}

// The date format follows the style: the saving flag comes from the ItemFieldText the row is added
// to.
std::string Date(const SourceReader& source, const CPropertyBag& bag, std::uint32_t lid, const ItemFieldText& text) {
    return bag.GetDateText(MappedPropId(source, lid), text.IsSaving());
}

// The 32-bit value of a property of exactly 4 bytes, else 0.
std::int32_t Number(const SourceReader& source, const CPropertyBag& bag, std::uint32_t lid) {
    return static_cast<std::int32_t>(bag.GetLong(MappedPropId(source, lid)));
}

// 1 when a property of exactly 1 byte holds a non-zero byte, else 0. (Values
// of a property context are 4 bytes wide even for booleans; only a table
// row's 1-byte cell passes.)
std::uint32_t Flag(const SourceReader& source, const CPropertyBag& bag, std::uint32_t lid) {
    const CPropertyNode* node = bag.Find(MappedPropId(source, lid));
    // A value that is missing, empty or kept in a temporary file instead of in memory counts as
    // unset.
    if (node == nullptr || node->size != 1 || !node->temp_path.empty() || node->data.empty()) return 0;
    return node->data[0] != 0 ? 1 : 0;
}

template <std::size_t N>
const char* LineFor(const char* const (&lines)[N], std::int32_t value) {
    // An index out of range gives null, and the caller then adds no line: with four busy lines,
    // status 3 gives Out Of Office, while 4 or -1 give nothing.
    if (value < 0 || static_cast<std::size_t>(value) >= N) return nullptr;
    return lines[value];
}

}  // namespace

std::string RenderTask(const SourceReader& source, const CPropertyBag& bag) {
    return RenderTask(source, bag, FieldTextStyle::kSaving);
}

std::string RenderTask(const SourceReader& source, const CPropertyBag& bag, FieldTextStyle style) {
    ItemFieldText text(style);
    std::string start = Date(source, bag, kTaskStartDateLid, text);
    // Some files keep the start under the number itself, unmapped.
    if (start.empty()) start = bag.GetDateText(static_cast<std::uint16_t>(kTaskStartDateLid), text.IsSaving());
    text.AddTextItem(start, "START DATE");
    for (const NamedRow& row : kTaskDates) text.AddTextItem(Date(source, bag, row.lid, text), row.label);
    for (const NamedRow& row : kTaskTexts) text.AddTextItem(Text(source, bag, row.lid), row.label);
    // Categories close the task text, as they close the journal and calendar texts.
    text.AddTextItem(CategoriesText(source, bag), kCategoriesLabel);
    // Text() takes the builder by rvalue and hands over its buffer, so text is not used after
    // this.
    return std::move(text).Text();
}

std::string RenderJournal(const SourceReader& source, const CPropertyBag& bag) {
    return RenderJournal(source, bag, FieldTextStyle::kSaving);
}

std::string RenderJournal(const SourceReader& source, const CPropertyBag& bag, FieldTextStyle style) {
    ItemFieldText text(style);
    for (const NamedRow& row : kJournalDates) text.AddTextItem(Date(source, bag, row.lid, text), row.label);
    for (const NamedRow& row : kJournalTexts) text.AddTextItem(Text(source, bag, row.lid), row.label);
    text.AddTextItem(CategoriesText(source, bag), kCategoriesLabel);
    return std::move(text).Text();
}

std::string RenderCalendar(const SourceReader& source, const CPropertyBag& bag) {
    return RenderCalendar(source, bag, FieldTextStyle::kSaving);
}

std::uint64_t AppointmentStart(const SourceReader& source, const CPropertyBag& bag) {
    return bag.GetInt64(MappedPropId(source, kAppointmentStartLid));
}

std::string RenderCalendar(const SourceReader& source, const CPropertyBag& bag, FieldTextStyle style) {
    ItemFieldText text(style);
    // Both numbers are read before any row because they serve twice: as number rows and, when
    // saving, as indexes into the plain lines.
    const std::int32_t busy_status = Number(source, bag, kBusyStatus.lid);
    const std::int32_t colour_label = Number(source, bag, kColourLabel.lid);

    for (const NamedRow& row : kCalendarDates) text.AddTextItem(Date(source, bag, row.lid, text), row.label);
    for (const NamedRow& row : kCalendarTexts) text.AddTextItem(Text(source, bag, row.lid), row.label);
    text.AddNumberItem(busy_status, kBusyStatus.label);
    text.AddNumberItem(colour_label, kColourLabel.label);
    for (const NamedRow& row : kCalendarFlags) text.AddFlagItem(Flag(source, bag, row.lid), row.label);
    text.AddTextItem(CategoriesText(source, bag), kCategoriesLabel);

    // Read before the move below, because text is left moved-from once Text() has taken it.
    const bool saving = text.IsSaving();
    std::string out = std::move(text).Text();
    if (saving) {
        // Busy status 2 and colour label 2 append the Busy line and then the Business line after
        // the tagged rows; a value outside either table adds nothing.
        if (const char* line = LineFor(kBusyStatusLines, busy_status)) out += line;
        if (const char* line = LineFor(kColourLabelLines, colour_label)) out += line;
    }
    return out;
}

}  // namespace pst
