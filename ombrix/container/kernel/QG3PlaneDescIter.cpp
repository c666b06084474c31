/*
 * Steps through planes like a counter with three digits: the plane runs fastest, then the
 * component, and a carry out of the component moves the subblock iterator on. Component and plane
 * are written straight into that iterator's descriptor. init must succeed before begin or a step.
 */
#include "QG3PlaneDescIter.h"

#include "QG3ImageInfo.h"

namespace Quenlo {

QG3PlaneDescIter::~QG3PlaneDescIter() { delete m_subblocks; }

bool QG3PlaneDescIter::init(const QG3ImageInfo& info, QG3PlanesetOrder order) {
    delete m_subblocks;
    m_subblocks = QG3SubblockIter::create(order);
    if (m_subblocks == nullptr || !m_subblocks->init(info)) return false;
    m_components = info.getNumBands();
    return true;
}

void QG3PlaneDescIter::begin() {
    m_subblocks->begin();
    if (m_subblocks->m_desc.isEnd()) return;
    m_subblocks->m_desc.m_component = 0;
    m_subblocks->m_desc.m_plane = 0;
}

void QG3PlaneDescIter::operator++() {
    QG3PlaneDesc& desc = m_subblocks->m_desc;
    if (desc.m_plane + 1 < 32) {
        ++desc.m_plane;
        return;
    }
    uint16_t component = 0;
    if (desc.m_component + 1 < m_components)
        component = uint16_t(desc.m_component + 1);
    else
        *m_subblocks += 1;
    // Past the last subblock the invalid marks must stay, so component and plane are left alone.
    if (desc.isEnd()) return;
    desc.m_component = component;
    desc.m_plane = 0;
}

void QG3PlaneDescIter::operator+=(unsigned long long steps) {
    QG3PlaneDesc& desc = m_subblocks->m_desc;
    // From component 1 of 3, plane 30, 70 steps give t = 100 and c = 4: one subblock further,
    // component 1, plane 4.
    const unsigned long long t = desc.m_plane + steps;
    if (t < 32) {
        desc.m_plane = uint8_t(t);
        return;
    }
    const unsigned long long c = desc.m_component + t / 32;
    // Without components the division below would be by zero.
    if (m_components == 0) {
        desc.setInvalid();
        return;
    }
    unsigned long long subblocks = c / m_components;
    // The subblock iterator steps in unsigned units.
    while (subblocks > 0 && !desc.isEnd()) {
        const unsigned step = subblocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : unsigned(subblocks);
        *m_subblocks += step;
        subblocks -= step;
    }
    if (desc.isEnd()) return;
    desc.m_component = uint16_t(c % m_components);
    desc.m_plane = uint8_t(t % 32);
}

}  // namespace Quenlo
