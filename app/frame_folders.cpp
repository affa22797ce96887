// The frame's folder loading and item opening: a folder click lists the
// folder's items into the item list (or the contact cards, or the planner
// beside the grid), only the newest of the clicks that arrive meanwhile is
// listed next, and a row that becomes current is opened into the preview
// and the property grid.
#include <wx/imaglist.h>
#include <wx/treectrl.h>

#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "app/item_grid.h"
#include "app/item_list_view.h"
#include "app/logic/item_open_guard.h"
#include "ui/mail_preview_view.h"
#include "app/main_frame.h"
#include "app/other_item_view.h"
#include "app/planner_view.h"
#include "app/preview_tabs.h"
#include "app/property_view.h"
#include "platform/failure_reason.h"

namespace pst {
namespace {

constexpr const char* kLoadingText = "Loading item(s) \n\nPlease click on item in upper pane to see it's preview.";
constexpr int kCalendarFolderImage = 1;

// The first window at or below root that implements the interface.
template <typename Sink>
Sink* FindSinkBelow(wxWindow* root) {
    if (root == nullptr) return nullptr;
    if (auto* sink = dynamic_cast<Sink*>(root)) return sink;
    for (wxWindow* child : root->GetChildren()) {
        if (Sink* sink = FindSinkBelow<Sink>(child)) return sink;
    }
    return nullptr;
}

}  // namespace

void CMainFrame::OnLoadFolderItems(wxCommandEvent& event) {
    RequestFolderItems(static_cast<TreeItem>(event.GetExtraLong()));
}

void CMainFrame::RequestFolderItems(TreeItem folder) {
    last_folder_request_ = folder;
    if (!busy_.IsFolderLoading() && !Admitted(FrameCommand::FolderClick)) return;
    switch (folder_requests_.Request(folder)) {
    case FolderLoadRequests::Step::kNothing: return;
    case FolderLoadRequests::Step::kStopRunning:
        // Only recorded: the running listing stops at its next poll and the
        // outermost handler lists the newest request. A nested handler
        // touches no busy flag and carries out nothing remembered.
        busy_.RequestAbort();
        return;
    case FolderLoadRequests::Step::kLoadNow: break;
    }
    {
        BusyScope process(busy_, BusyJob::Process);
        for (TreeItem next = folder; next != kNoTreeItem;) {
            next = LoadFolderItems(next);
            // A close asked for meanwhile keeps its stop request and ends
            // the loop; any other stop request was for the listing.
            if (busy_.IsCloseRemembered()) break;
            busy_.ClearAbort();
        }
    }
    if (!busy_.IsCloseRemembered()) list_view_->SelectFirstRow();
    CarryOutRememberedClose();
    if (busy_.TakeDueSave()) {
        save_target_preset_ = 0;
        OnSaveCommand();
    }
}

TreeItem CMainFrame::LoadFolderItems(TreeItem folder) {
    folder_requests_.BeginLoad(folder);
    RecoverySource* session = FindSessionOfItem(sessions_, *folder_view_, folder);
    // A source root or a "TO PARSE" placeholder lists nothing.
    if (session == nullptr || !session->ShowsFolder(folder)) return folder_requests_.EndLoad();

    BusyScope loading(busy_, BusyJob::FolderLoading);
    listed_folder_ = folder;
    const wxString caption = wxString::FromUTF8(folder_view_->GetText(folder));
    const int image = folder_view_->GetImage(folder);
    const bool calendar = image == kCalendarFolderImage;
    wxBitmap icon;
    if (const wxImageList* images = folder_view_->Tree()->GetImageList();
        images != nullptr && image >= 0 && image < images->GetImageCount()) {
        icon = images->GetBitmap(image);
    }
    list_view_->Reset(caption);
    // Nothing of the item shown last stays (its date, recipients, text,
    // properties).
    preview_view_->ClearItem();
    preview_view_->SetHeaderFields(wxEmptyString, wxEmptyString, -1);
    PropertyView()->ShowNoItem();
    preview_view_->ShowMessageText(kLoadingText);
    list_view_->PrepareForFolder(caption, icon, calendar, image);
    if (image == kContactsFolderType) {
        ExpandListPane();
    } else {
        RestoreListPaneHeight();
    }
    calendar_folder_ = calendar;
    listed_rows_ = 0;
    list_view_->SetBusy(true);

    busy_.ClearAbort();
    ListingViews views;
    views.item_list = &list_view_->Grid()->Sink();
    views.contact_cards = &list_view_->CardGrid();
    views.planner = list_view_->Planner();
    ListingCounts counts;
    std::string failure;
    try {
        counts = session->ListFolder(folder, views, image);
    } catch (const std::exception& error) {
        // What was listed stays; the user is told the listing is incomplete
        // (also when it ran out of memory).
        failure = JobFailureReason(error);
    }

    preview_view_->ShowMessageText(wxEmptyString);
    listed_rows_ = list_view_->ShowListingResult();
    list_view_->SetBusy(false);
    const int unread_items = counts.missing_blocks + counts.unreadable_items;
    if (!failure.empty()) {
        SetStatusText(wxString::FromUTF8("The folder could not be listed completely: " + failure));
    } else if (unread_items > 0) {
        SetStatusText(wxString::Format("%d item(s) of this folder could not be read.", unread_items));
    } else {
        SetStatusText("Ready");
    }
    return folder_requests_.EndLoad();
}

void CMainFrame::ExpandListPane() {
    list_full_height_ = true;
    // The preview goes out of the column rather than being squeezed to
    // nothing: GTK refuses to lay out its scrolled parts in no room.
    if (right_splitter_->IsSplit()) right_splitter_->Unsplit(preview_tabs_);
}

void CMainFrame::RestoreListPaneHeight() {
    if (!list_full_height_) return;
    list_full_height_ = false;
    // The usual split of the right column (see BuildPanes).
    const int height = right_splitter_->GetClientSize().y;
    if (!right_splitter_->IsSplit()) right_splitter_->SplitHorizontally(list_view_, preview_tabs_);
    right_splitter_->SetSashPosition(std::max(0, height / 2 - 60));
}

void CMainFrame::ShowItemHeader(const std::string& from, const std::string& subject, int kind,
                                const std::string& date, const std::string& status) {
    remembered_date_ = date;
    // Whatever the last item left (its date, recipients, attachments, text)
    // goes before this one's header shows.
    preview_view_->ClearItem();
    preview_view_->SetHeaderFields(wxString::FromUTF8(from), wxString::FromUTF8(subject), kind);
    preview_view_->SetLostDeleted(status.rfind("Lost/Deleted", 0) == 0);
}

void CMainFrame::ShowContactCard(const ContactCard& card) {
    preview_view_->ClearItem();
    preview_view_->SetHeaderFields(wxEmptyString, wxString::FromUTF8(card.title), item_kind::kContact);
    preview_view_->ShowPlainText(std::string());
    preview_view_->SetItemText(card.text);
    // The cards take the whole column; the contact shows under them.
    RestoreListPaneHeight();
}

PreviewSink* CMainFrame::PreviewInUse() {
    return FindSinkBelow<PreviewSink>(preview_view_);
}

PropertyGridSink* CMainFrame::PropertyGridInUse() {
    return FindSinkBelow<PropertyGridSink>(right_splitter_);
}

void CMainFrame::OnItemSelected(int /*kind*/, const ListedItemId& item) {
    // A row chosen while the folder is still listed opens once the listing
    // is over (the first row is chosen then), so an opening never empties
    // the work folder under the listing.
    if (busy_.IsFolderLoading()) {
        list_view_->Grid()->ForgetReportedRow();
        return;
    }
    // The session of the folder the list shows.
    RecoverySource* session = FindSessionOfItem(sessions_, *folder_view_, listed_folder_);
    if (session == nullptr) return;
    preview_view_->SetDateText(wxString::FromUTF8(remembered_date_));
    OpenItemOf(*session, item, PreviewInUse(), PropertyGridInUse());
}

std::filesystem::path CMainFrame::OpenItemOf(RecoverySource& session, const ListedItemId& item, PreviewSink* preview,
                                             PropertyGridSink* properties) {
    const bool was_ready = folder_view_->IsReady();
    folder_view_->SetReady(false);
    if (busy_.IsSaving()) folder_view_->Disable();
    list_view_->Grid()->Disable();
    other_item_view_->Disable();
    std::filesystem::path file;
    const ItemOpenOutcome outcome = RunItemOpening([&] {
        if (opening_ == nullptr || !session.Reads(*opening_)) opening_ = session.NewOpening();
        opening_->viewing = true;
        opening_->preview = preview;
        opening_->property_grid = properties;
        file = session.OpenItem(*opening_, item);
    });
    // A damaged item loses only its preview; running out of memory is said.
    if (outcome == ItemOpenOutcome::kOutOfMemory) SetStatusText(kItemOutOfMemoryText);
    folder_view_->SetReady(was_ready);
    if (busy_.IsSaving()) folder_view_->Enable();
    list_view_->Grid()->Enable();
    other_item_view_->Enable();
    CarryOutRememberedClose();
    return file;
}

}  // namespace pst
