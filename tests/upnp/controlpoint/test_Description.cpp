// Reading descriptions and SCPDs into the device tree, and finding devices and services in it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "upnp/controlpoint/WfaControlPoint.h"

namespace {

// Relative URLs resolve against this address, and absolute service URLs are compared with its
// host.
const char kLocation[] = "http://127.0.0.1:4321/desc.xml";

// The arguments are inserted without escaping, so a case can put a blank or a quote into a URL and
// see how the parser takes it.
std::string Service(const std::string& type, const std::string& scpd, const std::string& control,
                    const std::string& event, const std::string& id = "urn:x:serviceId:S1") {
    return "<service><serviceType>" + type + "</serviceType><serviceId>" + id +
           "</serviceId><SCPDURL>" + scpd + "</SCPDURL><controlURL>" + control +
           "</controlURL><eventSubURL>" + event + "</eventSubURL></service>";
}

std::string Wlan(const std::string& control = "WFAWLANConfig/control") {
    return Service(kWfaCpWlanConfigType, "WFAWLANConfig/scpd.xml", control, "WFAWLANConfig/event");
}

// Unlike the fake device, this takes the UDN as the full element text, so cases can vary or omit
// the "uuid:" prefix. The inner text holds further elements, such as a service or device list.
std::string Device(const std::string& type, const std::string& udn, const std::string& inner) {
    return "<device><deviceType>" + type + "</deviceType><UDN>" + udn + "</UDN>" + inner +
           "</device>";
}

std::string Document(const std::string& inner) {
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion>" +
           inner + "</root>";
}

// Keeps the document text beside the tree parsed from it and frees the tree at the end of scope,
// also when an ASSERT leaves the test early.
struct CTree {
    explicit CTree(std::string text) : m_text(std::move(text)) {
        // The parser takes a mutable pointer, hence the struct's own copy. For an empty string
        // &m_text[0] is still valid and the size is 0. The interface address differs from the host
        // in kLocation so that a mix-up of the two would show.
        mp_root = WfaCpParseDescription(nullptr, &m_text[0], static_cast<int32_t>(m_text.size()),
                                        kLocation, inet_addr("127.0.0.5"), 1800);
    }
    ~CTree() {
        // The root is null for a document that was refused, which UnusableDocuments relies on.
        if (mp_root) WfaCpFreeDevice(mp_root);
    }
    std::string m_text;
    WfaCpDevice* mp_root;
};

TEST(CpDescription, UrlsAreResolvedAgainstTheBase) {
    // Without a URLBase, "/x" and "x" both land at the root of kLocation's host. With one, both
    // are appended below its path with a single slash, so "/ctl" under "/base/" gives "/base/ctl",
    // not "/ctl". In the row with two "://" the right host appears only later in the text; the
    // first one decides.
    const struct {
        std::string urlBase;  // "" for none
        std::string control;
        std::string expected;  // "" when the service is left out
    } cases[] = {
        {"", "/WFAWLANConfig/control", "http://127.0.0.1:4321/WFAWLANConfig/control"},
        {"", "WFAWLANConfig/control", "http://127.0.0.1:4321/WFAWLANConfig/control"},
        {"<URLBase>http://127.0.0.1:80/base</URLBase>", "ctl", "http://127.0.0.1:80/base/ctl"},
        {"<URLBase>http://127.0.0.1:80/base/</URLBase>", "/ctl", "http://127.0.0.1:80/base/ctl"},
        {"", "http://127.0.0.1:99/abs", "http://127.0.0.1:99/abs"},
        // A URL elsewhere than the device that described it is not used.
        {"", "http://127.0.0.9:99/abs", ""},
        {"<URLBase>http://127.0.0.2:80/</URLBase>", "ctl", ""},
        {"", "http://127.0.0.9://127.0.0.1:4321/c", ""},
        {"", "ctl with blank", ""},
        {"", "ctl\"quote", ""},
    };
    for (const auto& c : cases) {
        CTree tree(
            Document(c.urlBase + Device(kWfaCpDeviceType, "uuid:dev-1",
                                        "<serviceList>" + Wlan(c.control) + "</serviceList>")));
        // A refused URL costs the service, not the device: the root must exist in every row.
        ASSERT_NE(tree.mp_root, nullptr) << c.control;
        WfaCpService* s = tree.mp_root->services;
        if (c.expected.empty()) {
            EXPECT_EQ(s, nullptr) << c.urlBase << c.control;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.control;
        EXPECT_STREQ(s->controlURL, c.expected.c_str());
        EXPECT_EQ(s->device, tree.mp_root);
        // Service() writes no version attribute, so this is the value a service has without one.
        EXPECT_EQ(s->maxVersion, 1);
    }
}

TEST(CpDescription, DeviceFieldsUdnIconsAndPresentation) {
    CTree tree(Document(
        "<device MaxVersion=\"3\"><deviceType>" + std::string(kWfaCpDeviceType) +
        "</deviceType><friendlyName>AP &amp; co</friendlyName><UDN>\n  uuid:08090a2c-1e43  \n"
        "</UDN><presentationURL>/ui/index.html</presentationURL><iconList>"
        "<icon><url>/a.png</url></icon><icon><url>b.png</url><url>c.png</url></icon></iconList>"
        "<deviceList>" +
        Device("urn:x:device:Other:1", "uuid:", "") +  // too short: left out
        Device("urn:x:device:Other:1", "plain-udn",
               "<presentationURL>ftp://x/y</presentationURL>") +
        "</deviceList></device>"));
    ASSERT_NE(tree.mp_root, nullptr);
    WfaCpDevice* d = tree.mp_root;
    // The line breaks and blanks around the text are trimmed and the "uuid:" prefix is dropped, so
    // lookups by UDN use the bare form.
    EXPECT_STREQ(d->UDN, "08090a2c-1e43");
    EXPECT_EQ(d->maxVersion, 3);
    // Entities are not decoded: the name keeps "&amp;" as written in the document.
    EXPECT_STREQ(d->friendlyName, "AP &amp; co");
    EXPECT_STREQ(d->presentationURL, "http://127.0.0.1:4321/ui/index.html");
    // The last url element wins, across icons and within one: a.png, then b.png, then c.png.
    EXPECT_STREQ(d->iconURL, "http://127.0.0.1:4321/c.png");
    EXPECT_STREQ(d->interfaceAddress, "127.0.0.5");
    EXPECT_STREQ(d->location, kLocation);
    ASSERT_NE(d->embeddedDevices, nullptr);
    // Two devices were listed; the missing sibling shows that the one whose UDN is empty after
    // "uuid:" was dropped by itself.
    EXPECT_EQ(d->embeddedDevices->nextSibling, nullptr);
    EXPECT_STREQ(d->embeddedDevices->UDN, "plain-udn");
    // A presentation URL may have another scheme and host and is kept unchanged, unlike the
    // service URLs, which must stay on the describing host.
    EXPECT_STREQ(d->embeddedDevices->presentationURL, "ftp://x/y");
    EXPECT_EQ(d->embeddedDevices->parent, d);
}

TEST(CpDescription, UnusableDocuments) {
    // The last entry contrasts with the embedded case above: a device without a UDN is skipped
    // when embedded, but as the root it makes the whole document unusable.
    const std::string docs[] = {
        "",
        "not xml at all",
        Document("<device><UDN>uuid:x1234"),               // left open
        Document("<URLBase>http://127.0.0.1/</URLBase>"),  // no device
        Document(Device(kWfaCpDeviceType, "uuid:", "")),   // root without UDN
    };
    for (const std::string& doc : docs) {
        CTree tree(doc);
        EXPECT_EQ(tree.mp_root, nullptr) << doc;
    }
}

TEST(CpDescription, FindDeviceAndServiceOrder) {
    // A root that is not a WFADevice embedding two: the one listed last comes first.
    const std::string wfa0 = "urn:schemas-wifialliance-org:device:WFADevice:0";
    CTree tree(Document(
        Device("urn:x:device:Gateway:1", "uuid:root-1",
               "<deviceList>" +
                   Device(kWfaCpDeviceType, "uuid:first-1",
                          "<serviceList>" +
                              Service("urn:schemas-wifialliance-org:service:WFAWLANConfig:0", "s0",
                                      "c0", "e0") +
                              Service(kWfaCpWlanConfigType, "s1", "c1", "e1") +
                              Service("urn:schemas-wifialliance-org:service:WFAWLANConfig:2", "s2",
                                      "c2", "e2") +
                              "</serviceList>") +
                   Device("urn:schemas-wifialliance-org:device:WFADevice:2", "uuid:second-1", "") +
                   Device(wfa0, "uuid:zero-1", "") + "</deviceList>")));
    ASSERT_NE(tree.mp_root, nullptr);
    EXPECT_FALSE(WfaCpIsWfaDevice(tree.mp_root));
    // The index counts matching devices only. Listed are first-1 (version 1), second-1 (version 2)
    // and zero-1 (version 0); from the back, zero-1 is passed over, so 0 gives second-1, 1 gives
    // first-1 and 2 gives null.
    WfaCpDevice* a = WfaCpFindDevice(tree.mp_root, 0);
    WfaCpDevice* b = WfaCpFindDevice(tree.mp_root, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(a->UDN, "second-1");
    EXPECT_STREQ(b->UDN, "first-1");
    EXPECT_EQ(WfaCpFindDevice(tree.mp_root, 2), nullptr);
    // The last listed matching service wins; version 0 never matches, version 2 does.
    WfaCpService* s = WfaCpFindWlanConfigService(b);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->controlURL, "http://127.0.0.1:4321/c2");
    const std::string v3 = "urn:schemas-wifialliance-org:service:WFAWLANConfig:3";
    // The version asked for is a minimum: the highest one listed is 2, so a request for 3 finds
    // nothing.
    EXPECT_EQ(WfaCpFindService(b, v3.c_str(), static_cast<int32_t>(v3.size())), nullptr);
    // This device has no service list, which must give null rather than a service of its sibling.
    EXPECT_EQ(WfaCpFindWlanConfigService(a), nullptr);
}

TEST(CpDescription, TreeLimits) {
    std::string nested = Device(kWfaCpDeviceType, "uuid:leaf-0", "");
    // Eleven wrappers around the leaf make twelve levels, with level-11 as the root.
    for (int i = 1; i < 12; ++i)
        nested = Device(kWfaCpDeviceType, "uuid:level-" + std::to_string(i),
                        "<deviceList>" + nested + "</deviceList>");
    CTree deep(Document(nested));
    ASSERT_NE(deep.mp_root, nullptr);
    int depth = 0;
    for (WfaCpDevice* d = deep.mp_root; d; d = d->embeddedDevices) ++depth;
    // The root is not counted in the limit, hence the one added. Deeper devices are cut off while
    // the rest of the tree is kept, so the limit must stay below 11 for this test to show a cut.
    EXPECT_EQ(depth, kWfaCpMaxDeviceDepth + 1);

    std::string many;
    for (int i = 0; i < 40; ++i) many += Wlan();
    CTree wide(Document(
        Device(kWfaCpDeviceType, "uuid:wide-1", "<serviceList>" + many + "</serviceList>")));
    ASSERT_NE(wide.mp_root, nullptr);
    int services = 0;
    for (WfaCpService* s = wide.mp_root->services; s; s = s->next) ++services;
    // Forty services are offered, so the limit must be under 40 for this to prove anything. The
    // surplus is dropped without failing the parse.
    EXPECT_EQ(services, kWfaCpMaxServicesPerTree);
}

TEST(CpScpd, ActionsAndStateVariables) {
    std::string scpd =
        "<?xml version=\"1.0\"?><!-- c --><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
        "<actionList><action><name>GetDeviceInfo</name></action><action><name>PutMessage</name>"
        "</action></actionList><serviceStateTable><stateVariable "
        "sendEvents=\"no\"><name>WLANEventType"
        "</name><dataType>ui1</dataType><allowedValueList><allowedValue>1</allowedValue>"
        "<allowedValue>2</allowedValue></allowedValueList><allowedValueRange><minimum>0</minimum>"
        "<maximum>9</maximum><step>1</step></allowedValueRange></stateVariable></"
        "serviceStateTable></scpd>";
    // Zeroed first, so lists the parser leaves alone read as null.
    WfaCpService service{};
    ASSERT_EQ(WfaCpParseScpd(&scpd[0], static_cast<int32_t>(scpd.size()), &service), 0);
    ASSERT_NE(service.actions, nullptr);
    // Actions come out in reverse order of listing, as the last one read stands at the head of the
    // list.
    EXPECT_STREQ(service.actions->name, "PutMessage");
    ASSERT_NE(service.actions->next, nullptr);
    EXPECT_STREQ(service.actions->next->name, "GetDeviceInfo");
    WfaCpStateVariable* v = service.stateVariables;
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->name, "WLANEventType");
    // The count is asserted before indexing. Unlike the actions, allowed values keep their
    // document order, so index 1 holds "2".
    ASSERT_EQ(v->allowedValueCount, 2);
    EXPECT_STREQ(v->allowedValues[1], "2");
    EXPECT_STREQ(v->minimum, "0");
    EXPECT_STREQ(v->maximum, "9");
    EXPECT_STREQ(v->step, "1");

    // An SCPD without any lists is valid and returns 0; only malformed XML, like the unclosed
    // actionList below, returns -1.
    std::string empty = "<scpd></scpd>";
    WfaCpService bare{};
    EXPECT_EQ(WfaCpParseScpd(&empty[0], static_cast<int32_t>(empty.size()), &bare), 0);
    EXPECT_EQ(bare.actions, nullptr);
    std::string broken = "<scpd><actionList></scpd>";
    EXPECT_EQ(WfaCpParseScpd(&broken[0], static_cast<int32_t>(broken.size()), &bare), -1);

    // Free what the parse attached, through the service's own release.
    WfaCpService* owned = static_cast<WfaCpService*>(calloc(1, sizeof(WfaCpService)));
    *owned = service;
    // The parsed service sits on the stack, so its fields were copied into a calloc'ed one that
    // can be released. The copy is shallow: both point to the same lists, and only the heap one
    // may be freed.
    WfaCpFreeService(owned);
}

}  // namespace
