// Linked only into wscd_e2e: every duration of the daemon shortened, so that the end-to-end
// tests never sleep through the protocol's long waits.
#include "common/Durations.h"

uint32 DurationDivisor() {
    return kShortDurationDivisor;
}
