// What the user sees of one message while a folder is listed: a row of the
// item list, a contact card (contacts folders), an appointment in the
// calendar planner as well as its row (calendar items), a row of the search
// dialog's results, or one more count of an analysis report.
//
// Items are never cached: every listing reads each item again from the
// source file by its block identifiers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/items/item_ref.h"
#include "engine/ltp/property_bag.h"
#include "export/listing/contact_cards.h"
#include "export/opening/contents_row_fallback.h"
#include "export/opening/item_field_text.h"
#include "export/opening/item_kind.h"
#include "export/opening/source_reader.h"
#include "export/listing/listing_criteria.h"
#include "engine/ndb/read_result.h"
#include "platform/item_list_sink.h"
#include "platform/ole_date_time.h"
#include "platform/planner_sink.h"

namespace pst {

class CPstRecovery;
class CPropertyBag;

// The tree image code of a contacts folder: its items become cards.
inline constexpr int kContactsFolderType = 11;

// The largest item block a row is read from.
inline constexpr std::uint64_t kMaxItemBlockSize = 0x10000;

// The date-time of a delivery time text as CPropertyBag::GetDateText writes
// it ("Tue 03/15/2011 02:05 PM", the hour on the 12-hour clock), with 0
// seconds. An hour above 12 is taken as on the 24-hour clock whatever the
// marker says ("14:05 PM", as older texts have it). A text that is not of
// that form gives an invalid date-time.
OleDateTime ParseDateText(std::string_view text);

// The local date-time of a UTC FILETIME; invalid when it does not convert
// or lies outside the years 100 to 9999.
OleDateTime FileTimeToOleDate(std::uint64_t filetime);

// The colour of the next planner appointment. The program-wide counter
// starts at 10 and goes up by 7000 for each appointment made; once above
// 0xFFFFFF it starts again at 30. It is never reset otherwise, so colours go
// on from one listing to the next.
ColorRef NextAppointmentColor();
// Moves the counter on after an appointment is made.
void AdvanceAppointmentColor();
// Puts the counter at a value (for tests of the wrap).
void SetAppointmentColorCounter(std::uint32_t value);

// One item to list (its status's low byte: 0 existing, non-zero lost or
// deleted) and where its data block is, as the block lookup gives it.
struct ItemRowRequest : ItemRef {
    std::uint64_t offset = 0;    // file offset of the item's data block
    std::uint64_t size = 0;      // its size
};

// Makes the text a contact card shows from the contact's properties and its
// subnode BID.
using ContactTextRenderer = std::function<std::string(const CPropertyBag&, std::uint64_t bid_sub)>;

// Where one listing puts what it makes, and what kind of listing it is.
struct ItemListing {
    // The item list, or the search results grid while the search dialog
    // lists. Nothing is listed without it (cards excepted).
    ItemListSink* item_list = nullptr;
    ContactCardGrid* contact_cards = nullptr;
    PlannerSink* planner = nullptr;
    // Without one, cards show an empty text.
    ContactTextRenderer render_contact_text;
    // The listed folder's tree image code: kContactsFolderType makes cards;
    // the search dialog lists with 0.
    int folder_type = 0;
    // Set while the search dialog lists: rows go to its results with the
    // criteria's filters, or keys are counted for a report.
    bool find_listing = false;
    ListingCriteria* criteria = nullptr;
    // The listed folder's name, the text of its tree item.
    std::string folder_path_text;
    // The listed folder's contents-table rows, which lend a damaged item
    // the header values its own node lost; none for a listing of no folder.
    FolderContentsRows* contents_rows = nullptr;

    // What the listing has done: rows added to the item list (or results to
    // the search grid), and how many of them are unread.
    std::int32_t row_count = 0;
    std::int32_t unread_row_count = 0;
    // Items left out: their data block was not found, or reading them failed.
    std::int32_t missing_block_count = 0;
    std::int32_t unreadable_item_count = 0;
    // Items whose data, subnodes or property context were read only in part.
    std::int32_t damaged_item_count = 0;

    // The bag each item's properties are read into: emptied after each item
    // and kept for the next, whose values then reuse its buffers.
    CPropertyBag item_bag;
    // The buffer each item's block is read into, kept for the next item
    // while it is small.
    std::vector<std::uint8_t> item_data;

    // Texts made for the listing are in the viewing style while an item list
    // is attached, in the saving style otherwise.
    FieldTextStyle TextStyle() const { return item_list != nullptr ? FieldTextStyle::kViewing : FieldTextStyle::kSaving; }
};

// The item a row of the item list names, from its hidden id columns (0 for a column
// that holds no id).
ItemLocator LocatorOfRow(const ItemRow& row);

// Reads the item's block (at most kMaxItemBlockSize bytes, starting below
// the end of the file), decodes it into a property bag (values kept in
// subnodes are skipped except the transport headers) and lists it with
// ListItemProperties. True when a row was added to the item list. The bag's
// temporary files are deleted on every path. A block too large or past the
// end of the file is counted as an unreadable item; an item whose data,
// subnodes or property context are damaged, or whose request says so, is
// listed from what could be read, counted as damaged, and its row's status
// says "(damaged)" after "Existing" or "Lost/Deleted". The header values a
// damaged existing item lost are taken from its row in the folder's contents
// table when the listing has one (also for an item no value of which could
// be read, which is then listed rather than counted as unreadable).
bool LoadItemRow(CPstRecovery& session, ItemListing& listing, const ItemRowRequest& request);

// Lists an item that could not be read as a row of its own, so that a
// listing shows every item it reached: its subject cell says what was lost
// ("Unreadable item: a block is missing"), its status "(damaged)" after
// "Existing" or "Lost/Deleted", and its hidden identifiers are the item's.
// An item whose subnodes still give an attachment or a recipient line, or
// whose own properties a recipient line or a body with text
// (properties_show_something), says "Item read in part: " and what was lost
// instead: its opening shows that, and a save
// keeps it, read in part, so it is counted as a damaged item; any other as
// not read, in not_read_count (the listing's count of the cause). Only the
// item list takes such rows (not the cards, not the search results). True
// when a row was added.
bool AddUnreadableItemRow(CPstRecovery& session, ItemListing& listing, const ItemRowRequest& request, ReadDamage why,
                          std::int32_t& not_read_count, bool properties_show_something = false);
// Lists an existing item that could not be read from its row in the folder's
// contents table, as damaged (counted so), when the listing has the folder's
// rows and the row gives the item a sender, a subject or a date. False when it gives
// none: the caller lists the item as unreadable.
bool ListFromContentsRow(CPstRecovery& session, ItemListing& listing, const ItemRowRequest& request);
// The subject cell of such a row of an item nothing of which can be shown
// ("Unreadable item: " and what was lost).
std::string UnreadableItemText(ReadDamage why);
// True for a row AddUnreadableItemRow made (either subject).
bool IsUnreadableItemRow(const ItemRow& row);
// True for such a row of an item whose header was lost but whose
// recipients, attachments or body could be read ("Item read in part: "): a
// save keeps those, read in part, and fails the items of the other rows.
bool IsHeaderLostItemRow(const ItemRow& row);

// Lists an item from its properties: a card in a contacts folder; otherwise,
// unless its sender, subject and delivery time are all empty, a search
// result or report count while the search dialog lists, else a row of the
// item list (with a planner appointment for a calendar item that has a
// valid start and end). True when a row was added to the item list.
bool ListItemProperties(CPstRecovery& session, ItemListing& listing, const CPropertyBag& bag,
                        const ItemRowRequest& request);

// The sender text of an item: the sender name, followed by "<", the address
// and ">" when it has an address. A text in directory form (holding "/") is
// replaced by the From field of the transport headers without double quotes,
// or by the string of property 0x8235 when that holds an at sign after its
// first character; when it still holds "/", the sender name alone.
std::string MakeSenderText(const SourceReader& source, const CPropertyBag& bag);

}  // namespace pst
