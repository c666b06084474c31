#include "GeoTIFFDirectory.h"

#include <cstring>
#include <new>
#include <vector>

#include "QNIIFD.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

constexpr uint16_t kLocationInline = 0;
constexpr unsigned kShortsPerKey = 4;
constexpr uint16_t kMaxOffset = 0xFFFF;

unsigned valueBytes(uint16_t type) {
    switch (type) {
        case QNIIFD::TYPE_SHORT:
            return 2;
        case QNIIFD::TYPE_DOUBLE:
            return 8;
        case QNIIFD::TYPE_ASCII:
            return 1;
        default:
            return 0;
    }
}

// The values of an entry of the given type, or null when it is absent or of another type.
const QNIIFD::Entry* typedEntry(const QNIIFD& ifd, unsigned tag, uint16_t type) {
    const QNIIFD::Entry* entry = ifd.findEntry(tag);
    if (!entry || entry->getType() != type || (entry->getCount() > 0 && !entry->getData()))
        return nullptr;
    return entry;
}

}  // namespace

GeoTIFFDirectory::GeoKey::GeoKey(uint16_t id, uint16_t type, uint16_t count, const void* values)
    : m_id(id), m_type(type), m_count(count) {
    size_t bytes = static_cast<size_t>(count) * valueBytes(type);
    if (bytes == 0) return;
    m_values = new (std::nothrow) uint8_t[bytes];
    if (!m_values) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    if (values)
        std::memcpy(m_values, values, bytes);
    else
        std::memset(m_values, 0, bytes);
}

GeoTIFFDirectory::GeoKey::~GeoKey() { delete[] m_values; }

GeoTIFFDirectory::~GeoTIFFDirectory() {
    // One key at a time, so a long list does not unwind recursively.
    while (m_first) m_first = std::move(m_first->m_next);
}

const GeoTIFFDirectory::GeoKey* GeoTIFFDirectory::getGeoKey(unsigned index) const {
    const GeoKey* key = m_first.get();
    for (unsigned i = 0; key && i < index; ++i) key = key->m_next.get();
    return key;
}

const GeoTIFFDirectory::GeoKey* GeoTIFFDirectory::findGeoKey(unsigned id) const {
    for (const GeoKey* key = m_first.get(); key && key->m_id <= id; key = key->m_next.get())
        if (key->m_id == id) return key;
    return nullptr;
}

void GeoTIFFDirectory::addGeoKey(GeoKey* key) {
    std::unique_ptr<GeoKey> owned(key);
    if (!owned) return;
    // Keys mostly come in id order; appending behind the last one keeps loading linear.
    std::unique_ptr<GeoKey>* link = &m_first;
    if (m_last && m_last->m_id < owned->m_id) link = &m_last->m_next;
    while (*link && (*link)->m_id < owned->m_id) link = &(*link)->m_next;
    bool replaces = *link && (*link)->m_id == owned->m_id;
    if (replaces) {
        owned->m_next = std::move((*link)->m_next);
    } else {
        owned->m_next = std::move(*link);
        ++m_numKeys;
    }
    *link = std::move(owned);
    if (!(*link)->m_next) m_last = link->get();
}

QNStatus GeoTIFFDirectory::load(const QNIIFD& ifd) {
    const QNIIFD::Entry* directory = ifd.findEntry(TAG_GEO_KEY_DIRECTORY);
    if (!directory) return QN_STS_SUCCESS;
    if (directory->getType() != QNIIFD::TYPE_SHORT || directory->getCount() < kShortsPerKey ||
        !directory->getData())
        return QN_STS_FAILURE;
    const auto* shorts = static_cast<const uint16_t*>(directory->getData());
    uint64_t numShorts = directory->getCount();
    uint64_t numKeys = shorts[3];
    if (numKeys > numShorts / kShortsPerKey - 1) numKeys = numShorts / kShortsPerKey - 1;

    const QNIIFD::Entry* doubles = typedEntry(ifd, TAG_GEO_DOUBLE_PARAMS, QNIIFD::TYPE_DOUBLE);
    const QNIIFD::Entry* ascii = typedEntry(ifd, TAG_GEO_ASCII_PARAMS, QNIIFD::TYPE_ASCII);
    try {
        for (uint64_t i = 0; i < numKeys; ++i) {
            const uint16_t* k = shorts + kShortsPerKey * (i + 1);
            uint16_t id = k[0], location = k[1], count = k[2], value = k[3];
            uint64_t end = static_cast<uint64_t>(value) + count;
            GeoKey* key = nullptr;
            if (location == kLocationInline) {
                key = new GeoKey(id, QNIIFD::TYPE_SHORT, 1, &value);
            } else if (location == TAG_GEO_DOUBLE_PARAMS) {
                // A key without values is dropped: saving writes no parameters for it, and
                // a key stored there without them would not load back.
                if (count == 0) continue;
                if (!doubles || end > doubles->getCount()) return QN_STS_FAILURE;
                key = new GeoKey(id, QNIIFD::TYPE_DOUBLE, count,
                                 static_cast<const double*>(doubles->getData()) + value);
            } else if (location == TAG_GEO_ASCII_PARAMS) {
                if (!ascii || count == 0 || end > ascii->getCount()) return QN_STS_FAILURE;
                key = new GeoKey(id, QNIIFD::TYPE_ASCII, count,
                                 static_cast<const char*>(ascii->getData()) + value);
                key->m_values[count - 1] = '\0';  // the "|" that ends each text
            } else {
                return QN_STS_FAILURE;
            }
            addGeoKey(key);
        }
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    } catch (const QNUtilException& e) {
        return e.status;
    }
    return QN_STS_SUCCESS;
}

QNStatus GeoTIFFDirectory::save(QNIIFD& ifd) const {
    if (m_numKeys == 0) return QN_STS_SUCCESS;
    if (m_numKeys > kMaxOffset) return QN_STS_FAILURE;
    std::vector<uint16_t> directory = {1, 1, 0, static_cast<uint16_t>(m_numKeys)};
    std::vector<double> doubles;
    std::vector<char> ascii;
    for (const GeoKey* key = m_first.get(); key; key = key->m_next.get()) {
        switch (key->m_type) {
            case QNIIFD::TYPE_SHORT: {
                // An inline key holds exactly one value.
                uint16_t value = 0;
                if (key->m_count > 0) std::memcpy(&value, key->m_values, sizeof value);
                directory.insert(directory.end(), {key->m_id, kLocationInline, 1, value});
                break;
            }
            case QNIIFD::TYPE_DOUBLE: {
                if (doubles.size() > kMaxOffset) return QN_STS_FAILURE;
                directory.insert(directory.end(), {key->m_id, TAG_GEO_DOUBLE_PARAMS, key->m_count,
                                                   static_cast<uint16_t>(doubles.size())});
                const auto* values = reinterpret_cast<const double*>(key->m_values);
                doubles.insert(doubles.end(), values, values + key->m_count);
                break;
            }
            case QNIIFD::TYPE_ASCII: {
                if (key->m_count == 0 || ascii.size() > kMaxOffset) return QN_STS_FAILURE;
                directory.insert(directory.end(), {key->m_id, TAG_GEO_ASCII_PARAMS, key->m_count,
                                                   static_cast<uint16_t>(ascii.size())});
                const char* text = reinterpret_cast<const char*>(key->m_values);
                ascii.insert(ascii.end(), text, text + key->m_count);
                ascii.back() = '|';
                break;
            }
            default:
                return QN_STS_FAILURE;
        }
    }
    try {
        std::unique_ptr<QNIIFD::Entry> keys(new QNIIFD::Entry(
            TAG_GEO_KEY_DIRECTORY, QNIIFD::TYPE_SHORT, directory.size(), directory.data()));
        std::unique_ptr<QNIIFD::Entry> doubleParams, asciiParams;
        if (!doubles.empty())
            doubleParams.reset(new QNIIFD::Entry(TAG_GEO_DOUBLE_PARAMS, QNIIFD::TYPE_DOUBLE,
                                                 doubles.size(), doubles.data()));
        if (!ascii.empty()) {
            ascii.push_back('\0');
            asciiParams.reset(new QNIIFD::Entry(TAG_GEO_ASCII_PARAMS, QNIIFD::TYPE_ASCII,
                                                ascii.size(), ascii.data()));
        }
        for (auto* entry : {&keys, &doubleParams, &asciiParams}) {
            if (!*entry) continue;
            QNStatus status = ifd.addEntry(entry->release());
            if (status != QN_STS_SUCCESS) return status;
        }
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    } catch (const QNUtilException& e) {
        return e.status;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
