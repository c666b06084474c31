/*
 * Hands out shared raw-file states and counts their users. alloc looks a state up by its key or
 * adds one not yet developed, and dealloc finds the key again through a second map from the
 * state's address. Both maps change under the one mutex.
 */
#include "CameraRawFileCache.h"

#include <sys/stat.h>

#include <new>

#include "CameraRawState.h"

namespace Quenlo {

CameraRawFileCache& CameraRawFileCache::instance() {
    static CameraRawFileCache cache;
    return cache;
}

CameraRawState* CameraRawFileCache::alloc(const QNFileSpec& spec) {
    struct stat st {};
    const char* path = spec.utf8() ? spec.utf8() : "";
    int64_t size = -1, modified = -1;
    // A file that cannot be examined keeps -1 for size and time and still gets a state, whose init
    // then tries to open it.
    if (::stat(path, &st) == 0) {
        size = int64_t(st.st_size);
        modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        Key key{path, size, modified};
        auto found = m_states.find(key);
        if (found == m_states.end()) {
            auto state = std::make_unique<CameraRawState>(spec);
            m_keys.emplace(state.get(), key);
            found = m_states.emplace(key, std::move(state)).first;
        }
        ++found->second->users;
        return found->second.get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CameraRawFileCache::dealloc(CameraRawState* state) {
    if (!state) return;
    // Declared outside the locked block, so the image is freed after the mutex is released and
    // other readers need not wait.
    std::unique_ptr<CameraRawState> freed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--state->users > 0) return;
        auto key = m_keys.find(state);
        if (key == m_keys.end()) return;
        auto entry = m_states.find(key->second);
        freed = std::move(entry->second);
        m_states.erase(entry);
        m_keys.erase(key);
    }
}

size_t CameraRawFileCache::size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_states.size();
}

}  // namespace Quenlo
