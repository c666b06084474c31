#include "StreamKinds.h"

#include <cstring>

#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"

using namespace Quenlo;

namespace {

// Keeps the borrowed block alive as long as the stream.
class OwningMemStream : public QNIOMemStream {
public:
    explicit OwningMemStream(const std::string& bytes) : bytes_(bytes) {
        initialize(bytes_.data(), bytes_.size());
        open();
    }

private:
    std::string bytes_;
};

std::unique_ptr<QNIOStreamInf> makeMem(const std::string& bytes) {
    return std::make_unique<OwningMemStream>(bytes);
}

std::unique_ptr<QNIOStreamInf> makeDynamic(const std::string& bytes) {
    auto s = std::make_unique<QNIODynamicMemStream>();
    s->initialize(4, 1.6f);
    s->open();
    s->write(bytes.data(), bytes.size());
    s->seek(0, QN_IO_SEEK_DIR_BEG);
    return s;
}

}  // namespace

std::vector<StreamKind> allStreamKinds() {
    std::vector<StreamKind> kinds = {
        {"Mem", makeMem, 4294967295, false, 1, 0},
        {"DynamicMem", makeDynamic, 4294967295, false, 1, 0},
    };
    return kinds;
}
