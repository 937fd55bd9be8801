#pragma once
// The enrollee side: M1 to WSC_Done against one registrar, the network settings arriving in
// M8. An M2D (a registrar without the device password) starts a one-shot timer that aborts
// the session when no M2 follows; failed protocol steps are counted towards the AP setup lock.
#include <condition_variable>
#include <mutex>

#include "common/OsThread.h"
#include "statemachine/StateMachine.h"

class CEnrolleeSM : public CStateMachine {
public:
    CEnrolleeSM(CRegProt* regProt, CTransportRouter* trans);
    ~CEnrolleeSM() override;

    uint32 Start(DeviceRecord* registrar, SettingsRecord* staSettings, SettingsRecord* apSettings,
                 const uint8* password, uint32 passwordLength) EXCLUDES(m_lock);
    // Held: a successful session is not followed by a fresh one until Resume or Start, so
    // the messages that come while the master control replaces the settings are refused
    // rather than answered with the old ones (the unconfigured access point's switch).
    void SetHoldAfterSuccess(bool hold) EXCLUDES(m_lock);
    // A fresh session with the same password and settings, when a held one waits for it.
    void Resume() EXCLUDES(m_lock);

protected:
    uint32 StepMessage(CByteBuffer* message) override REQUIRES(m_lock);
    // A new session record also ends the M2D timer of the old one.
    void Restart() override REQUIRES(m_lock);
    uint32 OnTransportData(uint32 length, const uint8* data) override REQUIRES(m_lock);

private:
    void Step(CByteBuffer* msg) REQUIRES(m_lock);
    void ArmM2dTimer() REQUIRES(m_lock);
    void CancelM2dTimer();
    // Takes no machine lock: it posts its abort, which the machine's thread handles.
    void M2dTimerThread(uint32 serial) EXCLUDES(m_lock);
    void Finish(bool success) override REQUIRES(m_lock);
    // Answers a registrar's failed message with WSC_NACK where the failure has a
    // configuration error; false when it has none or the NACK was not sent.
    bool SendNack(uint32 code) REQUIRES(m_lock);

    bool m_holdAfterSuccess = false;
    std::atomic<uint32> m_m2dState{0};  // 0 no answer yet, 2 M2D taken, 1 M2 taken
    SettingsPtr mp_receivedSettings;

    // One timer per machine, tied to the session it was started for and cancellable.
    COsThread m_m2dTimer;
    std::mutex m_timerLock;
    std::condition_variable m_timerWake;
    bool m_timerCancel = false;
};
