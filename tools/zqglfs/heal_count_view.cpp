/*
 * Picks the pending heal count to show and records its source: read_shown_heal_count tries the
 * bricks' statistics count unless only the listing is asked for, and add_heal_count_source labels
 * the result in the output.
 */
#include "heal_count_view.h"

namespace zqglfs {

ShownHealCount read_shown_heal_count(glfs_volume& volume, bool listing_only) {
    ShownHealCount shown;
    if (!listing_only) {
        shown.count = volume.read_heal_statistics_count();
        shown.from_statistics = true;
        // A known statistics count ends the search; an unknown one falls through to the listing.
        if (shown.count.known) return shown;
    }
    // The listing's own failure (its reason, its command) is the one told.
    shown.count = volume.read_heal_info_count();
    shown.from_statistics = false;
    return shown;
}

void add_heal_count_source(json& out, const std::string& prefix, const ShownHealCount& shown) {
    if (!shown.count.known) {
        out[prefix + "source"] = nullptr;
        out[prefix + "upper_bound"] = nullptr;
        return;
    }
    out[prefix + "source"] = shown.from_statistics ? "statistics heal-count" : "heal info";
    out[prefix + "upper_bound"] = shown.from_statistics;
}

}  // namespace zqglfs
