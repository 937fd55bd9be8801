#!/usr/bin/env python3
"""Known-answer vectors for a whole registration, computed from the protocol's definitions
alone: RFC 3526 group 5 Diffie-Hellman, SHA-256, HMAC-SHA-256, the counter-mode key derivation
and AES-128-CBC, with every message laid out attribute by attribute. Nothing here comes from
the C++ code; test_vectors.cpp reads the output and runs the same registration there.

  registration_vectors.py              print the vectors
  registration_vectors.py --check F    exit 0 when F holds exactly what this prints, 1 when not,
                                       77 when the cryptography package is missing

The inputs are the test harness's devices and settings (tests/regprot/RegHarness.cpp) with
fixed private values, nonces, IVs and PIN; they are printed as "input.*" lines.
"""
import hashlib
import hmac
import sys

try:
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError:  # the check skips; printing needs it
    Cipher = None

P = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF05"
    "98DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB"
    "9ED529077096966D670C354E4ABC9804F1746C08CA237327FFFFFFFFFFFFFFFF", 16)
G = 2
LABEL = b"Wi-Fi Easy and Secure Key Derivation"

# Attribute types.
A = dict(
    ASSOC_STATE=0x1002, AUTH_TYPE=0x1003, AUTH_FLAGS=0x1004, AUTHENTICATOR=0x1005,
    CONFIG_METHODS=0x1008, CONFIG_ERROR=0x1009, CONN_FLAGS=0x100D, CREDENTIAL=0x100E,
    ENCR_TYPE=0x100F, ENCR_FLAGS=0x1010, DEVICE_NAME=0x1011, DEV_PW_ID=0x1012,
    E_HASH1=0x1014, E_HASH2=0x1015, E_SNONCE1=0x1016, E_SNONCE2=0x1017, ENCR_SETTINGS=0x1018,
    ENROLLEE_NONCE=0x101A, KWA=0x101E, MAC=0x1020, MANUFACTURER=0x1021, MSG_TYPE=0x1022,
    MODEL_NAME=0x1023, MODEL_NUMBER=0x1024, NW_INDEX=0x1026, NW_KEY=0x1027,
    NW_KEY_INDEX=0x1028, OS_VERSION=0x102D, PUBLIC_KEY=0x1032, REGISTRAR_NONCE=0x1039,
    RF_BANDS=0x103C, R_HASH1=0x103D, R_HASH2=0x103E, R_SNONCE1=0x103F, R_SNONCE2=0x1040,
    SERIAL=0x1042, WSC_STATE=0x1044, SSID=0x1045, UUID_E=0x1047, UUID_R=0x1048,
    VERSION=0x104A, PRIMARY_DEV_TYPE=0x1054)


def tlv(t, v):
    return t.to_bytes(2, "big") + len(v).to_bytes(2, "big") + v


def u8(v):
    return v.to_bytes(1, "big")


def u16(v):
    return v.to_bytes(2, "big")


def u32(v):
    return v.to_bytes(4, "big")


def text(s, width):
    """A device text at the full width of its field, zero bytes after the text."""
    b = s.encode()
    return b + bytes(width - len(b))


def hmac256(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def kdf(key, label, bits):
    out = b""
    for i in range(1, (bits // 8 + 31) // 32 + 1):
        out += hmac256(key, u32(i), label, u32(bits))
    return out[:bits // 8]


def aes_cbc(key, iv, plain):
    p = padding.PKCS7(128).padder()
    data = p.update(plain) + p.finalize()
    e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return e.update(data) + e.finalize()


def device(tag, wsc_state, category, names):
    """The harness's device: UUID tag..tag+15, MAC 02 11 22 33 44 tag, common flags."""
    return dict(uuid=bytes((tag + i) & 0xFF for i in range(16)),
                mac=bytes([0x02, 0x11, 0x22, 0x33, 0x44, tag]), auth_flags=0x0023,
                encr_flags=0x000D, conn_flags=1, config_methods=0x0084, wsc_state=wsc_state,
                manufacturer=names[0], model_name=names[1], model_number=names[2],
                serial=names[3], device_name=names[4], category=category, oui=0x0050F204,
                sub_category=1, rf_bands=1, assoc_state=0, dev_pw_id=0, config_error=0,
                os_version=0x80000000)


STATION = device(0xE0, 1, 1, ("Station Maker", "Laptop", "L-100", "S0001", "station"))
ACCESS_POINT = device(0xA0, 1, 6, ("Access Point Maker", "Router", "R-7", "A0007",
                                   "access point"))
REGISTRAR = device(0x50, 2, 1, ("A registrar maker whose name fills all sixty-four bytes of it!!",
                                "Registrar", "REG-32-characters-long-number-x", "R0001",
                                "registrar"))

# Fixed inputs. The private values give a shared secret with a zero byte in front, so the
# vectors tell a secret hashed at 192 bytes from one hashed as the shorter number.
INPUT = dict(
    enrollee_private=bytes([0x1F] * 24),
    registrar_private=bytes([0x2E] * 22 + [0x2F, 0xB6]),
    pin=b"12345670",
    n1=bytes(range(0x10, 0x20)), n2=bytes(range(0x20, 0x30)),
    e_s1=bytes(range(0x30, 0x40)), e_s2=bytes(range(0x40, 0x50)),
    r_s1=bytes(range(0x50, 0x60)), r_s2=bytes(range(0x60, 0x70)),
    iv_m4=bytes(range(0x70, 0x80)), iv_m5=bytes(range(0x80, 0x90)),
    iv_m6=bytes(range(0x90, 0xA0)), iv_m7=bytes(range(0xA0, 0xB0)),
    iv_m8=bytes(range(0xB0, 0xC0)))

SETTINGS_MAC = bytes([0x02, 0x11, 0x22, 0x33, 0x44, 0x55])


def device_attrs(d, role):
    """M1's (enrollee) or M2's (registrar) device attributes after the public key."""
    pdt = tlv(A["PRIMARY_DEV_TYPE"], u16(d["category"]) + u32(d["oui"]) + u16(d["sub_category"]))
    names = (tlv(A["MANUFACTURER"], text(d["manufacturer"], 64)) +
             tlv(A["MODEL_NAME"], text(d["model_name"], 32)) +
             tlv(A["MODEL_NUMBER"], text(d["model_number"], 32)) +
             tlv(A["SERIAL"], text(d["serial"], 32)) + pdt +
             tlv(A["DEVICE_NAME"], text(d["device_name"], 32)) +
             tlv(A["RF_BANDS"], u8(d["rf_bands"])) + tlv(A["ASSOC_STATE"], u16(d["assoc_state"])))
    head = (tlv(A["AUTH_FLAGS"], u16(d["auth_flags"])) +
            tlv(A["ENCR_FLAGS"], u16(d["encr_flags"])) +
            tlv(A["CONN_FLAGS"], u8(d["conn_flags"])) +
            tlv(A["CONFIG_METHODS"], u16(d["config_methods"])))
    if role == "enrollee":
        return (head + tlv(A["WSC_STATE"], u8(d["wsc_state"])) + names +
                tlv(A["DEV_PW_ID"], u16(d["dev_pw_id"])) +
                tlv(A["CONFIG_ERROR"], u16(d["config_error"])) +
                tlv(A["OS_VERSION"], u32(d["os_version"])))
    return (head + names + tlv(A["CONFIG_ERROR"], u16(d["config_error"])) +
            tlv(A["DEV_PW_ID"], u16(d["dev_pw_id"])) + tlv(A["OS_VERSION"], u32(d["os_version"])))


def registration(ap):
    """Every value of one registration: a station, or an access point as enrollee."""
    v = {}
    enrollee = ACCESS_POINT if ap else STATION
    a = int.from_bytes(INPUT["enrollee_private"], "big")
    b = int.from_bytes(INPUT["registrar_private"], "big")
    pke = pow(G, a, P).to_bytes(192, "big")
    pkr = pow(G, b, P).to_bytes(192, "big")
    secret = pow(int.from_bytes(pkr, "big"), a, P)
    assert secret == pow(int.from_bytes(pke, "big"), b, P)
    # g^AB mod p is hashed as the group's 192-byte number, zero bytes in front, as standard
    # peers hash it; the library hands it out without them (dh_secret).
    secret = secret.to_bytes((secret.bit_length() + 7) // 8, "big")
    n1, n2 = INPUT["n1"], INPUT["n2"]
    dhkey = hashlib.sha256(bytes(192 - len(secret)) + secret).digest()
    kdk = hmac256(dhkey, n1, enrollee["mac"], n2)
    keys = kdf(kdk, LABEL, 640)
    auth_key, kwk, emsk = keys[:32], keys[32:48], keys[48:80]
    pin = INPUT["pin"]
    half = (len(pin) + 1) // 2
    psk1 = hmac256(auth_key, pin[:half])[:16]
    psk2 = hmac256(auth_key, pin[half:])[:16]
    e_hash1 = hmac256(auth_key, INPUT["e_s1"], psk1, pke, pkr)
    e_hash2 = hmac256(auth_key, INPUT["e_s2"], psk2, pke, pkr)
    r_hash1 = hmac256(auth_key, INPUT["r_s1"], psk1, pke, pkr)
    r_hash2 = hmac256(auth_key, INPUT["r_s2"], psk2, pke, pkr)
    v.update(pke=pke, pkr=pkr, dh_secret=secret, dh_key=dhkey, kdk=kdk, auth_key=auth_key,
             key_wrap_key=kwk, emsk=emsk, psk1=psk1, psk2=psk2, e_hash1=e_hash1,
             e_hash2=e_hash2, r_hash1=r_hash1, r_hash2=r_hash2)

    def head(msg_type):
        return tlv(A["VERSION"], u8(0x10)) + tlv(A["MSG_TYPE"], u8(msg_type))

    def settings(name, plain_body, iv):
        kwa = hmac256(auth_key, plain_body)[:8]
        plain = plain_body + tlv(A["KWA"], kwa)
        v[name + ".kwa"] = kwa
        v[name + ".plaintext"] = plain
        return tlv(A["ENCR_SETTINGS"], iv + aes_cbc(kwk, iv, plain))

    def authenticated(name, previous, body):
        auth = hmac256(auth_key, previous, body)[:8]
        v[name + ".authenticator"] = auth
        v[name] = body + tlv(A["AUTHENTICATOR"], auth)
        return v[name]

    m1 = (head(4) + tlv(A["UUID_E"], enrollee["uuid"]) + tlv(A["MAC"], enrollee["mac"]) +
          tlv(A["ENROLLEE_NONCE"], n1) + tlv(A["PUBLIC_KEY"], pke) +
          device_attrs(enrollee, "enrollee"))
    v["m1"] = m1
    m2 = authenticated("m2", m1,
                       head(5) + tlv(A["ENROLLEE_NONCE"], n1) + tlv(A["REGISTRAR_NONCE"], n2) +
                       tlv(A["UUID_R"], REGISTRAR["uuid"]) + tlv(A["PUBLIC_KEY"], pkr) +
                       device_attrs(REGISTRAR, "registrar"))
    m3 = authenticated("m3", m2, head(7) + tlv(A["REGISTRAR_NONCE"], n2) +
                       tlv(A["E_HASH1"], e_hash1) + tlv(A["E_HASH2"], e_hash2))
    m4 = authenticated("m4", m3, head(8) + tlv(A["ENROLLEE_NONCE"], n1) +
                       tlv(A["R_HASH1"], r_hash1) + tlv(A["R_HASH2"], r_hash2) +
                       settings("m4", tlv(A["R_SNONCE1"], INPUT["r_s1"]), INPUT["iv_m4"]))
    m5 = authenticated("m5", m4, head(9) + tlv(A["REGISTRAR_NONCE"], n2) +
                       settings("m5", tlv(A["E_SNONCE1"], INPUT["e_s1"]), INPUT["iv_m5"]))
    m6 = authenticated("m6", m5, head(10) + tlv(A["ENROLLEE_NONCE"], n1) +
                       settings("m6", tlv(A["R_SNONCE2"], INPUT["r_s2"]), INPUT["iv_m6"]))
    m7_plain = tlv(A["E_SNONCE2"], INPUT["e_s2"])
    if ap:  # the access point's current settings; one key, so no index
        m7_plain += (tlv(A["SSID"], b"FactorySSID") + tlv(A["MAC"], enrollee["mac"]) +
                     tlv(A["AUTH_TYPE"], u16(0x0020)) + tlv(A["ENCR_TYPE"], u16(0x0008)) +
                     tlv(A["NW_KEY"], b"factory key"))
    m7 = authenticated("m7", m6, head(11) + tlv(A["REGISTRAR_NONCE"], n2) +
                       settings("m7", m7_plain, INPUT["iv_m7"]))
    if ap:  # access-point settings: no Network Index, one key without an index, then the MAC
        m8_plain = (tlv(A["SSID"], b"HomeNetwork") + tlv(A["AUTH_TYPE"], u16(0x0020)) +
                    tlv(A["ENCR_TYPE"], u16(0x0008)) +
                    tlv(A["NW_KEY"], b"correct horse battery") + tlv(A["MAC"], SETTINGS_MAC))
    else:  # one Credential; its types are the best that both sides support: WPA2-PSK, AES
        m8_plain = tlv(A["CREDENTIAL"],
                       tlv(A["NW_INDEX"], u8(1)) + tlv(A["SSID"], b"HomeNetwork") +
                       tlv(A["AUTH_TYPE"], u16(0x0020)) + tlv(A["ENCR_TYPE"], u16(0x0008)) +
                       tlv(A["NW_KEY_INDEX"], u8(1)) +
                       tlv(A["NW_KEY"], b"correct horse battery") + tlv(A["MAC"], SETTINGS_MAC))
    authenticated("m8", m7, head(12) + tlv(A["ENROLLEE_NONCE"], n1) +
                  settings("m8", m8_plain, INPUT["iv_m8"]))
    nonces = tlv(A["ENROLLEE_NONCE"], n1) + tlv(A["REGISTRAR_NONCE"], n2)
    v["done"] = head(15) + nonces
    if ap:
        v["ack"] = head(13) + nonces
    return v


def vectors():
    lines = ["# Known-answer vectors of a whole registration: written by "
             "registration_vectors.py, read by test_vectors.cpp."]
    for name, value in INPUT.items():
        lines.append("input.%s %s" % (name, value.hex()))
    for scenario, ap in (("station", False), ("ap", True)):
        for name, value in registration(ap).items():
            lines.append("%s.%s %s" % (scenario, name, value.hex()))
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        if Cipher is None:
            print("registration_vectors.py: no cryptography package: skipped")
            return 77
        with open(sys.argv[2]) as f:
            same = f.read() == vectors()
        print("registration_vectors.py: %s" % ("the committed vectors are current" if same else
                                               "the committed vectors differ from the script's"))
        return 0 if same else 1
    if len(sys.argv) != 1 or Cipher is None:
        print(__doc__, file=sys.stderr)
        return 2
    sys.stdout.write(vectors())
    return 0


if __name__ == "__main__":
    sys.exit(main())
