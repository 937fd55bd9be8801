// Reading SOAP answers and event property sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "upnp/controlpoint/WfaControlPoint.h"

namespace {

std::string Envelope(const std::string& body) {
    return "<?xml version=\"1.0\"?><s:Envelope "
           "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<s:Body>" +
           body + "</s:Body></s:Envelope>";
}

std::string Fault(const std::string& code) {
    return Envelope(
        "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
        "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
        code +
        "</errorCode><errorDescription>x</errorDescription></UPnPError>"
        "</detail></s:Fault>");
}

TEST(CpSoap, FaultCodes) {
    const struct {
        std::string body;
        int32_t code;
    } cases[] = {
        {Fault("401"), 401},
        {Fault("404"), 404},
        {"<html><body>Internal error</body></html>", 500},
        {"", 500},
        {Fault("4x1"), 500},
        // A code that is not positive would read as success or as a missing answer.
        {Fault("0"), 500},
        {Fault("-1"), 500},
        {Fault("-2"), 500},
        {Envelope("<s:Fault><detail></detail></s:Fault>"), 500},
        {"<s:Envelope><s:Body><s:Fault>", 500},
    };
    for (auto c : cases)
        EXPECT_EQ(WfaCpReadFault(&c.body[0], static_cast<int32_t>(c.body.size())), c.code)
            << c.body;
}

TEST(CpSoap, OutArguments) {
    const std::string ns = " xmlns:u=\"urn:schemas-wifialliance-org:service:WFAWLANConfig:1\"";
    const struct {
        WfaActionIndex action;
        std::string body;
        int32_t result;
        std::string bytes;
    } cases[] = {
        {kWfaGetDeviceInfo,
         Envelope("<u:GetDeviceInfoResponse" + ns +
                  "><NewDeviceInfo>TTE=</NewDeviceInfo></u:GetDeviceInfoResponse>"),
         0, "M1"},
        {kWfaPutMessage,
         Envelope("<u:PutMessageResponse" + ns +
                  "><NewOutMessage>\r\nTTM=\r\n</NewOutMessage></u:PutMessageResponse>"),
         0, "M3"},
        {kWfaPutMessage,
         Envelope("<u:PutMessageResponse" + ns +
                  "><NewOutMessage></NewOutMessage></u:PutMessageResponse>"),
         0, ""},
        {kWfaGetDeviceInfo,
         Envelope("<u:GetDeviceInfoResponse" + ns + "></u:GetDeviceInfoResponse>"), -2, ""},
        {kWfaPutMessage,
         Envelope("<u:PutMessageResponse" + ns +
                  "><NewOutMessage>TTM=</NewOutMessage><NewOutMessage>TTM=</NewOutMessage></"
                  "u:PutMessageResponse>"),
         -2, ""},
        {kWfaPutMessage,
         Envelope("<u:GetDeviceInfoResponse" + ns +
                  "><NewOutMessage>TTM=</NewOutMessage></u:GetDeviceInfoResponse>"),
         -2, ""},
        {kWfaPutWLANResponse, Envelope("<u:PutWLANResponseResponse" + ns + "/>"), -2, ""},
        {kWfaGetDeviceInfo, "garbage", -2, ""},
    };
    for (auto c : cases) {
        uint8_t* out = nullptr;
        int32_t length = -1;
        EXPECT_EQ(WfaCpReadOutArgument(&c.body[0], static_cast<int32_t>(c.body.size()), c.action,
                                       &out, &length),
                  c.result)
            << c.body;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), out ? size_t(length) : 0), c.bytes)
            << c.body;
        if (c.result != 0) {
            EXPECT_EQ(out, nullptr);
        }
        free(out);
    }
}

struct CSeen {
    std::vector<std::string> events;
};
CSeen g_seen;

void OnSta(WfaCpService*, uint8_t v) {
    g_seen.events.push_back("STA " + std::to_string(v));
}
void OnAp(WfaCpService*, uint8_t v) {
    g_seen.events.push_back("AP " + std::to_string(v));
}
void OnWlan(WfaCpService*, const uint8_t* b, int32_t n) {
    g_seen.events.push_back("WLAN " +
                            std::string(reinterpret_cast<const char*>(b), b ? size_t(n) : 0) + "/" +
                            std::to_string(n));
}

TEST(CpEvents, PropertySetsReportInDocumentOrder) {
    WfaCpEventHandlerTable saved = WfaCpEventHandlers;
    WfaCpEventHandlers = {OnSta, OnAp, OnWlan};
    const std::string head =
        "<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
    const struct {
        std::string body;
        std::vector<std::string> events;
    } cases[] = {
        {head + "<e:property><STAStatus>300</STAStatus></e:property><e:property><WLANEvent>AkFC</"
                "WLANEvent>"
                "</e:property></e:propertyset>",
         {"STA 44",
          "WLAN \x02"
          "AB/3"}},
        {head +
             "<e:property><STAStatus>7</STAStatus></e:property><e:property><STAStatus>x</STAStatus>"
             "<APStatus>oops</APStatus></e:property></e:propertyset>",
         {"STA 7", "STA 7", "AP 0"}},
        {head + "<e:property><WLANEvent></WLANEvent></e:property></e:propertyset>", {"WLAN /0"}},
        {"<other><property><STAStatus>1</STAStatus></property></other>", {}},
        // Not well formed: what can be found is still reported; a value without its end tag
        // reports the last good one.
        {head + "<e:property><APStatus>1</APStatus></e:property><e:property><STAStatus>",
         {"AP 1", "STA 0"}},
    };
    for (auto c : cases) {
        g_seen.events.clear();
        WfaCpParseEvent(&c.body[0], static_cast<int32_t>(c.body.size()), nullptr);
        EXPECT_EQ(g_seen.events, c.events) << c.body;
    }
    WfaCpEventHandlers = saved;
}

}  // namespace

namespace {

TEST(CpServerVersion, UpnpOneDotOneOrLaterInTheServerHeader) {
    const struct {
        std::string header;
        int result;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nSERVER: Linux/2.6 UPnP/1.1 x/1", 0},
        {"HTTP/1.1 200 OK\r\nserver: UPnP/1.12", 0},
        {"HTTP/1.1 200 OK\r\nServer: POSIX, UPnP/1.0, Trevo Loomweaver/1.0.2126", 1},
        {"HTTP/1.1 200 OK\r\nServer: UPnP/2.1", 1},
        {"HTTP/1.1 200 OK\r\nServer: UPnP/1.", 1},
        {"HTTP/1.1 200 OK\r\nX-Server: UPnP/1.1", 1},
        {"HTTP/1.1 200 OK", 1},
    };
    for (auto c : cases) {
        HttpPacket* packet =
            ParseHttpHeader(&c.header[0], 0, static_cast<int32_t>(c.header.size()));
        ASSERT_NE(packet, nullptr) << c.header;
        EXPECT_EQ(WfaCpCheckServerVersion(packet), c.result) << c.header;
        DestroyPacket(packet);
    }
}

}  // namespace
