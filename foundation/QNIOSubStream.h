#pragma once

#include <cstdint>
#include <memory>

#include "QNIOStreamInf.h"

namespace Quenlo {

// A byte window [start, end) of another stream shown as a stream of its own; seeks may reach
// end itself. Positions are relative to start. The source is closed when the sub-stream is
// destroyed, and deleted too when owned.
class QNIOSubStream : public QNIOStreamInf {
public:
    QNIOSubStream() = default;
    ~QNIOSubStream() override;
    QNIOSubStream(const QNIOSubStream&) = delete;
    QNIOSubStream& operator=(const QNIOSubStream&) = delete;

    bool isEOF() override { return m_endOfData; }
    bool isOpen() override;
    // Opens the source when needed and moves it to the window's start.
    QNStatus open() override;
    QNStatus close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    QNStatus seek(int64_t offset, QNIOSeekDir direction) override;
    int64_t tell() override;
    // A sub-stream over the same source and window that does not own the source.
    QNIOStreamInf* duplicate() override;
    uint32_t getLastError() const override { return QN_STS_FAILURE; }
    const char* getID() const override { return "qn_substream:"; }

    // 1 when end < start (the source is then not owned) or the source is null.
    virtual QNStatus initialize(QNIOStreamInf* source, int64_t start, int64_t end, bool ownsSource);

    QNIOStreamInf* getSource() const { return m_source; }
    int64_t getStart() const { return m_start; }
    int64_t getEnd() const { return m_end; }

private:
    void releaseSource();

    QNIOStreamInf* m_source = nullptr;
    std::unique_ptr<QNIOStreamInf> m_ownedSource;  // m_source when given to keep
    int64_t m_start = 0;
    int64_t m_end = 0;
    bool m_endOfData = false;
};

}  // namespace Quenlo
