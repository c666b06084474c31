#pragma once

#include <cstdlib>
#include <new>
#include <utility>

#include "QNStatus.h"
#include "QNUtilException.h"

namespace Quenlo {

// A binary min-heap of (key, value) pairs used from index 1; equal keys keep their order of
// arrival above later ones. The values are borrowed.
template <typename T>
class QNPriorityQueue {
public:
    static constexpr int kGrowth = 5000;

    QNPriorityQueue() = default;
    QNPriorityQueue(const QNPriorityQueue&) = delete;
    QNPriorityQueue& operator=(const QNPriorityQueue&) = delete;
    ~QNPriorityQueue() { std::free(m_entries); }

    int size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    // Throws QNUtilException (out of memory) when the table cannot grow.
    void insert(double key, T* value) {
        if (m_count + 1 >= m_capacity) {
            const int capacity = m_capacity + kGrowth;
            void* grown = std::realloc(m_entries, sizeof(Entry) * size_t(capacity));
            if (grown == nullptr) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
            m_entries = static_cast<Entry*>(grown);
            m_capacity = capacity;
        }
        int k = ++m_count;
        while (k > 1 && m_entries[k / 2].key > key) {
            m_entries[k] = m_entries[k / 2];
            k /= 2;
        }
        m_entries[k] = Entry{key, value};
    }

    // The entry of the smallest key; null when empty.
    T* removeMin() {
        if (m_count == 0) return nullptr;
        T* top = m_entries[1].value;
        const Entry moved = m_entries[m_count--];
        int k = 1;
        while (2 * k <= m_count) {
            int child = 2 * k;
            if (child + 1 <= m_count && m_entries[child + 1].key < m_entries[child].key) ++child;
            if (moved.key <= m_entries[child].key) break;
            m_entries[k] = m_entries[child];
            k = child;
        }
        if (m_count > 0) m_entries[k] = moved;
        return top;
    }

private:
    struct Entry {
        double key;
        T* value;
    };
    int m_count = 0;
    int m_capacity = 0;
    Entry* m_entries = nullptr;
};

}  // namespace Quenlo
