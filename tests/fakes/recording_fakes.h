// Recording fakes of the platform interfaces, for tests without a display.
#pragma once

#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/contact_card_sink.h"
#include "platform/folder_tree_model.h"
#include "platform/item_list_sink.h"
#include "platform/planner_sink.h"
#include "platform/preview_sink.h"
#include "platform/property_grid_sink.h"
#include "platform/progress_sink.h"
#include "platform/prompter.h"
#include "platform/settings_store.h"

namespace pst::testing {

// An in-memory tree that behaves like the GUI's tree control.
class RecordingFolderTree final : public FolderTreeModel {
public:
    struct Node {
        TreeItem parent = kTreeRoot;
        std::string text;
        int image = 0;
        int selected_image = 0;
        bool bold = false;
        bool checked = false;
        bool expanded = false;
        std::vector<TreeItem> children;
    };

    TreeItem InsertItem(TreeItem parent, std::string_view text, int image, int selected_image,
                        bool sorted) override;
    void DeleteItem(TreeItem item) override;
    void DeleteChildren(TreeItem item) override;
    std::string GetText(TreeItem item) const override;
    int GetImage(TreeItem item) const override;
    void SetBold(TreeItem item, bool bold) override;
    bool GetCheck(TreeItem item) const override;
    void SetCheck(TreeItem item, bool checked) override;
    void Expand(TreeItem item) override;
    TreeItem GetFirstChild(TreeItem item) const override;
    TreeItem GetNextSibling(TreeItem item) const override;
    TreeItem GetParent(TreeItem item) const override;

    const Node* Find(TreeItem item) const;
    std::size_t Count() const { return nodes_.size(); }
    // The tree as indented lines ("  " per level), for readable assertions.
    std::string Dump() const;

private:
    std::vector<TreeItem>& ChildrenOf(TreeItem parent);
    const std::vector<TreeItem>* ChildrenOf(TreeItem parent) const;

    std::map<TreeItem, Node> nodes_;
    std::vector<TreeItem> roots_;
    TreeItem next_id_ = 1;
};

class RecordingProgress final : public ProgressSink {
public:
    void SetStepLine(std::string_view text) override { step_lines.emplace_back(text); }
    void SetDetailLine(std::string_view text) override { detail_lines.emplace_back(text); }
    void SetMessageLine(std::string_view text) override { message_lines.emplace_back(text); }
    void SetPercent(int percent) override { percents.push_back(percent); }
    void StepIt() override { ++steps; }
    void OfferSkip(bool offered) override { skip_offers.push_back(offered); }

    std::vector<std::string> step_lines, detail_lines, message_lines;
    std::vector<int> percents;
    std::vector<bool> skip_offers;
    int steps = 0;
};

class MemorySettings final : public SettingsStore {
public:
    int GetInt(std::string_view section, std::string_view key, int default_value) const override;
    void SetInt(std::string_view section, std::string_view key, int value) override;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view default_value) const override;
    void SetString(std::string_view section, std::string_view key, std::string_view value) override;

private:
    std::map<std::string, std::string> values_;
};

// Answers from a script and records every question.
class ScriptedPrompter final : public Prompter {
public:
    PromptAnswer Ask(std::string_view text, PromptButtons buttons, PromptIcon icon) override;

    std::vector<PromptAnswer> answers;  // taken from the front; Ok/Yes when empty
    std::vector<std::string> questions;
    // Called with each question as it is asked (what the window shows then).
    std::function<void(std::string_view)> on_ask;
};

// An item grid of a fixed number of columns that keeps every row appended
// and whether the append asked for a repaint.
class RecordingItemList final : public ItemListSink {
public:
    explicit RecordingItemList(std::size_t columns = std::size(kItemListColumns)) : columns_(columns) {}

    std::size_t GetColumnCount() const override { return columns_; }
    std::size_t GetRowCount() const override { return rows.size(); }
    void AddRow(ItemRow row, bool redraw) override;
    void RemoveAllRows() override;

    std::vector<ItemRow> rows;
    std::vector<bool> redraws;  // one per AddRow
    int remove_all_calls = 0;

private:
    std::size_t columns_;
};

// A card grid that keeps the text of every cell ("" for a cell without a card).
class RecordingContactCards final : public ContactCardSink {
public:
    explicit RecordingContactCards(std::size_t columns = 3) : columns_(columns) {}

    std::size_t GetColumnCount() const override { return columns_; }
    std::size_t AddEmptyRow() override;
    void SetCard(std::size_t row, std::size_t column, ContactCard card) override;
    void AdjustLayout() override { ++layout_adjustments; }
    void RemoveAllRows() override;

    // The cards in the order they were placed.
    std::vector<std::string> CardTexts() const { return placed; }

    std::vector<std::vector<std::string>> cells;  // [row][column]
    std::vector<std::string> placed;
    std::vector<ContactCard> placed_cards;  // titles and texts, in the order placed
    int layout_adjustments = 0;
    int remove_all_calls = 0;

private:
    std::size_t columns_;
};

class RecordingPlanner final : public PlannerSink {
public:
    void AddAppointment(PlannerAppointment appointment, bool redraw) override {
        appointments.push_back(std::move(appointment));
        redraws.push_back(redraw);
    }

    std::vector<PlannerAppointment> appointments;
    std::vector<bool> redraws;
};

// A property grid that keeps the rows of the item opened last.
class RecordingPropertyGrid final : public PropertyGridSink {
public:
    void Clear() override {
        rows.clear();
        ++clear_calls;
    }
    void AddRow(PropertyRow row, bool redraw) override { rows.push_back(std::move(row)); }

    // The first row with this tag text, or null.
    const PropertyRow* FindTag(std::string_view tag) const {
        for (const PropertyRow& row : rows) {
            if (row.tag == tag) return &row;
        }
        return nullptr;
    }

    std::vector<PropertyRow> rows;
    int clear_calls = 0;
};

// A mail preview that keeps the last thing each operation was given, and the
// order of the body operations ("page", "rtf", "text").
class RecordingPreview final : public PreviewSink {
public:
    void ShowPage(const std::filesystem::path& file) override {
        page = file;
        body_calls.emplace_back("page");
    }
    void ShowRtfBody(const std::filesystem::path& html_file) override {
        rtf_html = html_file;
        body_calls.emplace_back("rtf");
    }
    void ShowPlainText(const std::string& text) override {
        plain_text = text;
        body_calls.emplace_back("text");
    }
    void SetAttachments(const std::vector<PreviewAttachment>& entries) override {
        attachments = entries;
        attachment_names.clear();
        for (const PreviewAttachment& entry : entries) attachment_names.push_back(entry.name);
    }
    void SetRecipientLines(const std::string& to_line, const std::string& cc_line,
                           const std::string& bcc_line) override {
        to = to_line;
        cc = cc_line;
        bcc = bcc_line;
    }
    void SetItemText(const std::string& text) override { item_text = text; }
    void ShowPlannerDate(const OleDateTime& date) override { planner_date = date; }
    void SetReadInPart(const std::string& text) override { read_in_part = text; }

    std::filesystem::path page, rtf_html;
    std::string read_in_part;
    std::string plain_text;
    std::vector<std::string> body_calls;
    std::vector<std::string> attachment_names;
    std::vector<PreviewAttachment> attachments;
    std::string to, cc, bcc, item_text;
    OleDateTime planner_date;
};

}  // namespace pst::testing
