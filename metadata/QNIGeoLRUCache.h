#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace Quenlo {

// A map from text to value that keeps at most `capacity` entries, dropping the least recently
// used one when full, so caches fed by outside text stay bounded. Not thread-safe: its users
// hold the georeferencing mutex.
template <typename Value>
class QNIGeoLRUCache {
public:
    explicit QNIGeoLRUCache(size_t capacity) : m_capacity(capacity) {}

    // The value of `key`, now the most recently used; null when absent.
    Value* find(const std::string& key) {
        auto it = m_index.find(key);
        if (it == m_index.end()) return nullptr;
        m_order.splice(m_order.begin(), m_order, it->second);
        return &it->second->second;
    }

    // Stores the value as the most recently used entry, replacing an entry of the same key.
    void put(const std::string& key, Value value) {
        if (Value* existing = find(key)) {
            *existing = std::move(value);
            return;
        }
        if (m_order.size() >= m_capacity && !m_order.empty()) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
        m_order.emplace_front(key, std::move(value));
        m_index[key] = m_order.begin();
    }

    size_t size() const { return m_order.size(); }
    void clear() {
        m_index.clear();
        m_order.clear();
    }

private:
    using Entry = std::pair<std::string, Value>;

    size_t m_capacity;
    std::list<Entry> m_order;  // most recently used first
    std::unordered_map<std::string, typename std::list<Entry>::iterator> m_index;
};

}  // namespace Quenlo
