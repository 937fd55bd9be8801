// SSDP search client: listens for NOTIFY announcements on 239.255.255.250:1900 on every local
// interface, sends M-SEARCH for one device type and reports answers and announcements.
#pragma once

#include <cstdint>

#include "upnp/kit/EventLoop.h"

// Datagrams handled per descriptor and loop pass, so that a flood cannot hold up the loop;
// the rest waits in the kernel for the next pass.
const int kSsdpMaxDatagramsPerPass = 16;
const int32_t kSsdpDatagramSize = 4096;

struct SsdpSearcher;

// usn: the UDN (after "uuid:", before "::"), "" when the USN is missing or malformed;
// alive: -1 answer or ssdp:alive, 0 byebye; location: null when absent; maxAge in seconds,
// 0 when absent; kind: 1 answer to M-SEARCH, 2 NOTIFY; sender: the datagram's source address
// (network order), which a byebye, having no location, is checked against by its receiver. The
// texts are valid during the call.
typedef void (*SsdpSearchResultCallback)(SsdpSearcher* searcher, char* usn, int alive,
                                         char* location, int32_t maxAge, int kind, uint32_t sender,
                                         void* user);

struct SsdpSearcher {
    LoopObject hooks;
    SsdpSearchResultCallback OnSearchResult;
    void* user;
    char* target;
    int32_t targetLength;
    int32_t typePrefixLength;  // up to and including the last ':'
    int32_t version;           // the number after the last ':'
    uint32_t* addresses;
    int addressCount;
    int listenDescriptor;
    int searchDescriptor;
};

// Ends the process (status 1) when the interfaces cannot be listed or port 1900 cannot be
// bound, after printing "SSDPListenSocket bind" for the latter.
SsdpSearcher* CreateSsdpSearcher(EventLoop* loop, const char* target, int32_t targetLength,
                                 SsdpSearchResultCallback onSearchResult, void* user);
void SsdpSearchAgain(SsdpSearcher* searcher);
// One received datagram through the searcher's checks; datagram[length] must be writable.
void SsdpHandleDatagram(SsdpSearcher* searcher, char* datagram, int32_t length,
                        uint32_t senderAddress);
