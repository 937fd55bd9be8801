#pragma once
// Result codes: RES_SUCCESS is success, every other value a failure. Each component owns a range.
//
// How each layer reports a failure:
// - common/: the OS layer, the queue and the list return a result code. The byte buffer and
//   the TLV codec throw: a text (const char*) naming the failure (a cursor outside the
//   buffer, a buffer that cannot grow, a malformed attribute), an int result code for an
//   attribute written without a value (RES_INVALID_PARAM) or copied without memory
//   (RES_OUT_OF_MEMORY); they catch nothing. COsThread throws std::system_error, as std::thread
//   does.
// - regprot/: helpers throw a plain int result code and let the codec's throws pass. Every
//   Build and Process operation (and each helper that says it never throws) catches them all
//   at one boundary and returns a result code: nothing is thrown to the state machines.
// - statemachine/: a step raises SmFailure and the machine's StepMessage catches it; every
//   other operation returns a result code.
// - transport/, mastercontrol/, app/ and the UPnP transports return result codes. A throw of
//   what they call (the codec, COsThread, an allocation) becomes the caller's code where it
//   is called, at the latest where the master control starts the stack or handles one
//   message; a constructor, which cannot return a code, throws the int result code.
// - upnp/kit/: small signed integers (0 success), never exceptions.
// A bool answers a question or tells a caller that gives the code itself. No text is thrown
// but the codec's.
#include "inc/WscTypes.h"

enum : uint32 {
    RES_SUCCESS = 0x1001,
    RES_OUT_OF_MEMORY = 0x1002,
    RES_SYSTEM_ERROR = 0x1003,
    RES_NOT_INITIALIZED = 0x1004,
    RES_INVALID_PARAM = 0x1005,
    RES_NOT_IMPLEMENTED = 0x1007,
    RES_ALREADY_INITIALIZED = 0x1008,
    RES_MC_FAILURE = 0x1009,
    RES_SUPPLICANT_CONFIG_ERROR = 0x100a,
    RES_SUPPLICANT_START_ERROR = 0x100c,

    RES_QUEUE_STATE = 0x2001,
    RES_QUEUE_WAIT_FAILED = 0x2002,
    RES_QUEUE_TIMEOUT = 0x2003,

    RES_NO_CALLBACK = 0x3001,

    RES_CONFIG_PARSE_ERROR = 0x4001,
    RES_CONFIG_FILE_MISSING = 0x4002,
    RES_STACK_STARTED = 0x4003,
    RES_STACK_FAILURE = 0x4004,
    RES_UNCHANGED = 0x4005,

    RES_UFD_NOT_MOUNTED = 0x5101,
    RES_UFD_FILE_ERROR = 0x5102,
    RES_UFD_READ_ERROR = 0x5103,
    RES_UFD_WRITE_ERROR = 0x5104,

    RES_EAP_IO_ERROR = 0x5301,
    RES_EAP_NO_PEER = 0x5302,

    RES_WLAN_IO_ERROR = 0x5401,

    RES_IP_SEND_ERROR = 0x5501,
    RES_IP_NOT_RUNNING = 0x5503,
    RES_IP_ALREADY_RUNNING = 0x5504,
    RES_IP_NOT_CONNECTED = 0x5505,

    RES_PROTO_MISSING_DATA = 0x6001,
    RES_PROTO_CRYPTO_FAILED = 0x6002,
    RES_PROTO_BAD_VERSION = 0x6003,
    RES_PROTO_BAD_AUTHENTICATOR = 0x6004,
    RES_PROTO_BAD_NONCE = 0x6005,
    RES_PROTO_BAD_MSG_TYPE = 0x6006,

    RES_LOCK_ERROR = 0x7001,
    RES_EVENT_ERROR = 0x7003,
    RES_EVENT_WAIT_REFUSED = 0x7004,
    RES_EVENT_TIMEOUT = 0x7005,
};
