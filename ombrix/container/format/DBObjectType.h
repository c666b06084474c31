#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"
#include "QNStatus.h"

namespace Quenlo {

// The key of an object of an object database: what its header says, read and written in the
// database's file form. Matching may use wildcards.
class DBObjectType {
public:
    virtual ~DBObjectType() = default;

    // A new copy owned by the caller; null when memory runs out.
    virtual DBObjectType* createCopy() const = 0;
    virtual bool operator==(const DBObjectType& other) const = 0;
    // Reads a header at the stream's position; `length` gets the body length (-1: to the end).
    virtual QNStatus readHeader(QNIOStreamReader<true>& reader, int64_t& length) = 0;
    // Puts the final body length into a header written before.
    virtual QNStatus rewriteHeader(QNIOStreamWriter<true>& writer, int64_t lengthPosition,
                                   int64_t length) const = 0;
    // Writes the header with a placeholder length; `lengthPosition` gets where that length is.
    virtual QNStatus writeHeader(QNIOStreamWriter<true>& writer, int64_t& lengthPosition) const = 0;
    // What the object is, for the place of a refusal ("planeset packet of image 0").
    virtual void describe(char* text, size_t size) const { std::snprintf(text, size, "object"); }
};

}  // namespace Quenlo
