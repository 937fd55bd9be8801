// Writes the seeds of the message fuzz targets: for each operation and enrollee role the
// real message that the run of MsgFuzz.h builds there, into DIR/fuzz_msg_<op>/<role>.
// GetMsgType gets every message.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "MsgFuzz.h"

namespace {
bool WriteSeed(const std::string& dir, const std::string& name, bool ap, const msgfuzz::Bytes& m) {
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    unsigned char role = ap ? 1 : 0;
    bool ok = fwrite(&role, 1, 1, f) == 1 && fwrite(m.data(), 1, m.size(), f) == m.size();
    return fclose(f) == 0 && ok;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    std::string typeDir = root + "/fuzz_msg_type";
    for (int op = msgfuzz::OP_M1; op < msgfuzz::OP_TYPE; op++) {
        for (bool ap : {false, true}) {
            msgfuzz::Prepared p;
            if (!msgfuzz::Prepare(static_cast<msgfuzz::Op>(op), ap, p)) {
                fprintf(stderr, "no run up to %s\n", msgfuzz::OpName(static_cast<msgfuzz::Op>(op)));
                return 1;
            }
            // The seed must pass on a copy of the session, as each fuzz input meets it.
            RegSession copy;
            msgfuzz::CloneSession(copy, p.Receiver());
            msgfuzz::Bytes m(p.seed);
            CByteBuffer in(m.data(), static_cast<uint32>(m.size()));
            uint32 r = msgfuzz::RunOp(static_cast<msgfuzz::Op>(op), p.reg->proto, copy, in);
            if (r != RES_SUCCESS) {
                fprintf(stderr, "seed of %s refused: 0x%x\n",
                        msgfuzz::OpName(static_cast<msgfuzz::Op>(op)), r);
                return 1;
            }
            const char* role = ap ? "ap" : "sta";
            std::string dir = root + "/fuzz_msg_" + msgfuzz::OpName(static_cast<msgfuzz::Op>(op));
            if (!WriteSeed(dir, role, ap, p.seed) ||
                !WriteSeed(typeDir,
                           std::string(msgfuzz::OpName(static_cast<msgfuzz::Op>(op))) + "_" + role,
                           ap, p.seed)) {
                fprintf(stderr, "cannot write under %s\n", root.c_str());
                return 1;
            }
        }
    }
    return 0;
}
