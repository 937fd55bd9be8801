#pragma once
// How a state step fails: a protocol operation's code with the step's formatted text (which
// the enrollee counts as a possible PIN attack), or a plain failure.
#include "inc/WscError.h"
#include "inc/WscTypes.h"

struct SmFailure {
    bool formatted;
    uint32 code;
};

[[noreturn]] inline void FailFormatted(uint32 code) {
    throw SmFailure{true, code};
}
[[noreturn]] inline void FailPlain(uint32 code) {
    throw SmFailure{false, code};
}
inline void CheckFormatted(uint32 rc) {
    if (rc != RES_SUCCESS) FailFormatted(rc);
}
