#pragma once

namespace Quenlo {

// Per-reader state of a subblock table's lookups; owned by the reader that carries it.
class QG3MSPTableCache {
public:
    virtual ~QG3MSPTableCache() = default;

    bool isValid() const { return m_valid; }

protected:
    bool m_valid = false;
};

}  // namespace Quenlo
