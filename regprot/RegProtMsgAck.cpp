// WSC_ACK, WSC_NACK, WSC_Done and message-type detection. These short messages carry no
// Authenticator, so they leave the last sent and received messages of the session alone.
#include "inc/WscTlvTypes.h"
#include "regprot/RegProt.h"
#include "regprot/RegProtMsgUtil.h"
#include "regprot/RegSession.h"

using namespace regmsg;

namespace {

void WriteShort(CByteBuffer& msg, uint8 version, uint8 msgType, RegSession& s) {
    WriteHeader(msg, version, msgType);
    WriteBytes(msg, WSC_ID_ENROLLEE_NONCE, s.enrolleeNonce, WSC_NONCE_LEN);
    WriteBytes(msg, WSC_ID_REGISTRAR_NONCE, s.registrarNonce, WSC_NONCE_LEN);
}

// Everything is read before anything is checked; here a wrong type is a wrong version.
template <typename Rec>
void ReadShort(CTlvView& in, Rec& r) {
    ReadAttr(r.version, WSC_ID_VERSION, in);
    ReadAttr(r.msgType, WSC_ID_MSG_TYPE, in);
    ReadAttr(r.enrolleeNonce, WSC_ID_ENROLLEE_NONCE, in, SIZE_NONCE);
    ReadAttr(r.registrarNonce, WSC_ID_REGISTRAR_NONCE, in, SIZE_NONCE);
}

template <typename Rec>
void CheckShort(const Rec& r, uint8 version, uint8 msgType, RegSession& s) {
    if (r.version.m_value != version || r.msgType.m_value != msgType) Fail(RES_PROTO_BAD_VERSION);
    CheckNonce(r.enrolleeNonce, s.enrolleeNonce);
    CheckNonce(r.registrarNonce, s.registrarNonce);
}

uint32 ProcessAckOrDone(RegSession& s, CByteBuffer& msg, uint8 version, uint8 msgType) {
    return Guard([&] {
        CTlvView in = msg.GetView();
        AckDoneRecord r;
        ReadShort(in, r);
        CheckShort(r, version, msgType, s);
    });
}

}  // namespace

uint32 CRegProt::BuildMessageAck(RegSession& s, CByteBuffer& msg) {
    return Guard([&] { WriteShort(msg, m_version, WSC_MSG_ACK, s); });
}

uint32 CRegProt::BuildMessageNack(RegSession& s, CByteBuffer& msg, uint16 configError) {
    return Guard([&] {
        WriteShort(msg, m_version, WSC_MSG_NACK, s);
        WriteU16(msg, WSC_ID_CONFIG_ERROR, configError);
    });
}

uint32 CRegProt::BuildMessageDone(RegSession& s, CByteBuffer& msg) {
    return Guard([&] { WriteShort(msg, m_version, WSC_MSG_DONE, s); });
}

uint32 CRegProt::ProcessMessageAck(RegSession& s, CByteBuffer& msg) {
    return ProcessAckOrDone(s, msg, m_version, WSC_MSG_ACK);
}

uint32 CRegProt::ProcessMessageDone(RegSession& s, CByteBuffer& msg) {
    return ProcessAckOrDone(s, msg, m_version, WSC_MSG_DONE);
}

uint32 CRegProt::ProcessMessageNack(RegSession& s, CByteBuffer& msg, uint16& configError) {
    return Guard([&] {
        CTlvView in = msg.GetView();
        NackRecord r;
        ReadShort(in, r);
        ReadAttr(r.configError, WSC_ID_CONFIG_ERROR, in);
        CheckShort(r, m_version, WSC_MSG_NACK, s);
        configError = r.configError.m_value;
    });
}

uint32 CRegProt::GetMsgType(uint32& msgType, CByteBuffer& msg) {
    // Read through a view: the cursor stays where the message begins, for the Process
    // operation that reads it next.
    return Guard([&] {
        CTlvView in = msg.GetView();
        TlvAttr<uint8> version;
        TlvAttr<uint8> type;
        ReadAttr(version, WSC_ID_VERSION, in);
        ReadAttr(type, WSC_ID_MSG_TYPE, in);
        msgType = type.m_value;
    });
}
