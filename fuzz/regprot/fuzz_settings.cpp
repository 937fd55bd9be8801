// Decrypted settings plaintexts and compound attributes: the first byte picks the parser,
// the rest is its input, held in a block of exactly its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "inc/WscTlvTypes.h"
#include "regprot/Records.h"
#include "regprot/Settings.h"

namespace {
template <typename F>
void Run(F&& f) {
    try {
        f();
    } catch (int) {
    } catch (const char*) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    std::vector<uint8> input(data + 1, data + size);
    CByteBuffer plain(input.data(), static_cast<uint32>(input.size()));
    CByteBuffer authKey;
    uint8 key[32];
    memset(key, 0x5A, sizeof key);
    authKey.Append(sizeof key, key);
    bool copy = (data[0] & 0x10) != 0;

    switch (data[0] % 9) {
        case 0: {
            M7ApSettingsRecord r;
            Run([&] { ParseM7ApSettings(r, plain, authKey, copy); });
            break;
        }
        case 1: {
            M7StaSettingsRecord r;
            Run([&] { ParseM7Settings(r, plain, authKey, copy); });
            break;
        }
        case 2: {
            // Either form an access point takes: access-point settings or Credentials.
            M8ApSettingsRecord r;
            Run([&] { ParseM8ApOrCredential(r, plain, authKey, copy); });
            CByteBuffer out;
            Run([&] { WriteApSettings(r, out, authKey); });
            break;
        }
        case 3: {
            CredentialListRecord r;
            Run([&] { ParseM8Credentials(r, plain, authKey, copy); });
            // What was read must write back without touching freed or foreign memory.
            CByteBuffer out;
            Run([&] { WriteUfdSettings(r, out); });
            break;
        }
        case 4: {
            NonceSettingsRecord r;
            Run([&] { ParseNonceSettings(r.nonce, WSC_ID_R_SNONCE1, plain, authKey); });
            break;
        }
        case 5: {
            CredentialRecord r;
            Run([&] { ParseCredentialTlv(r, plain, copy); });
            break;
        }
        case 6: {
            EncrSettingsRecord r;
            Run([&] { ParseEncrSettingsTlv(r, plain); });
            break;
        }
        case 7: {
            OobDevPwdRecord r;
            Run([&] { ParseOobDevPwdTlv(r, plain); });
            break;
        }
        default: {
            PrimaryDevTypeRecord r;
            Run([&] { ParsePrimaryDevTypeTlv(r, plain); });
            break;
        }
    }
    return 0;
}
