/*
 * Tests the daemon's command, UI and callback handling with a recorder in place of the master
 * control. Input enters as command text, UI messages or transport messages; mostly the handlers
 * run on the test's own thread, and a test compares the calls logged by CFakeMc, the messages left
 * in the UI queue, the printed text and the global flags. Later tests run the real threads and a
 * loopback socket. The queues, the flags and the lock state are process-wide, so the fixture
 * resets them, and a thread has to be joined before the objects it uses go.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "aplock/ApLock.h"
#include "app/AppOutput.h"
#include "app/HostIntegration.h"
#include "app/Provisor.h"
#include "app/ProvisorMc.h"
#include "common/OsLayer.h"
#include "common/TestDurations.h"
#include "inc/WscError.h"
#include "mastercontrol/MC.h"
#include "platform/FakePushButton.h"

namespace {

using Calls = std::vector<std::string>;

// Logs the calls that act on the master control as text, in order, so a test can compare a whole
// sequence at once. The queries (device PIN, pending PIN, session active, auth and encryption
// flags) are answered but not logged, so they do not appear in the expected lists.
class CFakeMc : public CProvisorMc {
public:
    uint32 BeginSession(uint32 type, const char* pin, uint8 wlan, uint16 id) override {
        // A null PIN and an empty one are different requests and are logged apart: null for the
        // one, '' for the other. The text reads type, PIN, wlan, id.
        Log("BeginSession " + std::to_string(type) + " " +
            (pin ? "'" + std::string(pin) + "'" : "null") + " " + std::to_string(wlan) + " " +
            std::to_string(id));
        // As the MC: a registrar session with a PIN makes the walk time's session active.
        if (type == MC_SESSION_REGISTRAR && pin && *pin) sessionActive = true;
        if (showBegin) AppPrint("(session begun)");  // where it falls among the lines
        return RES_SUCCESS;
    }
    uint32 PrepareRegistrarCredential(const char* ssid) override {
        Log(std::string("PrepareRegistrarCredential ") + ssid);
        // Set to an error by a test to show that no session follows a failed preparation.
        return prepareResult;
    }
    uint32 RefreshIes() override {
        Log("RefreshIes");
        return RES_SUCCESS;
    }
    bool GetDevicePin(std::string* pin) override {
        *pin = "87654321";
        return true;
    }
    bool IsPinPending() override { return pinPending; }
    // Drops the flag as well as logging, so that a pending PIN is used for one session and not for
    // the next.
    void ClearPinPending() override {
        pinPending = false;
        Log("ClearPinPending");
    }
    void RequestUfdWrite() override { Log("RequestUfdWrite"); }
    void RequestUfdPinWrite() override { Log("RequestUfdPinWrite"); }
    void RequestUfdRead() override { Log("RequestUfdRead"); }
    void SetSessionActive(bool active) override {
        Log("SetSessionActive " + std::to_string(active));
        sessionActive = active;
    }
    bool IsSessionActive() override { return sessionActive; }
    void CancelRaised() override { Log("CancelRaised"); }
    uint16 GetAuthTypeFlags() override { return AUTH_FLAG_WPA2_PSK; }
    uint16 GetEncrTypeFlags() override { return ENCR_FLAG_AES; }

    // Waits until `call` was made (the threads' calls come from other threads).
    bool WaitCall(const std::string& call) {
        // 500 tries 10 ms apart: a call that never comes fails the test after about five seconds
        // instead of hanging it. The lock is released before the sleep, so that Log can get in.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> g(m_lock);
                for (const std::string& c : calls)
                    if (c == call) return true;
            }
            OsSleepMs(10);
        }
        return false;
    }

    Calls calls;  // read by the test's own thread only once the threads are quiet
    bool pinPending = false;
    bool showBegin = false;
    // Atomic because the UI and callback threads use the fake too once SetMc has handed it to
    // them.
    std::atomic<bool> sessionActive{false};
    uint32 prepareResult = RES_SUCCESS;

private:
    void Log(const std::string& c) {
        std::lock_guard<std::mutex> g(m_lock);
        calls.push_back(c);
    }
    std::mutex m_lock;
};

// A copy of a UiMessage that outlives it and can be compared. The text and its stated length are
// kept apart, so a length that does not fit the text shows up.
struct UiSeen {
    uint32 type, action;
    std::string pin;
    uint32 pinLen;
    bool operator==(const UiSeen& o) const {
        return type == o.type && action == o.action && pin == o.pin && pinLen == o.pinLen;
    }
};
// gtest uses this to print the values of a failed comparison; no code here calls it, hence the
// attribute.
[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const UiSeen& u) {
    return os << "{" << u.type << "," << u.action << ",'" << u.pin << "'," << u.pinLen << "}";
}

TransportMsg* ApplyMsg(const char* ssid, const char* key, uint8 force) {
    AmApplyApSettings m = {};
    std::strcpy(m.ssid, ssid);
    std::strcpy(m.keyMgmt, "WPA-PSK");
    // The key is copied without a closing NUL; its length travels in keyLen. The callers pass
    // short literals that fit the fields.
    std::memcpy(m.key, key, std::strlen(key));
    m.keyLen = static_cast<uint32>(std::strlen(key));
    m.force = force;
    m.hasKey = AM_WITH_KEY;
    return AmCreateApplyApSettings(m);
}

uint64_t s_now = 0;
uint64_t FakeNow() {
    return s_now;
}

class ProvisorTest : public CAppHostTest {
protected:
    void SetUp() override {
        CAppHostTest::SetUp();
        // Made with new because the UI thread, where a test runs it, deletes the queue itself as
        // it ends.
        g_uiQueue = new CWscQueue();
        g_uiQueue->Init();
        g_mode = 5;
        g_idle = true;
        g_usbKey = false;
        g_daemonRestarted = false;
        g_supplicantRunning = false;
        g_cancelFlag = 0;
        ApLockSetState(AP_LOCK_OFF);
    }
    void TearDown() override {
        ApLockSetTestCounter(0, nullptr);
        ApLockSetState(AP_LOCK_OFF);
        // Null when the UI thread ran in the test and has already freed the queue.
        if (g_uiQueue) {
            g_uiQueue->Deinit();
            delete g_uiQueue;
            g_uiQueue = nullptr;
        }
        CAppHostTest::TearDown();
    }
    std::vector<UiSeen> DrainUi() {
        std::vector<UiSeen> out;
        for (;;) {
            void* data = nullptr;
            uint32 size = 0;
            // The 1 ms wait is what ends the loop on an empty queue. A message taken out belongs
            // to the taker and is deleted below.
            if (g_uiQueue->DequeueMs(&size, QUEUE_KIND_UI, 1, &data) != RES_SUCCESS) break;
            UiMessage* m = static_cast<UiMessage*>(data);
            out.push_back(UiSeen{m->type, m->action, m->pin, m->pinLen});
            delete m;
        }
        return out;
    }
    // Runs one step with standard output captured; returns what it printed.
    template <typename F>
    std::string Printed(F step) {
        ::testing::internal::CaptureStdout();
        // gtest holds one capture of standard output at a time, so a step must not call Printed
        // itself.
        step();
        return ::testing::internal::GetCapturedStdout();
    }
    void Ui(uint32 type, uint32 action, const char* pin = "") {
        UiMessage m = {};
        m.type = type;
        m.action = action;
        // The zeroed message supplies the NUL behind a PIN shorter than the field.
        std::memcpy(m.pin, pin, strnlen(pin, kUiPinMax));
        m.pinLen = static_cast<uint32>(std::strlen(pin));
        Provisor::HandleUiMessage(m, &m_mc);
    }
    void App(TransportMsg* msg) {
        ASSERT_NE(nullptr, msg);
        Provisor::HandleAppMessage(msg, &m_mc);
        // HandleAppMessage does not take the message over; it is still the caller's to free.
        TransportMsgFree(msg);
    }
    CFakeMc m_mc;
};

}  // namespace

// The mode decides as much as the text does. "aaaaaaaa" starts the mode in mode 1 but asks for a
// drive write in mode 5, and eight digits are a PIN in mode 5 but ignored in modes 2 and 4. The
// lock words match in any case ("APUNLOCK", "ApUnLock"), while "QUIT" does not match "quit" and
// goes on as a PIN in mode 1.
TEST(ProvisorCommand, TextsReadAsTheCommandSocketReadsThem) {
    struct Case {
        const char* text;
        uint32 mode;
        CommandAction::Kind kind;
        uint32 action;
        const char* pin;
        uint32 pinLen;
    } cases[] = {
        {"quit", 5, CommandAction::QUIT, 0, "", 0},
        {"QUIT", 1, CommandAction::UI, UI_AP_REGISTRAR_PIN, "QUIT", 4},  // not the quit word
        {"aplock", 2, CommandAction::AP_LOCK, 0, "", 0},
        {"APUNLOCK", 3, CommandAction::AP_UNLOCK, 0, "", 0},
        {"apstatus", 5, CommandAction::AP_STATUS, 0, "", 0},
        {"CANCEL", 4, CommandAction::CANCEL, 0, "", 0},
        {"aaaaaaaa", 1, CommandAction::UI, UI_MODE_START, "aaaaaaaa", 8},
        {"aaaaaaaa", 5, CommandAction::UI, UI_UFD_WRITE, "aaaaaaaa", 8},
        {"bbbbbbbb", 5, CommandAction::UI, UI_UFD_PIN_WRITE, "bbbbbbbb", 8},
        {"12345670", 5, CommandAction::UI, UI_PIN_ENTERED, "12345670", 8},
        {"1234", 5, CommandAction::UI, UI_PIN_ENTERED, "1234", 4},
        // In mode 5 anything else would become a session's PIN: it is refused.
        {"123456789012", 5, CommandAction::NOT_A_PIN, 0, "", 0},
        {"123", 5, CommandAction::NOT_A_PIN, 0, "", 0},
        {"1234567a", 5, CommandAction::NOT_A_PIN, 0, "", 0},
        {"hello world", 5, CommandAction::NOT_A_PIN, 0, "", 0},
        {"", 5, CommandAction::NOT_A_PIN, 0, "", 0},
        {"12345670", 2, CommandAction::IGNORE, 0, "", 0},
        {"12345670", 4, CommandAction::IGNORE, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
        CommandAction a = ParseCommand(c.text, c.mode);
        EXPECT_EQ(c.kind, a.kind);
        // The UI message is compared for UI actions alone; in the other rows the action, PIN and
        // length are fillers.
        if (c.kind != CommandAction::UI) continue;
        EXPECT_EQ(c.mode, a.ui.type);
        EXPECT_EQ(c.action, a.ui.action);
        EXPECT_STREQ(c.pin, a.ui.pin);
        EXPECT_EQ(c.pinLen, a.ui.pinLen);
    }
}

TEST_F(ProvisorTest, LockCommandsRefreshTheElementsAndStatusShowsEachState) {
    Provisor::HandleCommand(ParseCommand("aplock", 5), &m_mc);
    EXPECT_EQ(AP_LOCK_PERMANENT, ApLockGetState());
    EXPECT_EQ("PERM-ON\n",
              Printed([&] { Provisor::HandleCommand(ParseCommand("ApStatus", 5), &m_mc); }));
    Provisor::HandleCommand(ParseCommand("ApUnLock", 5), &m_mc);
    EXPECT_EQ("OFF\n",
              Printed([&] { Provisor::HandleCommand(ParseCommand("ApStatus", 5), &m_mc); }));
    // Two refreshes for four commands: locking and unlocking change the advertised elements,
    // asking for the status does not.
    EXPECT_EQ((Calls{"RefreshIes", "RefreshIes"}), m_mc.calls);

    // A temporary lock shows, is lifted by the callback thread's check once its time is over,
    // and "ApUnLock" lifts one before that.
    ApLockSetTestCounter(1, &FakeNow);
    s_now = 1000;
    // The limit was set to 1 above, so this one failure raises the temporary lock.
    Provisor::CountPinFailure();
    EXPECT_EQ("TEMP-ON\n",
              Printed([&] { Provisor::HandleCommand(ParseCommand("ApStatus", 5), &m_mc); }));
    m_mc.calls.clear();
    // One millisecond short of the hold: the check must leave the lock alone.
    s_now += DurationMs(Duration::ApLockHold) - 1;
    Provisor::CheckTimers(true, &m_mc);
    EXPECT_EQ(AP_LOCK_TEMPORARY, ApLockGetState());
    s_now += 1;
    // The lock is lifted here although the argument is false; the end of the walk time, by
    // contrast, needs true.
    Provisor::CheckTimers(false, &m_mc);
    EXPECT_EQ(AP_LOCK_OFF, ApLockGetState());
    EXPECT_EQ((Calls{"RefreshIes"}), m_mc.calls);
    s_now += DurationMs(Duration::ApLockWindow);
    Provisor::CountPinFailure();
    Provisor::HandleCommand(ParseCommand("apunlock", 5), &m_mc);
    EXPECT_EQ(AP_LOCK_OFF, ApLockGetState());

    m_mc.calls.clear();
    Provisor::HandleCommand(ParseCommand("Cancel", 5), &m_mc);
    EXPECT_EQ(1u, g_cancelFlag.load());
    EXPECT_EQ((Calls{"CancelRaised"}), m_mc.calls);  // the machines hear of it at once
}

TEST_F(ProvisorTest, RegistrarModePinsButtonAndDrive) {
    // An empty PIN is refused before anything changes: no call is made and the daemon stays idle.
    EXPECT_EQ("\n wrong pin \n", Printed([&] { Ui(5, UI_PIN_ENTERED, ""); }));
    EXPECT_TRUE(m_mc.calls.empty());
    EXPECT_TRUE(g_idle);

    // Read before the call, so that the deadline is at least this plus the walk time however long
    // the call takes.
    const uint64_t before = OsMonotonicMs();
    Ui(5, UI_PIN_ENTERED, "12345670");
    EXPECT_FALSE(g_idle);
    EXPECT_GE(g_sessionDeadline.load(), before + DurationMs(Duration::WalkTime));
    EXPECT_EQ((Calls{"BeginSession 5 '12345670' 1 0"}), m_mc.calls);

    // While the session runs a PIN is refused aloud; the button renews the walk time.
    m_mc.calls.clear();
    // Refused because the daemon is not idle and the session is active; the fake set the latter
    // when BeginSession came with a PIN.
    EXPECT_EQ("PIN refused: a registration session is running\n",
              Printed([&] { Ui(5, UI_PIN_ENTERED, "11111111"); }));
    // The button is not refused: it makes the session active again without a second BeginSession.
    Ui(5, UI_PUSH_BUTTON);
    EXPECT_EQ((Calls{"SetSessionActive 1"}), m_mc.calls);

    // A registration succeeded (the MC ended the walk time) but its report has not reached
    // the callback thread yet: the next PIN is taken, not lost.
    m_mc.SetSessionActive(false);
    m_mc.calls.clear();
    // Makes the fake print a line at the moment BeginSession runs, so the expected text fixes the
    // order: session first, acknowledgement after.
    m_mc.showBegin = true;
    // The PIN is acknowledged only once the registrar holds it: a station that connects on
    // these lines must not meet a registrar without it.
    EXPECT_EQ("(session begun)\n\n pin entered \nWaiting for Client to connect...\n",
              Printed([&] { Ui(5, UI_PIN_ENTERED, "22222222"); }));
    EXPECT_EQ((Calls{"BeginSession 5 '22222222' 1 0"}), m_mc.calls);
    EXPECT_FALSE(g_idle);
    // No callback thread runs here to report the end of a session, so the test sets the daemon
    // idle by hand before each new one.
    g_idle = true;
    EXPECT_EQ("(session begun)\nWaiting for Client to connect...\n",
              Printed([&] { Ui(5, UI_PUSH_BUTTON); }));
    g_idle = true;
    g_mode = 1;
    // In mode 1 a registrar PIN prints both waiting lines, the client's and the registrar's.
    EXPECT_EQ(
        "(session begun)\nWaiting for Client to connect...\nWaiting for Registrar to connect...\n",
        Printed([&] { Ui(1, UI_AP_REGISTRAR_PIN, "12345670"); }));
    g_mode = 5;
    m_mc.showBegin = false;
    m_mc.sessionActive = false;
    m_mc.calls.clear();

    // Idle again: a PIN that a drive delivered wins over the typed one.
    g_idle = true;
    m_mc.calls.clear();
    m_mc.pinPending = true;
    EXPECT_NE(std::string::npos, Printed([&] {
                                     Ui(5, UI_PIN_ENTERED, "12345670");
                                 }).find("pin already entered, maybe through USB"));
    // 87654321 is what the fake's GetDevicePin returns; the typed 12345670 is dropped. The pending
    // flag is cleared before the session begins.
    EXPECT_EQ((Calls{"ClearPinPending", "BeginSession 5 '87654321' 1 0"}), m_mc.calls);

    g_idle = true;
    m_mc.calls.clear();
    Ui(5, UI_PUSH_BUTTON);
    g_idle = true;
    Ui(5, UI_UFD_PIN_WRITE);
    Ui(5, UI_UFD_WRITE);
    // The button's session carries the PIN 00000000 and id 4, where the typed PINs above had id 0.
    // The two drive commands only pass a request on and begin no session.
    EXPECT_EQ((Calls{"BeginSession 5 '00000000' 1 4", "RequestUfdPinWrite", "RequestUfdWrite"}),
              m_mc.calls);
}

TEST_F(ProvisorTest, AccessPointModeSessions) {
    g_mode = 1;
    Ui(1, UI_AP_REGISTRAR_PIN, "00000000");
    // The UI message has type 1 but the session type 7, and the credential is prepared before it.
    // The PIN of eight zeros is again sent with id 4.
    EXPECT_EQ((Calls{"PrepareRegistrarCredential WscconfAP2", "BeginSession 7 '00000000' 1 4"}),
              m_mc.calls);
    g_idle = true;
    m_mc.calls.clear();
    m_mc.prepareResult = RES_SYSTEM_ERROR;  // no key: no session
    Ui(1, UI_AP_REGISTRAR_PIN, "12345670");
    g_idle = true;
    Ui(1, UI_PIN_ENTERED);
    g_idle = true;
    Ui(1, UI_PUSH_BUTTON);
    // The failed preparation leaves its own call and no session of type 7. The other two sessions
    // need no preparation: an empty PIN is passed as null, the button's as eight zeros, both with
    // wlan 0.
    EXPECT_EQ((Calls{"PrepareRegistrarCredential WscconfAP2", "BeginSession 1 null 0 0",
                     "BeginSession 1 '00000000' 0 4"}),
              m_mc.calls);
    // Other modes start nothing from a PIN.
    g_idle = true;
    m_mc.calls.clear();
    Ui(3, UI_PIN_ENTERED, "12345670");
    Ui(2, UI_PUSH_BUTTON);
    EXPECT_TRUE(m_mc.calls.empty());
}

TEST_F(ProvisorTest, ModeStartBeginsTheModesFirstSession) {
    struct Case {
        uint32 type;
        // With a daemon already restarted, mode 1 begins no session and makes no drive request.
        bool usbKey, restarted, cancel;
        Calls calls;
    } cases[] = {
        {1, true, false, false, {"RequestUfdWrite", "RequestUfdRead", "BeginSession 1 null 1 0"}},
        {1, false, true, false, {}},
        {5, true, false, true, {"SetSessionActive 0", "BeginSession 5 '' 1 0", "RequestUfdRead"}},
        {2, true, false, false, {"RequestUfdRead"}},  // the client's session comes from a drive
        {2, false, false, false, {}},
        {3, true, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        m_mc.calls.clear();
        g_usbKey = c.usbKey;
        g_daemonRestarted = c.restarted;
        g_cancelFlag = c.cancel ? 1 : 0;
        // The cancel row begins as if a session were running. Starting the mode must first end it
        // (SetSessionActive 0), then begin the new one, and leave the flag down and the daemon
        // idle.
        g_idle = !c.cancel;
        Ui(c.type, UI_MODE_START);
        EXPECT_EQ(c.calls, m_mc.calls);
        EXPECT_EQ(0u, g_cancelFlag.load());
        EXPECT_TRUE(g_idle);
    }
    // This type is no mode: it prints its line.
    EXPECT_EQ("An Enrollee is requesting permission to connect.\n",
              Printed([&] { Ui(UI_ENROLLEE_REQUEST, UI_MODE_START); }));
}

TEST_F(ProvisorTest, ModeMessagePrintsTheBannerStartsTheModeAndMarksTheStart) {
    EXPECT_EQ("\n******* MODE: AP with built-in Registrar and UPnP Proxy *******\n", Printed([&] {
                  App(AmCreateMode(AmMode{5, 1, 0}));
              }));
    EXPECT_EQ(5u, g_mode.load());
    EXPECT_TRUE(g_usbKey);
    EXPECT_EQ("1\n", ReadFile(HostPaths().startUpMarker));
    // Removed so that the check after mode 4 can tell that this mode writes no marker of its own.
    unlink(HostPaths().startUpMarker.c_str());
    EXPECT_EQ("\n******* MODE: AP with UPnP Proxy *******\n", Printed([&] {
                  App(AmCreateMode(AmMode{4, 0, 0}));
              }));
    EXPECT_EQ(-1, access(HostPaths().startUpMarker.c_str(), F_OK));
    EXPECT_EQ("******* MODE: Unknown [Error!] *******\n", Printed([&] {
                  App(AmCreateMode(AmMode{6, 0, 0}));
              }));
    // The unknown mode 6 is reported but not taken over: the mode stays 4, and the queue below has
    // no message for it.
    EXPECT_EQ(4u, g_mode.load());
    EXPECT_EQ((std::vector<UiSeen>{{5, UI_MODE_START, "", 0}, {4, UI_MODE_START, "", 0}}),
              DrainUi());
}

TEST_F(ProvisorTest, SettingsRestartTheDaemonOnceUnlessForced) {
    // The file must exist before settings are applied, since ApplyApSettings ends the process when
    // it cannot open it.
    WriteFile(HostPaths().apDaemonConf, "ifname wlan0\n");
    App(ApplyMsg("Net", "passphrase1", AM_NOT_FORCED));
    EXPECT_TRUE(g_daemonRestarted);
    EXPECT_NE(std::string::npos, ReadFile(HostPaths().apDaemonConf).find("rsn_psk passphrase1"));
    App(ApplyMsg("Net", "passphrase2", AM_NOT_FORCED));  // already restarted: nothing
    EXPECT_EQ(std::string::npos, ReadFile(HostPaths().apDaemonConf).find("passphrase2"));
    App(ApplyMsg("Net", "passphrase3", AM_FORCED));
    EXPECT_NE(std::string::npos, ReadFile(HostPaths().apDaemonConf).find("rsn_psk passphrase3"));
    // Three messages, two restarts: the unforced one in the middle neither wrote nor restarted, as
    // g_daemonRestarted was already up.
    EXPECT_EQ((Calls{"killall -9 wlcd", "wlcd", "killall -9 wlcd", "wlcd"}), m_process.Calls());
    // Refused settings restart nothing.
    m_process.Clear();
    // The line break in the SSID makes ApplyApSettings refuse; even a forced message then leaves
    // the daemon running.
    App(ApplyMsg("Bad\nName", "passphrase4", AM_FORCED));
    EXPECT_TRUE(m_process.Calls().empty());
}

TEST_F(ProvisorTest, SupplicantMessages) {
    // This message carries no settings: the handler starts the supplicant with a fixed network of
    // its own.
    App(AmCreateEmpty(AM_SUPPLICANT_PLACEHOLDER));
    EXPECT_TRUE(g_supplicantRunning);
    const std::string conf = ReadFile(HostPaths().supplicantConfig);
    EXPECT_NE(std::string::npos, conf.find("ssid=\"JunkAP\""));
    EXPECT_NE(std::string::npos, conf.find("psk=\"90417263\""));
    AmSupplicantConfig s = {};
    std::strcpy(s.ssid, "RealNet");
    std::strcpy(s.keyMgmt, "WPA-PSK");
    // Eight bytes without a NUL; keyLen tells where the key ends.
    std::memcpy(s.key, "realpass", 8);
    s.keyLen = 8;
    // The supplicant already runs, so the new network is written to its file and it is told to
    // read it again, instead of being started twice.
    App(AmCreateSupplicantConfig(s));
    EXPECT_NE(std::string::npos, ReadFile(HostPaths().supplicantConfig).find("ssid=\"RealNet\""));
    App(TransportMsgCreate(AM_SUPPLICANT_STOP, nullptr, 0));
    App(TransportMsgCreate(AM_SUPPLICANT_STOP, nullptr, 0));  // stopped already: nothing
    EXPECT_FALSE(g_supplicantRunning);
    Calls calls = m_process.Calls();
    // The start, the RECONFIGURE and one TERMINATE; the second stop ran nothing.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("./wpa_cli -ieth1 RECONFIGURE > /dev/null", calls[1]);
    EXPECT_EQ("./wpa_cli -ieth1 TERMINATE > /dev/null", calls[2]);
}

TEST_F(ProvisorTest, ResultsPromptsAndPrints) {
    g_idle = false;
    EXPECT_EQ("WSC registration protocol successfully completed\n",
              Printed([&] { App(AmCreateResult(1)); }));
    // The report of a finished session is what makes the daemon idle, so that the next PIN or
    // button press starts a new one.
    EXPECT_TRUE(g_idle);
    EXPECT_EQ("WSC registration protocol did not successfully complete\n",
              Printed([&] { App(AmCreateResult(0)); }));
    EXPECT_EQ(
        "Main Recvd Msg\nDetected Brute Force Attack::AP Setup Temp Lock\n", Printed([&] {
            App(AmCreateText(AM_PRINT_OWNED, "Detected Brute Force Attack::AP Setup Temp Lock"));
        }));
    EXPECT_EQ("DEVICE PIN: 58039168\n",
              Printed([&] { App(AmCreateText(AM_PRINT, "DEVICE PIN: 58039168")); }));
    App(AmCreateEmpty(AM_PROMPT_REGISTRAR));
    App(AmCreateEmpty(AM_PROMPT_AP));
    AmEnrolleeRequest er = {};
    App(AmCreateEnrolleeRequest(er));
    // Both results, success and failure, queue a fresh start of mode 5. The two prints queue
    // nothing. The prompts become an empty PIN entry, of type 5 for the registrar and type 1 for
    // the access point.
    EXPECT_EQ((std::vector<UiSeen>{{5, UI_MODE_START, "", 0},
                                   {5, UI_MODE_START, "", 0},
                                   {5, UI_PIN_ENTERED, "", 0},
                                   {1, UI_PIN_ENTERED, "", 0},
                                   {UI_ENROLLEE_REQUEST, UI_MODE_START, "", 0}}),
              DrainUi());
}

TEST_F(ProvisorTest, WalkTimeEndsOnlyAtATimeOutAfterTheDeadline) {
    g_idle = false;
    // A time-out alone is not enough: the deadline is still a minute away.
    g_sessionDeadline = OsMonotonicMs() + 60000;
    Provisor::CheckTimers(true, &m_mc);
    EXPECT_FALSE(g_idle);
    // The deadline is now reached, but the check with false still leaves the session alone; the
    // one with true ends it.
    g_sessionDeadline = OsMonotonicMs();
    Provisor::CheckTimers(false, &m_mc);
    EXPECT_FALSE(g_idle);
    Provisor::CheckTimers(true, &m_mc);
    EXPECT_TRUE(g_idle);
    // The end of the walk time is passed to the UI as action 0.
    EXPECT_EQ((std::vector<UiSeen>{{5, 0, "", 0}}), DrainUi());
}

TEST_F(ProvisorTest, PushButtonActsInModesOneAndFiveOnly) {
    for (uint32 mode : {1u, 2u, 3u, 4u, 5u}) {
        g_mode = mode;
        Provisor::HandlePushButton();
    }
    // Five presses, two messages: mode 1 sends the PIN of eight zeros with action 6, mode 5 sends
    // action 3 without a PIN.
    EXPECT_EQ((std::vector<UiSeen>{{1, 6, "00000000", 8}, {5, 3, "", 0}}), DrainUi());

    CFakePushButton button;
    CPushButton* saved = SetPlatformPushButton(&button);
    std::thread pb(&Provisor::PushButtonThreadProc, nullptr);
    button.Press();
    // The failure ends the thread's loop, so that the join returns.
    button.Fail();
    pb.join();
    // The button is put back after the join, because the thread uses the fake until then.
    SetPlatformPushButton(saved);
    EXPECT_EQ((std::vector<UiSeen>{{5, 3, "", 0}}), DrainUi());
}

TEST_F(ProvisorTest, MainCallbackWithoutItsQueueFreesTheMessage) {
    ASSERT_EQ(nullptr, g_cbQueue);
    // The message is gone after the call although it was refused, so the test must not free it.
    EXPECT_EQ(RES_QUEUE_STATE, Provisor::MainCallback(AmCreateResult(1), nullptr));
    g_uiQueue->Deinit();
    EXPECT_FALSE(PostUiMessage(5, UI_PIN_ENTERED, "12345670", 8));
    // Set up again so that TearDown closes a queue that is open.
    g_uiQueue->Init();
}

namespace {
// Sends from a chosen source address, which is what the command socket judges by. The source port
// stays 0 and is picked by the kernel. Returns -1 when the host cannot bind the address, so that
// the caller can skip what depends on it.
int SendFrom(const char* fromAddr, uint16_t port, const char* text) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, fromAddr, &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0) {
        close(s);
        return -1;
    }
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int n = static_cast<int>(
        sendto(s, text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
    close(s);
    return n;
}
// The UDP sockets of this process, by descriptor, with the port each is bound to (0: none).
std::vector<std::pair<int, uint16_t>> UdpSockets() {
    std::vector<std::pair<int, uint16_t>> out;
    for (int fd = 0; fd < 1024; ++fd) {
        int type = 0;
        socklen_t typeLen = sizeof(type);
        // getsockopt fails for a closed descriptor or one that is no socket, so probing the
        // numbers 0 to 1023 finds the sockets without a list of them.
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) < 0 || type != SOCK_DGRAM)
            continue;
        struct sockaddr_in a = {};
        socklen_t aLen = sizeof(a);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &aLen) < 0 || a.sin_family != AF_INET)
            continue;
        out.emplace_back(fd, ntohs(a.sin_port));
    }
    return out;
}
// The port a UDP socket opened since `before` was bound to, once it is bound; 0 if none is.
uint16_t NewlyBoundUdpPort(const std::vector<std::pair<int, uint16_t>>& before) {
    // The pair of descriptor and port is compared, so a reused descriptor with a new port still
    // counts as new. A socket made but not yet bound has port 0 and is passed over until a later
    // try; the tries take about five seconds.
    for (int i = 0; i < 500; ++i, OsSleepMs(10))
        for (const auto& s : UdpSockets())
            if (s.second && std::find(before.begin(), before.end(), s) == before.end())
                return s.second;
    return 0;
}
}  // namespace

TEST_F(ProvisorTest, CommandSocketTakesOnlyTheLocalHost) {
    WriteFile(HostPaths().apLockFile, "");
    // The thread binds a port the kernel picks, read back from its socket: a port found free
    // and closed before the thread binds it could be taken by another process meanwhile.
    HostPaths().commandPort = 0;
    // Taken before the thread starts, so that the fixture's own listener is not mistaken for the
    // command socket.
    const auto before = UdpSockets();
    ::testing::internal::CaptureStdout();
    std::thread pin(&Provisor::PinThreadProc, nullptr);
    const uint16_t port = NewlyBoundUdpPort(before);
    if (!port) {
        pin.join();  // its bind failed, and it ended
        ::testing::internal::GetCapturedStdout();
        FAIL() << "the command thread bound no port";
    }
    // The AP-lock file gives the permanent lock as the thread starts.
    for (int i = 0; i < 500 && ApLockGetState() != AP_LOCK_PERMANENT; ++i) OsSleepMs(10);
    EXPECT_EQ(AP_LOCK_PERMANENT, ApLockGetState());
    // Another address of the host is not the local host: its commands are dropped.
    const bool haveOther = SendFrom("127.0.0.2", port, "ApUnLock") > 0;
    // From the local host come a PIN, a text that is refused aloud, and the word that ends the
    // thread; the join below waits for that last one.
    SendFrom("127.0.0.1", port, "12345670");
    SendFrom("127.0.0.1", port, "not a pin");
    SendFrom("127.0.0.1", port, "quit");
    pin.join();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Neither the command from the other address nor the accepted PIN leaves a line here; the PIN
    // shows in the UI queue instead.
    EXPECT_EQ(
        "###ApLock###\nCommand refused: not a command, and a PIN is 4 to 8 digits\n"
        "KILLUIThread Called\n",
        out);
    // Without the second address no unlock was sent, and the lock would prove nothing.
    if (haveOther) {
        EXPECT_EQ(AP_LOCK_PERMANENT, ApLockGetState());
    }
    // "quit" ends the UI thread, and with it the daemon.
    EXPECT_EQ((std::vector<UiSeen>{{5, 1, "12345670", 8}, {0, 0, "", 0}}), DrainUi());
}

TEST_F(ProvisorTest, ThreadsHandMessagesOnAndFreeTheirQueuesAsTheyEnd) {
    g_cbQueue = new CWscQueue();
    ASSERT_EQ(RES_SUCCESS, g_cbQueue->Init());
    // Set before the threads start, since their handlers work on this object.
    Provisor::SetMc(&m_mc);
    std::thread cb(&Provisor::CbThreadProc, g_cbQueue);
    std::thread ui(&Provisor::UiThreadProc, g_uiQueue);

    // The MC's mode report reaches the UI thread as the mode's first session.
    EXPECT_EQ(RES_SUCCESS, Provisor::MainCallback(AmCreateMode(AmMode{5, 0, 0}), nullptr));
    EXPECT_TRUE(m_mc.WaitCall("BeginSession 5 '' 1 0"));
    // No master control is needed here: a PIN command is just queued, and the UI thread uses the
    // one from SetMc.
    Provisor::HandleCommand(ParseCommand("12345670", 5), nullptr);
    EXPECT_TRUE(m_mc.WaitCall("BeginSession 5 '12345670' 1 0"));

    // Each thread frees its own queue as it ends; producers then find no queue.
    KILLUIThread();
    // After the join the thread has ended, so g_uiQueue can be read without a race.
    ui.join();
    EXPECT_EQ(nullptr, g_uiQueue);
    EXPECT_FALSE(PostUiMessage(5, UI_PIN_ENTERED, "12345670", 8));
    EXPECT_EQ(RES_SUCCESS, Provisor::KillCallbackThread());
    cb.join();
    EXPECT_EQ(nullptr, g_cbQueue);
    EXPECT_EQ(RES_QUEUE_STATE, Provisor::MainCallback(AmCreateResult(1), nullptr));
    // Comes after both joins; the fake goes with the fixture, so the pointer must not stay behind.
    Provisor::SetMc(nullptr);
}

// Without a walk time or a temporary lock the callback thread waits without a time-out; each
// of the two begins with a message to it, after which its checks end them again.
TEST_F(ProvisorTest, CallbackThreadSleepsUntilADeadlineBeginsAndStillEndsIt) {
    CTestDurations durations{{Duration::AppCallbackCheck, 10}, {Duration::WalkTime, 50}};
    ApLockSetTestCounter(1, &FakeNow);
    // The report hook posts a message to the callback thread. That wakes it from its wait without
    // a time-out; without the message it would not start checking the lock's end.
    ApLockSetReportHook(
        [](const char* text, void*) {
            Provisor::MainCallback(AmCreateText(AM_PRINT, text), nullptr);
        },
        nullptr);
    g_cbQueue = new CWscQueue();
    ASSERT_EQ(RES_SUCCESS, g_cbQueue->Init());
    Provisor::SetMc(&m_mc);
    std::thread cb(&Provisor::CbThreadProc, g_cbQueue);
    auto eventually = [](auto done) {
        // Up to 300 tries 10 ms apart, then one last call that decides, so a thread that never
        // acts fails the test after about three seconds.
        for (int i = 0; i < 300 && !done(); ++i) OsSleepMs(10);
        return done();
    };

    OsSleepMs(50);  // asleep now, with nothing to check
    Ui(5, UI_PIN_ENTERED, "12345670");
    EXPECT_FALSE(g_idle);
    EXPECT_TRUE(eventually([] { return g_idle.load(); })) << "the walk time never ended";
    // The walk time of 50 ms ended on the thread's own check, which also queued the notice for the
    // UI.
    EXPECT_EQ((std::vector<UiSeen>{{5, 0, "", 0}}), DrainUi());

    // Time for the thread to go back to its endless wait, so that the lock has to wake it anew.
    OsSleepMs(50);
    s_now = 1000;
    Provisor::CountPinFailure();
    EXPECT_EQ(AP_LOCK_TEMPORARY, ApLockGetState());
    OsSleepMs(50);  // the report handled: only the thread's own checks can lift the lock now
    // Moves the fake clock past the hold at once. No message goes with it, so the thread must find
    // out by its check every 10 ms.
    s_now += DurationMs(Duration::ApLockHold);
    EXPECT_TRUE(eventually([] { return ApLockGetState() == AP_LOCK_OFF; }))
        << "the temporary lock was never lifted";

    // The thread is ended and joined before the fake and the hook are taken away, as it may use
    // both until then.
    Provisor::KillCallbackThread();
    cb.join();
    Provisor::SetMc(nullptr);
    ApLockSetReportHook(nullptr, nullptr);
}
