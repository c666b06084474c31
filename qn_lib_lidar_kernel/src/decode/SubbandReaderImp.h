#pragma once

// The leaf source: one subband's coefficients, subblock by subblock. Forward seeks inside a
// pending zero run or the current subblock touch no stream. Subblocks decoded ahead wait in
// order behind the current one; a seek elsewhere forgets them.

#include <algorithm>
#include <cstring>
#include <vector>

#include "Stream.h"
#include "SubbandSource.h"
#include "SubblockReader.h"

namespace Quenlo {

template <class T>
class SubbandReaderImp : public SubbandSource {
public:
    SubbandReaderImp(SubblockReader* reader, size_t index, bool highPass, StreamReader* headers,
                     StreamReader* data, int64_t count)
        : SubbandSource(reader->getDataType(), reader->getTransform(), nullptr, index, highPass,
                        reader->getSubblockSize()),
          m_reader(reader),
          m_headers(headers),
          m_data(data),
          m_headerStart(headers->tell()),
          m_dataStart(data->tell()),
          m_count(count < 0 ? 0 : count),
          m_id(2 * index + (highPass ? 1 : 0)) {}
    ~SubbandReaderImp() override { closeStreams(); }

    int begin(int64_t position) override {
        m_buffer.assign(m_blockSize, T(0));
        load(position, true);
        return 0;
    }

    void seek(int64_t position) override {
        if (position >= m_first && position < m_first + int64_t(m_length)) {
            m_position = size_t(position - m_first);
            return;
        }
        load(position, false);
    }

    size_t get(void* out, size_t n) override {
        T* samples = static_cast<T*>(out);
        size_t done = 0;
        while (done < n) {
            if (m_position == m_length) {
                if (m_after == 0) break;
                const size_t length = size_t(std::min<int64_t>(m_after, int64_t(m_blockSize)));
                if (m_next < m_queued) {
                    Ahead& ahead = m_ahead[m_next++];
                    m_buffer.swap(ahead.samples);
                    m_pending = ahead.pending;
                    if (m_next == m_queued) m_next = m_queued = 0;
                } else {
                    m_pending = m_reader->loadSubblock(m_id, *m_headers, *m_data, m_buffer.data(),
                                                       length, m_pending);
                }
                nextBlock(length);
            }
            const size_t take = std::min(n - done, m_length - m_position);
            std::memcpy(samples + done, m_buffer.data() + m_position, take * sizeof(T));
            done += take;
            m_position += take;
        }
        return done;
    }

    void end() override {
        std::vector<T>().swap(m_buffer);
        m_ahead.clear();
        m_next = m_queued = 0;
        closeStreams();
    }

    int64_t getLength() const override { return m_count; }

    void decodeAhead(size_t n) override {
        // The slots already read move behind the queue, so that it keeps only what is ahead.
        std::rotate(m_ahead.begin(), m_ahead.begin() + ptrdiff_t(m_next),
                    m_ahead.begin() + ptrdiff_t(m_queued));
        m_queued -= m_next;
        m_next = 0;
        size_t available = m_length - m_position;
        int64_t after = m_after;
        size_t pending = m_pending;
        for (size_t i = m_next; i < m_queued; ++i) {
            const size_t length = size_t(std::min<int64_t>(after, int64_t(m_blockSize)));
            available += length;
            after -= int64_t(length);
            pending = m_ahead[i].pending;
        }
        while (available < n && after > 0) {
            const size_t length = size_t(std::min<int64_t>(after, int64_t(m_blockSize)));
            const int64_t headerAt = m_headers->tell(), dataAt = m_data->tell();
            // Slots past the queue keep their buffers for the next subblocks.
            if (m_queued == m_ahead.size()) m_ahead.emplace_back();
            Ahead& ahead = m_ahead[m_queued];
            ahead.headerAt = headerAt;
            ahead.dataAt = dataAt;
            try {
                ahead.samples.resize(m_blockSize);
                ahead.pending = m_reader->loadSubblock(m_id, *m_headers, *m_data,
                                                       ahead.samples.data(), length, pending);
            } catch (...) {
                // get() decodes this subblock itself and meets the failure there.
                rewind(headerAt, dataAt);
                return;
            }
            pending = ahead.pending;
            ++m_queued;
            available += length;
            after -= int64_t(length);
        }
    }

private:
    void nextBlock(size_t length) {
        m_first += int64_t(m_length);
        ++m_block;
        m_length = length;
        m_after -= int64_t(length);
        m_position = 0;
    }

    // Forgets the subblocks decoded ahead: the streams go back to where the first one not yet
    // read starts.
    void dropAhead() {
        if (m_next == m_queued) return;
        const Ahead& first = m_ahead[m_next];
        rewind(first.headerAt, first.dataAt);
        m_next = m_queued = 0;
    }

    void rewind(int64_t headerAt, int64_t dataAt) {
        try {
            m_headers->seek(headerAt);
            m_data->seek(dataAt);
        } catch (...) {
            // The next read from the streams meets the fault again.
        }
    }

    // Makes the subblock holding `position` current (the end of the subband past the last).
    void load(int64_t position, bool restart) {
        dropAhead();
        position = std::clamp<int64_t>(position, 0, m_count);
        const int64_t block = int64_t(m_blockSize);
        const int64_t target =
            position == m_count && m_count > 0 ? (m_count - 1) / block : position / block;
        const int64_t first = target * block;
        const size_t length = size_t(std::min(m_count - first, block));
        if (m_count == 0) {
            m_first = 0;
            m_block = 0;
            m_length = m_position = 0;
            m_after = 0;
            return;
        }
        if (restart || target <= m_block) {
            m_headers->seek(m_headerStart);
            m_data->seek(m_dataStart);
            m_pending =
                m_reader->loadSubblock(m_id, *m_headers, *m_data, target, m_buffer.data(), length);
        } else {
            const int64_t between = target - m_block - 1;
            if (between < int64_t(m_pending)) {
                std::fill(m_buffer.begin(), m_buffer.begin() + ptrdiff_t(length), T(0));
                m_pending -= size_t(between) + 1;
            } else {
                m_pending =
                    m_reader->loadSubblock(m_id, *m_headers, *m_data, between - int64_t(m_pending),
                                           m_buffer.data(), length);
            }
        }
        m_block = target;
        m_first = first;
        m_length = length;
        m_after = m_count - first - int64_t(length);
        m_position = size_t(position - first);
    }

    void closeStreams() {
        if (m_headers != m_data) delete m_headers;
        delete m_data;
        m_headers = m_data = nullptr;
    }

    SubblockReader* m_reader;
    StreamReader* m_headers;
    StreamReader* m_data;
    int64_t m_headerStart;
    int64_t m_dataStart;
    int64_t m_count;
    size_t m_id;
    std::vector<T> m_buffer;
    int64_t m_block = -1;   // index of the current subblock
    int64_t m_first = 0;    // its first sample
    size_t m_length = 0;    // its samples
    size_t m_position = 0;  // the next one to deliver
    int64_t m_after = 0;    // samples of the subband after it
    size_t m_pending = 0;   // zero subblocks without headers after it
    // Subblocks after the current one, decoded ahead, from m_next up to m_queued, each with the
    // zero subblocks pending after it and the stream positions where it starts.
    struct Ahead {
        std::vector<T> samples;
        size_t pending = 0;
        int64_t headerAt = 0;
        int64_t dataAt = 0;
    };
    std::vector<Ahead> m_ahead;
    size_t m_next = 0;
    size_t m_queued = 0;
};

}  // namespace Quenlo
