#include "app/TimeScale.h"

void TimeScaleApply() {}
