#pragma once

namespace Quenlo {

class QG3ImageInfo;

// The stored planes of one image, built once and read-only afterwards.
class QG3PlaneStore {
public:
    explicit QG3PlaneStore(const QG3ImageInfo& info) : m_info(info) {}
    QG3PlaneStore(const QG3PlaneStore&) = delete;
    QG3PlaneStore& operator=(const QG3PlaneStore&) = delete;
    virtual ~QG3PlaneStore() = default;

    const QG3ImageInfo& getImageInfo() const { return m_info; }

protected:
    const QG3ImageInfo& m_info;
};

}  // namespace Quenlo
