// The field texts of tasks, journal entries and calendar items: fixed rows
// of dates, texts, numbers and flags read from the item's property context,
// in the line format of export/opening/item_field_text.h.
//
// Labels are the program's own texts, spelling included ("CATAGORIES",
// "Importent"). A calendar text in the saving style ends with two plain
// lines that name the busy status and the colour label ("Show As: Busy",
// "LABEL: Business"), without item tags.
#pragma once

#include <cstdint>
#include <string>

#include "export/opening/item_field_text.h"
#include "export/opening/source_reader.h"

namespace pst {

class CPropertyBag;

// Each renders in the saving style, or in the style given (a listing passes
// the viewing style). UTF-8, lines ending in CR LF; empty when no row has a value.
// Named properties are looked up through the session's named-property map,
// which the caller has loaded.

// A task (item kind 9): start, due, completed and last-updated dates, the
// task's people and role, its categories.
std::string RenderTask(const SourceReader& source, const CPropertyBag& bag);
std::string RenderTask(const SourceReader& source, const CPropertyBag& bag, FieldTextStyle style);

// A journal entry (item kind 8): start and end, type, company, contact,
// categories.
std::string RenderJournal(const SourceReader& source, const CPropertyBag& bag);
std::string RenderJournal(const SourceReader& source, const CPropertyBag& bag, FieldTextStyle style);

// A calendar item (item kind 10): its times, place, attendees and meeting
// texts, busy status, colour label and flags, categories.
std::string RenderCalendar(const SourceReader& source, const CPropertyBag& bag);
std::string RenderCalendar(const SourceReader& source, const CPropertyBag& bag, FieldTextStyle style);

// A calendar item's start (FILETIME, as stored; 0 when it has none): the
// planner places the item by it.
std::uint64_t AppointmentStart(const SourceReader& source, const CPropertyBag& bag);

}  // namespace pst
