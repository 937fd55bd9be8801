#include <dirent.h>
#include <gtest/gtest.h>

#include "platform/DriverRequest.h"

namespace {

int OpenFds() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int n = 0;
    while (readdir(dir)) n++;
    closedir(dir);
    return n;
}

}  // namespace

// Every indication goes through one socket, opened by the first and closed with the object:
// a failed request neither leaks one nor leaves the next without one.
TEST(DriverRequest, OneSocketServesEveryIndication) {
    const int before = OpenFds();
    ASSERT_GT(before, 0);
    {
        CLinuxDriverRequest request;
        EXPECT_EQ(OpenFds(), before);  // nothing opened until the first request
        EXPECT_EQ(request.Indicate("nosuchif0", 2, 120, 1), -1);
        const int held = OpenFds();
        EXPECT_EQ(held, before + 1);
        for (int i = 0; i < 20; i++) EXPECT_EQ(request.Indicate("nosuchif0", 0, 0, 5), -1);
        EXPECT_EQ(OpenFds(), held);
    }
    EXPECT_EQ(OpenFds(), before);
}
