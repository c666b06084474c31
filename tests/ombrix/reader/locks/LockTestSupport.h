#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Encryption.h"
#include "KeyProviderPwd.h"
#include "KeyProviderRegistry.h"
#include "QG3PlaneData.h"
#include "QG3SecurityPacket.h"
#include "QNIOMemStream.h"
#include "QNIOStreamUtils.h"

namespace LockTest {

using namespace Quenlo;
using Bytes = std::vector<uint8_t>;

inline Bytes sha1(const void* data, size_t length) {
    Bytes digest(Encryption::DIGEST_LENGTH);
    Encryption::sha(data, length, digest.data());
    return digest;
}
inline Bytes sha1(const std::string& text) { return sha1(text.data(), text.size()); }

// The content key a password gives a QG3/QG4 key: the SHA-1 of the password.
inline Bytes contentKeyOf(const std::string& password) { return sha1(password); }
// What a key record stores to recognise the password: the SHA-1 of those 20 bytes.
inline Bytes storedDigestOf(const std::string& password) {
    const Bytes key = contentKeyOf(password);
    return sha1(key.data(), key.size());
}

// A key record of major version 0 for a password (26 bytes).
inline Bytes keyRecord(const std::string& password, uint8_t providerType = 1) {
    Bytes record = {0, 20, 0, 0, providerType};
    const Bytes digest = storedDigestOf(password);
    record.insert(record.end(), digest.begin(), digest.end());
    record.push_back(0);
    return record;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Reads a security packet body of the given major version from memory.
inline QNStatus readPacket(QG3SecurityPacket& packet, const Bytes& body, int64_t length = -2) {
    QNIOMemStream stream;
    stream.initialize(const_cast<uint8_t*>(body.data()), body.size());
    stream.open();
    QNIOStreamReader<true> reader(stream);
    return packet.read(reader, length == -2 ? int64_t(body.size()) : length);
}

inline QG3PacketType securityType(uint8_t major = 0) {
    return QG3PacketType(QG3_PACKET_SECURITY, 0, 0, 1, major, 0);
}

// The bytes a packet writes.
inline Bytes writePacket(QG3SecurityPacket& packet, QNStatus& status) {
    QNIOStreamInf* out = QNIOStreamUtils::openTempStream();
    QNIOStreamWriter<true> writer(*out);
    status = packet.write(writer);
    const int64_t end = out->tell();
    Bytes bytes(end > 0 ? size_t(end) : 0);
    out->seek(0, QN_IO_SEEK_DIR_BEG);
    out->read(bytes.data(), uint32_t(bytes.size()));
    QNIOStreamUtils::closeStream(out);
    return bytes;
}

// Plane bytes enciphered the way a lock does it, with the content key of a password.
inline Bytes encipher(const Bytes& plain, const std::string& password) {
    Encryption cipher;
    const Bytes key = contentKeyOf(password);
    cipher.setKey(key.data(), key.size());
    Bytes data = plain;
    cipher.encrypt(data.data(), data.size());
    return data;
}

// A plane record over borrowed bytes.
inline QG3PlaneData planeOver(Bytes& bytes, uint32_t keyId = 0) {
    QG3PlaneData plane{};
    plane.m_bytes = bytes.data();
    plane.m_length = uint32_t(bytes.size());
    plane.m_keyId = keyId;
    plane.m_flags = QG3PlaneData::FLAG_PRESENT;
    return plane;
}

// A password provider whose answers a test scripts by key name and call count.
class ScriptedProvider : public KeyProviderPwd {
public:
    using Answer = std::function<QNSecretText(const std::string& keyName, int call)>;

    explicit ScriptedProvider(Answer answer) : m_answer(std::move(answer)) {}
    // Answers the same password every time.
    explicit ScriptedProvider(const char* password)
        : m_answer(
              [p = std::string(password)](const std::string&, int) { return QNSecretText(p); }) {}

    QNSecretText getTheKey(LOCK_DIR direction) override { return getTheBinaryKey("", direction); }
    QNSecretText getTheBinaryKey(const std::string& keyName, LOCK_DIR) override {
        const int call = m_calls++;
        m_names.push_back(keyName);
        return m_answer(keyName, call);
    }
    void notifyKeyIncorrect() override { ++m_wrong; }

    int calls() const { return m_calls; }
    int wrongReports() const { return m_wrong; }
    const std::vector<std::string>& names() const { return m_names; }

private:
    Answer m_answer;
    std::atomic<int> m_calls{0};
    std::atomic<int> m_wrong{0};
    std::vector<std::string> m_names;
};

// Registers a provider for the length of a test.
class Registered {
public:
    explicit Registered(KeyProvider* provider) : m_provider(provider) {
        KeyProviderRegistry::add(m_provider);
    }
    ~Registered() { KeyProviderRegistry::remove(m_provider); }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

    template <typename T>
    T& as() const {
        return static_cast<T&>(*m_provider);
    }

private:
    KeyProviderRegistry::Provider m_provider;
};

}  // namespace LockTest
