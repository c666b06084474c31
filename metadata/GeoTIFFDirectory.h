#pragma once

#include <cstdint>
#include <memory>

#include "QNStatus.h"

namespace Quenlo {

class QNIIFD;

// The GeoTIFF key directory in memory: keys in ascending id order, each id once, moved between
// the key directory tag (34735) with its double (34736) and ASCII (34737) parameter tags of a
// TIFF directory.
class GeoTIFFDirectory {
public:
    // TIFF tags of the key directory and its parameters.
    static constexpr uint16_t TAG_GEO_KEY_DIRECTORY = 34735;
    static constexpr uint16_t TAG_GEO_DOUBLE_PARAMS = 34736;
    static constexpr uint16_t TAG_GEO_ASCII_PARAMS = 34737;

    // One key: SHORT (3), DOUBLE (12) or ASCII (2) values; an ASCII value holds its text and a
    // terminating NUL within the count.
    class GeoKey {
    public:
        // Copies count values of the type; throws QNUtilException 8 when memory runs out.
        GeoKey(uint16_t id, uint16_t type, uint16_t count, const void* values);
        ~GeoKey();
        GeoKey(const GeoKey&) = delete;
        GeoKey& operator=(const GeoKey&) = delete;

        uint16_t getId() const { return m_id; }
        uint16_t getType() const { return m_type; }
        uint16_t getCount() const { return m_count; }
        const void* getValues() const { return m_values; }

    private:
        friend class GeoTIFFDirectory;

        uint16_t m_id;
        uint16_t m_type;
        uint16_t m_count;
        uint8_t* m_values = nullptr;
        std::unique_ptr<GeoKey> m_next;
    };

    GeoTIFFDirectory() = default;
    ~GeoTIFFDirectory();
    GeoTIFFDirectory(const GeoTIFFDirectory&) = delete;
    GeoTIFFDirectory& operator=(const GeoTIFFDirectory&) = delete;

    unsigned getNumKeys() const { return m_numKeys; }
    // The key at a position in id order, or null.
    const GeoKey* getGeoKey(unsigned index) const;
    const GeoKey* findGeoKey(unsigned id) const;
    // Takes ownership; a key of the same id is destroyed and replaced.
    void addGeoKey(GeoKey* key);

    // Reads the keys of a TIFF directory; 0 when it has no key directory. 1 for keys stored
    // elsewhere than inline or in the two parameter tags, and for counts or offsets that reach
    // outside the directory or the parameters; 8 when a key cannot be allocated.
    QNStatus load(const QNIIFD& ifd);
    // Writes (replacing) the key directory and the parameter tags the keys need; nothing
    // without keys. 1 for a key of another type, or more keys or parameters than 16-bit counts
    // and offsets reach.
    QNStatus save(QNIIFD& ifd) const;

private:
    std::unique_ptr<GeoKey> m_first;
    GeoKey* m_last = nullptr;
    unsigned m_numKeys = 0;
};

}  // namespace Quenlo
