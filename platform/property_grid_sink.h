// The advanced property grid of an opened item: one row per property with
// its name, tag, type and value texts and the path of the file that holds
// the raw value (read by the hex and text previews when the row is chosen).
// The property view implements it; tests record the rows.
#pragma once

#include <filesystem>
#include <string>

namespace pst {

// Column captions, in column order.
inline constexpr const char* kPropertyGridColumns[] = {"Property Name", "Property Tag", "Property Type", "Data",
                                                       "FIlePath"};

struct PropertyRow {
    std::string name;              // display name of the shown identifier
    std::string tag;               // "0x%.8X" of identifier << 16 | type
    std::string type;              // the type's name
    std::string data;              // the value text
    std::filesystem::path file;    // the value file; empty when the value has no bytes
};

class PropertyGridSink {
public:
    virtual ~PropertyGridSink() = default;

    // Removes every row and clears the hex and text previews of the value
    // shown last.
    virtual void Clear() = 0;
    // Appends a row; with redraw the grid repaints at once.
    virtual void AddRow(PropertyRow row, bool redraw) = 0;
};

}  // namespace pst
