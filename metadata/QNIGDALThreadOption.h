#pragma once

#include <string>

namespace Quenlo {

// Sets a GDAL configuration option for the calling thread only, for the length of a scope, and
// then puts back the thread's own value (or its absence). The process-wide value is never read
// or changed, so other threads see nothing of it.
class QNIGDALThreadOption {
public:
    QNIGDALThreadOption(const char* key, const char* value);
    ~QNIGDALThreadOption();
    QNIGDALThreadOption(const QNIGDALThreadOption&) = delete;
    QNIGDALThreadOption& operator=(const QNIGDALThreadOption&) = delete;

private:
    const char* m_key;
    bool m_had = false;
    std::string m_old;
};

}  // namespace Quenlo
