#pragma once
// The one test hook of the durations (common/Durations.h): a test sets the durations it needs
// for as long as the object lives, and each is put back as it goes. Only tests link it.
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/Durations.h"

class CTestDurations {
public:
    CTestDurations() = default;
    CTestDurations(std::initializer_list<std::pair<Duration, uint32>> values);
    ~CTestDurations();
    CTestDurations(const CTestDurations&) = delete;
    CTestDurations& operator=(const CTestDurations&) = delete;

    // In force at once, on every thread, until the object goes.
    void Set(Duration d, uint32 ms);

private:
    std::vector<std::pair<Duration, uint32>> m_saved;  // what each Set replaced, in order
};
