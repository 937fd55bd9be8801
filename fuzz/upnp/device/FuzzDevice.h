// A device record and an HTTP session that reach no network: sends to the session report a
// closed connection, event notifications find no client.
#pragma once

#include <arpa/inet.h>
#include <semaphore.h>

#include <cstdlib>

#include "upnp/device/WfaDevice.h"
#include "upnp/kit/HttpServer.h"
#include "upnp/kit/Sockets.h"

namespace fuzzdev {

inline WfaDeviceStack* Device() {
    static WfaDeviceStack* device = [] {
        WfaDeviceStack* d = static_cast<WfaDeviceStack*>(std::calloc(1, sizeof(WfaDeviceStack)));
        sem_init(&d->lock, 0, 1);
        static char udnText[] = "uuid:08090a2c-1e43-b58f-2511-5eeba2a30bfa";
        d->udnText = udnText;
        d->udn = udnText + 5;
        d->notifyCycle = 1800;
        // One interface on the searcher's link, so that searches get as far as their answers.
        static uint32_t addresses[1] = {htonl(INADDR_LOOPBACK)};
        static uint32_t masks[1] = {htonl(0xFF000000u)};
        d->addresses = addresses;
        d->masks = masks;
        d->addressCount = 1;
        d->loop = CreateEventLoop();  // never runs: timers only collect
        d->monitor = CreateTimerMonitor(d->loop);
        WfaDeviceUseDefaultHandlers();
        return d;
    }();
    return device;
}

// A session whose connection comes from 127.0.0.1 but has no stream: every send fails closed.
inline HttpSession* Session() {
    static HttpSession* session = [] {
        HttpSession* s = static_cast<HttpSession*>(std::calloc(1, sizeof(HttpSession)));
        sem_init(&s->lock, 0, 1);
        s->references = 1;
        s->user = Device();
        StreamSocket* c = static_cast<StreamSocket*>(std::calloc(1, sizeof(StreamSocket)));
        sem_init(&c->lock, 0, 1);
        c->descriptor = -1;
        c->remoteAddress = htonl(INADDR_LOOPBACK);
        s->connection = c;
        return s;
    }();
    return session;
}

}  // namespace fuzzdev
