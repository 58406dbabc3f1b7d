// The "Number of Bricks" descriptor decoder ("1 x 3 = 3",
// "2 x (4 + 2) = 12"); the first byte picks the volume type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "glfs_volume.h"
#include "support/fuzz_host.h"
#include "zqhost/zq_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzhost::Host::instance();
    if (size == 0) return 0;
    static const glfs_volume_type types[] = {GLFS_VOL_DISTRIBUTE, GLFS_VOL_REPLICATE, GLFS_VOL_DISPERSE,
                                             GLFS_VOL_DISTRIBUTED_DISPERSE};
    glfs_volume volume;
    volume.set_vol_type(types[data[0] % 4]);
    volume.set_brick_count_desc(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    try {
        volume.extract_volume_factors();
    } catch (const ZqException&) {
        // A descriptor without its delimiters is refused; that is the answer.
    }
    volume.log_info();
    return 0;
}
