/*
 * Counts report keys in parallel key and count lists, with a map giving each key's position so a
 * repeat costs one lookup.
 */
#include "export/listing/listing_criteria.h"

namespace pst {

void ListingCriteria::CountStringOccurrence(const std::string& key) {
    const auto [it, inserted] = index_.try_emplace(key, keys_.size());
    if (!inserted) {
        ++counts_[it->second];
        return;
    }
    keys_.push_back(key);
    counts_.push_back(1);
}

void ListingCriteria::ClearCounts() {
    keys_.clear();
    counts_.clear();
    index_.clear();
}

}  // namespace pst
