/*
 * Encodes test images into QG3 packet streams and hands the intermediate results back through
 * Written: the image info, wavelet coefficients, encoded planes and their counts. write runs
 * makeInfo, the lifting transform and the subblock encoding, while writeSynthetic replaces the
 * last two with seeded random planes; both finish in writePackets. There a Planeset packet pulls
 * the planes out of Written in iterator order and feeds them to a plane writer, either the
 * library's or the minor version 0 one defined here. Written must therefore hold its info, planes
 * and record count before writePackets runs. makeImage and readStage produce Image values, one
 * generated from a seed and one read from a stage.
 */
#include "QG4TestWriter.h"

#include <algorithm>
#include <new>
#include <random>

#include "DBObjectProxy.h"
#include "MSE_LUT.h"
#include "QG3ContentsPacket.h"
#include "QG3FilePacketWriter.h"
#include "QG3FilePlaneWriter.h"
#include "QG3HeaderPacket.h"
#include "QG3MetadataPacket.h"
#include "QG3PacketDB.h"
#include "QG3PlanesetPacket.h"
#include "QG3SecurityPacket.h"
#include "QG3Status.h"
#include "QG3SubblockIter.h"
#include "QG3SubblockWriter.h"
#include "QNIImageStage.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNLock.h"

namespace QG4Test {

namespace {

// Division that rounds towards minus infinity. C++ truncates towards zero, so the quotient is
// lowered by one when there is a remainder and the signs differ: -3 / 2 gives -1, corrected to -2.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Half of t, with ties going to the even neighbour: 3 (1.5) gives 2, 1 (0.5) gives 0 and -3 (-1.5)
// gives -2. Only an odd t is a tie, and it moves up only when the floor is odd.
int64_t rhe2(int64_t t) {
    const int64_t f = floorDiv(t, 2);
    return f + ((t & 1) && (f & 1) ? 1 : 0);
}

// A quarter of t rounded to nearest, ties to even. The floor makes the remainder m run from 0 to 3
// for negative t too: 6 gives f = 1, m = 2 and rounds up to 2, 10 gives f = 2, m = 2 and stays 2,
// and -1 gives f = -1, m = 3 and becomes 0.
int64_t rhe4(int64_t t) {
    const int64_t f = floorDiv(t, 4);
    const int64_t m = t - 4 * f;
    return f + ((m == 3 || (m == 2 && (f & 1))) ? 1 : 0);
}

// The writer of planeset minor version 0, which the library only reads: 32-bit codes and, in
// the data-first style, a 32-bit code-section position counted from the packet header.
class MinorZeroPlaneWriter : public QG3PlaneWriter {
public:
    // headerLength is the size of the packet header in front of the body. writeEnd needs it
    // because this writer only sees the stream from the body onwards.
    MinorZeroPlaneWriter(QG3PlanesetOrder order, QG3PlanesetStyle style, QNIOStreamInf& stream,
                         bool mseStored, uint8_t keyIdWidth, int64_t headerLength)
        : QG3PlaneWriter(order, style, 0, 0),
          m_stream(stream),
          m_mse(mseStored),
          m_keyWidth(keyIdWidth),
          m_headerLength(headerLength) {}

    // Writes the order and style bytes, then zeros that hold the place of the 8-byte record count
    // and, for data-first, the 4-byte code position. Neither is known until the planes have passed
    // through, so writeEnd returns to m_bodyStart + 2 to fill them in; the stream must be
    // seekable.
    QNStatus writeBegin() override {
        const uint8_t head[2] = {uint8_t(m_order), uint8_t(m_style)};
        m_bodyStart = m_stream.tell();
        if (m_stream.write(head, 2) != 2) return QN_STS_QG3_WRITE;
        static const uint8_t zeros[12] = {};
        const uint32_t n = m_style == QG3_PLANESET_STYLE_DATA_FIRST ? 12 : 8;
        return m_stream.write(zeros, n) == n ? QN_STS_SUCCESS : QN_STS_QG3_WRITE;
    }
    // Nothing reaches the stream here: the plane is buffered until writeEnd. Pending skips are
    // flushed first, because a reader can place this plane only by the codes that precede it.
    QNStatus writePlane(const QG3PlaneDesc&, QG3PlaneData& plane) override {
        flushSkips();
        // Bit 0x80 marks a stored plane as opposed to a run of skips, and 0x40 a raw one. The
        // length counts the plane's bytes only, not the MSE or key ID written before them.
        code(plane.m_length, uint8_t(0x80 | (plane.isRaw() ? 0x40 : 0)));
        // Data-first keeps the codes and the plane bytes in two sections; otherwise each plane's
        // bytes follow its code in the same buffer.
        std::vector<uint8_t>& data = m_style == QG3_PLANESET_STYLE_DATA_FIRST ? m_data : m_codes;
        if (m_mse) {
            data.push_back(uint8_t(plane.m_mse >> 8));
            data.push_back(uint8_t(plane.m_mse));
        }
        // The key ID goes out most significant byte first, in m_keyWidth bytes; a width of 0
        // writes none.
        for (int i = m_keyWidth - 1; i >= 0; --i) data.push_back(uint8_t(plane.m_keyId >> (8 * i)));
        data.insert(data.end(), plane.m_bytes, plane.m_bytes + plane.m_length);
        ++m_records;
        return QN_STS_SUCCESS;
    }
    QNStatus writeSkippedPlane() override { return writeSkippedPlanes(1); }
    // Adds to the pending run, so that neighbouring skips, even across subblocks, merge into one
    // code.
    QNStatus writeSkippedPlanes(unsigned long long n) override {
        m_skips += n;
        return QN_STS_SUCCESS;
    }
    // Flushes the trailing skips, writes the data section and then the codes, and goes back to
    // fill in the reserved fields. In the interleaved style m_data is empty and m_codes holds
    // everything.
    QNStatus writeEnd() override {
        flushSkips();
        auto put = [&](const std::vector<uint8_t>& v) {
            return v.empty() || m_stream.write(v.data(), uint32_t(v.size())) == v.size();
        };
        if (!put(m_data)) return QN_STS_QG3_WRITE;
        const int64_t codeStart = m_stream.tell();
        if (!put(m_codes)) return QN_STS_QG3_WRITE;
        const int64_t end = m_stream.tell();
        m_stream.seek(m_bodyStart + 2, QN_IO_SEEK_DIR_BEG);
        QNIOStreamWriter<true> writer(m_stream);
        writer.write(uint64_t(m_records));
        if (m_style == QG3_PLANESET_STYLE_DATA_FIRST) {
            // m_bodyStart - m_headerLength is where the packet header starts. In a data-first body
            // the fixed fields take 2 + 8 + 4 = 14 bytes, so 100 data bytes put the codes at
            // header length + 114.
            writer.write(uint32_t(codeStart - (m_bodyStart - m_headerLength)));
        }
        // The position must return to the end of the body, or whatever is written next would
        // overwrite the planes.
        return m_stream.seek(end, QN_IO_SEEK_DIR_BEG);
    }

private:
    void flushSkips() {
        if (m_skips > 0) code(m_skips, 0);
        m_skips = 0;
    }
    // The 32-bit code: five value bits in the first byte, seven in the next two, eight in the
    // fourth.
    void code(uint64_t v, uint8_t flags) {
        uint8_t first = uint8_t(flags | (v & 0x1F));
        v >>= 5;
        if (v) first |= 0x20;
        m_codes.push_back(first);
        for (int i = 0; i < 2 && v; ++i) {
            uint8_t b = uint8_t(v & 0x7F);
            v >>= 7;
            if (v) b |= 0x80;
            m_codes.push_back(b);
        }
        if (v) m_codes.push_back(uint8_t(v));
    }

    QNIOStreamInf& m_stream;
    bool m_mse;
    uint8_t m_keyWidth;
    int64_t m_headerLength;
    int64_t m_bodyStart = 0;
    uint64_t m_skips = 0;
    uint64_t m_records = 0;
    std::vector<uint8_t> m_codes;  // the codes (and, interleaved, the whole body)
    std::vector<uint8_t> m_data;
};

// A planeset packet whose planes are the encoded subblocks, in the planeset's order.
class Planeset : public QG3PlanesetPacket {
public:
    Planeset(const QG3PacketType& type, const QG3ImageInfo& info, const Written& written)
        : QG3PlanesetPacket(type), m_info(info), m_written(written) {}

    // Walks every subblock position of the image in the planeset's order and looks each one up in
    // Written. The order set on the packet must be the one the plane writer was created with,
    // since the writer records it in the body.
    QNStatus writePlanes(int64_t) override {
        QG3PlaneWriter& writer = *getPlaneWriter();
        std::unique_ptr<QG3SubblockIter> it(QG3SubblockIter::create(getOrder()));
        if (!it || !it->init(m_info)) return QN_STS_QG3_BAD_ARGUMENT;
        const uint16_t bands = m_info.getNumBands();
        for (it->begin(); !it->m_desc.isEnd(); *it += 1) {
            auto found = m_written.planes.find({it->m_desc.m_subband, it->m_desc.m_subblock});
            if (found == m_written.planes.end()) {
                // A subblock without an entry still has to take up its plane positions, or all
                // later planes would be read as belonging to the wrong subblock. Three bands make
                // 3 * 32 = 96 skipped planes.
                if (QNStatus s = writer.writeSkippedPlanes(uint64_t(bands) * 32)) return s;
                continue;
            }
            // The lock enciphers in place: write a copy and keep the plain planes.
            QG3SubblockData copy;
            if (QNStatus s = copy.copy(*found->second, true)) return s;
            if (QNStatus s = QG3SubblockWriter::writeSubblock(writer, copy)) return s;
        }
        return QN_STS_SUCCESS;
    }

private:
    const QG3ImageInfo& m_info;
    const Written& m_written;
};

// Splits values beyond ±clip into the overflow band; clip 0 keeps everything.
void splitOverflow(std::vector<int32_t>& low, std::vector<int32_t>& overflow, int32_t clip) {
    overflow.assign(low.size(), 0);
    if (clip <= 0) return;
    for (size_t i = 0; i < low.size(); ++i) {
        const int32_t c = std::clamp(low[i], -clip, clip);
        overflow[i] = low[i] - c;
        low[i] = c;
    }
}

}  // namespace

// One level of a reversible lifting transform over n samples taken stride apart; the outputs are
// contiguous. low gets (n + 1) / 2 values and high gets n / 2. The samples 10, 13, 20, 21 give
// high -2, 1 and low 9, 20. A single sample is copied and high is left untouched, so it may then
// be null.
void analyse(const int32_t* x, size_t n, size_t stride, int32_t* low, int32_t* high) {
    if (n == 1) {
        low[0] = x[0];
        return;
    }
    // Mirrors an index around the first or last sample without repeating it: -1 reads sample 1,
    // and n reads sample n - 2. The sums are taken in 64 bits so that full-range samples cannot
    // overflow before rounding.
    auto at = [&](int64_t i) -> int64_t {
        if (i < 0) i = -i;
        if (i > int64_t(n) - 1) i = 2 * (int64_t(n) - 1) - i;
        return x[size_t(i) * stride];
    };
    const size_t nh = n / 2, nl = (n + 1) / 2;
    // The high values come first because the low step below reads them. Each is an odd sample
    // minus the rounded mean of its even neighbours.
    for (size_t k = 0; k < nh; ++k) {
        high[k] = int32_t(at(2 * k + 1) - rhe2(at(2 * k) + at(2 * k + 2)));
    }
    for (size_t k = 0; k < nl; ++k) {
        // At the ends the missing neighbour is replaced by the nearest high value: the first low
        // sample uses high[0] twice, and with an odd n the last one uses the final high value
        // twice.
        const int64_t left = k == 0 ? high[0] : high[k - 1];
        const int64_t right = k < nh ? high[k] : high[k - 1];
        low[k] = int32_t(at(2 * k) + rhe4(left + right));
    }
}

namespace {

// The image info of a lossless image of that shape under the options.
QNStatus makeInfo(const Image& image, const Options& options, Written& w) {
    w.info = std::make_unique<QG3ImageInfo>();
    QG3ImageInfo& info = *w.info;
    info.setImageNumber(options.imageNumber);
    info.setWidth(image.width);
    info.setHeight(image.height);
    const int maxLevels = QG3ImageInfo::calcMaxNLev(image.width, image.height);
    // A negative level count asks for the maximum, and a larger request is cut down to it.
    info.setNumLevels(
        uint8_t(options.levels < 0 ? maxLevels : std::min(options.levels, maxLevels)));
    info.setSubblockSize(options.subblockSize);
    info.setNumBands(image.bands);
    // The loops that skip, count and generate planes in this code use the same 32 and must change
    // together with it.
    info.setPlanesPerBand(32);
    info.setDataType(image.type);
    info.setDynamicRange(image.minimum, image.maximum);
    info.setColorSpace(image.colorSpace);
    info.setCodedColorSpace(QG3ColorSpace(image.colorSpace & 0x3F));
    info.setColorTransform(QG3_COLORTRANSFORM_NONE);
    info.setVariantCode(0);
    info.setAuxCode(4);
    info.setBoundaryCondition(0);
    info.setMSEStored(options.mseStored);
    info.setPlanesetOrder(options.order);
    info.setPlanesetStyle(options.style);
    if (options.lock) {
        info.setPlanesLocked(true);
        // The plane writers take their key ID width from this value, so it stays 0 when the lock
        // does not store the ID with each plane.
        info.setKeyIdBytes(options.lock->storeKeyIDWithPlane() ? options.lock->getNumKeyIdBytes()
                                                               : 0);
    }
    if (options.support.x1 >= options.support.x0) {
        info.setSupport(options.support, options.supportScale);
    }
    // Comes last because the subband layout depends on the size, levels and subblock size set
    // above.
    return info.setup_subbands();
}

}  // namespace

// Clears whatever result held before. If a step fails, result keeps what was finished up to then
// and nothing has been written to out, since all encoding comes before writePackets.
QNStatus write(const Image& image, const Options& options, QNIOStreamInf& out, Written* result) {
    Written local;
    Written& w = result ? *result : local;
    w = Written{};
    if (QNStatus s = makeInfo(image, options, w)) return s;
    const QG3ImageInfo& info = *w.info;

    // Forward transform, finest level first: horizontal then vertical.
    const uint8_t levels = info.getNumLevels();
    const uint8_t subbands = info.getNumSubbands();
    // Indexed by subband, then band, then sample in row order. Subband 0 is the final low-low
    // band, and level g owns the four from 4g - 3 to 4g, so level 2 fills 5 to 8.
    w.coefficients.assign(subbands, std::vector<std::vector<int32_t>>(image.bands));
    for (uint16_t b = 0; b < image.bands; ++b) {
        std::vector<int32_t> current = image.samples[b];
        size_t cw = image.width, ch = image.height;
        for (int g = levels; g >= 1; --g) {
            const size_t lw = (cw + 1) / 2, hw = cw / 2, lh = (ch + 1) / 2, hh = ch / 2;
            std::vector<int32_t> rowsLow(lw * ch), rowsHigh(hw * ch);
            for (size_t y = 0; y < ch; ++y) {
                // An image one sample wide has no high columns, and rowsHigh is then empty and
                // must not be indexed.
                analyse(&current[y * cw], cw, 1, &rowsLow[y * lw],
                        hw ? &rowsHigh[y * hw] : nullptr);
            }
            std::vector<int32_t> ll(lw * lh), lhb(lw * hh), hl(hw * lh), hhb(hw * hh);
            // The spare element keeps colHigh non-empty when the height is 1 and hh is 0.
            std::vector<int32_t> colLow(lh), colHigh(hh + 1);
            for (size_t x = 0; x < lw; ++x) {
                analyse(&rowsLow[x], ch, lw, colLow.data(), colHigh.data());
                for (size_t y = 0; y < lh; ++y) ll[y * lw + x] = colLow[y];
                for (size_t y = 0; y < hh; ++y) lhb[y * lw + x] = colHigh[y];
            }
            for (size_t x = 0; x < hw; ++x) {
                analyse(&rowsHigh[x], ch, hw, colLow.data(), colHigh.data());
                for (size_t y = 0; y < lh; ++y) hl[y * hw + x] = colLow[y];
                for (size_t y = 0; y < hh; ++y) hhb[y * hw + x] = colHigh[y];
            }
            std::vector<int32_t> overflow;
            // The split comes before the next level, so coarser levels are computed from the
            // clipped values and a decoder has to add the overflow back before undoing this level.
            splitOverflow(ll, overflow, options.overflowClip);
            w.coefficients[4 * g - 3][b] = std::move(overflow);
            w.coefficients[4 * g - 2][b] = std::move(hl);
            w.coefficients[4 * g - 1][b] = std::move(lhb);
            w.coefficients[4 * g][b] = std::move(hhb);
            current = std::move(ll);
            cw = lw;
            ch = lh;
        }
        w.coefficients[0][b] = std::move(current);
    }
    for (uint8_t s = 0; s < subbands; ++s) {
        const QG3ImageInfo::Subband& sb = info.getSubband(s);
        // The block copy below indexes the coefficients by the library's subband sizes, so a
        // disagreement with the sizes computed here must stop the run. Band 0 is enough, as all
        // bands go through the same sizes.
        if (w.coefficients[s][0].size() != size_t(sb.width) * sb.height) {
            return QN_STS_QG3_NOTREACHED;
        }
    }

    // Every subblock's planes.
    MSE_LUT lut;
    const uint16_t size = options.subblockSize;
    for (uint8_t s = 0; s < subbands; ++s) {
        const QG3ImageInfo::Subband& sb = info.getSubband(s);
        lut[0] = MSE_LUT::band_weight(s);
        for (uint32_t index = 0; index < uint32_t(sb.subblockRows) * sb.subblockColumns; ++index) {
            auto data = std::make_unique<QG3SubblockData>();
            if (QNStatus st = data->init(image.bands)) return st;
            data->setSubbandSubblockIndex(s, index, info);
            // Subblocks are numbered row by row. With 3 columns and a size of 64, index 7 is
            // column 1, row 2, and starts at x = 64, y = 128. The width and height come from the
            // data object, because subblocks at the right and bottom edges can be smaller.
            const uint32_t x0 = (index % sb.subblockColumns) * size;
            const uint32_t y0 = (index / sb.subblockColumns) * size;
            const uint32_t bw = data->getWidth(), bh = data->getHeight();
            std::vector<std::vector<int32_t>> block(image.bands, std::vector<int32_t>(bw * bh));
            // One pointer per band to the start of its block; they stay valid because block is not
            // resized before encode.
            std::vector<int*> rows;
            for (uint16_t b = 0; b < image.bands; ++b) {
                for (uint32_t y = 0; y < bh; ++y) {
                    for (uint32_t x = 0; x < bw; ++x) {
                        block[b][y * bw + x] = w.coefficients[s][b][(y0 + y) * sb.width + x0 + x];
                    }
                }
                rows.push_back(block[b].data());
            }
            if (QNStatus st = data->encode(rows.data(), -1, 0, lut, false)) return st;
            // A subblock with no present plane is not stored, and Planeset::writePlanes then turns
            // its absence into skips. planeRecords must count exactly the planes that are stored,
            // since it becomes the packet's record count.
            bool any = false;
            for (uint32_t i = 0; i < uint32_t(image.bands) * 32; ++i) {
                if (data->getPlanes()[i].isPresent()) {
                    any = true;
                    ++w.planeRecords;
                }
            }
            if (any) {
                ++w.subblocksWithData;
                w.planes[{s, index}] = std::move(data);
            }
        }
    }

    return writePackets(options, out, w);
}

// Wraps planes that are already encoded, so w must have its info, planes and planeRecords filled
// in. The raw packet pointers are deleted on each early return and after the direct write, while
// with a contents packet they are handed to the packet database.
QNStatus writePackets(const Options& options, QNIOStreamInf& out, Written& w) {
    const QG3ImageInfo& info = *w.info;
    QG3HeaderPacket* header =
        new QG3HeaderPacket(QG3HeaderPacket::getPacketVersion(options.imageNumber, info));
    header->setImageInfo(&info, false);
    // The minor version in the packet type, the choice of plane writer and the way the packet is
    // framed all follow planesetMinor0 and have to agree, or the header would announce a body of
    // another layout.
    const QG3PacketType planesetType(QG3_PACKET_PLANESET, 0, 0, options.imageNumber, 0,
                                     options.planesetMinor0 ? 0 : 1);
    Planeset* planeset = new Planeset(planesetType, info, w);
    planeset->setOrder(options.order);
    planeset->setStyle(options.style);
    QG3SecurityPacket* security = nullptr;
    if (options.lock) {
        security = new QG3SecurityPacket(
            QG3PacketType(QG3_PACKET_SECURITY, 0, 0, options.imageNumber, 0, 0));
        if (!security->setLock(options.lock, false)) {
            delete header;
            delete planeset;
            delete security;
            return QN_STS_QG3_SECURITY;
        }
    }
    std::unique_ptr<QG3PlaneWriter> planeWriter;
    if (options.planesetMinor0) {
        planeWriter = std::make_unique<MinorZeroPlaneWriter>(
            options.order, options.style, out, options.mseStored, info.getKeyIdBytes(),
            planesetType.computeHeaderLength());
    } else {
        planeWriter.reset(QG3FilePlaneWriter::create(options.order, options.style, out, nullptr,
                                                     options.mseStored, info.getKeyIdBytes(),
                                                     options.lock));
    }
    // The minor-0 writer does not lock: locked fixtures use the current version.
    if (!planeWriter || (options.planesetMinor0 && options.lock)) {
        delete header;
        delete planeset;
        delete security;
        return QN_STS_QG3_BAD_ARGUMENT;
    }
    // The packet gets a bare pointer; planeWriter is declared at function level so that it lives
    // until the packet has been written.
    planeset->setPlaneWriter(planeWriter.get());
    planeset->setNumPlaneRecords(w.planeRecords);

    // Built after the last early return, so those paths have no metadata to free.
    std::vector<QG3MetadataPacket*> metadata;
    for (const auto& entry : options.metadata) {
        auto* packet = new QG3MetadataPacket(QG3MetadataPacket::makePacketType(entry.first));
        uint8_t* bytes = new uint8_t[entry.second.size() + 1];
        std::copy(entry.second.begin(), entry.second.end(), bytes);
        // The packet is given the entry's own length; the extra byte allocated above is not part
        // of it.
        packet->setMetadata(bytes, uint32_t(entry.second.size()));
        metadata.push_back(packet);
    }

    QNStatus status;
    if (options.contents) {
        // With a contents packet, the database does the writing from all the packets registered
        // with it. They are not deleted here, unlike in the direct branch.
        QG3PacketDB db;
        db.setVersion(options.version);
        QG3ContentsPacket* contents =
            new QG3ContentsPacket(QG3PacketType(QG3_PACKET_CONTENTS, 0, 0, 0, 1, 0), &db);
        contents->setOverviewImageNumber(options.overviewImage);
        db.addProxyByObject(contents);
        db.addProxyByObject(header);
        for (QG3MetadataPacket* packet : metadata) db.addProxyByObject(packet);
        if (security) db.addProxyByObject(security);
        db.addProxyByObject(planeset);
        QNIOStreamWriter<true> writer(out);
        status = options.writeVersion ? db.write(writer) : db.writeExcludingVersion(writer);
    } else {
        QG3FilePacketWriter writer(out, options.version, options.writeVersion);
        status = writer.writeBegin();
        if (status == 0) status = writer.writeHeaderPacket(*header);
        // After a failure the loop still runs to the end, because it also frees the packets; only
        // the writing is skipped.
        for (QG3MetadataPacket* packet : metadata) {
            if (status == 0) status = writer.writeMetadataPacket(*packet);
            delete packet;
        }
        if (status == 0 && security) status = writer.writeSecurityPacket(*security);
        // The library writes the current planeset version only: older ones are framed here.
        if (status == 0) {
            status = options.planesetMinor0
                         ? QG3PacketWriter::writePacket(writer.getWriter(), *planeset)
                         : writer.writePlanesetPacket(*planeset);
        }
        if (status == 0) status = writer.writeEnd();
        delete header;
        delete planeset;
        delete security;
    }
    return status;
}

// Makes a stream of valid structure without an image: the plane bytes are random, not encoded
// samples, and coefficients stays empty. Drawing straight from mt19937 with a remainder gives the
// same planes for the same seed, as the generator's sequence is fixed by the standard. Adding or
// reordering a draw changes everything after it.
QNStatus writeSynthetic(uint32_t width, uint32_t height, uint16_t bands, const Options& options,
                        QNIOStreamInf& out, Written* result, uint32_t seed) {
    Written local;
    Written& w = result ? *result : local;
    w = Written{};
    Image shape;
    shape.width = width;
    shape.height = height;
    shape.bands = bands;
    if (QNStatus s = makeInfo(shape, options, w)) return s;
    const QG3ImageInfo& info = *w.info;
    std::mt19937 rng(seed);
    for (uint8_t s = 0; s < info.getNumSubbands(); ++s) {
        // Overflow bands stay empty, as they are without a split.
        if (s % 4 == 1) continue;
        const QG3ImageInfo::Subband& sb = info.getSubband(s);
        for (uint32_t index = 0; index < uint32_t(sb.subblockRows) * sb.subblockColumns; ++index) {
            auto data = std::make_unique<QG3SubblockData>();
            if (QNStatus st = data->init(bands)) return st;
            data->setSubbandSubblockIndex(s, index, info);
            for (uint16_t b = 0; b < bands; ++b) {
                // The first plane is 22 to 25 and the last is 31, so each band gets 7 to 10
                // consecutive planes of 8 to 127 bytes.
                const int first = 22 + int(rng() % 4);
                for (int p = first; p < 32; ++p) {
                    const uint32_t length = 8 + rng() % 120;
                    auto* bytes = new uint8_t[length];
                    for (uint32_t i = 0; i < length; ++i) bytes[i] = uint8_t(rng());
                    data->getPlane(b, uint8_t(p)).set(bytes, true, length, 0, false);
                    ++w.planeRecords;
                }
            }
            ++w.subblocksWithData;
            w.planes[{s, index}] = std::move(data);
        }
    }
    return writePackets(options, out, w);
}

// Reads the whole stage at scale 1 into 32-bit samples. An empty stage or a sample type outside
// the table is rejected before any pixels are read, but image has by then been reset and given its
// size.
QNStatus readStage(QNIImageStage& stage, Image& image) {
    const QNIPixel& pixel = stage.getPixelProps();
    image = Image{};
    image.width = stage.getWidth();
    image.height = stage.getHeight();
    image.bands = pixel.getNumBands();
    struct Type {
        QNIDataType from;
        QG3DataType to;
        int32_t minimum, maximum;
    };
    static const Type kTypes[] = {
        {QNIDataType::UINT8, QG3_DATATYPE_UINT8, 0, 255},
        {QNIDataType::SINT8, QG3_DATATYPE_SINT8, -128, 127},
        {QNIDataType::UINT16, QG3_DATATYPE_UINT16, 0, 65535},
        {QNIDataType::SINT16, QG3_DATATYPE_SINT16, -32768, 32767},
        {QNIDataType::SINT32, QG3_DATATYPE_SINT32, INT32_MIN, INT32_MAX},
    };
    // The first band's type stands for all bands and also sets the range, which is that of the
    // type and not of the pixels found.
    const QNIDataType type = pixel.getSample(0).getDataType();
    const Type* found = nullptr;
    for (const Type& t : kTypes) {
        if (t.from == type) found = &t;
    }
    if (found == nullptr || image.width == 0 || image.height == 0) return QN_STS_QG3_BAD_ARGUMENT;
    image.type = found->to;
    image.minimum = found->minimum;
    image.maximum = found->maximum;
    const QNIColorSpace space = pixel.getColorSpace();
    image.colorSpace = space == QNIColorSpace::GRAYSCALE ? QG3_COLORSPACE_GRAYSCALE
                       : space == QNIColorSpace::RGB     ? QG3_COLORSPACE_RGB
                                                         : QG3_COLORSPACE_MULTISPECTRAL;
    QNISceneBuffer buffer(pixel, image.width, image.height);
    // The rectangle's corners are inclusive, hence the - 1.
    const QNIScene scene(QNIGeomRect<int, true>{0, 0, int(image.width) - 1, int(image.height) - 1},
                         1.0);
    if (QNStatus status = stage.read(scene, buffer)) return status;
    image.samples.assign(image.bands, std::vector<int32_t>(size_t(image.width) * image.height));
    for (uint16_t b = 0; b < image.bands; ++b) {
        QNISample sample = pixel.getSample(b);
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x) {
                sample.setValueAddr(buffer.getSample(x, y, b));
                // A double holds every 32-bit integer exactly, so the supported types pass through
                // without loss.
                image.samples[b][size_t(y) * image.width + x] = int32_t(sample.getValueAsDouble());
            }
        }
    }
    return QN_STS_SUCCESS;
}

// A diagonal ramp with a different slope in each band plus seeded noise, so the same arguments
// give the same image.
Image makeImage(uint32_t width, uint32_t height, uint16_t bands, uint32_t seed, QG3DataType type) {
    Image image;
    image.width = width;
    image.height = height;
    image.bands = bands;
    image.type = type;
    image.colorSpace = bands == 3   ? QG3_COLORSPACE_RGB
                       : bands == 1 ? QG3_COLORSPACE_GRAYSCALE
                                    : QG3_COLORSPACE_MULTISPECTRAL;
    const bool wide = type == QG3_DATATYPE_UINT16;
    image.maximum = wide ? 65535 : 255;
    std::mt19937 rng(seed);
    image.samples.assign(bands, std::vector<int32_t>(size_t(width) * height));
    for (uint16_t b = 0; b < bands; ++b) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // At x = 10, y = 20 in band 0 this is 30 + 100 = 130. Beyond band 5 the factor of
                // y is negative and the unsigned sum wraps, but the remainder still lies between 0
                // and 199.
                const int32_t ramp = int32_t((x * (3 + b) + y * (5 - b)) % 200);
                const int32_t v = ramp + int32_t(rng() % 40);
                // The noise adds at most 39, so v peaks at 238; times 250 that is 59500, which
                // still fits 16 bits.
                image.samples[b][size_t(y) * width + x] = wide ? v * 250 : std::min(v, 255);
            }
        }
    }
    return image;
}

}  // namespace QG4Test
