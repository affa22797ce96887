#include "export/listing/item_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/items/attachment_reader.h"
#include "engine/recovery/folder_table.h"
#include "engine/ndb/block_reader.h"
#include "engine/ndb/node_ids.h"
#include "engine/ltp/compressed_rtf.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/session/pst_recovery.h"
#include "engine/ndb/subnode_reader.h"
#include "export/listing/contact_card_face.h"
#include "export/opening/header_recipients.h"
#include "export/opening/mail_message.h"
#include "export/opening/recipients.h"
#include "export/opening/transport_subject.h"
#include "platform/ascii_text.h"
#include "platform/failure_reason.h"
#include "platform/filetime.h"

namespace pst {
namespace {

// Named properties of calendar items, by LID.
inline constexpr std::uint32_t kLidAppointmentStart = 0x820D;
inline constexpr std::uint32_t kLidAppointmentEnd = 0x820E;

inline constexpr std::uint32_t kFlagRead = 0x01;
inline constexpr std::uint32_t kFlagHasAttachments = 0x10;
inline constexpr std::uint32_t kIconReplied = 0x105;
inline constexpr std::uint32_t kIconForwarded = 0x106;

inline constexpr std::uint32_t kAppointmentColorStart = 10;
inline constexpr std::uint32_t kAppointmentColorStep = 7000;
inline constexpr std::uint32_t kAppointmentColorWrap = 30;
inline constexpr std::uint32_t kAppointmentColorMax = 0xFFFFFF;

// The largest block buffer the listing keeps from one item for the next.
inline constexpr std::size_t kKeptItemDataBytes = std::size_t{64} << 10;

// The item list is repainted once every this many rows.
inline constexpr std::size_t kRowsPerRedraw = 30;

constexpr const char* kStatusLostDeleted = "Lost/Deleted";
constexpr const char* kStatusExisting = "Existing";
// After the status of an item read only in part.
constexpr const char* kStatusDamagedSuffix = " (damaged)";
// The subject cell of an item none of whose own header could be read,
// before what was lost; the second when its recipients or attachments can
// still be read (its opening shows them).
constexpr const char* kUnreadableItemSubject = "Unreadable item: ";
constexpr const char* kItemReadInPartSubject = "Item read in part: ";

// The appointment colour counter: one for the whole program.
std::uint32_t g_appointment_color = kAppointmentColorStart;

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A decimal number at the start of text as the C library reads one: leading
// blanks, an optional sign, then digits up to the first other character;
// nothing when no digit follows.
std::optional<int> LeadingInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min<long long>(value * 10 + (text[i] - '0'), std::numeric_limits<int>::max());
    }
    return static_cast<int>(negative ? -value : value);
}

// The header values of an item that its row, its search result and its
// report keys are made of.
struct ItemHeader {
    std::uint32_t importance = 0;
    std::uint32_t flags = 0;
    std::uint32_t icon_index = 0;
    std::string message_class;
    std::string subject;  // its prefix marker dropped
    std::string subject_prefix;
    std::string sender_name;
    std::string sender_email;
    std::string sender_text;
    std::string date_text;
    int kind = item_kind::kMail;

    // The subject as the lists show it: the prefix put before the subject,
    // unless the subject already begins with it (as a subject written with
    // its prefix in place does), which would read "RE: RE: ...".
    std::string ListedSubject() const {
        if (subject.starts_with(subject_prefix)) return subject;
        return subject_prefix + subject;
    }
    bool IsRead() const { return (flags & kFlagRead) != 0; }
    bool HasAttachments() const { return (flags & kFlagHasAttachments) != 0; }
};

// MakeSenderText with the sender's name and address already read.
std::string SenderTextOfNames(const SourceReader& source, const CPropertyBag& bag, const std::string& name,
                              const std::string& email) {
    std::string text = email.empty() ? name : name + "<" + email + ">";
    if (Holds(text, "/")) {
        // An address in directory form: the transport headers say who sent it.
        const std::string headers = bag.GetString(kPropTransportHeaders);
        if (!headers.empty()) text = GetMimeFromField(source.GetWorkFolder(), headers);
        std::erase(text, '"');
        const std::string smtp = bag.GetString(kPropSenderSmtpNamed);
        const std::size_t at = smtp.find('@');
        if (at != std::string::npos && at > 0) text = smtp;
    }
    if (Holds(text, "/")) text = name;
    return text;
}

ItemHeader ReadItemHeader(const SourceReader& source, const CPropertyBag& bag) {
    ItemHeader header;
    // A value absent or not of 4 bytes reads as 0: no importance property
    // means low importance.
    header.importance = bag.GetLong(kPropImportance);
    header.flags = bag.GetLong(kPropMessageFlags);
    header.icon_index = bag.GetLong(kPropIconIndex);
    header.message_class = bag.GetString(kPropMessageClass);
    header.subject = bag.GetString(kPropSubject, true);
    header.subject_prefix = bag.GetString(kPropSubjectPrefix);
    header.sender_name = bag.GetString(kPropSenderName);
    header.sender_email = bag.GetString(kPropSenderEmailAddress);
    header.sender_text = SenderTextOfNames(source, bag, header.sender_name, header.sender_email);
    header.date_text = bag.GetDateText(kPropMessageDeliveryTime, false);
    header.kind = ItemTypeFromClass(header.message_class);
    return header;
}

// The image of a mail's "Icon" cell: replied when the icon index has all
// bits of 0x105, forwarded when it has all bits of 0x106, else read or unread.
int MailStateImage(const ItemHeader& header) {
    if ((header.icon_index & kIconReplied) == kIconReplied) return item_image::kReplied;
    if ((header.icon_index & kIconForwarded) == kIconForwarded) return item_image::kForwarded;
    return header.IsRead() ? item_image::kRead : item_image::kUnread;
}

int ImportanceImage(std::uint32_t importance) {
    if (importance == 0) return item_image::kLowImportance;
    if (importance == 2) return item_image::kHighImportance;
    return item_image::kNone;
}

ItemRow NewRow(const ItemListSink& grid) {
    ItemRow row;
    row.cells.resize(grid.GetColumnCount());
    return row;
}

void SetText(ItemRow& row, std::size_t column, std::string text) {
    if (ItemCell* cell = row.Cell(column)) cell->SetText(std::move(text));
}

void SetHiddenId(ItemRow& row, std::size_t column, std::uint64_t value) {
    if (ItemCell* cell = row.Cell(column)) cell->SetHiddenId(value);
}

void SetImage(ItemRow& row, std::size_t column, int image) {
    if (ItemCell* cell = row.Cell(column)) cell->image = image;
}

void SetTextColor(ItemRow& row, std::size_t first, std::size_t last, ColorRef color) {
    for (std::size_t column = first; column <= last; ++column) {
        if (ItemCell* cell = row.Cell(column)) cell->text_color = color;
    }
}

void SetBackground(ItemRow& row, std::size_t first, std::size_t last, ColorRef color) {
    for (std::size_t column = first; column <= last; ++column) {
        if (ItemCell* cell = row.Cell(column)) cell->background_color = color;
    }
}

// A start or end time of a calendar item: the property the file uses for
// the LID (the LID itself when the file does not map it), holding an 8-byte
// FILETIME that is not 0 and converts to a local date-time.
std::optional<OleDateTime> AppointmentTime(const SourceReader& source, const CPropertyBag& bag, std::uint32_t lid) {
    const auto id = static_cast<std::uint16_t>(source.named_props.MapLid(lid));
    const CPropertyNode* node = bag.Find(id);
    if (node == nullptr || node->size != 8 || !node->temp_path.empty()) return std::nullopt;
    const std::uint64_t filetime = bag.GetInt64(id);
    if (filetime == 0) return std::nullopt;
    const OleDateTime time = FileTimeToOleDate(filetime);
    if (!time.IsValid()) return std::nullopt;
    return time;
}

// Hands a calendar item to the planner. An item without a valid start or end
// keeps its row but makes no appointment (an appointment at the FILETIME
// epoch would only mislead).
void AddPlannerAppointment(const SourceReader& source, ItemListing& listing, const CPropertyBag& bag,
                           const ItemHeader& header) {
    if (listing.planner == nullptr) return;
    const auto start = AppointmentTime(source, bag, kLidAppointmentStart);
    const auto end = AppointmentTime(source, bag, kLidAppointmentEnd);
    if (!start || !end) return;
    PlannerAppointment appointment;
    appointment.all_day = false;
    appointment.start = *start;
    appointment.end = *end;
    appointment.visible_date = *start;
    // The subject as read: the subject prefix is not put before it here.
    appointment.description = header.subject;
    appointment.background_color = NextAppointmentColor();
    AdvanceAppointmentColor();
    listing.planner->AddAppointment(std::move(appointment), true);
}

// The status column ("Existing" or "Lost/Deleted", " (damaged)" after it for
// an item read in part) and the row's colours: lost items red, existing
// ones black with a green word, existing ones read in part dark orange.
void SetStatusCells(ItemRow& row, const ItemRowRequest& request) {
    namespace col = item_list_column;
    const std::string damaged = request.damaged ? kStatusDamagedSuffix : "";
    if ((request.status & 0xFF) != 0) {
        SetTextColor(row, col::kFrom, col::kLostDeleted, kColorLostDeletedText);
        SetText(row, col::kLostDeleted, kStatusLostDeleted + damaged);
    } else if (request.damaged) {
        // Marked as lost items are, in a colour of its own.
        SetTextColor(row, col::kFrom, col::kLostDeleted, kColorDamagedText);
        SetText(row, col::kLostDeleted, kStatusExisting + damaged);
    } else {
        SetTextColor(row, col::kFrom, col::kDateTime, kColorExistingText);
        SetTextColor(row, col::kLostDeleted, col::kLostDeleted, kColorExistingWord);
        SetText(row, col::kLostDeleted, kStatusExisting);
    }
}

bool AddItemListRow(CPstRecovery& session, ItemListing& listing, const CPropertyBag& bag,
                    const ItemRowRequest& request, const ItemHeader& header) {
    namespace col = item_list_column;
    ItemListSink& grid = *listing.item_list;
    ItemRow row = NewRow(grid);
    SetText(row, col::kFrom, header.sender_text);
    SetText(row, col::kSubject, header.ListedSubject());
    SetText(row, col::kDateTime, header.date_text);
    SetImage(row, col::kIcon, header.kind);
    SetText(row, col::kFolderName, listing.folder_path_text);
    SetHiddenId(row, col::kNid, request.nid.value);
    SetHiddenId(row, col::kBidData, request.bid_data.value);
    SetHiddenId(row, col::kBidSub, request.bid_sub.value);

    SetStatusCells(row, request);
    if (header.kind == item_kind::kCalendar) AddPlannerAppointment(SourceReader(session), listing, bag, header);
    if (header.HasAttachments()) SetImage(row, col::kAttachment, item_image::kAttachment);
    if (header.kind == item_kind::kMail) SetImage(row, col::kIcon, MailStateImage(header));
    if (!header.IsRead()) SetBackground(row, col::kIcon, col::kDateTime, kColorUnreadBackground);
    SetImage(row, col::kImportance, ImportanceImage(header.importance));

    const bool redraw = grid.GetRowCount() % kRowsPerRedraw == 0;
    grid.AddRow(std::move(row), redraw);
    return true;
}

// The filters of a search; every one that is switched on must pass. An item
// without a delivery time has no date to compare and fails the date filters.
bool PassesSearchFilters(const ListingCriteria& criteria, const ItemHeader& header, const std::string& display_to) {
    if (!criteria.to.empty() && !Holds(AsciiUppered(display_to), criteria.to)) return false;
    if (criteria.before_active != 0 || criteria.after_active != 0) {
        const OleDateTime date = ParseDateText(header.date_text);
        if (criteria.before_active != 0 && !(date.IsValid() && date < criteria.before_date)) return false;
        if (criteria.after_active != 0 && !(date.IsValid() && date > criteria.after_date)) return false;
    }
    if (!criteria.from.empty() && !Holds(AsciiUppered(header.sender_name), criteria.from) &&
        !Holds(AsciiUppered(header.sender_email), criteria.from)) {
        return false;
    }
    if (!criteria.subject.empty() && !Holds(AsciiUppered(header.ListedSubject()), criteria.subject)) return false;
    if (criteria.attachments_only == 1 && !header.HasAttachments()) return false;
    return true;
}

void AddSearchResultRow(CPstRecovery& session, ItemListing& listing, const ListingCriteria& criteria,
                        const ItemRowRequest& request, const ItemHeader& header) {
    if (listing.item_list == nullptr) return;
    namespace col = search_result_column;
    ItemRow row = NewRow(*listing.item_list);
    if (header.HasAttachments()) SetImage(row, col::kAttachment, item_image::kAttachment);
    int icon = header.kind;
    if (icon == item_kind::kMail) {
        icon = MailStateImage(header);
        if (icon == item_image::kUnread) ++listing.unread_row_count;
    }
    SetImage(row, col::kIcon, icon);
    SetImage(row, col::kImportance, ImportanceImage(header.importance));
    SetText(row, col::kFrom, header.sender_text);
    SetText(row, col::kSubject, header.ListedSubject());
    SetText(row, col::kReceived, header.date_text);
    SetText(row, col::kFolder, criteria.folder_name);
    SetHiddenId(row, col::kNid, request.nid.value);
    SetHiddenId(row, col::kBidData, request.bid_data.value);
    SetHiddenId(row, col::kBidSub, request.bid_sub.value);
    SetText(row, col::kPath, session.source_path.string());
    // Coloured as the item list's rows: lost and deleted items in red.
    const bool lost = (request.status & 0xFF) != 0;
    SetTextColor(row, col::kFrom, col::kFolder, lost ? kColorLostDeletedText : kColorExistingText);
    listing.item_list->AddRow(std::move(row), true);
}

// The key of the date report: the delivery time text cut before its last
// blank twice, leaving the weekday and the date.
std::string DayKey(std::string text) {
    for (int cut = 0; cut < 2; ++cut) {
        const std::size_t blank = text.rfind(' ');
        text = blank == std::string::npos ? std::string() : text.substr(0, blank);
    }
    return text;
}

// One key per recipient of the display To: "sender -> recipient", lower-cased.
void CountSenderToReceiver(ListingCriteria& criteria, const std::string& sender_text, const std::string& display_to) {
    std::string rest = AsciiLowered(display_to) + ";";
    const std::string sender = std::string(TrimAscii(sender_text));
    for (std::size_t end = rest.find(';'); end != std::string::npos && end > 0; end = rest.find(';')) {
        const std::string recipient = std::string(TrimAscii(rest.substr(0, end)));
        criteria.CountStringOccurrence(std::string(TrimAscii(AsciiLowered(sender + " -> " + recipient))));
        rest.erase(0, end + 1);
    }
}

void AddSearchListing(CPstRecovery& session, ItemListing& listing, const CPropertyBag& bag,
                      const ItemRowRequest& request, const ItemHeader& header) {
    ListingCriteria no_criteria;
    ListingCriteria& criteria = listing.criteria != nullptr ? *listing.criteria : no_criteria;
    const std::string display_to = bag.GetString(kPropDisplayTo);
    if (criteria.report_kind == ReportKind::kSearch && !PassesSearchFilters(criteria, header, display_to)) return;
    ++listing.row_count;
    switch (criteria.report_kind) {
        case ReportKind::kSearch:
            AddSearchResultRow(session, listing, criteria, request, header);
            break;
        case ReportKind::kItemClass:
            criteria.CountStringOccurrence(header.message_class);
            break;
        case ReportKind::kDate:
            criteria.CountStringOccurrence(DayKey(header.date_text));
            break;
        case ReportKind::kSender:
            criteria.CountStringOccurrence(AsciiLowered(header.sender_text));
            break;
        case ReportKind::kSenderToReceiver:
            CountSenderToReceiver(criteria, header.sender_text, display_to);
            break;
    }
}

}  // namespace

OleDateTime ParseDateText(std::string_view text) {
    // The weekday and its blank.
    if (text.size() < 4) return {};
    text.remove_prefix(4);
    const std::size_t first_slash = text.find('/');
    if (first_slash == std::string_view::npos) return {};
    const std::size_t second_slash = text.find('/', first_slash + 1);
    if (second_slash == std::string_view::npos) return {};
    const auto month = LeadingInt(text.substr(0, first_slash));
    const auto day = LeadingInt(text.substr(first_slash + 1, second_slash - first_slash - 1));
    const std::string_view after_date = text.substr(second_slash + 1);
    const auto year = LeadingInt(after_date.substr(0, 4));
    // The year has four characters and a blank follows it.
    if (after_date.size() < 5) return {};
    const std::string_view time = after_date.substr(5);
    const std::size_t colon = time.find(':');
    if (colon == std::string_view::npos) return {};
    auto hour = LeadingInt(time.substr(0, colon));
    const auto minute = LeadingInt(time.substr(colon + 1, 2));
    if (!month || !day || !year || !hour || !minute) return {};
    // The marker after the minutes moves a 12-hour clock's hour to 24 hours.
    const std::string_view marker = time.size() > colon + 4 ? time.substr(colon + 4, 2) : std::string_view{};
    if (*hour == 12 && marker == "AM") *hour = 0;
    if (*hour >= 1 && *hour < 12 && marker == "PM") *hour += 12;
    return OleDateTime::FromParts(*year, *month, *day, *hour, *minute, 0);
}

OleDateTime FileTimeToOleDate(std::uint64_t filetime) {
    if (filetime > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    const std::optional<std::tm> local = FileTimeToLocal(filetime);
    if (!local) return {};
    return OleDateTime::FromParts(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
                                  local->tm_min, std::min(local->tm_sec, 59));
}

ColorRef NextAppointmentColor() {
    if (g_appointment_color > kAppointmentColorMax) g_appointment_color = kAppointmentColorWrap;
    return g_appointment_color;
}

void AdvanceAppointmentColor() { g_appointment_color += kAppointmentColorStep; }

void SetAppointmentColorCounter(std::uint32_t value) { g_appointment_color = value; }

std::string MakeSenderText(const SourceReader& source, const CPropertyBag& bag) {
    return SenderTextOfNames(source, bag, bag.GetString(kPropSenderName), bag.GetString(kPropSenderEmailAddress));
}

bool ListItemProperties(CPstRecovery& session, ItemListing& listing, const CPropertyBag& bag,
                        const ItemRowRequest& request) {
    if (listing.folder_type == kContactsFolderType) {
        if (listing.contact_cards == nullptr) return false;
        std::string text = listing.render_contact_text ? listing.render_contact_text(bag, request.bid_sub.value) : "";
        listing.contact_cards->AddLinkCell(
            MakeContactCard(std::move(text), bag.GetString(kPropSubject, true), bag.GetString(kPropDisplayName)));
        return false;
    }
    const ItemHeader header = ReadItemHeader(SourceReader(session), bag);
    if (header.sender_text.empty() && header.ListedSubject().empty() && header.date_text.empty()) return false;
    if (listing.find_listing) {
        AddSearchListing(session, listing, bag, request, header);
        return false;
    }
    if (listing.item_list == nullptr) return false;
    return AddItemListRow(session, listing, bag, request, header);
}

std::string UnreadableItemText(ReadDamage why) { return std::string(kUnreadableItemSubject) + ReadDamageUserText(why); }

bool IsUnreadableItemRow(const ItemRow& row) {
    const ItemCell* from = row.Cell(item_list_column::kFrom);
    const ItemCell* subject = row.Cell(item_list_column::kSubject);
    if (subject == nullptr || (from != nullptr && !from->text.empty())) return false;
    return subject->text.starts_with(kUnreadableItemSubject) || subject->text.starts_with(kItemReadInPartSubject);
}

bool IsHeaderLostItemRow(const ItemRow& row) {
    const ItemCell* subject = row.Cell(item_list_column::kSubject);
    return IsUnreadableItemRow(row) && subject->text.starts_with(kItemReadInPartSubject);
}

bool ListFromContentsRow(CPstRecovery& session, ItemListing& listing, const ItemRowRequest& request) {
    // Only an existing item: the node B-tree holds each NID once, where a
    // found node may be an older version of a message listed beside it.
    if (listing.contents_rows == nullptr || request.status != 0) return false;
    CPropertyBag bag;
    if (!listing.contents_rows->FillMissingHeader(session, request.nid.value, bag)) return false;
    const ItemHeader header = ReadItemHeader(SourceReader(session), bag);
    if (header.sender_text.empty() && header.ListedSubject().empty() && header.date_text.empty()) return false;
    ItemRowRequest damaged = request;
    damaged.damaged = true;
    ++listing.damaged_item_count;
    ListItemProperties(session, listing, bag, damaged);
    return true;
}

namespace {

std::string ItemReadInPartText(ReadDamage why) { return std::string(kItemReadInPartSubject) + ReadDamageUserText(why); }

// True when an opening shows some of an item none of whose own header could
// be read: its subnodes hold an attachment object that names itself and
// holds data (what the opening needs to show and save an attachment), or its
// recipient table gives a recipient line.
bool SubnodesShowSomething(CPstRecovery& session, const ItemRowRequest& request) {
    if (request.bid_sub.IsNone()) return false;
    CSubnodeMap subnodes;
    // A damaged tree still names the subnodes it could read.
    (void)ReadSubnodeTree(session.reader, request.bid_sub.value, subnodes);
    for (std::size_t i = 0; i < subnodes.Size(); ++i) {
        if (NidType(static_cast<std::uint32_t>(subnodes.nid[i])) != kNidTypeAttachment) continue;
        try {
            if (AttachmentGivesData(session.reader, subnodes.nid[i], subnodes)) return true;
        } catch (const std::exception& failure) {
            RethrowOutOfMemory(failure);  // an object that cannot be read shows nothing
        }
    }
    if (!subnodes.Find(kRecipientTableNid)) return false;
    try {
        return !BuildRecipients(SourceReader(session), subnodes, {}, 0, nullptr).Empty();
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        return false;  // a table that cannot be read shows nothing
    }
}

// True when the item's own properties, read in part, still give what its
// opening shows and a save keeps: a line of recipients (its display lines,
// or those of its transport headers), a plain body of text, an HTML body, or
// a compressed RTF body that decodes to some RTF, each as the opening takes
// it. The listing reads only the header's values, so the properties are read
// again whole: only for an item none of whose header could be read.
bool PropertiesShowSomething(CPstRecovery& session, std::span<const std::uint8_t> data, const CSubnodeMap& subnodes,
                             const CDataBlockMap& blocks, bool noise_hit) {
    CPropertyBag whole;
    (void)ParsePropertyContextData(session.reader, data, whole, subnodes, &blocks,
                                   {.headers_only = false, .noise_hit = noise_hit});
    for (const std::uint16_t id : {kPropDisplayTo, kPropDisplayCc, kPropDisplayBcc}) {
        if (!whole.GetString(id).empty()) return true;
    }
    if (const std::string headers = whole.GetString(kPropTransportHeaders); !headers.empty()) {
        const HeaderRecipientTexts named = ReadHeaderRecipients(headers);
        if (!named.to.empty() || !named.cc.empty() || !named.bcc.empty()) return true;
    }
    const auto holds_bytes = [](const CPropertyNode* body) {
        return body != nullptr &&
               (!body->temp_path.empty() || std::min<std::size_t>(body->size, body->data.size()) > 0);
    };
    const CPropertyNode* plain = whole.Find(kPropBody);
    if (holds_bytes(plain) && (plain->type == prop_type::kUnicode || plain->type == prop_type::kString8)) return true;
    if (holds_bytes(whole.Find(kPropHtml))) return true;
    const CPropertyNode* rtf = whole.Find(kPropRtfCompressed);
    if (!holds_bytes(rtf) || rtf->type != prop_type::kBinary) return false;
    std::optional<std::vector<std::uint8_t>> from_file;
    if (!rtf->temp_path.empty() && !(from_file = ReadValueFile(rtf->temp_path))) return false;
    const DecodedRtf decoded = DecodeCompressedRtf(from_file ? std::span<const std::uint8_t>(*from_file) : rtf->Value());
    return decoded.recognised && !decoded.text.empty();
}

}  // namespace

bool AddUnreadableItemRow(CPstRecovery& session, ItemListing& listing, const ItemRowRequest& request,
                          ReadDamage why, std::int32_t& not_read_count, bool properties_show_something) {
    // Rows only: a card or a search result needs the item's own fields.
    if (listing.item_list == nullptr || listing.find_listing || listing.folder_type == kContactsFolderType) {
        ++not_read_count;
        return false;
    }
    namespace col = item_list_column;
    ItemRowRequest damaged = request;
    damaged.damaged = true;
    ItemRow row = NewRow(*listing.item_list);
    const bool read_in_part = properties_show_something || SubnodesShowSomething(session, request);
    ++(read_in_part ? listing.damaged_item_count : not_read_count);
    SetText(row, col::kSubject, read_in_part ? ItemReadInPartText(why) : UnreadableItemText(why));
    SetText(row, col::kFolderName, listing.folder_path_text);
    SetHiddenId(row, col::kNid, request.nid.value);
    SetHiddenId(row, col::kBidData, request.bid_data.value);
    SetHiddenId(row, col::kBidSub, request.bid_sub.value);
    SetStatusCells(row, damaged);
    const bool redraw = listing.item_list->GetRowCount() % kRowsPerRedraw == 0;
    listing.item_list->AddRow(std::move(row), redraw);
    return true;
}

ItemLocator LocatorOfRow(const ItemRow& row) {
    const auto id = [&row](std::size_t column) -> std::uint64_t {
        const ItemCell* cell = row.Cell(column);
        return cell != nullptr && cell->kind == ItemCell::Kind::kHiddenId ? cell->hidden_id : 0;
    };
    namespace col = item_list_column;
    return {NodeId{id(col::kNid)}, BlockId{id(col::kBidData)}, BlockId{id(col::kBidSub)}};
}

bool LoadItemRow(CPstRecovery& session, ItemListing& listing, const ItemRowRequest& request) {
    if (request.size > kMaxItemBlockSize || request.offset >= session.reader.source_file.Size()) {
        if (ListFromContentsRow(session, listing, request)) return true;
        return AddUnreadableItemRow(session, listing, request,
                                    request.size > kMaxItemBlockSize ? ReadDamage::kBlockTooLarge : ReadDamage::kBlockPastEnd,
                                    listing.unreadable_item_count);
    }
    // The listing's buffer and bag serve item after item: the bag is emptied
    // (its temporary files deleted) when this item is done, also when an
    // exception leaves from here, and a large item's buffer is let go.
    std::vector<std::uint8_t>& data = listing.item_data;
    CPropertyBag& bag = listing.item_bag;
    data.clear();
    bag.RemoveAll();
    bag.InheritCodePage(0);
    struct EmptiedOnLeaving {
        CPropertyBag& bag;
        std::vector<std::uint8_t>& data;
        ~EmptiedOnLeaving() {
            bag.RemoveAll();
            if (data.capacity() > kKeptItemDataBytes) std::vector<std::uint8_t>().swap(data);
        }
    } emptied_on_leaving{bag, data};
    // A block noise has hit is listed from what still validates, as damaged
    // (what its reading left out is the reason shown, as the preview shows it).
    const ReadStatus checksum =
        ReadBlockAtWithCrc(session.reader, request.bid_data.value, request.offset, request.size, data);
    // A later block took the place of the item's block: the bytes there are
    // another node's, and the item's own are gone as if never found.
    if (checksum.IsAbsent()) {
        if (ListFromContentsRow(session, listing, request)) return true;
        return AddUnreadableItemRow(session, listing, request, ReadDamage::kMissingBlock, listing.missing_block_count);
    }
    CDataBlockMap blocks;
    ReadStatus status = ReadNodeData(session.reader, data, request.bid_data.value, &blocks);
    CSubnodeMap subnodes;
    if (!request.bid_sub.IsNone()) status.AddPart(ReadSubnodeTree(session.reader, request.bid_sub.value, subnodes));
    status.AddPart(
        ParsePropertyContextData(session.reader, data, bag, subnodes, &blocks,
                                 {.headers_only = true, .noise_hit = checksum.IsDamaged()}));
    status.AddPart(checksum);
    ItemRowRequest listed = request;
    listed.damaged = listed.damaged || status.IsDamaged();
    // What the damage took of the header of an existing item, its row in
    // its folder's table may still say (a found node may be an older version
    // of a message listed beside it, which the row does not describe).
    if (listed.damaged && listed.status == 0 && listing.contents_rows != nullptr) {
        listing.contents_rows->FillMissingHeader(session, request.nid.value, bag);
    }
    // A subject neither its own block nor its row still gives, its transport
    // headers may, where the heap still holds its text.
    if (listed.damaged) FillSubjectFromTransportHeaders(bag, data, session.reader.IsAnsi());
    const bool shown = ListItemProperties(session, listing, bag, listed);
    // A damaged item that gave too little to be listed is an unreadable item,
    // listed as such rather than left out unseen.
    if (!shown && status.IsDamaged() && !listing.find_listing && listing.folder_type != kContactsFolderType) {
        const ItemHeader header = ReadItemHeader(SourceReader(session), bag);
        if (header.sender_text.empty() && header.ListedSubject().empty() && header.date_text.empty()) {
            return AddUnreadableItemRow(session, listing, listed, status.Damage(), listing.unreadable_item_count,
                                        PropertiesShowSomething(session, data, subnodes, blocks, checksum.IsDamaged()));
        }
    }
    if (listed.damaged) ++listing.damaged_item_count;
    return shown;
}

}  // namespace pst
