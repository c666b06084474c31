#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QNIOStreamInf.h"

namespace Quenlo {

// Where a "/decode" answer is written before it is sent: its first kMemoryBytes stay in memory,
// a larger answer moves to a file of the spool folder that has no name from the start (or is
// unlinked at once) and is readable by the worker alone, so that an answer waiting for a slow
// client holds a descriptor and no memory. Writers may seek back over what they wrote (TIFF).
// A failure of the folder or of a write is kept and told by failure(), with the folder.
class AnswerSpool : public QNIOStreamInf {
public:
    // Answers up to this size never touch the disk.
    static constexpr size_t kMemoryBytes = 256u << 10;
    // Writes to the file are gathered into blocks of this size.
    static constexpr size_t kBlockBytes = 1u << 20;

    explicit AnswerSpool(std::string folder);
    ~AnswerSpool() override;
    AnswerSpool(const AnswerSpool&) = delete;
    AnswerSpool& operator=(const AnswerSpool&) = delete;

    bool isEOF() override { return m_eof; }
    bool isOpen() override { return m_open; }
    QNStatus open() override;
    // Writes out what is gathered; the bytes stay for the answer.
    QNStatus close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    QNStatus seek(int64_t offset, QNIOSeekDir direction) override;
    int64_t tell() override { return m_position; }
    QNIOStreamInf* duplicate() override { return nullptr; }
    uint32_t getLastError() const override { return static_cast<uint32_t>(m_error); }
    const char* getID() const override { return "answer spool"; }

    // The answer's length.
    uint64_t size() const { return m_size; }
    // Whether the answer went to a file; otherwise memory() holds it whole.
    bool inFile() const { return m_fd >= 0; }
    const std::vector<uint8_t>& memory() const { return m_block; }
    // Hands the file's descriptor, positioned at nowhere in particular, to the caller (-1 for
    // an answer in memory); call after close().
    int releaseFile();
    // Empty, or why the answer could not be spooled, naming the folder and the system's reason.
    const std::string& failure() const { return m_failure; }

private:
    // Moves what memory holds into a new file of the folder.
    bool toFile();
    bool flushBlock();
    bool fail(const char* step, int error);

    std::string m_folder;
    int m_fd = -1;
    bool m_open = false;
    bool m_eof = false;
    int m_error = 0;
    std::string m_failure;
    uint64_t m_position = 0;
    uint64_t m_size = 0;
    // In memory: the whole answer from offset 0. In a file: writes not yet made, from
    // m_blockStart.
    std::vector<uint8_t> m_block;
    uint64_t m_blockStart = 0;
};

}  // namespace Quenlo
