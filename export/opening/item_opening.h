// Opening one item: its property grid, its message file (a MIME message made
// from its headers, best body and attachments, embedded messages included),
// its job record and, for contacts, tasks, journal entries and calendar
// items, their field text; when viewing, the preview as well.
//
// The same code runs in two modes, told apart by the opening: viewing, for
// the window's item list (the grid and the preview are filled), or saving
// (the message file and the engine's input files are what count, and the
// save filters are asked).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/items/attachment_lists.h"
#include "engine/items/item_locator.h"
#include "export/engine_client/item_job.h"
#include "export/opening/contents_row_fallback.h"
#include "export/opening/message_summary.h"
#include "export/opening/recipients.h"
#include "engine/ndb/read_result.h"
#include "platform/made_work_files.h"
#include "platform/ole_date_time.h"
#include "platform/preview_sink.h"
#include "platform/property_grid_sink.h"
#include "export/opening/source_reader.h"
#include "export/opening/work_files.h"

namespace pst {

class CPropertyBag;
class CPstRecovery;
struct MhtRequest;
class CSubnodeMap;

// What the save filters are asked about an item.
struct SaveFilterQuery {
    std::string from, to, subject;
    OleDateTime delivery_time;  // local
    std::string message_class;
};
using SaveFilter = std::function<bool(const SaveFilterQuery&)>;

// The body an item's message file was made from.
enum class BodyKind { kNone, kHtml, kText, kRtf };
const char* BodyKindName(BodyKind kind);  // "none", "html", "text", "rtf"

// Embedded messages nest at most this deep.
inline constexpr int kMaxEmbeddedDepth = 16;

// What the session keeps of the item opened last.
struct OpenedItem {
    std::filesystem::path plain_body_file;
    std::filesystem::path html_body_file;
    bool plain_body_is_unicode = false;
    std::string to, cc, bcc;
    // The RTF body the preview shows (empty unless the message file was made
    // without a body because the item's body is RTF).
    std::filesystem::path rtf_preview_path;
    bool top_level = false;
    bool has_html_body = false;
    ItemJob job;
    // The start of a calendar item (FILETIME), as its text stores it.
    std::uint64_t appointment_start = 0;
    // The top-level message file's body and attachment count, and whether
    // that body holds any of the item's text (not empty, not the
    // placeholder an item without a body is given).
    BodyKind body_kind = BodyKind::kNone;
    std::size_t attachment_count = 0;
    bool body_has_text = false;
    // The top-level message's attachments with the files written for them:
    // attachment files first, then attached messages.
    std::vector<PreviewAttachment> attachments;
    // Saving: the message file whose recipients were completed when it was
    // written, which RenderItemByType then leaves alone.
    std::filesystem::path recipients_completed_file;
    // The item, its subnodes or one of its attachments could not be read
    // whole: what was opened is what could be read. read_damage says why
    // (the first damage met).
    bool read_in_part = false;
    ReadDamage read_damage = ReadDamage::kNone;

    // Something of the item besides its header (sender, subject, delivery
    // time) was read: a recipient line, an attachment or a body with text.
    bool ContentRead() const {
        return !to.empty() || !cc.empty() || !bcc.empty() || attachment_count > 0 || body_has_text;
    }

    // Marks the item read in part, keeping the first reason given.
    void NoteReadInPart(ReadDamage why) {
        if (!read_in_part) read_damage = why;
        read_in_part = true;
    }
};

// What the preview and the save report say of an item read in part: "Read in
// part: " and what the user lost ("part of the item's data is missing from the
// file"); empty for a whole item.
std::string ReadInPartText(const OpenedItem& item);

// The property grid's last row for an item read in part: kDamagePropertyName
// with the damage in the file format's words ("node data is not a heap") as
// its value; no tag, type or value file.
inline constexpr const char* kDamagePropertyName = "Damage (read in part)";
PropertyRow DamagePropertyRow(ReadDamage damage);

// What a save lost of an item it saved: what could not be read of it ("part
// of the item's data is missing from the file") and the attached messages
// left out for lying deeper than kMaxEmbeddedDepth, counted and named (each
// by its attachment's name, else its subject), one clause each; empty for an
// item saved whole.
std::string SavedItemLosses(bool read_in_part, ReadDamage damage, const std::vector<std::string>& embedded_left_out);

// One opening context per source: the reader it reads items through, the
// views it writes to and the save settings it reads.
struct ItemOpening {
    explicit ItemOpening(SourceReader reader) : source(std::move(reader)) {}
    // Reads the session's items, through its reader and folder tables.
    explicit ItemOpening(CPstRecovery& session) : ItemOpening(SourceReader(session)) {}
    // A viewing opening's last files stay when it ends: the preview still
    // shows them (its attachments, its value files) until the next item, and
    // they go with the session's work folder.
    ~ItemOpening() {
        if (viewing) made_work_files.Forget();
    }
    ItemOpening(const ItemOpening&) = delete;
    ItemOpening& operator=(const ItemOpening&) = delete;

    SourceReader source;
    PropertyGridSink* property_grid = nullptr;  // viewing
    PreviewSink* preview = nullptr;             // viewing
    SaveOptions save_options;
    SaveFilter save_filter;                     // saving; none lets every item pass
    // Saving through the engine process: converts the message file of an
    // embedded message into a ".msg" file and returns its path (empty when
    // no file was made, and the message file stays the attachment).
    std::function<std::filesystem::path(const std::filesystem::path& message_file)> convert_embedded;
    // Where the engine property file is written; empty for the engine
    // exchange folder (GetEngineExchangeFolder).
    std::filesystem::path exchange_folder;
    // Names of files made in the work folder that an opening leaves alone:
    // the engine's input files of an item it is still writing.
    std::vector<std::string> kept_work_files;
    // Whether the engine property file was written for the message opened or
    // converted last (false when it could not be written).
    bool property_file_written = false;
    // The engine property file this opening wrote into the exchange folder:
    // it holds the item's subject and its sender's name and address, so it
    // goes with the opening (the session's end), not only with an item.
    TempFileGuard written_property_file;
    // Saving into a PST: the exchange folder's property file stays after each
    // item, to be written over by the next one (a target takes it only when
    // property_file_written says it is the item's own).
    bool keep_property_file = false;
    // Saving into a PST: the top-level message file is written over this
    // file instead of a new one (empty: a new file in the work folder).
    std::filesystem::path message_file_in_place;
    // Saving to a target that takes the message as text (MBOX, EML): the
    // top-level message is composed into memory (ComposedMessage::text) and
    // no message file is written for it.
    bool message_in_memory = false;
    // Saving through the engine to a target that takes only the
    // attachments' bytes from the message (PST, MSG, TXT, HTML, RTF, DOC):
    // the top-level message carries them unencoded
    // (MhtRequest::unencoded_attachments).
    bool unencoded_attachments = false;
    // An opening worker of a save through the engine process (see
    // export/saving/item_opening_pool.h): the engine property file's bytes
    // are kept in memory (engine_property_bytes) instead of written, and an
    // embedded message the engine would convert sets wants_engine instead,
    // the worker having no engine to ask.
    bool engine_files_in_memory = false;
    std::optional<std::string> engine_property_bytes;
    bool wants_engine = false;
    // Called with the request of each message (attached ones included) just
    // before it is composed; tests compose it their own ways beside.
    std::function<void(const MhtRequest&)> on_compose;

    OpenedItem item;
    // The files the last opening made in the work folder (the engine's
    // conversions of attached messages included): the next opening, or the
    // end of this one when it is not viewing, deletes them.
    MadeWorkFiles made_work_files;
    // Why the last opening made no message file.
    std::string last_error;
    // Where an existing item whose own properties are damaged takes the
    // header values it lost: its row in its folder's contents table.
    ExistingMessageRows existing_rows;
    // The last opening met damaged properties through a reader that names
    // no session (an opening worker of a save): the header values they lost
    // were not looked up in the folder's table, and the item must be opened
    // again through the session to be read as the listing shows it.
    bool wants_folder_table = false;

    // The attachment subnodes read during the current opening: each is read
    // once, so a message never contains itself.
    std::unordered_set<std::uint64_t> visited_attachments;
    int depth = 0;
    // The names of the attached messages of the current opening left out
    // because they lie deeper than kMaxEmbeddedDepth (the save reports them).
    std::vector<std::string> embedded_left_out;

    // Set by the window for the openings of its item list and find results;
    // clear while saving. Texts are then written in the viewing style.
    bool viewing = false;
    bool Viewing() const { return viewing; }
    // Saving, and items are not routed through the engine process.
    bool DirectSaving() const { return !Viewing() && !save_options.engine; }
};

// The top-level message an opening composed: its file in the work folder,
// or its text when the opening keeps it in memory (message_in_memory).
struct ComposedMessage {
    std::filesystem::path file;
    std::optional<std::string> text;
    bool Made() const { return !file.empty() || text.has_value(); }
};

// Opens the item: deletes the files the opening before made, reads the
// item's property context and subnodes, fills the grid (viewing), builds the
// message file, fills the job and the engine property file, and renders the
// item by its kind. The message file's path; empty when the save filters
// rejected the item or no message file could be made (last_error then says
// why).
std::filesystem::path OpenItem(ItemOpening& opening, const ItemLocator& item);
// The same opening for a save: the message as a file or, when the opening
// keeps it in memory, as text; neither when OpenItem's path would be empty.
ComposedMessage OpenItemMessage(ItemOpening& opening, const ItemLocator& item);

// Builds the message file of a message from its bag and subnodes (embedded
// messages recursively); empty when the save filters reject it or it could
// not be composed.
std::filesystem::path BuildItemMht(ItemOpening& opening, const CPropertyBag& bag, const CSubnodeMap& subnodes);
// The same for the top-level message of an opening, kept in memory when the
// opening says so.
ComposedMessage ComposeItemMessage(ItemOpening& opening, const CPropertyBag& bag, const CSubnodeMap& subnodes);

// The attachments of a message, embedded messages as their own message files;
// 8-bit names in the message's code page (0x3FFD; 0: the system's) unless an
// attachment names its own. recipient_table, when given, is the message's
// recipient table node: the table is not read as an attachment when its
// data shows it gives none.
AttachmentLists CollectAttachments(ItemOpening& opening, const CSubnodeMap& subnodes, std::uint32_t code_page = 0,
                                   RecipientTableNode* recipient_table = nullptr);

// Finishes an opening: the preview (viewing) or the recipients of the
// message file (saving), and the field text of contacts, distribution lists,
// tasks, journal entries and calendar items into the job (and the preview).
void RenderItemByType(ItemOpening& opening, const std::filesystem::path& message_file, const CPropertyBag& bag,
                      std::uint64_t bid_sub);

}  // namespace pst
