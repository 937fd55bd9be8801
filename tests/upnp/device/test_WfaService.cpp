// The published SCPD is the service table, element for element.
#include <gtest/gtest.h>

#include <string>

#include "DeviceTestSupport.h"
#include "upnp/common/WfaService.h"

using namespace devtest;

namespace {

std::string ScpdFromTable() {
    std::string d =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><scpd "
        "xmlns=\"urn:schemas-upnp-org:service-1-0\">"
        "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>";
    for (const WfaAction& a : kWfaActions) {
        d += std::string("<action><name>") + a.name + "</name><argumentList>";
        for (int32_t i = 0; i < a.argumentCount; ++i)
            d += std::string("<argument><name>") + a.arguments[i].name + "</name><direction>" +
                 (a.arguments[i].in ? "in" : "out") + "</direction><relatedStateVariable>" +
                 a.arguments[i].relatedStateVariable + "</relatedStateVariable></argument>";
        d += "</argumentList></action>";
    }
    d += "</actionList><serviceStateTable>";
    for (const WfaStateVariable& v : kWfaStateVariables)
        d += std::string("<stateVariable sendEvents=\"") + (v.sendEvents ? "yes" : "no") +
             "\"><name>" + v.name + "</name><dataType>" + v.dataType +
             "</dataType></stateVariable>";
    return d + "</serviceStateTable></scpd>";
}

TEST(WfaService, PublishedScpdIsTheTable) {
    EXPECT_EQ(ScpdFromTable().size(), 4796u);
    EXPECT_STREQ(WfaFirstInArgument(kWfaSetAPSettings), "APSettings");
    EXPECT_EQ(WfaFirstInArgument(kWfaSetSTASettings), nullptr);
    EXPECT_STREQ(WfaOutArgument(kWfaPutMessage), "NewOutMessage");
    EXPECT_EQ(WfaOutArgument(kWfaResetAP), nullptr);
    DEVTEST_IN_PRIVATE_NET("", [&] {
        CDevice device;
        const std::string scpd =
            Exchange(device.Port(), "GET /WFAWLANConfig/scpd.xml HTTP/1.1\r\nHOST: x\r\n\r\n");
        const size_t body = scpd.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos);
        EXPECT_EQ(scpd.substr(body + 4), ScpdFromTable());
    });
}

}  // namespace
