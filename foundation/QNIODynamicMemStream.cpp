#include "QNIODynamicMemStream.h"

#include <cstring>
#include <new>

#include "QNIOSeekOrigin.h"
#include "QNIOStatus.h"

namespace Quenlo {

QNIODynamicMemStream::~QNIODynamicMemStream() {
    close();
    releaseBlock();
}

void QNIODynamicMemStream::releaseBlock() {
    if (buffer_ != nullptr) release_(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}

QNStatus QNIODynamicMemStream::initialize(uint32_t initialSize, float growthFactor) {
    if (open_) return QN_STS_IO_INVALID_STATE;
    if (!(growthFactor > 1.0f && growthFactor <= 2.0f)) return QN_STS_IO_INVALID_ARGUMENTS;
    releaseBlock();
    initialSize_ = initialSize;
    if (initialSize > 0) {
        buffer_ = static_cast<uint8_t*>(allocate_(initialSize));
        if (buffer_ == nullptr) return QN_STS_IO_OUT_OF_MEMORY;
    }
    capacity_ = initialSize;
    length_ = 0;
    position_ = 0;
    growthFactor_ = growthFactor;
    endOfData_ = false;
    return QN_STS_SUCCESS;
}

QNStatus QNIODynamicMemStream::initialize(uint32_t initialSize, AllocateFn allocate,
                                          ReleaseFn release, ReallocateFn reallocate,
                                          float growthFactor) {
    // The block of an open stream came from the installed functions and must go back to them.
    if (open_) return QN_STS_IO_INVALID_STATE;
    if (allocate == nullptr || release == nullptr) return QN_STS_IO_INVALID_ARGUMENTS;
    releaseBlock();
    allocate_ = allocate;
    release_ = release;
    reallocate_ = reallocate;
    return initialize(initialSize, growthFactor);
}

QNStatus QNIODynamicMemStream::open() {
    if (!open_) {
        endOfData_ = false;
        open_ = true;
        position_ = 0;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIODynamicMemStream::close() {
    if (open_) {
        position_ = kClosedPosition;
        open_ = false;
    }
    return QN_STS_SUCCESS;
}

uint32_t QNIODynamicMemStream::read(void* buffer, uint32_t count) {
    lastError_ = 1;
    if (!open_) return 0;
    if (length_ > position_) {
        const uint32_t left = length_ - position_;
        const uint32_t n = count < left ? count : left;
        if (n > 0) std::memcpy(buffer, buffer_ + position_, n);
        position_ += n;
        endOfData_ = n < count;
        return n;
    }
    position_ = length_;
    endOfData_ = true;
    return 0;
}

void* QNIODynamicMemStream::defaultRealloc(void* block, uint32_t size) {
    if (reallocate_ != nullptr) return reallocate_(block, size);
    void* grown = allocate_(size);
    if (grown == nullptr) return nullptr;
    if (block != nullptr) {
        const uint32_t keep = capacity_ < size ? capacity_ : size;
        if (keep > 0) std::memcpy(grown, block, keep);
        release_(block);
    }
    return grown;
}

bool QNIODynamicMemStream::grow(uint32_t count) {
    const uint64_t need = static_cast<uint64_t>(position_) + count;
    if (need > kMaxLength) return false;
    if (need <= capacity_) return true;
    // The product is taken in single precision; capping it keeps the conversion defined.
    const float scaled = static_cast<float>(capacity_) * growthFactor_;
    const uint32_t byFactor =
        scaled >= static_cast<float>(kMaxLength) ? kMaxLength : static_cast<uint32_t>(scaled);
    const uint32_t newCapacity = byFactor > need ? byFactor : static_cast<uint32_t>(need);
    void* grown = defaultRealloc(buffer_, newCapacity);
    if (grown == nullptr) return false;
    buffer_ = static_cast<uint8_t*>(grown);
    capacity_ = newCapacity;
    return true;
}

uint32_t QNIODynamicMemStream::write(const void* buffer, uint32_t count) {
    lastError_ = 1;
    if (!open_) return 0;
    endOfData_ = false;
    if (!grow(count)) {
        lastError_ = QN_STS_IO_OUT_OF_MEMORY;
        return 0;
    }
    if (position_ > length_) std::memset(buffer_ + length_, 0, position_ - length_);
    if (count > 0) std::memcpy(buffer_ + position_, buffer, count);
    position_ += count;
    if (position_ > length_) length_ = position_;
    return count;
}

QNStatus QNIODynamicMemStream::seek(int64_t offset, QNIOSeekDir direction) {
    if (offset < INT32_MIN || offset > INT32_MAX) return QN_STS_IO_INVALID_ARGUMENTS;
    uint32_t base;
    if (!seekBase(direction, position_, length_, base)) return QN_STS_FAILURE;
    const uint32_t target = base + static_cast<uint32_t>(offset);
    endOfData_ = false;
    if (target == kClosedPosition) return QN_STS_FAILURE;
    position_ = target;
    return QN_STS_SUCCESS;
}

int64_t QNIODynamicMemStream::tell() {
    lastError_ = 1;
    return position_;
}

QNIOStreamInf* QNIODynamicMemStream::duplicate() {
    QNIODynamicMemStream* copy = new (std::nothrow) QNIODynamicMemStream();
    if (copy == nullptr) {
        lastError_ = QN_STS_IO_OUT_OF_MEMORY;
        return nullptr;
    }
    copy->allocate_ = allocate_;
    copy->release_ = release_;
    copy->reallocate_ = reallocate_;
    copy->initialSize_ = initialSize_;
    copy->growthFactor_ = growthFactor_;
    if (capacity_ > 0) {
        copy->buffer_ = static_cast<uint8_t*>(allocate_(capacity_));
        if (copy->buffer_ == nullptr) {
            delete copy;
            return nullptr;
        }
        if (length_ > 0) std::memcpy(copy->buffer_, buffer_, length_);
    }
    copy->capacity_ = capacity_;
    copy->length_ = length_;
    return copy;
}

QNStatus QNIODynamicMemStream::detachAndClose(void*& block) {
    block = buffer_;
    buffer_ = nullptr;
    capacity_ = 0;
    length_ = 0;
    return close();
}

char* QNIODynamicMemStream::readString(char delimiter) {
    lastError_ = 1;
    if (!open_ || position_ >= length_) return nullptr;
    const void* found = std::memchr(buffer_ + position_, static_cast<unsigned char>(delimiter),
                                    length_ - position_);
    if (found == nullptr) {
        position_ = length_;
        endOfData_ = true;
        return nullptr;
    }
    const uint32_t end = static_cast<uint32_t>(static_cast<const uint8_t*>(found) - buffer_) + 1;
    const uint32_t n = end - position_;
    char* text = static_cast<char*>(malloc(n));
    if (text == nullptr) {
        lastError_ = QN_STS_IO_OUT_OF_MEMORY;
    } else {
        std::memcpy(text, buffer_ + position_, n);
    }
    position_ = end;
    endOfData_ = false;
    return text;
}

}  // namespace Quenlo
