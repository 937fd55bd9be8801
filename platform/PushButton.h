#pragma once
// The push button: any message on its source is one press; the content is not looked at.
// The daemon uses the netlink socket; tests and hosts without that netlink protocol put a
// stand-in in its place.
class CPushButton {
public:
    virtual ~CPushButton() = default;
    // Opens the source of presses; false when the host lacks it.
    virtual bool Open() = 0;
    // Blocks until the next press: true for a press, false when the source failed (it is
    // then closed and no more presses come).
    virtual bool WaitPress() = 0;
};

// A raw netlink socket of protocol 17 bound to multicast group 1, with the process id as its
// port.
class CNetlinkPushButton : public CPushButton {
public:
    ~CNetlinkPushButton() override;
    bool Open() override;
    bool WaitPress() override;

private:
    int m_sock = -1;
};

// The process's push button: the netlink one unless a test put another in its place (before
// the thread that uses it starts). The object must outlive that thread, which the daemon
// never joins. Returns the one it replaced.
CPushButton& PlatformPushButton();
CPushButton* SetPlatformPushButton(CPushButton* button);
