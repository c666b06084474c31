#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "QNFileSpec.h"
#include "QNIIFD.h"
#include "QNISceneBuffer.h"

namespace Quenlo {

// One raw file developed once and shared by its readers: the developed image, the camera's tags
// as a TIFF directory with an EXIF sub-directory (orientation normalised to 1, since the image
// is developed upright) and the embedded XMP packet. Development runs once under the state's
// mutex; a failed one is remembered with its status and text for every later reader.
class CameraRawState {
public:
    explicit CameraRawState(const QNFileSpec& spec) : m_spec(spec) {}
    CameraRawState(const CameraRawState&) = delete;
    CameraRawState& operator=(const CameraRawState&) = delete;

    // Develops the file the first time; later calls return the first one's status (its text
    // pushed again on the calling thread).
    QNStatus init();

    const QNFileSpec& spec() const { return m_spec; }
    const QNIIFD& ifd() const { return m_ifd; }
    const QNISceneBuffer& image() const { return m_image; }
    const std::vector<uint8_t>& xmp() const { return m_xmp; }

    // Developments run in the process so far.
    static uint64_t developments() { return s_developments.load(); }

    // Users counted by the file cache, under its mutex.
    int32_t users = 0;

    // What LibRaw's EXIF callback may add: one entry at most, and all entries together.
    static constexpr uint64_t kMaxEntryBytes = 1u << 20;
    static constexpr uint64_t kMaxTotalBytes = 16u << 20;

private:
    QNStatus develop();
    static void loadExifMetadata(void* context, int tag, int type, int count, unsigned order,
                                 void* stream, long long base);
    void addEntry(QNIIFD& directory, uint16_t tag, int type, int count, unsigned order,
                  void* stream, int64_t base);
    QNIIFD& exifDirectory();
    QNStatus fail(QNStatus code, const char* text);

    QNFileSpec m_spec;
    std::mutex m_mutex;
    bool m_done = false;
    QNStatus m_status = 0;
    std::string m_text;
    QNIIFD m_ifd;
    QNISceneBuffer m_image;
    std::vector<uint8_t> m_xmp;
    uint64_t m_exifBytes = 0;
    static inline std::atomic<uint64_t> s_developments{0};
};

}  // namespace Quenlo
