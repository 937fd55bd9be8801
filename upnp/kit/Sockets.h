// Kit sockets: non-blocking TCP stream sockets (also carrying UDP datagrams), a listen socket
// with a fixed pool of connections, UDP sockets, multicast options, interface addresses.
// IPv4 addresses are 32-bit values in network byte order (as in sockaddr_in); ports are in
// host byte order.
#pragma once

#include <netinet/in.h>
#include <semaphore.h>

#include <cstdint>

#include "upnp/kit/EventLoop.h"

// What a peer can make one socket hold: the receive buffer grows up to this many bytes; a peer
// that fills it without letting the owner consume is disconnected.
const int32_t kStreamSocketMaxBufferSize = 65536;
// Random port choice for listening and UDP sockets (outgoing connections take the port the
// system gives them): range and the number of tries when ports are taken.
const uint16_t kKitRandomPortLow = 50000;
const uint16_t kKitRandomPortCount = 15000;
const int kKitPortTries = 64;

// Send results.
const int kSendDone = 0;
const int kSendQueued = 1;
const int kSendClosed = -4;

// Ownership of a buffer handed over for sending.
const int kBufferKitFrees = 0;  // the kit frees it when done, also on failure
const int kBufferStatic = 1;    // the caller's; must stay valid until sent
const int kBufferCopy = 2;      // the kit copies it whenever it keeps it past the call

struct StreamSocket;

typedef void (*StreamInterruptCallback)(StreamSocket* socket, void* user);
typedef void (*StreamDataCallback)(StreamSocket* socket, char* buffer, int32_t* begin, int32_t end,
                                   StreamInterruptCallback* interrupt, void** user, int* paused);
typedef void (*StreamConnectCallback)(StreamSocket* socket, int connected, void* user);
typedef void (*StreamDisconnectCallback)(StreamSocket* socket, void* user);
typedef void (*StreamSendOkCallback)(StreamSocket* socket, void* user);
typedef void (*StreamBufferMovedCallback)(StreamSocket* socket, void* user, intptr_t distance);

struct SendQueueEntry {
    char* buffer;
    int32_t length;
    int32_t sent;
    uint32_t remoteAddress;  // 0 for a connected socket
    uint16_t remotePort;     // 0 for a connected socket
    int ownership;
    SendQueueEntry* next;
};

struct StreamSocket {
    LoopObject hooks;
    EventLoop* loop;
    int32_t pendingBytes;
    int32_t totalSent;
    int descriptor;  // -1 while free
    uint32_t remoteAddress;
    uint16_t remotePort;
    uint32_t localAddress;
    struct sockaddr_in sourceAddress;
    StreamDataCallback OnData;
    StreamConnectCallback OnConnect;
    StreamDisconnectCallback OnDisconnect;
    StreamSendOkCallback OnSendOk;
    StreamInterruptCallback OnInterrupt;
    void* user;
    StreamBufferMovedCallback OnBufferMoved;
    int paused;
    int resumeRequested;
    int connected;
    char* buffer;
    int32_t bufferSize;
    int32_t initialSize;
    int32_t begin;
    int32_t end;
    SendQueueEntry* sendHead;
    SendQueueEntry* sendTail;
    TimerMonitor* disconnectMonitor;
    TimerMonitor* connectTimeoutMonitor;
    sem_t lock;
    int datagram;            // 1 for a UDP socket: empty datagrams and failed sends never close it
    int connectFailPending;  // 1 while a failed connect waits to be reported
};

StreamSocket* CreateStreamSocket(EventLoop* loop, int32_t bufferSize, StreamDataCallback onData,
                                 StreamConnectCallback onConnect,
                                 StreamDisconnectCallback onDisconnect,
                                 StreamSendOkCallback onSendOk);
void StreamSocketConnectTo(StreamSocket* socket, uint32_t localAddress, uint32_t remoteAddress,
                           uint16_t remotePort, StreamInterruptCallback onInterrupt, void* user);
void StreamSocketUseDescriptor(StreamSocket* socket, int* descriptor,
                               StreamInterruptCallback onInterrupt, void* user);
int StreamSocketSend(StreamSocket* socket, char* buffer, int32_t length, uint32_t remoteAddress,
                     uint16_t remotePort, int ownership);
void StreamSocketDisconnect(StreamSocket* socket);
void StreamSocketResume(StreamSocket* socket);
int StreamSocketIsFree(StreamSocket* socket);
void StreamSocketGetBuffer(StreamSocket* socket, char** buffer, int32_t* begin, int32_t* end);
uint32_t StreamSocketGetRemoteAddress(StreamSocket* socket);
uint16_t StreamSocketGetRemotePort(StreamSocket* socket);
void StreamSocketSetRemoteAddress(StreamSocket* socket, uint32_t address);
uint32_t StreamSocketGetLocalAddress(StreamSocket* socket);
void* StreamSocketGetUser(StreamSocket* socket);
void StreamSocketSetBufferMovedCallback(StreamSocket* socket, StreamBufferMovedCallback cb);
int* StreamSocketDescriptor(StreamSocket* socket);
// The loop's receive step; runs on the loop's thread.
void StreamSocketReceive(StreamSocket* socket, int readable);

struct ListenSocket;

typedef void (*ListenSocketCallback)(ListenSocket* listener, StreamSocket* socket, void* user);
typedef void (*ListenDataCallback)(ListenSocket* listener, StreamSocket* socket, char* buffer,
                                   int32_t* begin, int32_t end, ListenSocketCallback* interrupt,
                                   void** user, int* paused);
typedef void (*ListenConnectCallback)(ListenSocket* listener, StreamSocket* socket, void** user);
typedef void (*ListenBufferMovedCallback)(ListenSocket* listener, StreamSocket* socket, void* user,
                                          intptr_t distance);

struct ListenSocket {
    LoopObject hooks;
    EventLoop* loop;
    int32_t poolSize;
    StreamSocket** pool;
    int descriptor;  // -1 when binding failed
    uint16_t port;
    int listening;
    ListenConnectCallback OnConnect;
    ListenSocketCallback OnDisconnect;
    ListenDataCallback OnData;
    ListenSocketCallback OnInterrupt;
    ListenSocketCallback OnSendOk;
    void* tag;
};

// One per accepted connection: the user of its pool socket.
struct ConnectionToken {
    ListenSocket* listener;
    ListenBufferMovedCallback OnBufferMoved;
    void* user;
    int interrupting;  // the interrupt relay frees the token
};

// The data callback's interrupt argument points at the listen socket's OnInterrupt slot.
ListenSocket* CreateListenSocket(EventLoop* loop, int32_t poolSize, uint16_t port,
                                 int32_t bufferSize, ListenConnectCallback onConnect,
                                 ListenSocketCallback onDisconnect, ListenDataCallback onData,
                                 ListenSocketCallback onInterrupt, ListenSocketCallback onSendOk);
uint16_t ListenSocketGetPort(ListenSocket* listener);
void ListenSocketSetTag(ListenSocket* listener, void* tag);
void* ListenSocketGetTag(ListenSocket* listener);
void ListenSocketSetBufferMovedCallback(ListenSocket* listener, StreamSocket* socket,
                                        ListenBufferMovedCallback cb);

typedef void (*UdpDataCallback)(StreamSocket* socket, char* buffer, int32_t length,
                                uint32_t senderAddress, uint16_t senderPort, void* user,
                                void* reserved, int* paused);
typedef void (*UdpSendOkCallback)(StreamSocket* socket, void* user, void* reserved);

struct UdpSocketContext {
    void* user;
    void* reserved;
    uint16_t port;
    UdpDataCallback OnData;
    UdpSendOkCallback OnSendOk;
};

// Datagrams go out with StreamSocketSend naming the destination. Null when a fixed port
// (lowest == highest) or every tried random port cannot be bound.
StreamSocket* CreateUdpSocket(EventLoop* loop, int32_t bufferSize, uint32_t localAddress,
                              uint16_t lowestPort, uint16_t highestPort, int reuseAddress,
                              UdpDataCallback onData, UdpSendOkCallback onSendOk, void* user);
uint16_t UdpSocketGetPort(StreamSocket* socket);
void SetMulticastMembership(StreamSocket* socket, uint32_t interfaceAddress, uint32_t groupAddress);
void SetMulticastInterface(StreamSocket* socket, uint32_t interfaceAddress);
void SetMulticastTtl(StreamSocket* socket, int ttl);

// IPv4 addresses of the up, non-loopback interfaces; *addresses is malloc'd (null when none),
// the caller frees it. Ends the process when the interfaces cannot be listed.
int GetLocalAddressList(uint32_t** addresses);
// As above but reports a failed listing with -1 instead of ending the process.
int TryGetLocalAddressList(uint32_t** addresses);
// New UDP socket at a random port in 50000..64999; returns the port, 0 (descriptor -1)
// when no port could be bound.
uint16_t BindRandomUdpPort(uint32_t localAddress, int* descriptor);
// New TCP socket at the port (0: a random one in 50000..64999, drawn from the system's
// generator); returns the port, 0
// (descriptor -1) when binding failed.
uint16_t BindTcpSocket(uint32_t localAddress, uint16_t port, int* descriptor);
