#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "QNIIFDStatus.h"
#include "QNStatus.h"

namespace Quenlo {

class QNIOStreamInf;

// One TIFF image file directory in memory, classic or BigTIFF, in either byte order. Entries are
// kept in ascending tag order, one per tag; the EXIF, GPS and interoperability pointer entries
// carry the sub-directory they lead to.
class QNIIFD {
public:
    // Field types of an entry.
    enum FieldType : uint16_t {
        TYPE_BYTE = 1,
        TYPE_ASCII = 2,
        TYPE_SHORT = 3,
        TYPE_LONG = 4,
        TYPE_RATIONAL = 5,
        TYPE_SBYTE = 6,
        TYPE_UNDEFINED = 7,
        TYPE_SSHORT = 8,
        TYPE_SLONG = 9,
        TYPE_SRATIONAL = 10,
        TYPE_FLOAT = 11,
        TYPE_DOUBLE = 12,
        TYPE_IFD = 13,
        TYPE_LONG8 = 16,
        TYPE_SLONG8 = 17,
        TYPE_IFD8 = 18,
    };

    // Tags whose value is the offset of a sub-directory.
    static constexpr uint16_t TAG_EXIF_IFD = 34665;
    static constexpr uint16_t TAG_GPS_IFD = 34853;
    static constexpr uint16_t TAG_INTEROPERABILITY_IFD = 40965;

    using TagNameFunction = const char* (*)(unsigned tag);

    // Bookkeeping shared by the reads of one directory tree; defined with the reading code.
    struct ReadContext;

    class Entry {
    public:
        Entry();
        // Allocates count values of the type, copied from `data` when given (else zeroed).
        // Throws QNUtilException 8 when the block cannot be had.
        Entry(uint16_t tag, uint16_t type, uint64_t count, const void* data);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        // Makes this entry a deep copy of `other`, sub-directory included.
        QNStatus init(const Entry& other);
        // Resizes the block to n values, keeping the leading ones; the count is left alone.
        QNStatus grow(uint64_t n);

        uint16_t getTag() const { return m_tag; }
        uint16_t getType() const { return m_type; }
        uint64_t getCount() const { return m_count; }
        void setCount(uint64_t count) { m_count = count; }
        // The values in the machine's byte order; always followed by one zero byte, so ASCII
        // values read as terminated strings. Null when the entry has no values.
        void* getData() { return m_data; }
        const void* getData() const { return m_data; }
        QNIIFD* getSubIFD() { return m_subIFD.get(); }
        const QNIIFD* getSubIFD() const { return m_subIFD.get(); }
        // Takes ownership; null detaches and frees the current one.
        void setSubIFD(QNIIFD* ifd);
        uint64_t getDataOffset() const { return m_dataOffset; }
        // Bytes of the values: count times the size of one value.
        uint64_t getDataBytes() const;

        // Bytes in a written directory: the record plus the values stored out of line.
        uint64_t getSize(bool bigTIFF) const;
        // Value i as a double; NaN for types without a numeric meaning or i out of range.
        double getValueAsDouble(uint64_t i) const;

        QNStatus readEntryAndData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                                  int32_t base);
        // Reads the values where the stream stands, following a sub-directory pointer.
        QNStatus readData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF, int32_t base);
        QNStatus writeEntry(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF) const;
        QNStatus writeData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF, unsigned alignment);
        void dump(FILE* file, int depth, TagNameFunction tagName) const;

    private:
        friend class QNIIFD;

        QNStatus allocate(uint64_t count);
        void release();
        QNStatus readEntryAndData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF, int32_t base,
                                  ReadContext& context);
        QNStatus readData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF, int32_t base,
                          ReadContext& context);
        QNStatus readSubIFD(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF, int32_t base,
                            ReadContext& context);
        QNStatus setPointerValue(uint64_t offset);

        uint16_t m_tag = 0;
        uint16_t m_type = 0;
        uint64_t m_count = 0;
        uint8_t* m_data = nullptr;
        std::unique_ptr<QNIIFD> m_subIFD;
        uint64_t m_dataOffset = 0;
    };

    QNIIFD();
    ~QNIIFD();
    QNIIFD(const QNIIFD&) = delete;
    QNIIFD& operator=(const QNIIFD&) = delete;

    // Appends deep copies of all of other's entries.
    QNStatus init(const QNIIFD& other);

    size_t getNumEntries() const { return m_entries.size(); }
    Entry* getEntry(size_t index);
    const Entry* getEntry(size_t index) const;
    Entry* findEntry(unsigned tag);
    const Entry* findEntry(unsigned tag) const;
    // Takes ownership; an entry with the same tag is replaced.
    QNStatus addEntry(Entry* entry);
    QNStatus copyAndAddEntry(const Entry* entry);
    void removeEntry(unsigned tag);

    static QNStatus readHeader(QNIOStreamInf& stream, bool& bigEndian, bool& bigTIFF,
                               uint64_t& firstOffset);
    QNStatus readEntries(uint64_t offset, QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                         int32_t base);
    QNStatus readEntries(uint64_t offset, QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                         int32_t base, uint64_t& nextOffset);
    QNStatus readFirstIFD(QNIOStreamInf& stream);

    static QNStatus writeHeader(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                                uint64_t firstOffset);
    QNStatus writeEntries(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                          uint64_t nextOffset) const;
    QNStatus writeData(QNIOStreamInf& stream, bool bigEndian, bool bigTIFF, unsigned alignment);

    void dump(FILE* file) const;
    void dump(FILE* file, int depth, TagNameFunction tagName) const;

    // Size of one value of a field type; 0 for unknown types.
    static unsigned typeBytes(unsigned type);
    // Name of a field type as printed in dumps.
    static const char* typeName(unsigned type);

    // Tag comparisons and entry moves made on this thread so far putting read entries in tag
    // order: a directory of n entries costs about n log n, whatever their order in the file.
    static uint64_t placementSteps();

    static const char* tiffTagToName(unsigned tag);
    static const char* exifTagToName(unsigned tag);
    static const char* gpsTagToName(unsigned tag);
    static const char* interoperabilityTagToName(unsigned tag);

private:
    QNStatus readEntries(uint64_t offset, QNIOStreamInf& stream, bool bigEndian, bool bigTIFF,
                         int32_t base, uint64_t* nextOffset, ReadContext& context);
    QNStatus insert(std::unique_ptr<Entry> entry);
    // Puts entries given in any order into the directory in tag order, once.
    QNStatus place(std::vector<std::unique_ptr<Entry>>& entries);

    std::vector<std::unique_ptr<Entry>> m_entries;
};

}  // namespace Quenlo
