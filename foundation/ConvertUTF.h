#pragma once

#include <cstdint>

// The Unicode Standard's conversions between its three encoding forms (chapter 3), exported under
// their plain names. Each takes the source range and the target range through in/out pointers,
// which stand just behind the last unit read and written on return; on any result but
// conversionOK (with the one exception of a UTF-32 value above U+10FFFF, which becomes U+FFFD)
// the source pointer stands on the first unit of the character that was not converted.

typedef uint32_t UTF32;
typedef uint16_t UTF16;
typedef uint8_t UTF8;
typedef unsigned char Boolean;

typedef enum {
    conversionOK = 0,     // all of the source converted
    sourceExhausted = 1,  // the source ends inside a character
    targetExhausted = 2,  // no room in the target for the next character
    sourceIllegal = 3     // an illegal sequence in the source
} ConversionResult;

typedef enum { strictConversion = 0, lenientConversion = 1 } ConversionFlags;

extern "C" {

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags);

// Whether the UTF-8 sequence led by *source lies wholly before sourceEnd and is well formed.
Boolean isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);
}
