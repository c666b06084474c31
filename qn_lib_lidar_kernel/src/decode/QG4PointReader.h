#pragma once

// The public reader of QG4 LiDAR files: `init` parses the header chunks once (no subband data
// is read), publishes the point description, bounds, quantisation, WKT and class-id names, and
// remembers where the metadata lie; point decoding is the decoder description's.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FileIO.h"
#include "PointReader.h"
#include "WaveletDecoderInfo.h"

namespace Quenlo {

class QG4PointReader : public PointReader {
public:
    static QG4PointReader* create();

    void init(const char* path);
    void init(IO* io);

    void loadMetadata(Metadata& metadata, bool flag) const override;
    size_t getNumClassIdNames() const override { return m_numClassIdNames; }
    const char* const* getClassIdNames() const override { return m_classIdNames; }
    double getTotalWork(const Bounds& bounds, double fraction) const override;
    PointIterator* createIterator(const Bounds& bounds, double fraction, const PointInfo& layout,
                                  ProgressDelegate* delegate) const override;
    const char* getFileFormatString() const override { return m_format; }

    const WaveletDecoderInfo* getDecoderInfo() const { return m_info.get(); }

    // The larger of a known channel's least bit count and `bits`.
    static int getMinBitSize(const char* name, int bits);

    ~QG4PointReader() override;

private:
    QG4PointReader() = default;

    void readChunks(StreamReader& reader);
    void publishChannels();

    std::unique_ptr<WaveletDecoderInfo> m_info;
    IO::Location m_metadata;
    char m_format[32] = {};
    char** m_classIdNames = nullptr;
    size_t m_numClassIdNames = 0;
    bool m_initialised = false;
};

}  // namespace Quenlo
