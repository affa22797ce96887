/*
 * Implements the recording fakes: a tree of nodes keyed by id, a settings map keyed by section and
 * key, a prompter that answers from a queue, and grids that append what they are given. In the
 * tree, nodes_ holds every node, while roots_ and each node's children vector hold sibling order;
 * InsertItem and DeleteItem keep both in step. Ids come from a counter and are not reused after a
 * delete.
 */
#include "fakes/recording_fakes.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>

namespace pst::testing {
namespace {

// Orders byte by byte without regard to case, and a prefix sorts before the longer name.
bool LessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// Joins the two with a newline, so section "a" and key "b" become "a\nb".
std::string Key(std::string_view section, std::string_view key) {
    return std::string(section) + '\n' + std::string(key);
}

}  // namespace

// nodes_.at throws std::out_of_range for an unknown parent, so callers must check that the parent
// exists first.
std::vector<TreeItem>& RecordingFolderTree::ChildrenOf(TreeItem parent) {
    return parent == kTreeRoot ? roots_ : nodes_.at(parent).children;
}

// Returns null for an unknown item, so callers that must tolerate a missing item can use this form
// instead of throwing.
const std::vector<TreeItem>* RecordingFolderTree::ChildrenOf(TreeItem parent) const {
    if (parent == kTreeRoot) return &roots_;
    auto it = nodes_.find(parent);
    return it == nodes_.end() ? nullptr : &it->second.children;
}

TreeItem RecordingFolderTree::InsertItem(TreeItem parent, std::string_view text, int image,
                                         int selected_image, bool sorted) {
    // An unknown parent gives kNoTreeItem and uses up no id.
    if (parent != kTreeRoot && nodes_.count(parent) == 0) return kNoTreeItem;
    const TreeItem id = next_id_++;
    Node node;
    node.parent = parent;
    node.text = std::string(text);
    node.image = image;
    node.selected_image = selected_image;
    nodes_.emplace(id, node);
    auto& siblings = ChildrenOf(parent);
    auto at = siblings.end();
    // Inserts before the first sibling that sorts after the new text, so equal names keep their
    // insertion order. Adding "b" to ["A", "C"] puts it between them.
    if (sorted) {
        at = std::find_if(siblings.begin(), siblings.end(),
                          [&](TreeItem other) { return LessNoCase(node.text, nodes_.at(other).text); });
    }
    siblings.insert(at, id);
    return id;
}

void RecordingFolderTree::DeleteChildren(TreeItem item) {
    // Goes through the const overload so an unknown item returns quietly instead of throwing. It
    // walks a copy because DeleteItem erases from the list being walked.
    const std::vector<TreeItem>* children = std::as_const(*this).ChildrenOf(item);
    if (children == nullptr) return;
    const std::vector<TreeItem> copy = *children;
    for (TreeItem child : copy) DeleteItem(child);
}

void RecordingFolderTree::DeleteItem(TreeItem item) {
    auto it = nodes_.find(item);
    if (it == nodes_.end()) return;
    // Children go first, so the whole subtree leaves nodes_. The node is erased last because its
    // parent field is still needed to find its sibling list.
    DeleteChildren(item);
    auto& siblings = ChildrenOf(it->second.parent);
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    nodes_.erase(item);
}

const RecordingFolderTree::Node* RecordingFolderTree::Find(TreeItem item) const {
    auto it = nodes_.find(item);
    return it == nodes_.end() ? nullptr : &it->second;
}

std::string RecordingFolderTree::GetText(TreeItem item) const {
    const Node* node = Find(item);
    return node ? node->text : std::string{};
}

int RecordingFolderTree::GetImage(TreeItem item) const {
    const Node* node = Find(item);
    return node ? node->image : 0;
}

void RecordingFolderTree::SetBold(TreeItem item, bool bold) {
    if (auto it = nodes_.find(item); it != nodes_.end()) it->second.bold = bold;
}

bool RecordingFolderTree::GetCheck(TreeItem item) const {
    const Node* node = Find(item);
    return node && node->checked;
}

void RecordingFolderTree::SetCheck(TreeItem item, bool checked) {
    if (auto it = nodes_.find(item); it != nodes_.end()) it->second.checked = checked;
}

void RecordingFolderTree::Expand(TreeItem item) {
    if (auto it = nodes_.find(item); it != nodes_.end()) it->second.expanded = true;
}

TreeItem RecordingFolderTree::GetFirstChild(TreeItem item) const {
    const auto* children = ChildrenOf(item);
    return children && !children->empty() ? children->front() : kNoTreeItem;
}

// Searches the sibling list linearly, and the last sibling gives kNoTreeItem.
TreeItem RecordingFolderTree::GetNextSibling(TreeItem item) const {
    const Node* node = Find(item);
    if (node == nullptr) return kNoTreeItem;
    const auto* siblings = ChildrenOf(node->parent);
    auto it = std::find(siblings->begin(), siblings->end(), item);
    return (it == siblings->end() || ++it == siblings->end()) ? kNoTreeItem : *it;
}

// Top-level items report kNoTreeItem, the same as unknown ones.
TreeItem RecordingFolderTree::GetParent(TreeItem item) const {
    const Node* node = Find(item);
    return node == nullptr || node->parent == kTreeRoot ? kNoTreeItem : node->parent;
}

// Walks depth first with siblings in their stored order: a root A with child B gives "A\n  B\n".
std::string RecordingFolderTree::Dump() const {
    std::string out;
    std::function<void(TreeItem, int)> visit = [&](TreeItem id, int depth) {
        const Node& node = nodes_.at(id);
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += node.text + '\n';
        for (TreeItem child : node.children) visit(child, depth + 1);
    };
    for (TreeItem root : roots_) visit(root, 0);
    return out;
}

// Values are stored as text, so std::stoi throws if the key was set by SetString to something that
// is not a number.
int MemorySettings::GetInt(std::string_view section, std::string_view key, int default_value) const {
    auto it = values_.find(Key(section, key));
    return it == values_.end() ? default_value : std::stoi(it->second);
}

void MemorySettings::SetInt(std::string_view section, std::string_view key, int value) {
    values_[Key(section, key)] = std::to_string(value);
}

std::string MemorySettings::GetString(std::string_view section, std::string_view key,
                                      std::string_view default_value) const {
    auto it = values_.find(Key(section, key));
    return it == values_.end() ? std::string(default_value) : it->second;
}

void MemorySettings::SetString(std::string_view section, std::string_view key, std::string_view value) {
    values_[Key(section, key)] = std::string(value);
}

// Records the question and calls on_ask before the queue is read. With an empty queue, Ok and
// OkCancel give Ok and every other button set gives Yes.
PromptAnswer ScriptedPrompter::Ask(std::string_view text, PromptButtons buttons, PromptIcon) {
    questions.emplace_back(text);
    if (on_ask) on_ask(text);
    if (!answers.empty()) {
        const PromptAnswer answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    return buttons == PromptButtons::Ok || buttons == PromptButtons::OkCancel ? PromptAnswer::Ok
                                                                              : PromptAnswer::Yes;
}

// Keeps redraws parallel to rows.
void RecordingItemList::AddRow(ItemRow row, bool redraw) {
    rows.push_back(std::move(row));
    redraws.push_back(redraw);
}

void RecordingItemList::RemoveAllRows() {
    rows.clear();
    redraws.clear();
    ++remove_all_calls;
}

// The new row holds columns_ empty strings, and the return value is its index.
std::size_t RecordingContactCards::AddEmptyRow() {
    cells.emplace_back(columns_);
    return cells.size() - 1;
}

// Every card is recorded, but one outside the grid changes no cell.
void RecordingContactCards::SetCard(std::size_t row, std::size_t column, ContactCard card) {
    placed.push_back(card.text);
    if (row < cells.size() && column < cells[row].size()) cells[row][column] = card.text;
    placed_cards.push_back(std::move(card));
}

// Also clears the placement history, though layout_adjustments is kept.
void RecordingContactCards::RemoveAllRows() {
    cells.clear();
    placed.clear();
    placed_cards.clear();
    ++remove_all_calls;
}

}  // namespace pst::testing
