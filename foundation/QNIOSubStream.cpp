#include "QNIOSubStream.h"

#include "QNIOStatus.h"

namespace Quenlo {

QNIOSubStream::~QNIOSubStream() { releaseSource(); }

void QNIOSubStream::releaseSource() {
    if (source_ != nullptr) {
        source_->close();
        if (ownsSource_) delete source_;
    }
    source_ = nullptr;
    ownsSource_ = false;
}

QNStatus QNIOSubStream::initialize(QNIOStreamInf* source, int64_t start, int64_t end,
                                   bool ownsSource) {
    releaseSource();
    source_ = source;
    start_ = start;
    end_ = end;
    endOfData_ = false;
    if (source == nullptr || end < start) return QN_STS_FAILURE;
    ownsSource_ = ownsSource;
    return QN_STS_SUCCESS;
}

bool QNIOSubStream::isOpen() { return source_ != nullptr && source_->isOpen(); }

QNStatus QNIOSubStream::open() {
    endOfData_ = false;
    if (source_ == nullptr) return QN_STS_FAILURE;
    if (!source_->isOpen()) {
        const QNStatus status = source_->open();
        if (status != QN_STS_SUCCESS) return status;
    }
    return source_->seek(start_, QN_IO_SEEK_DIR_BEG);
}

QNStatus QNIOSubStream::close() { return source_ != nullptr ? source_->close() : QN_STS_SUCCESS; }

uint32_t QNIOSubStream::read(void* buffer, uint32_t count) {
    const int64_t p = source_ != nullptr ? source_->tell() : -1;
    if (p < 0) {
        endOfData_ = false;
        return 0;
    }
    if (p + static_cast<int64_t>(count) > end_) {
        endOfData_ = true;
        if (p >= end_) return 0;
        return source_->read(buffer, static_cast<uint32_t>(end_ - p));
    }
    const uint32_t n = source_->read(buffer, count);
    endOfData_ = n < count;
    return n;
}

uint32_t QNIOSubStream::write(const void* buffer, uint32_t count) {
    endOfData_ = false;
    const int64_t p = source_ != nullptr ? source_->tell() : -1;
    if (p < 0 || p >= end_) return 0;
    const int64_t left = end_ - p;
    const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
    return source_->write(buffer, n);
}

QNStatus QNIOSubStream::seek(int64_t offset, QNIOSeekDir direction) {
    if (source_ == nullptr) return QN_STS_FAILURE;
    int64_t base;
    switch (direction) {
        case QN_IO_SEEK_DIR_BEG:
            base = start_;
            break;
        case QN_IO_SEEK_DIR_END:
            base = end_;
            break;
        case QN_IO_SEEK_DIR_CUR:
            base = source_->tell();
            if (base < 0) return source_->getLastError();
            break;
        default:
            return QN_STS_FAILURE;
    }
    endOfData_ = false;
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < start_ || target > end_) {
        return QN_STS_IO_INVALID_ARGUMENTS;
    }
    return source_->seek(target, QN_IO_SEEK_DIR_BEG);
}

int64_t QNIOSubStream::tell() {
    if (source_ == nullptr) return -1;
    const int64_t p = source_->tell();
    return p < 0 ? p : p - start_;
}

QNIOStreamInf* QNIOSubStream::duplicate() {
    QNIOSubStream* copy = new QNIOSubStream();
    copy->initialize(source_, start_, end_, false);
    return copy;
}

}  // namespace Quenlo
