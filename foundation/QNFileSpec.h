#pragma once

#include <cstddef>
#include <cstdint>

namespace Quenlo {

// The path value of the whole library: UTF-8 text joined from up to three components with '/'.
// It never touches the file system. Both '/' and '\' count as separators wherever one is looked
// for. A spec may have no path at all, which differs from an empty path in comparisons; both
// count as empty. A null first component gives a spec without path; a null second or third one
// is absent. A spec without path has the directory ".", and an empty basename and suffix.
//
// The native and wide forms are made once, on first request, and may be asked for by several
// threads at once; assignment and destruction must not overlap any other use of the same spec.
class QNFileSpec {
public:
    // How a narrow text argument is encoded. The native encoding of this platform is UTF-8.
    enum EncodingType { NATIVE = 0, UTF8 = 1 };

    QNFileSpec();

    // Narrow components, each taken per the encoding type.
    QNFileSpec(const char* p1, EncodingType encoding = NATIVE);
    QNFileSpec(const char* p1, const char* p2, EncodingType encoding = NATIVE);
    QNFileSpec(const char* p1, const char* p2, const char* p3, EncodingType encoding = NATIVE);

    // Wide (UTF-32) components, each converted to UTF-8 whole and strictly: an ill-formed unit
    // ends the component there.
    QNFileSpec(const wchar_t* p1);
    QNFileSpec(const wchar_t* p1, const wchar_t* p2);
    QNFileSpec(const wchar_t* p1, const wchar_t* p2, const wchar_t* p3);

    // 16-bit (UTF-16) components, converted likewise.
    QNFileSpec(const uint16_t* p1);
    QNFileSpec(const uint16_t* p1, const uint16_t* p2);
    QNFileSpec(const uint16_t* p1, const uint16_t* p2, const uint16_t* p3);

    // Copies the path only (the caches are not copied); a failed allocation leaves no path.
    QNFileSpec(const QNFileSpec& other) noexcept;
    QNFileSpec(QNFileSpec&& other) noexcept;
    QNFileSpec(const QNFileSpec& s1, const QNFileSpec& s2);
    QNFileSpec(const QNFileSpec& s1, const QNFileSpec& s2, const QNFileSpec& s3);

    QNFileSpec(const QNFileSpec& dir, const char* p1, EncodingType encoding = NATIVE);
    QNFileSpec(const QNFileSpec& dir, const char* p1, const char* p2,
               EncodingType encoding = NATIVE);
    QNFileSpec(const QNFileSpec& s1, const QNFileSpec& s2, const char* p1,
               EncodingType encoding = NATIVE);

    QNFileSpec(const QNFileSpec& dir, const wchar_t* p1);
    QNFileSpec(const QNFileSpec& dir, const wchar_t* p1, const wchar_t* p2);
    QNFileSpec(const QNFileSpec& s1, const QNFileSpec& s2, const wchar_t* p1);

    QNFileSpec(const QNFileSpec& dir, const uint16_t* p1);
    QNFileSpec(const QNFileSpec& dir, const uint16_t* p1, const uint16_t* p2);
    QNFileSpec(const QNFileSpec& s1, const QNFileSpec& s2, const uint16_t* p1);

    ~QNFileSpec();

    // Drops this spec's path and caches and takes a copy of the other's path; a failed
    // allocation leaves no path.
    QNFileSpec& operator=(const QNFileSpec& other) noexcept;
    QNFileSpec& operator=(QNFileSpec&& other) noexcept;

    // The path as stored; null when there is no path.
    const char* utf8() const { return m_path; }
    // The path in the native encoding (a copy of the UTF-8 text), made once; null without path.
    const char* n_str() const;
    // The path as UTF-32 text, made once (an ill-formed sequence ends it); null without path or
    // when it cannot be allocated.
    const wchar_t* w_str() const;

    bool empty() const;
    // True when the first character is '/' (a leading '\' does not count).
    bool absolute() const;

    // The directory part: the path up to its last separator, trailing separators ignored.
    QNFileSpec dirname() const;
    // Points into this spec's path at its final component (trailing separators included).
    const char* basename() const;
    // Points just after the last '.' of the whole path, or at a constant empty text.
    const char* getSuffix() const;
    // The length of the path without the suffix of its final component.
    size_t getPrefixLength() const;
    QNFileSpec replaceSuffix(const char* suffix) const;
    QNFileSpec removeSuffix() const;

    // Byte-wise comparisons of the UTF-8 paths. Two specs without path are equal; the ordering
    // operators are false when either has no path.
    bool operator==(const QNFileSpec& other) const;
    bool operator!=(const QNFileSpec& other) const;
    bool operator<(const QNFileSpec& other) const;
    bool operator<=(const QNFileSpec& other) const;
    bool operator>(const QNFileSpec& other) const;
    bool operator>=(const QNFileSpec& other) const;

    // Whether c separates the parts of a path: '/', or '\\' of paths written on other systems.
    static bool isSeparator(char c) { return c == '/' || c == '\\'; }

private:
    // Takes ownership of a path already built.
    struct Adopt {};
    QNFileSpec(Adopt, char* path) noexcept;
    void freeTexts() noexcept;

    char* m_path;
    mutable char* m_native;
    mutable wchar_t* m_wide;
};

}  // namespace Quenlo
