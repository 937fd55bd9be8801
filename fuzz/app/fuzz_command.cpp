// The command socket's texts: any datagram reads as one command, and a PIN taken from it is
// at most 8 characters, terminated, with the text's own length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/Provisor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char text[50];
    const size_t n = size < 49 ? size : 49;  // the socket reads at most 49 bytes
    std::memcpy(text, data, n);
    text[n] = '\0';
    for (uint32 mode = 0; mode <= 6; ++mode) {
        CommandAction a = ParseCommand(text, mode);
        if (a.kind != CommandAction::UI) continue;
        if (a.ui.type != mode || std::memchr(a.ui.pin, 0, sizeof(a.ui.pin)) == nullptr)
            __builtin_trap();
        if (std::strlen(a.ui.pin) > 8 || a.ui.pinLen != std::strlen(text)) __builtin_trap();
    }
    return 0;
}
