// The element bodies of other devices and an external registrar's selection, read attribute
// by attribute: what each reader takes, what it may go without, and that a body it refuses
// leaves the caller's record as it was.
#include <cstring>
#include <string>

#include "mastercontrol/McElements.h"
#include "tests/mastercontrol/McHarness.h"

using namespace mctest;

namespace {

const Bytes kVersion = Tlv(0x104A, {0x10});
const Bytes kConfigured = Tlv(0x1044, {0x02});
const Bytes kLocked = Tlv(0x1057, {0x01});
const Bytes kSelected = Tlv(0x1041, {0x01});
const Bytes kNotSelected = Tlv(0x1041, {0x00});
const Bytes kPasswordId = Tlv(0x1012, {0x00, 0x04});
const Bytes kSelMethods = Tlv(0x1053, {0x01, 0x88});
const Bytes kUuid = Tlv(0x1047, Bytes(16, 0x5a));
const Bytes kDeviceType = Tlv(0x1054, {0x00, 0x06, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01});
const Bytes kConfigMethods = Tlv(0x1008, {0x00, 0x84});
const Bytes kRfBand = Tlv(0x103C, {0x01});

Bytes Text(uint16 type, const char* s) {
    return Tlv(type, Bytes(s, s + std::strlen(s)));
}

// A probe response's attributes after the selected-registrar ones.
Bytes ProbeResponseTail() {
    return Cat({Tlv(0x103B, {0x03}), kUuid, Text(0x1021, "maker"), Text(0x1023, "model"),
                Text(0x1024, "1"), Text(0x1042, "2"), kDeviceType, Text(0x1011, "ap"),
                kConfigMethods});
}

// A probe request up to its last attribute, the password ID.
Bytes ProbeRequestHead(bool withUuid) {
    return Cat({kVersion, Tlv(0x103A, {0x01}), kConfigMethods, withUuid ? kUuid : Bytes(),
                kDeviceType, kRfBand, Tlv(0x1002, {0x00, 0x00}), Tlv(0x1009, {0x00, 0x00})});
}

const Bytes kCutShort = {0x10, 0x44, 0x00};  // an attribute head that ends early

TEST(McElements, EachReaderTakesWhatItNeedsAndRefusesTheRest) {
    enum Reader { Beacon, ProbeRequestBody, ProbeResponse, SelectedRegistrar };
    struct Case {
        const char* name;
        Reader reader;
        Bytes body;
        bool ok;
    } cases[] = {
        {"beacon: version and state", Beacon, Cat({kVersion, kConfigured}), true},
        {"beacon: every optional", Beacon,
         Cat({kVersion, kConfigured, kLocked, kSelected, kPasswordId, kSelMethods}), true},
        {"beacon: without its state", Beacon, kVersion, false},
        {"beacon: cut short", Beacon, Cat({kVersion, kCutShort}), false},
        {"probe request: whole", ProbeRequestBody, Cat({ProbeRequestHead(true), kPasswordId}),
         true},
        {"probe request: without the UUID", ProbeRequestBody,
         Cat({ProbeRequestHead(false), kPasswordId}), true},
        {"probe request: without its password ID", ProbeRequestBody, ProbeRequestHead(true), false},
        {"probe response: selected, with its extras", ProbeResponse,
         Cat({kVersion, kConfigured, kSelected, kPasswordId, kSelMethods, ProbeResponseTail(),
              kRfBand}),
         true},
        {"probe response: locked, not selected", ProbeResponse,
         Cat({kVersion, kConfigured, kLocked, kNotSelected, ProbeResponseTail()}), true},
        {"probe response: without the selected registrar", ProbeResponse,
         Cat({kVersion, kConfigured, ProbeResponseTail()}), false},
        {"selected registrar: with its extras", SelectedRegistrar,
         Cat({kVersion, kSelected, kPasswordId, kSelMethods}), true},
        {"selected registrar: deselected", SelectedRegistrar, Cat({kVersion, kNotSelected}), true},
        {"selected registrar: without the flag", SelectedRegistrar, kVersion, false},
        {"selected registrar: empty", SelectedRegistrar, Bytes(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8* p = c.body.empty() ? nullptr : c.body.data();
        const uint32 n = static_cast<uint32>(c.body.size());
        switch (c.reader) {
            case Beacon: {
                NeighborRecord rec;
                std::memset(&rec, 0xee, sizeof rec);
                EXPECT_EQ(McParseBeaconBody(p, n, &rec), c.ok);
                if (!c.ok) {
                    EXPECT_EQ(rec.version, 0xee);  // nothing filled in
                }
                break;
            }
            case ProbeRequestBody:
                EXPECT_EQ(McParseProbeRequestBody(p, n), c.ok);
                break;
            case ProbeResponse:
                EXPECT_EQ(McParseProbeResponseBody(p, n), c.ok);
                break;
            case SelectedRegistrar: {
                SelectedRegistrarBody sr = {0xee, 0xeeee, 0xeeee};
                EXPECT_EQ(McParseSelectedRegistrarBody(p, n, &sr), c.ok);
                if (!c.ok) {
                    EXPECT_EQ(sr.selectedRegistrar, 0xee);
                }
                break;
            }
        }
    }
}

// The password ID and methods count only for a selected registrar; what is left out reads 0.
TEST(McElements, SelectedRegistrarExtrasAreReadOnlyWhenSelected) {
    NeighborRecord rec = {};
    Bytes all = Cat({kVersion, kConfigured, kLocked, kSelected, kPasswordId, kSelMethods});
    ASSERT_TRUE(McParseBeaconBody(all.data(), static_cast<uint32>(all.size()), &rec));
    EXPECT_EQ(rec.version, 0x10);
    EXPECT_EQ(rec.wpsState, 2);
    EXPECT_EQ(rec.apSetupLocked, 1);
    EXPECT_EQ(rec.selectedRegistrar, 1);
    EXPECT_EQ(rec.devicePasswordId, 0x0004);
    EXPECT_EQ(rec.selRegConfigMethods, 0x0188);

    Bytes bare = Cat({kVersion, kConfigured, kNotSelected, kPasswordId, kSelMethods});
    ASSERT_TRUE(McParseBeaconBody(bare.data(), static_cast<uint32>(bare.size()), &rec));
    EXPECT_EQ(rec.apSetupLocked, 0);
    EXPECT_EQ(rec.selectedRegistrar, 0);
    EXPECT_EQ(rec.devicePasswordId, 0);
    EXPECT_EQ(rec.selRegConfigMethods, 0);

    SelectedRegistrarBody sr = {};
    Bytes methodsOnly = Cat({kVersion, kSelected, kSelMethods});
    ASSERT_TRUE(McParseSelectedRegistrarBody(methodsOnly.data(),
                                             static_cast<uint32>(methodsOnly.size()), &sr));
    EXPECT_EQ(sr.selectedRegistrar, 1);
    EXPECT_EQ(sr.devicePasswordId, 0);
    EXPECT_EQ(sr.selRegConfigMethods, 0x0188);
    Bytes deselected = Cat({kVersion, kNotSelected, kPasswordId});
    ASSERT_TRUE(McParseSelectedRegistrarBody(deselected.data(),
                                             static_cast<uint32>(deselected.size()), &sr));
    EXPECT_EQ(sr.selectedRegistrar, 0);
    EXPECT_EQ(sr.devicePasswordId, 0);
}

}  // namespace
