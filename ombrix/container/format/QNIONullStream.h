#pragma once

#include <cstdint>

#include "QNIOStreamInf.h"

namespace Quenlo {

// A stream that stores nothing: while open, reads and writes only move the position by the
// count asked for (reads leave the buffer alone). Header copies that nobody wants go here.
class QNIONullStream : public QNIOStreamInf {
public:
    QNIONullStream() = default;

    bool isEOF() override { return false; }
    bool isOpen() override { return m_open; }
    QNStatus open() override;
    QNStatus close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    // From the start or the current position; 1 while closed, from the end or to a negative
    // position.
    QNStatus seek(int64_t offset, QNIOSeekDir direction) override;
    int64_t tell() override { return m_position; }
    // A new closed null stream at position 0.
    QNIOStreamInf* duplicate() override;
    uint32_t getLastError() const override { return 0; }
    const char* getID() const override { return "null://null"; }

private:
    int64_t m_position = 0;
    bool m_open = false;
};

}  // namespace Quenlo
