/*
 * Converts text between UTF-8, UTF-16 and UTF-32 in caller-supplied buffers, one character at a
 * time. Each converter reads a character, checks it, and writes it only if it fits whole. On
 * return the caller's two pointers stand just past the last character converted, so after
 * targetExhausted or sourceExhausted the call can be repeated with more room or more input. Strict
 * mode stops at unpaired surrogates, while lenient mode replaces them or lets them through,
 * depending on the converter. No state is kept between calls.
 */
#include "ConvertUTF.h"

namespace {

constexpr UTF32 kReplacementChar = 0xFFFD;
constexpr UTF32 kMaxLegalUTF32 = 0x10FFFF;
constexpr UTF32 kHighSurrogateStart = 0xD800;
constexpr UTF32 kHighSurrogateEnd = 0xDBFF;
constexpr UTF32 kLowSurrogateStart = 0xDC00;
constexpr UTF32 kLowSurrogateEnd = 0xDFFF;

// Number of trailing bytes that follow a lead byte (the table of the UTF-8 encoding form).
const char trailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Subtracted from the sum of a sequence's bytes (each step shifted by 6 bits), by trailing count.
const UTF32 offsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                  0x03C82080UL, 0xFA082080UL, 0x82082080UL};

// OR-ed into the lead byte, by sequence length.
const UTF8 firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// The high range ends at 0xDBFF and the low one starts at 0xDC00, so a single range test covers
// both.
bool isSurrogate(UTF32 ch) { return ch >= kHighSurrogateStart && ch <= kLowSurrogateEnd; }
bool isHighSurrogate(UTF32 ch) { return ch >= kHighSurrogateStart && ch <= kHighSurrogateEnd; }
bool isLowSurrogate(UTF32 ch) { return ch >= kLowSurrogateStart && ch <= kLowSurrogateEnd; }

// The well-formed byte sequences of the Unicode Standard, chapter 3.
bool isLegalUTF8(const UTF8* source, int length) {
    // The table of trailing bytes also yields lengths 5 and 6, for lead bytes from 0xF8 up; they
    // are refused here.
    if (length < 1 || length > 4) return false;
    // p starts one past the sequence and the cases fall through from the last byte backwards, so
    // that case 2 leaves the second byte in a.
    const UTF8* p = source + length;
    UTF8 a;
    switch (length) {
        case 4:
            if ((a = *--p) < 0x80 || a > 0xBF) return false;
            [[fallthrough]];
        case 3:
            if ((a = *--p) < 0x80 || a > 0xBF) return false;
            [[fallthrough]];
        case 2:
            if ((a = *--p) > 0xBF) return false;
            // For some lead bytes the second byte has a narrower range than usual.
            switch (*source) {
                case 0xE0:
                    // Smaller values would be overlong: E0 80 80 would spell U+0000 in three
                    // bytes.
                    if (a < 0xA0) return false;
                    break;
                case 0xED:
                    // Larger values would decode to surrogates: ED A0 80 would give 0xD800.
                    if (a > 0x9F) return false;
                    break;
                case 0xF0:
                    // Smaller values would be overlong, spelling in four bytes what fits in three.
                    if (a < 0x90) return false;
                    break;
                case 0xF4:
                    // F4 90 80 80 would already be 0x110000, one past the last code point.
                    if (a > 0x8F) return false;
                    break;
                default:
                    if (a < 0x80) return false;
            }
            [[fallthrough]];
        case 1:
            // Refuses a trailing byte in the lead position, and also C0 and C1, which could only
            // begin overlong forms of values below 0x80.
            if (*source >= 0x80 && *source < 0xC2) return false;
    }
    return *source <= 0xF4;
}

// Reads one character of UTF-16; advances the source only when it returns conversionOK.
ConversionResult readUTF16(const UTF16*& source, const UTF16* sourceEnd, ConversionFlags flags,
                           UTF32& ch) {
    // The first unit is read unchecked, so callers must pass a source that is not at its end;
    // their loop conditions see to that.
    const UTF16* p = source;
    ch = *p++;
    if (isHighSurrogate(ch)) {
        // A high surrogate at the very end is reported as exhausted in both modes, and the source
        // stays on it, so the caller can supply it again together with its partner.
        if (p >= sourceEnd) return sourceExhausted;
        const UTF32 ch2 = *p;
        if (isLowSurrogate(ch2)) {
            // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
            ch = ((ch - kHighSurrogateStart) << 10) + (ch2 - kLowSurrogateStart) + 0x10000;
            ++p;
        } else if (flags == strictConversion) {
            return sourceIllegal;
        }
    } else if (flags == strictConversion && isLowSurrogate(ch)) {
        return sourceIllegal;
    }
    // In lenient mode an unpaired surrogate also gets here: it takes up one unit and comes out as
    // its own value.
    source = p;
    return conversionOK;
}

// Reads one character of UTF-8; advances the source only when it returns conversionOK.
ConversionResult readUTF8(const UTF8*& source, const UTF8* sourceEnd, UTF32& ch) {
    const int extra = trailingBytesForUTF8[*source];
    // Must come before isLegalUTF8, which reads all extra + 1 bytes. A lead byte too close to the
    // end is therefore reported as exhausted, whatever follows it.
    if (extra >= sourceEnd - source) return sourceExhausted;
    // There is no flags parameter, so a sequence refused here stops lenient conversions as well.
    if (!isLegalUTF8(source, extra + 1)) return sourceIllegal;
    ch = 0;
    // The marker bits of the bytes are summed along and taken off in one subtraction afterwards.
    // E2 82 AC sums to 0xE412C, and less 0xE2080 that is 0x20AC.
    for (int i = 0; i <= extra; ++i) ch = (ch << 6) + source[i];
    ch -= offsetsFromUTF8[extra];
    source += extra + 1;
    return conversionOK;
}

// The limits follow from the payload of 7, 11 and 16 bits. Callers pass at most 0x10FFFF, which
// four bytes can hold.
int utf8Length(UTF32 ch) {
    if (ch < 0x80) return 1;
    if (ch < 0x800) return 2;
    if (ch < 0x10000) return 3;
    return 4;
}

// Fills the bytes from the last to the first, taking six bits each time; the caller has already
// checked the room. U+20AC with length 3 gives AC, then 82, and the remaining 2 joined with the
// mark E0 makes E2.
void writeUTF8(UTF32 ch, int length, UTF8* target) {
    for (int i = length - 1; i > 0; --i) {
        target[i] = static_cast<UTF8>((ch | 0x80) & 0xBF);
        ch >>= 6;
    }
    target[0] = static_cast<UTF8>(ch | firstByteMark[length]);
}

// Writes a code point of at most U+10FFFF as one unit or a surrogate pair; false when full.
bool writeUTF16(UTF32 ch, UTF16*& target, UTF16* targetEnd) {
    if (ch <= 0xFFFF) {
        if (target >= targetEnd) return false;
        *target++ = static_cast<UTF16>(ch);
        return true;
    }
    // Checked before either unit is written, so a full target never ends in half a pair.
    if (targetEnd - target < 2) return false;
    // 0x1F600 becomes 0xF600: its upper bits 0x3D give D83D and its lower ten bits 0x200 give
    // DE00.
    ch -= 0x10000;
    *target++ = static_cast<UTF16>((ch >> 10) + kHighSurrogateStart);
    *target++ = static_cast<UTF16>((ch & 0x3FF) + kLowSurrogateStart);
    return true;
}

}  // namespace

extern "C" {

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF32* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd) {
        UTF32 ch = *source;
        // Lenient mode writes U+FFFD for surrogates and for values beyond Unicode alike, and the
        // result stays conversionOK.
        if (isSurrogate(ch) || ch > kMaxLegalUTF32) {
            if (flags == strictConversion) {
                result = sourceIllegal;
                break;
            }
            ch = kReplacementChar;
        }
        // The source moves on only after a successful write, so a character that did not fit is
        // read again by the next call.
        if (!writeUTF16(ch, target, targetEnd)) {
            result = targetExhausted;
            break;
        }
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF16* source = *sourceStart;
    UTF32* target = *targetStart;
    while (source < sourceEnd) {
        const UTF16* const start = source;
        UTF32 ch;
        result = readUTF16(source, sourceEnd, flags, ch);
        if (result != conversionOK) break;
        if (target >= targetEnd) {
            // readUTF16 has already moved past the character, so the source goes back or the
            // character would be lost.
            source = start;
            result = targetExhausted;
            break;
        }
        *target++ = ch;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF16* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd) {
        const UTF16* const start = source;
        UTF32 ch;
        result = readUTF16(source, sourceEnd, flags, ch);
        if (result != conversionOK) break;
        // A surrogate let through by lenient mode counts as three bytes and is written like any
        // other value of that size.
        const int length = utf8Length(ch);
        if (targetEnd - target < length) {
            // Back to the whole character, which may be two units long.
            source = start;
            result = targetExhausted;
            break;
        }
        writeUTF8(ch, length, target);
        target += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF8* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd) {
        const UTF8* const start = source;
        UTF32 ch;
        result = readUTF8(source, sourceEnd, ch);
        // The reader left the source on the offending sequence, so the caller can find it through
        // *sourceStart.
        if (result != conversionOK) break;
        if (isSurrogate(ch) || ch > kMaxLegalUTF32) {
            if (flags == strictConversion) {
                source = start;
                result = sourceIllegal;
                break;
            }
            ch = kReplacementChar;
        }
        if (!writeUTF16(ch, target, targetEnd)) {
            // Undoes the advance of readUTF8, so that the sequence is decoded again once there is
            // room.
            source = start;
            result = targetExhausted;
            break;
        }
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF32* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd) {
        UTF32 ch = *source;
        // Only strict mode stops at a surrogate; lenient mode encodes it in three bytes, unlike
        // ConvertUTF32toUTF16, which replaces it.
        if (flags == strictConversion && isSurrogate(ch)) {
            result = sourceIllegal;
            break;
        }
        // A value beyond Unicode is written as U+FFFD and reported, but the conversion goes on.
        if (ch > kMaxLegalUTF32) {
            ch = kReplacementChar;
            // Nothing in the loop sets the result back to conversionOK, so one such value marks
            // the whole call, in both modes. To tell whether the conversion stopped early, compare
            // *sourceStart with the end.
            result = sourceIllegal;
        }
        const int length = utf8Length(ch);
        if (targetEnd - target < length) {
            result = targetExhausted;
            break;
        }
        writeUTF8(ch, length, target);
        target += length;
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF8* source = *sourceStart;
    UTF32* target = *targetStart;
    while (source < sourceEnd) {
        const UTF8* const start = source;
        UTF32 ch;
        result = readUTF8(source, sourceEnd, ch);
        if (result != conversionOK) break;
        // Checked only after decoding, so a bad or cut-off sequence is reported ahead of a full
        // target.
        if (target >= targetEnd) {
            source = start;
            result = targetExhausted;
            break;
        }
        if (isSurrogate(ch) || ch > kMaxLegalUTF32) {
            if (flags == strictConversion) {
                source = start;
                result = sourceIllegal;
                break;
            }
            ch = kReplacementChar;
        }
        *target++ = ch;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

Boolean isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd) {
    // An empty range holds no sequence, and its first byte is not there to be looked at.
    if (source == nullptr || source >= sourceEnd) return false;
    const int length = trailingBytesForUTF8[*source] + 1;
    // Keeps isLegalUTF8 inside the range. Only the first sequence is judged; bytes after it are
    // ignored.
    if (length > sourceEnd - source) return false;
    return isLegalUTF8(source, length);
}
}
