#pragma once

#include <cstdint>

#include "QNStatus.h"

namespace Quenlo {

// One band of a block as the coefficient input sees it: its code table, bin width and records.
class QG2Band {
public:
    virtual ~QG2Band() = default;

    virtual bool isEmpty() const = 0;
    // The 16 code-length counts and the symbols in code order.
    virtual const uint8_t* getBits() const = 0;
    virtual const uint8_t* getHuffval() const = 0;
    virtual uint32_t getNumHuffval() const = 0;
    virtual float getBinWidth() const = 0;
    virtual void getRecordDims(int32_t& width, int32_t& height) const = 0;
    virtual uint32_t getNumRecords() const = 0;
    // May be negative for a corrupt offset table.
    virtual int64_t getRecordLength(uint32_t k) const = 0;
    // The record's bytes followed by the two bytes behind it; `length` excludes those two. Valid
    // until the next record read on the same subband.
    virtual QNStatus getRecord(uint32_t k, const uint8_t*& data, uint32_t& length) = 0;
};

}  // namespace Quenlo
