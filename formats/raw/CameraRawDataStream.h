#pragma once

#include "QNIOStreamInf.h"

class LibRaw_abstract_datastream;

namespace Quenlo {

// A library stream over LibRaw's data stream, made on the stack for one EXIF callback so the
// TIFF directory reader can take the tag's values where LibRaw stands.
class CameraRawDataStream : public QNIOStreamInf {
public:
    explicit CameraRawDataStream(LibRaw_abstract_datastream& source) : m_source(source) {}

    bool isEOF() override;
    bool isOpen() override { return true; }
    QNStatus open() override { return QN_STS_SUCCESS; }
    QNStatus close() override { return QN_STS_SUCCESS; }
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void*, uint32_t) override { return 0; }
    QNStatus seek(int64_t offset, QNIOSeekDir direction) override;
    int64_t tell() override;
    QNIOStreamInf* duplicate() override { return nullptr; }
    uint32_t getLastError() const override { return QN_STS_FAILURE; }
    const char* getID() const override;

private:
    LibRaw_abstract_datastream& m_source;
};

}  // namespace Quenlo
