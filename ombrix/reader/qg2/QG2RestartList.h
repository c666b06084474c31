#pragma once

#include <cstdint>
#include <map>
#include <tuple>

#include "HDRestartInfo.h"

namespace Quenlo {

// The restart states of the records a decode has begun but not finished, by band, block,
// subband and record. It counts how often a record was begun from its start and resumed.
class QG2RestartList {
public:
    // The record's entry, null when it has none; valid until the next update.
    HDRestartInfo* find(int32_t band, int32_t block, int32_t subband, int64_t record);
    // Stores the record's new state in its entry (found before, or null when it had none), or
    // drops the entry when state is null.
    void update(HDRestartInfo* entry, int32_t band, int32_t block, int32_t subband, int64_t record,
                const QG2HuffmanDecode::State* state);
    void clear() { m_entries.clear(); }
    size_t size() const { return m_entries.size(); }

    void countDecode(bool resumed) { ++(resumed ? m_resumes : m_starts); }
    uint64_t getNumStarts() const { return m_starts; }
    uint64_t getNumResumes() const { return m_resumes; }

private:
    using Key = std::tuple<int32_t, int32_t, int32_t, int64_t>;
    std::map<Key, HDRestartInfo> m_entries;
    uint64_t m_starts = 0;
    uint64_t m_resumes = 0;
};

}  // namespace Quenlo
