#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "QNFileSpec.h"

namespace Quenlo {

class CameraRawState;

// The process's developed raw files, one state per file for as long as a reader uses it. A file
// is known by its path, size and modification time, so a rewritten file is developed anew.
// Finding a state and counting its new user happen under one mutex, as do the last release and
// the removal, so the two cannot race.
class CameraRawFileCache {
public:
    static CameraRawFileCache& instance();

    // The state of the file with one more user; null when memory runs out.
    CameraRawState* alloc(const QNFileSpec& spec);
    // One user fewer; the last one frees the state. Null is ignored.
    void dealloc(CameraRawState* state);
    size_t size();

private:
    using Key = std::tuple<std::string, int64_t, int64_t>;
    std::mutex m_mutex;
    std::map<Key, std::unique_ptr<CameraRawState>> m_states;
    std::map<const CameraRawState*, Key> m_keys;
};

}  // namespace Quenlo
