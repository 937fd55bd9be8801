#pragma once
// What the daemon knows about its own device: the local device record that goes into M1, M2,
// M2D and the information elements, the configured mode and flags, the network key, the
// device PIN and the local Diffie-Hellman values. Read from wsc_config.txt at stack start and
// written back when the master control has changed the settings.
//
// The PIN, the SSID, the key-management text and the network key are replaced at run time
// while other threads read them: they are guarded and handed out as copies.
#include <openssl/types.h>
#include <stdio.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/OsLayer.h"
#include "inc/WscTypes.h"
#include "regprot/DeviceRecord.h"

class CByteBuffer;

// An owned copy of a secret text (device PIN, network key) that wipes itself when released.
// A set secret may be empty (Data() non-null, Length() 0); an absent one has Data() null.
class CSecretCopy {
public:
    CSecretCopy() = default;
    CSecretCopy(const char* data, uint32 length);
    CSecretCopy(CSecretCopy&& other) noexcept;
    CSecretCopy& operator=(CSecretCopy&& other) noexcept;
    CSecretCopy(const CSecretCopy&) = delete;
    CSecretCopy& operator=(const CSecretCopy&) = delete;
    ~CSecretCopy();

    const char* Data() const { return m_data.get(); }  // NUL-terminated, or null
    uint32 Length() const { return m_length; }
    bool IsSet() const { return m_data != nullptr; }

private:
    void Wipe();
    std::unique_ptr<char[]> m_data;
    uint32 m_length = 0;
};

enum : uint32 {
    INFO_PUBLIC_KEY_LEN = 192,
    INFO_PUBLIC_KEY_HASH_LEN = 32,
    INFO_NW_KEY_LEN = 64,
    // Lines longer than this are not applied (a comment of any length is still skipped).
    INFO_MAX_CONFIG_LINE = 4096,
};

class Info {
public:
    Info();  // throws the int result code when the lock or the record cannot be made
    ~Info();
    Info(const Info&) = delete;
    Info& operator=(const Info&) = delete;

    // The configuration file: the host's own copy, else the defaults; only the first is
    // written. RES_SUCCESS; RES_CONFIG_FILE_MISSING neither file opens; RES_CONFIG_PARSE_ERROR a
    // line with a key and no "=", or a line that is refused (the lines before it stay applied).
    uint32 ReadConfigFile();
    // Reads configuration lines from an open stream (the file reader's body).
    uint32 ReadConfigStream(FILE* fp);
    // Applies one line (without its line end): RES_SUCCESS for a comment, a line with no key and
    // every applied line; RES_CONFIG_PARSE_ERROR as above.
    uint32 ParseConfigLine(const std::string& line);
    // Writes the template with the current values: temporary file, flushed, renamed over the
    // file, mode 0600. RES_SUCCESS; RES_CONFIG_FILE_MISSING the file could not be written;
    // RES_INVALID_PARAM an SSID or network key that would break the file's lines.
    uint32 WriteConfigFile();
    // Removes the temporary files of WriteConfigFile that a kill left behind.
    static void RemoveStaleTempFiles();

    DeviceRecord* GetDeviceRecord() { return mp_deviceInfo.get(); }
    const DeviceRecord* GetDeviceRecord() const { return mp_deviceInfo.get(); }
    WscLock GetLock() const { return m_lock; }
    uint32 GetConfiguredMode() const { return m_configuredMode; }

    const uint8* GetUuid() const { return mp_deviceInfo->uuid; }
    const uint8* GetMacAddress() const { return mp_deviceInfo->macAddress; }
    uint8 GetVersion() const { return mp_deviceInfo->version; }
    const char* GetDeviceName(uint16& length) const;
    const char* GetManufacturer(uint16& length) const;
    const char* GetModelName(uint16& length) const;
    const char* GetModelNumber(uint16& length) const;
    const char* GetSerialNumber(uint16& length) const;
    std::string GetSsid() const;     // a copy: SetSsid may replace it at any time
    std::string GetKeyMgmt() const;  // a copy, as for the SSID
    uint16 GetConfigMethods() const { return mp_deviceInfo->configMethods; }
    uint16 GetAuthTypeFlags() const { return mp_deviceInfo->authTypeFlags; }
    uint16 GetEncrTypeFlags() const { return mp_deviceInfo->encrTypeFlags; }
    uint16 GetDevicePwdId() const { return mp_deviceInfo->devicePasswordId; }
    uint16 GetAssocState() const { return mp_deviceInfo->assocState; }
    uint16 GetConfigError() const { return mp_deviceInfo->configError; }
    uint8 GetConnTypeFlags() const { return mp_deviceInfo->connTypeFlags; }
    uint8 GetRfBand() const { return mp_deviceInfo->rfBands; }
    uint8 IsAp() const { return mp_deviceInfo->isAp; }
    uint32 GetOsVersion() const { return mp_deviceInfo->osVersion; }
    uint32 GetFeatureId() const { return mp_deviceInfo->featureId; }
    uint16 GetPriDevCategory() const { return mp_deviceInfo->primaryDeviceCategory; }
    uint32 GetPriDevOui() const { return mp_deviceInfo->primaryDeviceOui; }
    uint16 GetPriDevSubCategory() const { return mp_deviceInfo->primaryDeviceSubCategory; }
    EVP_PKEY* GetDhKey() const { return m_dhKey; }
    const uint8* GetPublicKey() const { return m_publicKey; }
    const uint8* GetPublicKeyHash() const { return m_publicKeyHash; }
    // Copies; not set: Data() null and length 0.
    CSecretCopy GetNwKey() const;
    CSecretCopy GetDevicePin() const;
    uint8 GetUsbKey() const { return m_usbKey; }
    uint8 GetRegistrarWireless() const { return m_registrarWireless; }
    uint8 GetUseUpnp() const { return m_useUpnp; }
    uint8 IsNwKeySet() const;

    uint32 SetConfiguredMode(uint32 mode);
    // Texts are cut to the field's width. RES_INVALID_PARAM and nothing changed for a text holding
    // a byte below 0x20 or 0x7F, which would break the configuration file's lines.
    uint32 SetSsid(const char* ssid);
    uint32 SetKeyMgmt(const char* keyMgmt);
    uint32 SetDhKey(EVP_PKEY* key);                     // lent, not owned
    uint32 SetPublicKey(const CByteBuffer& value);      // exactly 192 bytes, else RES_SYSTEM_ERROR
    uint32 SetPublicKeyHash(const CByteBuffer& value);  // exactly 32 bytes, else RES_SYSTEM_ERROR
    // 1 to 64 bytes: RES_SUCCESS; any other length: key cleared, RES_SYSTEM_ERROR; a byte below
    // 0x20 or 0x7F: RES_INVALID_PARAM and the key unchanged.
    uint32 SetNwKey(const char* key, uint32 length);
    void ClearNwKey();  // no key: an open network
    // Length 0 or less: RES_SYSTEM_ERROR, PIN unchanged; else the PIN becomes a copy of (at most)
    // the first `length` characters.
    uint32 SetDevicePin(const char* pin, int length);
    // RES_UNCHANGED and nothing written when the value is the current one.
    uint32 SetDevicePwdId(uint16 id);
    uint32 SetAuthTypeFlags(uint16 flags);
    uint32 SetEncrTypeFlags(uint16 flags);

private:
    uint32 ApplyValue(int key, const std::string& value);
    void StoreNwKeyLocked(const char* key, uint32 length);
    void ClearNwKeyLocked();
    std::string BuildConfigText() const;

    std::unique_ptr<DeviceRecord> mp_deviceInfo;
    EVP_PKEY* m_dhKey = nullptr;
    uint8 m_publicKey[INFO_PUBLIC_KEY_LEN];
    uint8 m_publicKeyHash[INFO_PUBLIC_KEY_HASH_LEN];
    // Guards the network key, the PIN and the record's SSID and key-management text.
    mutable std::mutex m_textLock;
    char m_nwKey[INFO_NW_KEY_LEN];
    uint32 m_nwKeyLength = 0;
    uint8 m_nwKeySet = 0;
    std::unique_ptr<char[]> m_devicePin;
    uint32 m_devicePinLength = 0;
    WscLock m_lock = nullptr;
    uint32 m_configuredMode = 0;
    uint8 m_usbKey = 0;
    uint8 m_registrarWireless = 0;
    uint8 m_useUpnp = 0;
};
