// One Process operation (or GetMsgType), chosen by WPS_FUZZ_MSG_OP at build time, on a
// session in the state that the operation expects. The fuzz build skips the Authenticator
// and Key Wrap Authenticator checks, so mutated messages get past them.
#include <cstddef>
#include <cstdint>

#include "MsgFuzz.h"

namespace {
const msgfuzz::Op kOp = static_cast<msgfuzz::Op>(WPS_FUZZ_MSG_OP);

msgfuzz::Prepared* g_prepared[2];

msgfuzz::Prepared* PrepareOnce(bool ap) {
    msgfuzz::Prepared*& p = g_prepared[ap ? 1 : 0];
    if (!p) {
        p = new msgfuzz::Prepared();
        if (!msgfuzz::Prepare(kOp, ap, *p)) __builtin_trap();
    }
    return p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    msgfuzz::Prepared* p = PrepareOnce((data[0] & 1) != 0);
    msgfuzz::Bytes msg(data + 1, data + size);
    CByteBuffer in(msg.data(), static_cast<uint32>(msg.size()));
    RegSession session;
    msgfuzz::CloneSession(session, p->Receiver());
    msgfuzz::RunOp(kOp, p->reg->proto, session, in);
    return 0;
}
