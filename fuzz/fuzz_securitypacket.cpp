// libFuzzer target for the security packet reader. The first input byte picks the body's major
// version (its low bit); the rest is the body. Whatever the parse finds, the packet writes the
// body back unchanged, its copy does too, and a plane meeting the lock gets a status.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "KeyProviderPwdBuf.h"
#include "KeyProviderRegistry.h"
#include "QG3SecurityPacket.h"
#include "QNIOMemStream.h"
#include "QNIOStreamUtils.h"

using namespace Quenlo;

namespace {

std::vector<uint8_t> written(QG3SecurityPacket& packet) {
    QNIOStreamInf* out = QNIOStreamUtils::openTempStream();
    if (!out) __builtin_trap();
    QNIOStreamWriter<true> writer(*out);
    if (packet.write(writer) != QN_STS_SUCCESS) __builtin_trap();
    std::vector<uint8_t> bytes(static_cast<size_t>(out->tell()));
    out->seek(0, QN_IO_SEEK_DIR_BEG);
    if (out->read(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size()) {
        __builtin_trap();
    }
    QNIOStreamUtils::closeStream(out);
    return bytes;
}

void registerProvider() {
    static bool done = [] {
        auto* provider = new KeyProviderPwdBuf;
        provider->setPwd("fuzz");
        KeyProviderRegistry::add(KeyProviderRegistry::Provider(provider));
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    registerProvider();
    const uint8_t major = data[0] & 1;
    std::vector<uint8_t> body(data + 1, data + size);
    body.reserve(1);

    QNIOMemStream in;
    if (in.initialize(body.data(), body.size()) != 0 || in.open() != 0) __builtin_trap();
    QNIOStreamReader<true> reader(in);
    QG3SecurityPacket packet(QG3PacketType(QG3_PACKET_SECURITY, 0, 0, 1, major, 0));
    const QNStatus status = packet.read(reader, (data[0] & 2) ? -1 : int64_t(body.size()));
    if (!packet.getRawDataStream()) __builtin_trap();  // an in-memory body is always kept
    if (written(packet) != body) __builtin_trap();
    if (status == QN_STS_SUCCESS) {
        if (!packet.getLock()) __builtin_trap();
        std::unique_ptr<DBObject> copy(packet.createCopy());
        if (!copy || written(static_cast<QG3SecurityPacket&>(*copy)) != body) __builtin_trap();

        std::vector<uint8_t> plane(body.begin(), body.end());
        plane.push_back(0);
        QG3PlaneData record{};
        record.m_bytes = plane.data();
        record.m_length = static_cast<uint32_t>(plane.size());
        record.m_keyId = body.empty() ? 0 : body.back();
        record.m_flags = QG3PlaneData::FLAG_PRESENT;
        for (uint8_t subband : {uint8_t(0), uint8_t(5), uint8_t(255)}) {
            QNLock::MyUnlock(packet.getLock(), QG3PlaneDesc(subband, 0, 0, 1), record);
        }
    } else if (packet.getLock()) {
        __builtin_trap();
    }
    return 0;
}
