#pragma once
// The one switch between the shipped daemon and the end-to-end build: main calls this first.
// The daemon's version does nothing; the end-to-end build's divides every duration of the
// application, the master control, the state machines and the AP setup lock by
// kTimeScaleDivisor, so the tests never sleep through the protocol's long waits.
#include "inc/WscTypes.h"

constexpr uint32 kTimeScaleDivisor = 20;

void TimeScaleApply();
