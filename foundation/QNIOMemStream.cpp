#include "QNIOMemStream.h"

#include <cstring>
#include <new>

#include "QNIOSeekOrigin.h"
#include "QNIOStatus.h"

namespace Quenlo {

QNIOMemStream::~QNIOMemStream() {
    close();
    releaseBlock();
}

void QNIOMemStream::releaseBlock() {
    if (ownsBuffer_) delete[] buffer_;
    buffer_ = nullptr;
    ownsBuffer_ = false;
}

QNStatus QNIOMemStream::initialize(void* block, uint64_t size) {
    if (block == nullptr) return initialize(size);
    if (open_) return QN_STS_IO_INVALID_STATE;
    releaseBlock();
    buffer_ = static_cast<uint8_t*>(block);
    size_ = size;
    position_ = 0;
    endOfData_ = size == 0;
    return QN_STS_SUCCESS;
}

QNStatus QNIOMemStream::initialize(uint64_t size) {
    if (open_) return QN_STS_IO_INVALID_STATE;
    uint8_t* block = new uint8_t[size];
    releaseBlock();
    buffer_ = block;
    ownsBuffer_ = true;
    size_ = size;
    position_ = 0;
    endOfData_ = size == 0;
    return QN_STS_SUCCESS;
}

QNStatus QNIOMemStream::open() {
    if (!open_) {
        open_ = true;
        position_ = 0;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIOMemStream::close() {
    if (open_) {
        open_ = false;
        position_ = kClosedPosition;
    }
    return QN_STS_SUCCESS;
}

uint32_t QNIOMemStream::read(void* buffer, uint32_t count) {
    if (position_ >= size_) {
        endOfData_ = true;
        return 0;
    }
    const uint64_t left = size_ - position_;
    const uint32_t n = count < left ? count : static_cast<uint32_t>(left);
    if (n > 0) std::memcpy(buffer, buffer_ + position_, n);
    position_ += n;
    endOfData_ = count > left;
    return n;
}

uint32_t QNIOMemStream::write(const void* buffer, uint32_t count) {
    if (position_ >= size_) {
        endOfData_ = true;
        return 0;
    }
    const uint64_t left = size_ - position_;
    const uint32_t n = count < left ? count : static_cast<uint32_t>(left);
    if (n > 0) std::memcpy(buffer_ + position_, buffer, n);
    position_ += n;
    endOfData_ = count > left;
    return n;
}

QNStatus QNIOMemStream::seek(int64_t offset, QNIOSeekDir direction) {
    uint64_t base;
    if (!seekBase(direction, position_, size_, base)) return QN_STS_BAD_PARAMETER;
    position_ = base + static_cast<uint64_t>(offset);
    endOfData_ = position_ > size_;
    return QN_STS_SUCCESS;
}

QNIOStreamInf* QNIOMemStream::duplicate() {
    if (buffer_ == nullptr || size_ == 0) return nullptr;
    QNIOMemStream* copy = new QNIOMemStream();
    copy->initialize(buffer_, size_);
    return copy;
}

}  // namespace Quenlo
