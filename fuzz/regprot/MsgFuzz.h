#pragma once
// The message fuzz targets and their seed writer share this: for each operation, a
// registration run up to the point where that operation is next, with fixed key pairs and a
// fixed generator, so the seeds (the real message each side built there) fit the sessions.
// An input is one byte that picks the enrollee (bit 0: access point, else station), then
// the message.
#include <openssl/evp.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "RegHarness.h"

namespace msgfuzz {

using regtest::Bytes;
using regtest::CRegistration;
using regtest::Step;

enum Op {
    OP_M1,
    OP_M2,
    OP_M2D,
    OP_M3,
    OP_M4,
    OP_M5,
    OP_M6,
    OP_M7,
    OP_M8,
    OP_ACK,
    OP_NACK,
    OP_DONE,
    OP_TYPE,
    OP_COUNT
};

inline const char* OpName(Op op) {
    static const char* const names[OP_COUNT] = {"m1", "m2", "m2d", "m3",   "m4",   "m5",  "m6",
                                                "m7", "m8", "ack", "nack", "done", "type"};
    return names[op];
}

const char kPin[] = "12345670";

// The registration step whose message each of OP_M1 to OP_M8 takes (M2D answers M1 as M2 does).
inline constexpr Step kOpSteps[] = {regtest::STEP_M1, regtest::STEP_M2, regtest::STEP_M2,
                                    regtest::STEP_M3, regtest::STEP_M4, regtest::STEP_M5,
                                    regtest::STEP_M6, regtest::STEP_M7, regtest::STEP_M8};

// One enrollee role: the run and the message that the operation under test takes next.
struct Prepared {
    std::unique_ptr<CRegistration> reg;
    DhKeyPtr enrolleePair;
    DhKeyPtr registrarPair;
    Bytes seed;
    bool enrolleeTakes = false;  // whose session processes the input

    RegSession& Receiver() { return enrolleeTakes ? reg->enrollee : reg->registrar; }
};

inline Bytes Built(const CByteBuffer& b) {
    return Bytes(b.GetBuf(), b.GetBuf() + b.GetLength());
}

// Runs the exchange up to the operation and builds the message it takes.
inline bool Prepare(Op op, bool ap, Prepared& p) {
    regtest::UseFixedRandom();
    p.reg.reset(new CRegistration(ap, kPin, kPin));
    CRegistration& reg = *p.reg;
    regtest::LendFixedKeys(reg, p.enrolleePair, p.registrarPair);
    CByteBuffer out;
    uint32 r = RES_SUCCESS;
    switch (op) {
        case OP_M1:
        case OP_TYPE:
            r = reg.Build(regtest::STEP_M1, out);
            break;
        case OP_M2D:
            if (!reg.Run(regtest::STEP_M1).Ok()) return false;
            p.enrolleeTakes = true;
            r = reg.proto.BuildMessageM2D(reg.registrar, out);
            break;
        case OP_ACK:
            if (!reg.Run(regtest::STEP_DONE).Ok()) return false;
            p.enrolleeTakes = true;
            r = reg.proto.BuildMessageAck(reg.registrar, out);
            break;
        case OP_NACK:
            if (!reg.Run(regtest::STEP_M8).Ok()) return false;
            r = reg.proto.BuildMessageNack(reg.enrollee, out, 18);
            break;
        case OP_DONE:
            if (!reg.Run(regtest::STEP_M8).Ok()) return false;
            r = reg.Build(regtest::STEP_DONE, out);
            break;
        default: {
            Step step = kOpSteps[op];
            if (!reg.Run(static_cast<Step>(step - 1)).Ok()) return false;
            p.enrolleeTakes = !regtest::EnrolleeSends(step);
            r = reg.Build(step, out);
            break;
        }
    }
    if (r != RES_SUCCESS) return false;
    p.seed = Built(out);
    return true;
}

inline void CopyBuffer(CByteBuffer& to, const CByteBuffer& from) {
    to.Reset();
    to.Append(from.GetLength(), from.GetBuf());
}

inline void CopyRecord(DeviceRecordSlot& to, const DeviceRecordSlot& from) {
    if (from) to.Own(std::unique_ptr<DeviceRecord>(new DeviceRecord(*from.Get())));
}

// A fresh session in the state of `from`, so that each input starts from the same point.
// Records and the peer key are the copy's own; the key pair and settings are lent.
inline void CloneSession(RegSession& to, const RegSession& from) {
    to.status = from.status;
    to.lastRecvStage = from.lastRecvStage;
    to.lastSentStage = from.lastSentStage;
    CopyRecord(to.enrolleeRecord, from.enrolleeRecord);
    CopyRecord(to.registrarRecord, from.registrarRecord);
    if (from.peerPublicKey && EVP_PKEY_up_ref(from.peerPublicKey.get()) == 1)
        to.peerPublicKey.reset(from.peerPublicKey.get());
    to.dhKeyPair.Lend(from.dhKeyPair.Get());
    memcpy(to.enrolleePublicKey, from.enrolleePublicKey, sizeof to.enrolleePublicKey);
    memcpy(to.registrarPublicKey, from.registrarPublicKey, sizeof to.registrarPublicKey);
    CopyBuffer(to.devicePassword, from.devicePassword);
    CopyBuffer(to.authKey, from.authKey);
    CopyBuffer(to.keyWrapKey, from.keyWrapKey);
    CopyBuffer(to.emsk, from.emsk);
    CopyBuffer(to.x509CertRequest, from.x509CertRequest);
    CopyBuffer(to.x509Cert, from.x509Cert);
    CopyBuffer(to.lastRecvMessage, from.lastRecvMessage);
    CopyBuffer(to.lastSentMessage, from.lastSentMessage);
    to.staSettings.Lend(from.staSettings.Get());
    to.apSettings.Lend(from.apSettings.Get());
    memcpy(to.enrolleeNonce, from.enrolleeNonce, sizeof to.enrolleeNonce);
    memcpy(to.registrarNonce, from.registrarNonce, sizeof to.registrarNonce);
    memcpy(to.psk1, from.psk1, sizeof to.psk1);
    memcpy(to.psk2, from.psk2, sizeof to.psk2);
    memcpy(to.eHash1, from.eHash1, sizeof to.eHash1);
    memcpy(to.eHash2, from.eHash2, sizeof to.eHash2);
    memcpy(to.eSecret1, from.eSecret1, sizeof to.eSecret1);
    memcpy(to.eSecret2, from.eSecret2, sizeof to.eSecret2);
    memcpy(to.rHash1, from.rHash1, sizeof to.rHash1);
    memcpy(to.rHash2, from.rHash2, sizeof to.rHash2);
    memcpy(to.rSecret1, from.rSecret1, sizeof to.rSecret1);
    memcpy(to.rSecret2, from.rSecret2, sizeof to.rSecret2);
}

// The operation under test on a session in its state.
inline uint32 RunOp(Op op, CRegProt& proto, RegSession& s, CByteBuffer& msg) {
    SettingsPtr settings;
    uint16 configError = 0;
    uint32 type = 0;
    switch (op) {
        case OP_M2D:
            return proto.ProcessMessageM2D(s, msg);
        case OP_ACK:
            return regtest::ProcessStep(proto, s, regtest::STEP_ACK, msg, &settings, settings);
        case OP_NACK:
            return proto.ProcessMessageNack(s, msg, configError);
        case OP_DONE:
            return regtest::ProcessStep(proto, s, regtest::STEP_DONE, msg, &settings, settings);
        case OP_TYPE:
            return proto.GetMsgType(type, msg);
        default:
            if (op > OP_M8) return RES_INVALID_PARAM;
            return regtest::ProcessStep(proto, s, kOpSteps[op], msg, &settings, settings);
    }
}

}  // namespace msgfuzz
