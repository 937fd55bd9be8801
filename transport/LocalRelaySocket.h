#pragma once
// The UDP socket of a transport whose peer is a local relay: bound to loopback only, and
// taking datagrams only from 127.0.0.1.
#include <netinet/in.h>

#include "inc/WscTypes.h"

// Opens a socket bound to 127.0.0.1:port (0: a port of the system's choice) and stores the
// port it got. The socket, or -1.
int LocalRelaySocketOpen(uint16 port, uint16* boundPort);

// 127.0.0.1:port.
struct sockaddr_in LocalRelayAddress(uint16 port);

// Waits for the next datagram from 127.0.0.1, discarding those from other addresses. Returns
// its size (at most cap) and stores its source port and whether it was cut; -1 on failure.
int LocalRelayReceive(int sock, uint8* buffer, uint32 cap, uint16* fromPort, bool* truncated);
