/*
 * Plays both ends of a registration in memory. CRegistration fills two device records and lends
 * them to an enrollee and a registrar session; Run then repeats RunStep, which builds a message
 * from the sender's session, lets the hooks look at it or change it, and has the receiver's
 * session process a copy. The sessions carry state from one message to the next, so the steps are
 * meant to run in order. The remaining functions edit messages as lists of attributes, and supply
 * fixed random bytes and key pairs so that a run can be repeated.
 */
#include "RegHarness.h"

#include <string.h>

#include <stdexcept>

#include "inc/WscError.h"
#include "inc/WscTlvTypes.h"

namespace regtest {

namespace {

// Zero-fills the field and cuts the text at its width. A text of exactly width bytes or more
// leaves no terminating zero.
void SetText(char* field, size_t width, const char* text) {
    memset(field, 0, width);
    size_t n = strlen(text);
    memcpy(field, text, n < width ? n : width);
}

// The tag keeps the devices apart: 0xe0 gives a UUID that counts up e0, e1, e2 and so on, and a
// MAC address that ends in e0.
void FillCommon(DeviceRecord& d, uint8 tag) {
    d = DeviceRecord{};
    d.version = 0x10;
    for (uint8 i = 0; i < sizeof d.uuid; i++) d.uuid[i] = static_cast<uint8>(tag + i);
    const uint8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, tag};
    memcpy(d.macAddress, mac, sizeof mac);
    d.authTypeFlags = 0x0023;
    d.encrTypeFlags = 0x000d;
    d.connTypeFlags = 1;
    d.configMethods = 0x0084;
    d.rfBands = 1;
    d.osVersion = 0x80000000;
    d.primaryDeviceOui = 0x0050F204;
}

// High byte first, as attribute types and lengths stand in a message: 0x1039 goes in as 10 39.
void PutBe16(Bytes& b, uint16 v) {
    b.push_back(static_cast<uint8>(v >> 8));
    b.push_back(static_cast<uint8>(v));
}

// Xorshift never leaves zero, so with this initial value FixedRandom would give nothing but zero
// bytes; UseFixedRandom has to seed it first. The state is shared by the whole process.
uint64_t g_fixedState = 0;

int FixedRandom(uint8* out, int n) {
    for (int i = 0; i < n; i++) {
        // xorshift64: enough to make every run draw the same bytes.
        g_fixedState ^= g_fixedState << 13;
        g_fixedState ^= g_fixedState >> 7;
        g_fixedState ^= g_fixedState << 17;
        // Each output byte costs one full step of the state and takes bits 24 to 31 of it. How the
        // bytes are split over calls therefore does not matter: two calls for 8 bytes give the
        // same as one for 16.
        out[i] = static_cast<uint8>(g_fixedState >> 24);
    }
    return 1;
}

}  // namespace

const char* StepName(Step step) {
    // Indexed by Step, so the order must follow the enum. STEP_COUNT, which a successful Result
    // carries, gives "none".
    static const char* const names[STEP_COUNT] = {"M1", "M2", "M3", "M4",   "M5",
                                                  "M6", "M7", "M8", "Done", "Ack"};
    return step < STEP_COUNT ? names[step] : "none";
}

// Sender and Receiver choose their session by this answer, so it has to agree with the session
// that Build uses for the same step.
bool EnrolleeSends(Step step) {
    return step == STEP_M1 || step == STEP_M3 || step == STEP_M5 || step == STEP_M7 ||
           step == STEP_DONE;
}

namespace {

// What sets the three fixture devices apart; the rest is FillCommon's.
struct SDeviceFixture {
    uint8 tag;
    uint8 wscState;
    uint16 category;
    uint8 isAp;  // the device information says so of the local access point
    const char* manufacturer;
    const char* modelName;
    const char* modelNumber;
    const char* serialNumber;
    const char* deviceName;
};

void FillDevice(DeviceRecord& d, const SDeviceFixture& f) {
    // Has to come first: it resets the whole record and would wipe the fields set below.
    FillCommon(d, f.tag);
    d.wscState = f.wscState;
    d.primaryDeviceCategory = f.category;
    d.primaryDeviceSubCategory = 1;
    d.isAp = f.isAp;
    SetText(d.manufacturer, sizeof d.manufacturer, f.manufacturer);
    SetText(d.modelName, sizeof d.modelName, f.modelName);
    SetText(d.modelNumber, sizeof d.modelNumber, f.modelNumber);
    SetText(d.serialNumber, sizeof d.serialNumber, f.serialNumber);
    SetText(d.deviceName, sizeof d.deviceName, f.deviceName);
}

}  // namespace

void FillStation(DeviceRecord& d) {
    // category 1: computer
    FillDevice(d, {0xe0, 1, 1, 0, "Station Maker", "Laptop", "L-100", "S0001", "station"});
}

void FillAccessPoint(DeviceRecord& d) {
    FillDevice(d, {0xa0, 1, 6, 1, "Access Point Maker", "Router", "R-7", "A0007", "access point"});
}

void FillRegistrar(DeviceRecord& d) {
    FillDevice(d, {0x50, 2, 1, 0, "A registrar maker whose name fills all sixty-four bytes of it!!",
                   "Registrar", "REG-32-characters-long-number-x", "R0001", "registrar"});
}

// Fills the settings for both kinds of enrollee, whichever was asked for; Build picks between
// them. The two PINs are separate so that a test can give the sides different ones.
CRegistration::CRegistration(bool apEnrollee, const std::string& enrolleePin,
                             const std::string& registrarPin)
    : m_apEnrollee(apEnrollee) {
    if (apEnrollee)
        FillAccessPoint(enrolleeDev);
    else
        FillStation(enrolleeDev);
    FillRegistrar(registrarDev);
    // The session borrows the record and does not own it. Both are members of this object, which
    // is why it cannot be copied: a copy's sessions would still refer to the records of the first.
    enrollee.enrolleeRecord.Lend(&enrolleeDev);
    registrar.registrarRecord.Lend(&registrarDev);
    enrollee.devicePassword.Append(static_cast<uint32>(enrolleePin.size()),
                                   reinterpret_cast<const uint8*>(enrolleePin.data()));
    registrar.devicePassword.Append(static_cast<uint32>(registrarPin.size()),
                                    reinterpret_cast<const uint8*>(registrarPin.data()));

    // As an array its size is known; sizeof less one leaves the terminating zero out of the
    // attribute, so this SSID is 11 bytes long.
    const char ssid[] = "HomeNetwork";
    const char key[] = "correct horse battery";
    const uint8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

    CredentialRecord c;
    SetAttr<uint8>(c.networkIndex, WSC_ID_NW_INDEX, 1);
    SetAttr(c.ssid, WSC_ID_SSID, ssid, sizeof ssid - 1);
    SetAttr<uint16>(c.authType, WSC_ID_AUTH_TYPE, 0x0001);
    SetAttr<uint16>(c.encrType, WSC_ID_ENCR_TYPE, 0x0001);
    SetAttr<uint8>(c.networkKeyIndex, WSC_ID_NW_KEY_INDEX, 1);
    SetAttr(c.networkKey, WSC_ID_NW_KEY, key, sizeof key - 1);
    SetAttr(c.macAddr, WSC_ID_MAC_ADDR, mac, sizeof mac);
    credentials.credentials.push_back(c);

    // Given to an access point in place of the credentials, with the same network name and key but
    // other authentication and encryption types.
    SetAttr(apSettings.ssid, WSC_ID_SSID, ssid, sizeof ssid - 1);
    SetAttr<uint16>(apSettings.authType, WSC_ID_AUTH_TYPE, 0x0020);
    SetAttr<uint16>(apSettings.encrType, WSC_ID_ENCR_TYPE, 0x0008);
    apSettings.networkKeys.emplace_back();
    SetAttr(apSettings.networkKeys.back(), WSC_ID_NW_KEY, key, sizeof key - 1);
    SetAttr(apSettings.macAddress, WSC_ID_MAC_ADDR, mac, sizeof mac);

    // The access point's present settings, reported in M7. They differ from apSettings in name and
    // key, so a test can tell the reported values from the newly given ones.
    const char oldSsid[] = "FactorySSID";
    const char oldKey[] = "factory key";
    SetAttr(m7ApSettings.ssid, WSC_ID_SSID, oldSsid, sizeof oldSsid - 1);
    // Taken from the device record, so the record must be filled before this.
    SetAttr(m7ApSettings.macAddress, WSC_ID_MAC_ADDR, enrolleeDev.macAddress, 6);
    SetAttr<uint16>(m7ApSettings.authType, WSC_ID_AUTH_TYPE, 0x0020);
    SetAttr<uint16>(m7ApSettings.encrType, WSC_ID_ENCR_TYPE, 0x0008);
    m7ApSettings.networkKeys.emplace_back();
    SetAttr(m7ApSettings.networkKeys.back(), WSC_ID_NW_KEY, oldKey, sizeof oldKey - 1);
}

uint32 CRegistration::Build(Step step, CByteBuffer& out) {
    // The cast gives both arms of the conditional a common type. The settings and the offered
    // types are read at each build, so a test may change them between steps.
    const SettingsRecord* give =
        m_apEnrollee ? static_cast<const SettingsRecord*>(&apSettings) : &credentials;
    switch (step) {
        case STEP_M1:
            return proto.BuildMessageM1(enrollee, out);
        case STEP_M2:
            // Settings go into M2 only on request; a null pointer leaves them out.
            return proto.BuildMessageM2(registrar, out, settingsInM2 ? give : nullptr);
        case STEP_M3:
            return proto.BuildMessageM3(enrollee, out);
        case STEP_M4:
            return proto.BuildMessageM4(registrar, out);
        case STEP_M5:
            return proto.BuildMessageM5(enrollee, out);
        case STEP_M6:
            return proto.BuildMessageM6(registrar, out);
        case STEP_M7:
            return proto.BuildMessageM7(enrollee, out, m_apEnrollee ? &m7ApSettings : nullptr);
        case STEP_M8:
            // The offered types go with a station's credentials; for an access point both are
            // passed as 0.
            return m_apEnrollee ? proto.BuildMessageM8(registrar, out, give, 0, 0)
                                : proto.BuildMessageM8(registrar, out, give, offeredAuthTypes,
                                                       offeredEncrTypes);
        case STEP_DONE:
            return proto.BuildMessageDone(enrollee, out);
        case STEP_ACK:
            return proto.BuildMessageAck(registrar, out);
        default:
            return RES_INVALID_PARAM;
    }
}

// The step only selects the call; the caller must pass the session that takes that message. A
// value outside the exchange, such as STEP_COUNT, gives RES_INVALID_PARAM.
uint32 ProcessStep(CRegProt& proto, RegSession& s, Step step, CByteBuffer& msg,
                   SettingsPtr* m2Settings, SettingsPtr& settings) {
    switch (step) {
        case STEP_M1:
            return proto.ProcessMessageM1(s, msg);
        case STEP_M2:
            return proto.ProcessMessageM2(s, msg, m2Settings);
        case STEP_M3:
            return proto.ProcessMessageM3(s, msg);
        case STEP_M4:
            return proto.ProcessMessageM4(s, msg);
        case STEP_M5:
            return proto.ProcessMessageM5(s, msg);
        case STEP_M6:
            return proto.ProcessMessageM6(s, msg);
        case STEP_M7:
            return proto.ProcessMessageM7(s, msg, settings);
        case STEP_M8:
            return proto.ProcessMessageM8(s, msg, settings);
        case STEP_DONE:
            return proto.ProcessMessageDone(s, msg);
        case STEP_ACK:
            return proto.ProcessMessageAck(s, msg);
        default:
            return RES_INVALID_PARAM;
    }
}

uint32 CRegistration::Process(Step step, CByteBuffer& msg) {
    // m8Received is passed for every step but M7, yet ProcessStep uses it only for M8, so the
    // other steps leave it alone. Without takeM2Settings the null pointer means that M2's settings
    // are not handed out.
    return ProcessStep(proto, Receiver(step), step, msg, takeM2Settings ? &m2Received : nullptr,
                       step == STEP_M7 ? m7Received : m8Received);
}

// Carries one message from sender to receiver. If the build fails, m_next stays where it was and a
// later Run tries the same step again; if processing fails, m_next has already moved on. inBuild
// tells the two failures apart.
Result CRegistration::RunStep(Step step) {
    Result r;
    r.step = step;
    CByteBuffer out;
    r.code = Build(step, out);
    if (r.code != RES_SUCCESS) {
        r.inBuild = true;
        return r;
    }
    // The hook sees the sessions as the build left them, before the message is changed or
    // processed.
    if (afterBuild) afterBuild(step);
    // A reference, so whatever tamper does to the bytes is also what sent keeps for this step.
    Bytes& wire = sent[step];
    wire.assign(out.GetBuf(), out.GetBuf() + out.GetLength());
    if (tamper) {
        tamper(step, wire);
        // The sender stands by what went out, so an accepted edit does not break the chain
        // of Authenticators that follows.
        RegSession& from = Sender(step);
        // Only M1 to M8 are covered: the messages after them carry no Authenticator, so no later
        // check depends on their bytes. An unchanged message needs no update either.
        if (step <= STEP_M8 && wire != Bytes(out.GetBuf(), out.GetBuf() + out.GetLength())) {
            from.lastSentMessage.Reset();
            from.lastSentMessage.Append(static_cast<uint32>(wire.size()), wire.data());
        }
    }
    // The receiver sees exactly the bytes of the message, so a read past them shows.
    Bytes exact(wire);
    CByteBuffer in(exact.data(), static_cast<uint32>(exact.size()));
    r.code = Process(step, in);
    m_next = static_cast<Step>(step + 1);
    // A success names no failing step, as in a default Result.
    if (r.code == RES_SUCCESS) r.step = STEP_COUNT;
    return r;
}

// Carries on from where the last call stopped, so a test can run to M2, inspect or change the
// sessions, and then run further. If `last` is already behind, nothing runs and the result is a
// success.
Result CRegistration::Run(Step last) {
    while (m_next <= last) {
        Result r = RunStep(m_next);
        if (!r.Ok()) return r;
    }
    return Result{};
}

// An attribute is a two-byte type, a two-byte length and the value. The bytes 10 39 00 10 start
// one of type 0x1039 with a 16-byte value, and i moves on by 20. An empty message gives an empty
// list.
std::vector<Attr> SplitAttrs(const Bytes& msg) {
    std::vector<Attr> attrs;
    size_t i = 0;
    while (i < msg.size()) {
        if (msg.size() - i < 4) throw std::runtime_error("short attribute header");
        uint16 type = static_cast<uint16>((msg[i] << 8) | msg[i + 1]);
        size_t len = static_cast<size_t>((msg[i + 2] << 8) | msg[i + 3]);
        // The header is known to fit, so the subtraction cannot wrap. Without this check the copy
        // below would read past the end of the message.
        if (msg.size() - i - 4 < len) throw std::runtime_error("attribute past the end");
        attrs.push_back(Attr{type, Bytes(msg.begin() + i + 4, msg.begin() + i + 4 + len)});
        i += 4 + len;
    }
    return attrs;
}

// The inverse of SplitAttrs: joining an unedited list gives the same bytes back. The length field
// has 16 bits, so a value may be at most 65535 bytes long.
Bytes JoinAttrs(const std::vector<Attr>& attrs) {
    Bytes out;
    for (const Attr& a : attrs) {
        PutBe16(out, a.type);
        PutBe16(out, static_cast<uint16>(a.value.size()));
        out.insert(out.end(), a.value.begin(), a.value.end());
    }
    return out;
}

int FindAttr(const std::vector<Attr>& attrs, uint16 type) {
    for (size_t i = 0; i < attrs.size(); i++)
        if (attrs[i].type == type) return static_cast<int>(i);
    return -1;
}

// The Authenticator is an HMAC over the previous message followed by this one without its
// Authenticator, cut to WSC_AUTH_LEN bytes. For an edited M4, previous is M3 as it was sent. The
// new attribute goes to the end of the message, wherever the old one stood, and is added even if
// there was none.
void ReAuthenticate(Bytes& msg, const CByteBuffer& authKey, const Bytes& previous) {
    std::vector<Attr> attrs = SplitAttrs(msg);
    int at = FindAttr(attrs, WSC_ID_AUTHENTICATOR);
    if (at >= 0) attrs.erase(attrs.begin() + at);
    Bytes body = JoinAttrs(attrs);
    uint8 mac[WSC_HASH_LEN];
    CRegProt::HmacSha256(authKey.GetBuf(),
                         {ByteSpan{previous.data(), static_cast<uint32>(previous.size())},
                          ByteSpan{body.data(), static_cast<uint32>(body.size())}},
                         mac);
    attrs.push_back(Attr{WSC_ID_AUTHENTICATOR, Bytes(mac, mac + WSC_AUTH_LEN)});
    msg = JoinAttrs(attrs);
}

// Each call starts the sequence again from the same seed. The source stays installed for the whole
// process until SetRandomSource is called again.
void UseFixedRandom() {
    g_fixedState = 0x9e3779b97f4a7c15ull;
    CRegProt::SetRandomSource(&FixedRandom);
}

void LendFixedKeys(CRegistration& reg, DhKeyPtr& enrolleePair, DhKeyPtr& registrarPair) {
    // Chosen so that g^ab mod p has a zero byte in front: the library returns 191 bytes.
    uint8 a[24];
    uint8 b[24];
    memset(a, 0x1f, sizeof a);
    memset(b, 0x2e, sizeof b);
    b[22] = 0x2f;
    b[23] = 0xb6;
    CByteBuffer pubA;
    CByteBuffer pubB;
    // The public values are not needed here, but the call returns them. A failure throws before an
    // empty pair could be lent to a session.
    if (CRegProt::MakeDhKeyPairFromPrivate(a, sizeof a, enrolleePair, pubA) != RES_SUCCESS ||
        CRegProt::MakeDhKeyPairFromPrivate(b, sizeof b, registrarPair, pubB) != RES_SUCCESS)
        throw std::runtime_error("fixed key pairs");
    reg.enrollee.dhKeyPair.Lend(enrolleePair.get());
    reg.registrar.dhKeyPair.Lend(registrarPair.get());
}

}  // namespace regtest
