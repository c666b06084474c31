/*
 * Holds a file path as one UTF-8 text and builds, splits and compares such paths. The component
 * constructors turn their arguments into UTF-8, join them with "/" and hand the result to one
 * adopting constructor, which owns it from then on. The native and wide forms are derived from the
 * path on first request and cached by an atomic swap, so const readers on several threads may ask
 * at once; assignment and destruction free path and caches together and need exclusive access. A
 * null path means that there is none, which equality keeps apart from an empty one.
 */
#include "QNFileSpec.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "ConvertUTF.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"
#include "QNUtilSync.h"

namespace Quenlo {

namespace {

const char kEmptyText[] = "";

char* allocText(size_t length) {
    // The nothrow form turns exhaustion into the QNUtilException that the single 16-bit
    // constructor catches. The extra byte is for the terminating zero, which the caller has to
    // write.
    char* text = new (std::nothrow) char[length + 1];
    if (!text) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    return text;
}

// A copy of `length` bytes of `text`, terminated.
char* copyText(const char* text, size_t length) {
    char* copy = allocText(length);
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// A copy that never throws: null when it cannot be allocated.
char* copyTextNoThrow(const char* text) {
    if (!text) return nullptr;
    const size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

// The join: the first component unchanged; each further one after the separators at the end of
// the text so far are removed, then "/". A missing second component ends the join.
char* join(const char* p1, const char* p2, const char* p3) {
    if (!p1) return nullptr;
    const size_t n1 = std::strlen(p1);
    const size_t n2 = p2 ? std::strlen(p2) : 0;
    const size_t n3 = (p2 && p3) ? std::strlen(p3) : 0;
    // Room for the components and two separators before anything is stripped; allocText adds the
    // byte for the terminator. Stripping only shrinks the text, so this size is an upper bound.
    char* result = allocText(n1 + 1 + n2 + 1 + n3);
    std::memcpy(result, p1, n1);
    size_t length = n1;
    const char* rest[2] = {p2, p2 ? p3 : nullptr};
    for (const char* part : rest) {
        if (!part) break;
        while (length > 0 && QNFileSpec::isSeparator(result[length - 1])) --length;
        // With "a//" and "b" the text shrinks to "a" and becomes "a/b"; with "/" it shrinks to
        // nothing and this separator makes it "/b".
        result[length++] = '/';
        const size_t n = std::strlen(part);
        std::memcpy(result + length, part, n);
        length += n;
    }
    result[length] = '\0';
    return result;
}

// Native text is UTF-8 on this platform, so both encodings are taken unchanged.
const char* narrowComponent(const char* text, QNFileSpec::EncodingType) { return text; }

using OwnedText = std::unique_ptr<char[]>;

template <typename Unit>
size_t unitLength(const Unit* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// A UTF-32 component in UTF-8, strictly: an unpaired surrogate or a value above U+10FFFF ends it.
OwnedText fromUTF32(const wchar_t* text) {
    if (!text) return nullptr;
    size_t n = 0;
    for (; text[n]; ++n) {
        const uint32_t ch = static_cast<uint32_t>(text[n]);
        // The check is made here since the converter would turn a value above 0x10FFFF into U+FFFD
        // instead of stopping at it.
        if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) break;
    }
    std::unique_ptr<UTF32[]> units(new (std::nothrow) UTF32[n + 1]);
    // UTF-8 needs at most 4 bytes per code point, so the conversion cannot run out of room.
    OwnedText utf8(new (std::nothrow) char[4 * n + 1]);
    if (!units || !utf8) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    for (size_t i = 0; i < n; ++i) units[i] = static_cast<UTF32>(text[i]);
    const UTF32* source = units.get();
    ::UTF8* begin = reinterpret_cast<::UTF8*>(utf8.get());
    ::UTF8* target = begin;
    ConvertUTF32toUTF8(&source, source + n, &target, begin + 4 * n, strictConversion);
    *target = 0;
    return utf8;
}

// A UTF-16 component in UTF-8, strictly: an ill-formed unit ends it.
OwnedText fromUTF16(const uint16_t* text) {
    if (!text) return nullptr;
    const size_t n = unitLength(text);
    // Three bytes per unit are enough: a lone unit takes at most 3, and a surrogate pair takes 4
    // for its two units.
    OwnedText utf8(new (std::nothrow) char[3 * n + 1]);
    if (!utf8) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    const UTF16* source = text;
    ::UTF8* begin = reinterpret_cast<::UTF8*>(utf8.get());
    ::UTF8* target = begin;
    // The result is not checked: on an ill-formed unit the target pointer stands behind the last
    // converted character, and the terminator goes there.
    ConvertUTF16toUTF8(&source, source + n, &target, begin + 3 * n, strictConversion);
    *target = 0;
    return utf8;
}

// Installs a privately built form in an empty cache, or frees it when another thread was first.
template <typename Char>
Char* installCache(Char*& cache, Char* made) {
    // The text is complete before the swap publishes it. When another thread's form is already
    // there, this one is freed and the load below returns the installed one, so all callers get
    // the same pointer.
    if (!QNUtilSync::doAtomicCompareAndSwap(reinterpret_cast<void**>(&cache), nullptr, made)) {
        delete[] made;
    }
    return std::atomic_ref<Char*>(cache).load();
}

template <typename Char>
Char* loadCache(Char*& cache) {
    // Acquire order keeps the reads of the text from moving ahead of the read of its pointer.
    return std::atomic_ref<Char*>(cache).load(std::memory_order_acquire);
}

// The end of the path with its trailing separators ignored (0 for a path made only of them).
size_t endBeforeTrailingSeparators(const char* path, size_t length) {
    while (length > 0 && QNFileSpec::isSeparator(path[length - 1])) --length;
    return length;
}

// The start of the final component: just after the last separator before the trailing ones.
size_t finalComponentStart(const char* path) {
    size_t i = endBeforeTrailingSeparators(path, std::strlen(path));
    while (i > 0 && !QNFileSpec::isSeparator(path[i - 1])) --i;
    return i;
}

int comparePaths(const char* a, const char* b) { return std::strcmp(a, b); }

}  // namespace

// Takes ownership of the text, which must come from new char[] or be null, since freeTexts
// releases it with delete[]. Both caches start empty.
QNFileSpec::QNFileSpec(Adopt, char* path) noexcept
    : m_path(path), m_native(nullptr), m_wide(nullptr) {}

QNFileSpec::QNFileSpec() : QNFileSpec(Adopt{}, nullptr) {}

QNFileSpec::QNFileSpec(const char* p1, EncodingType encoding)
    : QNFileSpec(Adopt{}, join(narrowComponent(p1, encoding), nullptr, nullptr)) {}

QNFileSpec::QNFileSpec(const char* p1, const char* p2, EncodingType encoding)
    : QNFileSpec(Adopt{},
                 join(narrowComponent(p1, encoding), narrowComponent(p2, encoding), nullptr)) {}

QNFileSpec::QNFileSpec(const char* p1, const char* p2, const char* p3, EncodingType encoding)
    : QNFileSpec(Adopt{}, join(narrowComponent(p1, encoding), narrowComponent(p2, encoding),
                               narrowComponent(p3, encoding))) {}

// The converted texts are temporaries that live until the whole initializer is done, by which time
// join has copied them. A null component stays null through the conversion.
QNFileSpec::QNFileSpec(const wchar_t* p1)
    : QNFileSpec(Adopt{}, join(fromUTF32(p1).get(), nullptr, nullptr)) {}

QNFileSpec::QNFileSpec(const wchar_t* p1, const wchar_t* p2)
    : QNFileSpec(Adopt{}, join(fromUTF32(p1).get(), fromUTF32(p2).get(), nullptr)) {}

QNFileSpec::QNFileSpec(const wchar_t* p1, const wchar_t* p2, const wchar_t* p3)
    : QNFileSpec(Adopt{}, join(fromUTF32(p1).get(), fromUTF32(p2).get(), fromUTF32(p3).get())) {}

QNFileSpec::QNFileSpec(const uint16_t* p1) : QNFileSpec(Adopt{}, nullptr) {
    // The single 16-bit component never throws: a failed conversion leaves no path.
    try {
        m_path = join(fromUTF16(p1).get(), nullptr, nullptr);
    } catch (const QNUtilException&) {
        m_path = nullptr;
    }
}

QNFileSpec::QNFileSpec(const uint16_t* p1, const uint16_t* p2)
    : QNFileSpec(Adopt{}, join(fromUTF16(p1).get(), fromUTF16(p2).get(), nullptr)) {}

QNFileSpec::QNFileSpec(const uint16_t* p1, const uint16_t* p2, const uint16_t* p3)
    : QNFileSpec(Adopt{}, join(fromUTF16(p1).get(), fromUTF16(p2).get(), fromUTF16(p3).get())) {}

// Being noexcept, a copy that runs out of memory ends up without a path instead of throwing. The
// caches are not copied; the new object builds its own on request.
QNFileSpec::QNFileSpec(const QNFileSpec& other) noexcept
    : QNFileSpec(Adopt{}, copyTextNoThrow(other.m_path)) {}

QNFileSpec::QNFileSpec(QNFileSpec&& other) noexcept
    : m_path(other.m_path), m_native(other.m_native), m_wide(other.m_wide) {
    other.m_path = nullptr;
    other.m_native = nullptr;
    other.m_wide = nullptr;
}

QNFileSpec::QNFileSpec(const QNFileSpec& s1, const QNFileSpec& s2)
    : QNFileSpec(Adopt{}, join(s1.m_path, s2.m_path, nullptr)) {}

QNFileSpec::QNFileSpec(const QNFileSpec& s1, const QNFileSpec& s2, const QNFileSpec& s3)
    : QNFileSpec(Adopt{}, join(s1.m_path, s2.m_path, s3.m_path)) {}

// A directory without a path gives a spec without a path, whatever follows, as join stops at a
// null first component.
QNFileSpec::QNFileSpec(const QNFileSpec& dir, const char* p1, EncodingType encoding)
    : QNFileSpec(Adopt{}, join(dir.m_path, narrowComponent(p1, encoding), nullptr)) {}

QNFileSpec::QNFileSpec(const QNFileSpec& dir, const char* p1, const char* p2, EncodingType encoding)
    : QNFileSpec(Adopt{},
                 join(dir.m_path, narrowComponent(p1, encoding), narrowComponent(p2, encoding))) {}

QNFileSpec::QNFileSpec(const QNFileSpec& s1, const QNFileSpec& s2, const char* p1,
                       EncodingType encoding)
    : QNFileSpec(Adopt{}, join(s1.m_path, s2.m_path, narrowComponent(p1, encoding))) {}

QNFileSpec::QNFileSpec(const QNFileSpec& dir, const wchar_t* p1)
    : QNFileSpec(Adopt{}, join(dir.m_path, fromUTF32(p1).get(), nullptr)) {}

QNFileSpec::QNFileSpec(const QNFileSpec& dir, const wchar_t* p1, const wchar_t* p2)
    : QNFileSpec(Adopt{}, join(dir.m_path, fromUTF32(p1).get(), fromUTF32(p2).get())) {}

QNFileSpec::QNFileSpec(const QNFileSpec& s1, const QNFileSpec& s2, const wchar_t* p1)
    : QNFileSpec(Adopt{}, join(s1.m_path, s2.m_path, fromUTF32(p1).get())) {}

QNFileSpec::QNFileSpec(const QNFileSpec& dir, const uint16_t* p1)
    : QNFileSpec(Adopt{}, join(dir.m_path, fromUTF16(p1).get(), nullptr)) {}

QNFileSpec::QNFileSpec(const QNFileSpec& dir, const uint16_t* p1, const uint16_t* p2)
    : QNFileSpec(Adopt{}, join(dir.m_path, fromUTF16(p1).get(), fromUTF16(p2).get())) {}

QNFileSpec::QNFileSpec(const QNFileSpec& s1, const QNFileSpec& s2, const uint16_t* p1)
    : QNFileSpec(Adopt{}, join(s1.m_path, s2.m_path, fromUTF16(p1).get())) {}

QNFileSpec::~QNFileSpec() { freeTexts(); }

// Pointers into the old texts, as handed out by n_str, w_str or basename, end here. The members
// are reset so that the emptied object can be freed again or refilled.
void QNFileSpec::freeTexts() noexcept {
    delete[] m_path;
    delete[] m_native;
    delete[] m_wide;
    m_path = nullptr;
    m_native = nullptr;
    m_wide = nullptr;
}

QNFileSpec& QNFileSpec::operator=(const QNFileSpec& other) noexcept {
    if (this == &other) return *this;
    char* copy = copyTextNoThrow(other.m_path);
    // The old caches must go along with the old path, or n_str and w_str would keep returning its
    // forms.
    freeTexts();
    m_path = copy;
    return *this;
}

QNFileSpec& QNFileSpec::operator=(QNFileSpec&& other) noexcept {
    // On a self-move, freeTexts would destroy the very texts about to be taken.
    if (this == &other) return *this;
    freeTexts();
    m_path = other.m_path;
    m_native = other.m_native;
    m_wide = other.m_wide;
    other.m_path = nullptr;
    other.m_native = nullptr;
    other.m_wide = nullptr;
    return *this;
}

const char* QNFileSpec::n_str() const {
    if (!m_path) return nullptr;
    if (char* cached = loadCache(m_native)) return cached;
    return installCache(m_native, copyText(m_path, std::strlen(m_path)));
}

const wchar_t* QNFileSpec::w_str() const {
    if (!m_path) return nullptr;
    if (wchar_t* cached = loadCache(m_wide)) return cached;
    const size_t n = std::strlen(m_path);
    std::unique_ptr<UTF32[]> units(new (std::nothrow) UTF32[n + 1]);
    wchar_t* wide = new (std::nothrow) wchar_t[n + 1];
    if (!units || !wide) {
        delete[] wide;
        return nullptr;
    }
    const ::UTF8* source = reinterpret_cast<const ::UTF8*>(m_path);
    UTF32* target = units.get();
    ConvertUTF8toUTF32(&source, source + n, &target, units.get() + n, strictConversion);
    const size_t count = static_cast<size_t>(target - units.get());
    for (size_t i = 0; i < count; ++i) wide[i] = static_cast<wchar_t>(units[i]);
    wide[count] = L'\0';
    return installCache(m_wide, wide);
}

bool QNFileSpec::empty() const { return !m_path || !*m_path; }

bool QNFileSpec::absolute() const { return m_path && m_path[0] == '/'; }

QNFileSpec QNFileSpec::dirname() const {
    const char* path = m_path ? m_path : kEmptyText;
    size_t i = endBeforeTrailingSeparators(path, std::strlen(path));
    while (i > 0 && !QNFileSpec::isSeparator(path[i - 1])) --i;
    if (i == 0) {
        // No separator before the trailing ones.
        if (QNFileSpec::isSeparator(path[0])) return QNFileSpec(Adopt{}, copyText(path, 1));
        return QNFileSpec(Adopt{}, copyText(".", 1));
    }
    const size_t k = i - 1;  // position of the last separator
    // "/a/b/" has the separator before its final component at 2 and gives "/a". At position 0 the
    // separator itself is the directory, so "/a" gives "/".
    return QNFileSpec(Adopt{}, copyText(path, k == 0 ? 1 : k));
}

const char* QNFileSpec::basename() const {
    if (!m_path) return kEmptyText;
    // Points into the path itself, so trailing separators stay: "a/b/" gives "b/".
    return m_path + finalComponentStart(m_path);
}

const char* QNFileSpec::getSuffix() const {
    if (!m_path) return kEmptyText;
    const char* dot = std::strrchr(m_path, '.');
    return dot ? dot + 1 : kEmptyText;
}

size_t QNFileSpec::getPrefixLength() const {
    if (empty()) return 0;
    // Searching from the final component keeps dots in directory names out: "a.d/b" has prefix
    // length 5, its whole length, and "a/b.tar.gz" has 7.
    const char* dot = std::strrchr(m_path + finalComponentStart(m_path), '.');
    return dot ? static_cast<size_t>(dot - m_path) : std::strlen(m_path);
}

QNFileSpec QNFileSpec::replaceSuffix(const char* suffix) const {
    if (!suffix) suffix = kEmptyText;
    const size_t prefix = getPrefixLength();
    const size_t n = std::strlen(suffix);
    char* result = allocText(prefix + 1 + n);
    if (prefix) std::memcpy(result, m_path, prefix);
    // The dot is written in every case, so an empty or null suffix turns "b.c" into "b.".
    result[prefix] = '.';
    std::memcpy(result + prefix + 1, suffix, n + 1);
    return QNFileSpec(Adopt{}, result);
}

QNFileSpec QNFileSpec::removeSuffix() const {
    const size_t prefix = getPrefixLength();
    // A path such as ".x", whose only dot comes first, has nothing before the suffix, and the
    // result has no path.
    if (prefix == 0) return QNFileSpec();
    return QNFileSpec(Adopt{}, copyText(m_path, prefix));
}

bool QNFileSpec::operator==(const QNFileSpec& other) const {
    // Two specs without a path are equal; one without a path differs from every spec that has one,
    // even an empty text.
    if (!m_path || !other.m_path) return !m_path && !other.m_path;
    return comparePaths(m_path, other.m_path) == 0;
}

bool QNFileSpec::operator!=(const QNFileSpec& other) const { return !(*this == other); }

// Ordering needs a path on both sides; otherwise this and the other three ordering operators are
// false, also <= and >= between two specs without a path.
bool QNFileSpec::operator<(const QNFileSpec& other) const {
    return m_path && other.m_path && comparePaths(m_path, other.m_path) < 0;
}

bool QNFileSpec::operator<=(const QNFileSpec& other) const {
    return m_path && other.m_path && comparePaths(m_path, other.m_path) <= 0;
}

bool QNFileSpec::operator>(const QNFileSpec& other) const {
    return m_path && other.m_path && comparePaths(m_path, other.m_path) > 0;
}

bool QNFileSpec::operator>=(const QNFileSpec& other) const {
    return m_path && other.m_path && comparePaths(m_path, other.m_path) >= 0;
}

// The file-spec push of the per-thread status data lives with file specs, which it needs.
void QNUtilStatusData::pushFileSpec(const QNFileSpec& fileSpec) { pushString(fileSpec.utf8()); }

}  // namespace Quenlo
