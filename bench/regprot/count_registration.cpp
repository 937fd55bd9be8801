// Runs N whole in-memory registrations and N floors (two key generations, two derivations),
// each inside a function of its own, for an instruction counter to compare: under
// bench/regprot/count.sh callgrind counts only inside CountRegistrations and CountFloor, so
// their ratio does not move with the machine's load. One of each runs first, uncounted, so
// one-time set-up (the library's providers, the group's parameters) stays out of both.
#include <stdio.h>
#include <stdlib.h>

#include "BareFloor.h"
#include "RegHarness.h"
#include "inc/WscError.h"
#include "regprot/RegProt.h"

namespace {

const char kPin[] = "12345670";

bool Registration() {
    regtest::CRegistration reg(false, kPin, kPin);
    return reg.RunAll().Ok();
}

// The floor exactly as the benchmark takes it.
bool Floor() {
    uint8 ab[WSC_PUBKEY_LEN];
    uint8 ba[WSC_PUBKEY_LEN];
    return benchfloor::Run(ab, ba);
}

}  // namespace

// Not static and never inlined: the counter is told these names.
extern "C" __attribute__((noinline)) bool CountRegistrations(int n) {
    bool ok = true;
    for (int i = 0; i < n; i++) ok = Registration() && ok;
    return ok;
}
extern "C" __attribute__((noinline)) bool CountFloor(int n) {
    bool ok = true;
    for (int i = 0; i < n; i++) ok = Floor() && ok;
    return ok;
}

int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 20;
    if (n <= 0) n = 20;
    if (!Registration() || !Floor()) {
        fprintf(stderr, "warm-up failed\n");
        return 1;
    }
    if (!CountRegistrations(n) || !CountFloor(n)) {
        fprintf(stderr, "a registration or a floor failed\n");
        return 1;
    }
    printf("%d registrations, %d floors\n", n, n);
    return 0;
}
