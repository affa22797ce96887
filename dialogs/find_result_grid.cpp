/*
 * Shows find results in a virtual report list grouped by source path. Each added result is stored
 * in rows_, filed under the group of its path, and given a line in lines_. lines_ maps every shown
 * line to a group and to either a result index or -1 for that group's caption. The list control
 * asks for text, images and attributes line by line through the OnGetItem overrides, which read
 * through lines_ into rows_. folders_ runs parallel to rows_ by result index and is filled in
 * later, and the sink from Sink() forwards a listing's writes to the same add and clear methods.
 */
#include "dialogs/find_result_grid.h"

#include <filesystem>

#include <wx/dcmemory.h>

#include "ui/resources.h"

namespace pst {
namespace {

namespace col = search_result_column;

// The visible columns, by their place in kSearchResultColumns.
constexpr std::size_t kShownColumns[] = {col::kImportance, col::kIcon, col::kAttachment, col::kFrom,
                                         col::kSubject,    col::kReceived, col::kFolder};

// Draws a text glyph centred on a transparent 16×16 bitmap with alpha; for example, a glyph
// measuring 8 by 12 pixels is drawn at (4, 2).
wxBitmap GlyphBitmap(const wxString& glyph, const wxColour& colour) {
    wxBitmap bitmap(16, 16, 32);
    bitmap.UseAlpha();
    {
        // The DC lives in its own block so it lets go of the bitmap before the bitmap is returned,
        // as wxWidgets requires of a memory DC's bitmap.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxTRANSPARENT_BRUSH);
        dc.Clear();
        wxFont font(wxFontInfo(10).Bold());
        dc.SetFont(font);
        dc.SetTextForeground(colour);
        const wxSize size = dc.GetTextExtent(glyph);
        dc.DrawText(glyph, (16 - size.x) / 2, (16 - size.y) / 2);
    }
    return bitmap;
}

// Two nested rounded rectangles, stroked in grey with no fill, on a transparent 16×16 bitmap.
wxBitmap PaperClipBitmap() {
    wxBitmap bitmap(16, 16, 32);
    bitmap.UseAlpha();
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxTRANSPARENT_BRUSH);
        dc.Clear();
        dc.SetPen(wxPen(wxColour(90, 90, 90), 1));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRoundedRectangle(5, 1, 6, 14, 3);
        dc.DrawRoundedRectangle(7, 4, 2, 8, 1);
    }
    return bitmap;
}

// The mail icon with a blue dot: not read yet.
wxBitmap UnreadMailBitmap() {
    wxBitmap bitmap = LoadIcon("tree-mail");
    // When the icon cannot be loaded, the invalid bitmap is returned without drawing on it.
    if (!bitmap.IsOk()) return bitmap;
    wxMemoryDC dc(bitmap);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(0, 102, 204)));
    // The dot is centred at (12, 4) with radius 3, in the icon's top-right corner.
    dc.DrawCircle(12, 4, 3);
    return bitmap;
}

}  // namespace

// The order of the Add calls fixes the indexes that the rows' image cells refer to. Inserting an
// image shifts every later index, including the kind codes that ResultAt reads from index 8 on.
void FillItemImages(wxImageList& images) {
    // 0 unread, 1 read, 2 high, 3 low importance, 4 spare, 5 attachment,
    // 6 replied, 7 forwarded, then the kinds 8 to 13.
    images.Add(UnreadMailBitmap());
    images.Add(LoadIcon("tree-mail"));
    images.Add(GlyphBitmap("!", *wxRED));
    images.Add(GlyphBitmap(wxString::FromUTF8("\xE2\x86\x93"), wxColour(0, 0, 160)));
    // An empty glyph gives a transparent bitmap that only holds index 4, so the following indexes
    // stay in place.
    images.Add(GlyphBitmap("", *wxBLACK));
    images.Add(PaperClipBitmap());
    images.Add(GlyphBitmap(wxString::FromUTF8("\xE2\x86\xA9"), wxColour(120, 0, 160)));
    images.Add(GlyphBitmap(wxString::FromUTF8("\xE2\x86\xAA"), wxColour(0, 120, 60)));
    images.Add(LoadIcon("tree-journal"));
    images.Add(LoadIcon("tree-tasks"));
    images.Add(LoadIcon("tree-calendar"));
    images.Add(LoadIcon("tree-contacts"));
    images.Add(LoadIcon("tree-notes"));
    images.Add(LoadIcon("tree-contacts"));
}

CFindResultGrid::CFindResultGrid(wxWindow* parent, wxWindowID id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_HRULES | wxBORDER_SUNKEN),
      images_(16, 16, true) {
    // images_ is a member, so SetImageList is given its address and the grid keeps ownership.
    FillItemImages(images_);
    SetImageList(&images_, wxIMAGE_LIST_SMALL);
    for (std::size_t i = 0; i < std::size(kShownColumns); ++i) {
        const GridColumn& column = kSearchResultColumns[kShownColumns[i]];
        // Columns 20 pixels wide or less count as icon columns: they get no caption and a fixed
        // width of 26.
        const bool icon_column = column.width <= 20;
        InsertColumn(static_cast<long>(i), icon_column ? wxString() : wxString::FromUTF8(column.caption),
                     wxLIST_FORMAT_LEFT, icon_column ? 26 : column.width);
    }
    // Caption lines get a light blue background and a bold font.
    caption_attr_.SetBackgroundColour(wxColour(213, 228, 242));
    caption_attr_.SetFont(GetFont().Bold());
}

// Lets a find listing write into the grid. The row count it reports is the number of results, not
// shown lines, and the column count covers all of kSearchResultColumns, not just the shown ones.
class CFindResultGrid::ResultSink final : public ItemListSink {
public:
    explicit ResultSink(CFindResultGrid& grid) : grid_(grid) {}
    std::size_t GetColumnCount() const override { return std::size(kSearchResultColumns); }
    std::size_t GetRowCount() const override { return grid_.ResultCount(); }
    void AddRow(ItemRow row, bool redraw) override { grid_.AddResult(row, redraw); }
    void RemoveAllRows() override { grid_.RemoveAllResults(); }

private:
    CFindResultGrid& grid_;
};

CFindResultGrid::~CFindResultGrid() = default;

ItemListSink& CFindResultGrid::Sink() {
    // The sink is created on the first call and kept for the grid's lifetime, so every caller gets
    // the same one.
    if (!sink_) sink_ = std::make_unique<ResultSink>(*this);
    return *sink_;
}

void CFindResultGrid::AddResult(const ItemRow& row, bool redraw) {
    const std::size_t index = rows_.Count();
    rows_.Add(row);
    const ItemRowView added = rows_[index];
    const std::string path(added.Text(col::kPath));
    folders_.push_back(added.HiddenId(col::kTreeItem));
    // Looks for the group whose path equals this result's; group stays at group_paths_.size() when
    // none matches.
    std::size_t group = group_paths_.size();
    for (std::size_t g = 0; g < group_paths_.size(); ++g) {
        if (group_paths_[g] == path) group = g;
    }
    // A new path opens a group at the end, and its caption line is appended before the result's
    // line.
    if (group == group_paths_.size()) {
        group_paths_.push_back(path);
        group_rows_.emplace_back();
        lines_.push_back({group, -1});
    }
    group_rows_[group].push_back(index);
    // A result of the last group can simply be appended. Otherwise all lines are rebuilt so the
    // result lands under its own caption: with groups A then B, a new A result cannot go after B's
    // lines.
    if (group + 1 == group_paths_.size()) {
        lines_.push_back({group, static_cast<long>(index)});
    } else {
        RebuildLines();
    }
    // The item count is in shown lines, captions included; 2 groups holding 3 results give 5
    // lines.
    SetItemCount(static_cast<long>(lines_.size()));
    if (redraw) Refresh();
}

void CFindResultGrid::RemoveAllResults() {
    rows_.Clear();
    // Swapping with an empty vector also releases the storage, which clear alone would keep.
    std::vector<TreeItem>().swap(folders_);
    group_paths_.clear();
    group_rows_.clear();
    lines_.clear();
    SetItemCount(0);
    Refresh();
}

// Lays out each group's caption followed by its results in arrival order, with groups in the order
// their paths first came.
void CFindResultGrid::RebuildLines() {
    lines_.clear();
    for (std::size_t g = 0; g < group_paths_.size(); ++g) {
        lines_.push_back({g, -1});
        for (std::size_t row : group_rows_[g]) lines_.push_back({g, static_cast<long>(row)});
    }
}

bool CFindResultGrid::IsCaptionLine(long line) const {
    return line >= 0 && static_cast<std::size_t>(line) < lines_.size() && lines_[line].row < 0;
}

long CFindResultGrid::LineOfRow(std::size_t row) const {
    // A linear search over the shown lines; it returns -1 when no line shows that result.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].row == static_cast<long>(row)) return static_cast<long>(i);
    }
    return -1;
}

void CFindResultGrid::SetFolderOfResultsFrom(std::size_t first_row, TreeItem folder) {
    // Overwrites the folder of every result from first_row to the end; a first_row at or past the
    // count changes nothing.
    for (std::size_t i = first_row; i < folders_.size(); ++i) folders_[i] = folder;
}

std::optional<FindResultRef> CFindResultGrid::ResultAt(long line) const {
    // Caption lines and lines out of range give no result.
    if (line < 0 || static_cast<std::size_t>(line) >= lines_.size() || lines_[line].row < 0) return std::nullopt;
    const std::size_t index = static_cast<std::size_t>(lines_[line].row);
    const ItemRowView row = rows_[index];
    FindResultRef result;
    result.source_path = row.Text(col::kPath);
    result.item = ListedItemId(row.HiddenId(col::kNid), row.HiddenId(col::kBidData), row.HiddenId(col::kBidSub));
    result.folder = folders_[index];
    const int icon = row.Image(col::kIcon);
    // Image indexes below 8 are mail, importance and flag images rather than kinds, so they map to
    // kind 0.
    result.kind = icon >= 8 ? icon : 0;
    result.from = row.Text(col::kFrom);
    result.subject = row.Text(col::kSubject);
    result.received = row.Text(col::kReceived);
    // The result counts as lost or deleted only when its sender cell has exactly that colour; a
    // cell with no colour compares unequal.
    result.lost_deleted = row.TextColor(col::kFrom) == kColorLostDeletedText;
    return result;
}

wxString CFindResultGrid::OnGetItemText(long item, long column) const {
    if (item < 0 || static_cast<std::size_t>(item) >= lines_.size()) return {};
    const Line& line = lines_[static_cast<std::size_t>(item)];
    if (line.row < 0) {
        // The caption row names the source file and how many results it gave;
        // its folder column holds the whole path.
        const std::string& path = group_paths_[line.group];
        // Shown column 3 of a caption holds the file name with its result count, so
        // "/data/box.pst" with 12 results shows "box.pst (12)". Column 4 holds the whole path, and
        // the other columns stay empty.
        if (column == 3) {
            const std::size_t count = group_rows_[line.group].size();
            return wxString::FromUTF8(std::filesystem::path(path).filename().string()) +
                   wxString::Format(" (%zu)", count);
        }
        if (column == 4) return wxString::FromUTF8(path);
        return {};
    }
    if (column < 0 || static_cast<std::size_t>(column) >= std::size(kShownColumns)) return {};
    std::string text(rows_[static_cast<std::size_t>(line.row)].Text(kShownColumns[column]));
    // Tabs and line breaks become spaces so a multi-line cell stays on one list line.
    for (char& c : text) {
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    return wxString::FromUTF8(text);
}

int CFindResultGrid::OnGetItemColumnImage(long item, long column) const {
    if (item < 0 || static_cast<std::size_t>(item) >= lines_.size()) return -1;
    const Line& line = lines_[static_cast<std::size_t>(item)];
    // Only the first three shown columns (importance, icon, attachment) carry images; caption
    // lines carry none.
    if (line.row < 0 || column < 0 || column > 2) return -1;
    return rows_[static_cast<std::size_t>(line.row)].Image(kShownColumns[column]);
}

// The control does not take ownership of the returned attribute, so a member is handed back;
// row_attr_ is overwritten on each call. A null return keeps the default look.
wxListItemAttr* CFindResultGrid::OnGetItemAttr(long item) const {
    if (IsCaptionLine(item)) return &caption_attr_;
    const std::optional<wxColour> colour = LineTextColour(item);
    if (!colour) return nullptr;
    row_attr_.SetTextColour(*colour);
    return &row_attr_;
}

std::optional<wxColour> CFindResultGrid::LineTextColour(long line) const {
    if (line < 0 || static_cast<std::size_t>(line) >= lines_.size() || lines_[line].row < 0) return std::nullopt;
    // As in the item list: the sender cell's colour stands for the row.
    const std::optional<ColorRef> from = rows_[static_cast<std::size_t>(lines_[line].row)].TextColor(col::kFrom);
    if (!from) return std::nullopt;
    const ColorRef color = *from;
    // Red is taken from the low byte, then green, then blue, so 0x0000FF gives wxColour(255, 0,
    // 0).
    return wxColour(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

}  // namespace pst
