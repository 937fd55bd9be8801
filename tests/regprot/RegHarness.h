#pragma once
// An enrollee and a registrar running a registration against each other in memory, one
// message at a time, for the tests, the fuzz targets and the benchmark.
#include <functional>
#include <string>
#include <vector>

#include "inc/WscError.h"
#include "inc/WscTypes.h"
#include "regprot/DeviceRecord.h"
#include "regprot/RegProt.h"
#include "regprot/RegSession.h"
#include "regprot/Settings.h"

namespace regtest {

using Bytes = std::vector<uint8>;

// One message of the exchange: who builds it and who takes it is fixed by the protocol.
enum Step {
    STEP_M1,
    STEP_M2,
    STEP_M3,
    STEP_M4,
    STEP_M5,
    STEP_M6,
    STEP_M7,
    STEP_M8,
    STEP_DONE,
    STEP_ACK,  // the registrar acknowledging an access point's WSC_Done
    STEP_COUNT
};
const char* StepName(Step step);
// True when the enrollee builds the step's message.
bool EnrolleeSends(Step step);
// The step's process call on the session that takes it. M2 hands its settings to m2Settings
// when that is given; M7 and M8 hand theirs to `settings`.
uint32 ProcessStep(CRegProt& proto, RegSession& s, Step step, CByteBuffer& msg,
                   SettingsPtr* m2Settings, SettingsPtr& settings);

void FillStation(DeviceRecord& d);
void FillAccessPoint(DeviceRecord& d);  // category 6, sub-category 1, not configured
void FillRegistrar(DeviceRecord& d);

struct Result {
    uint32 code = RES_SUCCESS;
    Step step = STEP_COUNT;  // the failing step
    bool inBuild = false;
    bool Ok() const { return code == RES_SUCCESS; }
};

class CRegistration {
public:
    CRegistration(bool apEnrollee, const std::string& enrolleePin, const std::string& registrarPin);
    CRegistration(const CRegistration&) = delete;
    CRegistration& operator=(const CRegistration&) = delete;

    // Runs the steps from the next one up to `last`, stopping at the first failure.
    Result Run(Step last);
    // The whole exchange: M1 to WSC_Done, and the WSC_ACK for an access point.
    Result RunAll() { return Run(m_apEnrollee ? STEP_ACK : STEP_DONE); }
    Result RunStep(Step step);
    Step Next() const { return m_next; }

    RegSession& Sender(Step step) { return EnrolleeSends(step) ? enrollee : registrar; }
    RegSession& Receiver(Step step) { return EnrolleeSends(step) ? registrar : enrollee; }
    uint32 Build(Step step, CByteBuffer& out);
    uint32 Process(Step step, CByteBuffer& msg);

    CRegProt proto;
    DeviceRecord enrolleeDev{};
    DeviceRecord registrarDev{};
    RegSession enrollee;
    RegSession registrar;

    // What the registrar gives (credentials for a station, AP settings for an access point,
    // optionally also in M2) and what the access point reports in M7.
    CredentialListRecord credentials;
    M8ApSettingsRecord apSettings;
    M7ApSettingsRecord m7ApSettings;
    uint16 offeredAuthTypes = 0x0023;  // WPA2-PSK, WPA-PSK, Open
    uint16 offeredEncrTypes = 0x000d;  // AES, TKIP, None
    bool settingsInM2 = false;
    bool takeM2Settings = false;

    // What arrived.
    SettingsPtr m2Received;  // enrollee, only with takeM2Settings
    SettingsPtr m7Received;  // registrar
    SettingsPtr m8Received;  // enrollee

    // Every message as it went over the air, by step.
    Bytes sent[STEP_COUNT];
    // Called with each built message before it is handed over; may change it.
    std::function<void(Step, Bytes&)> tamper;
    // Called after each successful build (before the hand-over).
    std::function<void(Step)> afterBuild;

private:
    bool m_apEnrollee;
    Step m_next = STEP_M1;
};

// --- Editing messages ----------------------------------------------------------------------
struct Attr {
    uint16 type;
    Bytes value;
};
// Splits a message into its attributes (throws on a malformed one).
std::vector<Attr> SplitAttrs(const Bytes& msg);
Bytes JoinAttrs(const std::vector<Attr>& attrs);
// Index of the first attribute of `type`, or -1.
int FindAttr(const std::vector<Attr>& attrs, uint16 type);
// Recomputes the Authenticator of an edited message as its sender would.
void ReAuthenticate(Bytes& msg, const CByteBuffer& authKey, const Bytes& previous);

// A fixed generator for the fuzz targets and their seeds: the same bytes every run.
void UseFixedRandom();
// Key pairs from fixed private values, lent to both sessions (the caller keeps the pairs).
// Their shared secret is 191 bytes long as the library returns it.
void LendFixedKeys(CRegistration& reg, DhKeyPtr& enrolleePair, DhKeyPtr& registrarPair);

}  // namespace regtest
