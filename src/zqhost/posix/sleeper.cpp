// The real sleeper and WYSLEEP_InTeRnAl over the sleeper in force.
#include <errno.h>
#include <time.h>

#include "defaults.h"
#include "zqhost/sleep.h"

namespace zqhost::detail {
namespace {

class NanoSleeper : public Sleeper {
public:
    // A signal handler in the host program interrupts nanosleep; the rest
    // of the time is slept so callers always wait the full period.
    void sleep_ms(unsigned int milliseconds) override {
        timespec left;
        left.tv_sec = static_cast<time_t>(milliseconds / 1000);
        left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
        timespec rest;
        while (::nanosleep(&left, &rest) != 0 && errno == EINTR) left = rest;
    }
};

}  // namespace

Sleeper& default_sleeper() {
    static NanoSleeper sleeper;
    return sleeper;
}

}  // namespace zqhost::detail

void WYSLEEP_InTeRnAl(unsigned int milliseconds, const char* /*source_file*/, int /*line*/) {
    zqhost::sleeper().sleep_ms(milliseconds);
}
