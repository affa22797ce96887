// Which records of a property context can be trusted (property_record_check.h).
#include "engine/property_record_check.h"

#include "engine/property_tags.h"

namespace pst {

bool IsKnownPropertyType(std::uint16_t type) {
    switch (type & ~prop_type::kMultiValued) {
        case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0006: case 0x0007: case 0x0014:
        case 0x001E: case 0x001F: case 0x0040: case 0x0048: case 0x0102:
            return true;  // also multi-valued
        default:
            break;
    }
    switch (type) {
        case 0x0000: case 0x0001: case 0x000A: case 0x000B: case 0x000D: case 0x00FB: case 0x00FD: case 0x00FE:
            return true;  // single-valued only
        default:
            return false;
    }
}

bool ValueSizeFitsType(std::uint16_t type, std::size_t size) {
    switch (type) {
        case prop_type::kDouble: case prop_type::kCurrency: case prop_type::kAppTime: case prop_type::kInt64:
        case prop_type::kSysTime:
            return size == 8;
        case prop_type::kGuid:
            return size == 16;
        case prop_type::kUnicode:
            return size % 2 == 0;
        default:
            return true;
    }
}

}  // namespace pst
