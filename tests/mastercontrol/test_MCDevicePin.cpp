// The device PIN file: its first line up to the line end, at most 8 characters.
#include "tests/mastercontrol/McHarness.h"

using namespace mctest;

TEST_F(McTest, DevicePinFileLineEndsAreNotPartOfThePin) {
    MakeMc();
    struct Case {
        const char* file;
        std::string pin;
    } cases[] = {
        {"1234\n", "1234"},
        {"12345670\r\n", "12345670"},
        {"123456789012\n", "12345678"},
        {"87654321", "87654321"},
        {"\n12345670\n", g_defaultDevicePin},  // an empty first line counts as no file
        {"", g_defaultDevicePin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(HostPaths().devicePinFile, c.file);
        ASSERT_EQ(RES_SUCCESS, m_mc->GenerateDevicePin(0));
        CSecretCopy pin = m_mc->GetDevicePin();
        ASSERT_TRUE(pin.IsSet());
        EXPECT_EQ(c.pin, std::string(pin.Data(), pin.Length()));
    }
}
