// What a reading function found in the file: the thing asked for, whole;
// nothing, because the file does not name it (no such node, block or
// subnode); or something damaged: it is named, but what names it or what it
// names cannot be read whole. A damaged read keeps what it could read (the
// bytes appended to a sink, the entries of a map, the values of a bag), and
// its result says why it is not whole, so that a caller can count it, show
// it or go on with the part.
//
// ReadStatus is the outcome alone, for functions that append to something
// the caller owns; ReadResult<T> carries a value as well.
#pragma once

#include <cstdint>
#include <utility>

namespace pst {

enum class ReadOutcome : std::uint8_t {
    kFound,
    kAbsent,
    kDamaged,
};

// Why a read is damaged (the first damage met; later ones are not kept).
enum class ReadDamage : std::uint8_t {
    kNone,
    kBlockTooLarge,    // the block B-tree gives a size above what any block may have
    kBlockPastEnd,     // the block starts at or past the end of the file
    kBlockRepeated,    // a tree names a block it has read already (a loop or a repeat)
    kMissingBlock,     // a block the structure names is not in the block B-tree
    kNotHeap,          // node data that should be a heap-on-node is not one
    kDamagedPages,     // B-tree pages on the way were refused (with what lies below them)
    kUnreadableValues, // the data was read, but reading its values failed
    kInvalidProperties,// properties that do not hold together were dropped (a damaged block)
    kChecksumMismatch, // a block's data no longer has the CRC its trailer stores (noise hit it)
    kMissingRows,      // a table's row matrix could not be read whole: rows it counts are lost
    kHeaderFromFolderTable, // a message's own properties could not be read: its header is its folder table's copy
};

// A short English text for the damage in the file format's words ("a block
// is missing"), for the advanced property view.
const char* ReadDamageText(ReadDamage damage);
// What the damage cost the user, in the user's words ("part of the item's
// data is missing from the file"): the text of the item list, the preview
// and the save report.
const char* ReadDamageUserText(ReadDamage damage);

class [[nodiscard]] ReadStatus {
public:
    static ReadStatus Found() { return ReadStatus(ReadOutcome::kFound, ReadDamage::kNone); }
    static ReadStatus Absent() { return ReadStatus(ReadOutcome::kAbsent, ReadDamage::kNone); }
    static ReadStatus Damaged(ReadDamage why) { return ReadStatus(ReadOutcome::kDamaged, why); }

    ReadOutcome Outcome() const { return outcome_; }
    ReadDamage Damage() const { return damage_; }
    bool IsFound() const { return outcome_ == ReadOutcome::kFound; }
    bool IsAbsent() const { return outcome_ == ReadOutcome::kAbsent; }
    bool IsDamaged() const { return outcome_ == ReadOutcome::kDamaged; }

    // A whole made of parts: once a part the whole needs is damaged, or
    // absent (why: what that absence means to the whole), the whole is
    // damaged. The first damage is kept. An absent whole stays absent.
    void AddPart(const ReadStatus& part, ReadDamage why_absent = ReadDamage::kMissingBlock) {
        if (outcome_ == ReadOutcome::kAbsent || part.IsFound()) return;
        const ReadDamage why = part.IsDamaged() ? part.damage_ : why_absent;
        MarkDamaged(why);
    }
    // Marks the read damaged (keeping an earlier damage); an absent read
    // stays absent.
    void MarkDamaged(ReadDamage why) {
        if (outcome_ == ReadOutcome::kAbsent) return;
        if (outcome_ != ReadOutcome::kDamaged) damage_ = why;
        outcome_ = ReadOutcome::kDamaged;
    }

    friend bool operator==(const ReadStatus&, const ReadStatus&) = default;

private:
    ReadStatus(ReadOutcome outcome, ReadDamage damage) : outcome_(outcome), damage_(damage) {}

    ReadOutcome outcome_;
    ReadDamage damage_;
};

template <class T>
struct [[nodiscard]] ReadResult {
    ReadStatus status = ReadStatus::Absent();
    // The value when found; the part that could be read when damaged; empty
    // (value-initialised) when absent.
    T value{};

    static ReadResult Found(T found) { return {ReadStatus::Found(), std::move(found)}; }
    static ReadResult Absent() { return {}; }
    static ReadResult Damaged(ReadDamage why, T part = T{}) { return {ReadStatus::Damaged(why), std::move(part)}; }
};

}  // namespace pst
