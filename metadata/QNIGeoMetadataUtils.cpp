/*
 * Parses coordinate-system texts into OGR references that live for one call, and answers from them
 * with WKT, EPSG codes, names, units or a verdict on equality. Two caches keyed by the exact input
 * text, and the text kept for the WGS 84 test, are shared by all threads, so they are touched only
 * while a guard is held. Public methods call one another under that guard, which works because the
 * mutex is recursive. A comparison goes from OGR's own test to PROJ.4 strings and then to sorted
 * PROJ.4 tokens, and ends at the first match.
 */
#include "QNIGeoMetadataUtils.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QNFileSpec.h"
#include "QNFileUtils.h"
#include "QNIDOQMetadata.h"
#include "QNIGeoLRUCache.h"
#include "QNIGeoMetadataGuard.h"
#include "QNIGeoSpatialRef.h"
#include "QNIGeoTIFFMetadata.h"
#include "QNIIMGMetadata.h"
#include "QNIOStreamInf.h"
#include "QNSTDIOStream.h"
#include "QNUtilMutex.h"

namespace Quenlo {

namespace SR = QNIGeoSpatialRef;

bool QNIGeoMetadataUtils::isGDALEmbedded = false;

namespace {

// Built before main runs, so no thread ever races its construction.
[[maybe_unused]] QNUtilMutex& s_earlyMutex = QNIGeoMetadataUtils::mutex();

const char* const kWGS84WKT =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
    "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
    "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,"
    "AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]]";

// Counts the name, the equals sign and the value, without the terminating zero.
constexpr size_t kMaxEnvironmentEntry = 511;

// A failed allocation leaves out null, so the caller has nothing to release in that case.
QNStatus copyOut(const std::string& text, char*& out) {
    out = SR::copyText(text);
    return out ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
}

// Text that names a resource by URL ("scheme://..."), after leading white space. GDAL resolves
// some of them itself; none has a place in a coordinate-system request.
bool looksLikeURL(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    // A scheme starts with a letter, so "+proj=utm" is turned down here. "EPSG:4326" passes, but
    // the scan stops at its colon, where "://" does not follow, so it is no URL either.
    if (!std::isalpha(static_cast<unsigned char>(*text))) return false;
    while (std::isalnum(static_cast<unsigned char>(*text)) || *text == '+' || *text == '-' ||
           *text == '.')
        ++text;
    return std::strncmp(text, "://", 3) == 0;
}

// Hands out the cache of convertSRSToWKT, built on first use. A pointer found in it is valid only
// until its entry is dropped, so callers copy the text before they let go of the guard.
QNIGeoLRUCache<std::string>& srsCache() {
    static QNIGeoLRUCache<std::string> cache(QNIGeoMetadataUtils::CacheCapacity);
    return cache;
}

// Hands out the cache of getEPSGForWKT, under the same rules as srsCache.
QNIGeoLRUCache<QNIGeoMetadataUtils::EPSGForWKT>& epsgCache() {
    static QNIGeoLRUCache<QNIGeoMetadataUtils::EPSGForWKT> cache(
        QNIGeoMetadataUtils::CacheCapacity);
    return cache;
}

// Takes in signs, the point and the exponent letter, so that spiffcmp can step back over a whole
// number such as 1.5e-3. The letter e inside a word matches too; strtod then settles whether a
// number is really there.
bool isNumericChar(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' ||
           c == 'E' || c == 'e';
}

// These characters can stand just before a keyword in WKT, which is how printWKT finds where a
// keyword begins.
bool isKeywordDelimiter(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '[' || c == ']';
}

// PROJ.4 tokens in byte order, the standard-parallel names made order-free.
std::vector<std::string> sortedProj4Tokens(const std::string& proj4) {
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < proj4.size()) {
        while (pos < proj4.size() && std::isspace(static_cast<unsigned char>(proj4[pos]))) ++pos;
        size_t end = pos;
        while (end < proj4.size() && !std::isspace(static_cast<unsigned char>(proj4[end]))) ++end;
        if (end > pos) {
            std::string token = proj4.substr(pos, end - pos);
            // "+lat_1=30 +lat_2=60" and "+lat_1=60 +lat_2=30" both become "+lat_X=30" and
            // "+lat_X=60" once sorted, so swapped parallels compare equal. Index 5 is the digit
            // after the underscore.
            if (token.compare(0, 7, "+lat_1=") == 0 || token.compare(0, 7, "+lat_2=") == 0)
                token[5] = 'X';
            tokens.push_back(std::move(token));
        }
        pos = end;
    }
    // Sorting lets the caller pair tokens by position, whatever order the two strings had them in.
    std::sort(tokens.begin(), tokens.end(),
              [](const std::string& a, const std::string& b) { return a < b; });
    return tokens;
}

// Sets the code, flag and status from the root authority when it is EPSG's.
void resolveEPSG(const OGRSpatialReference& srs, QNIGeoMetadataUtils::EPSGForWKT& entry) {
    const char* authority = srs.GetAuthorityName(nullptr);
    // Without an EPSG authority the entry stays as it was, so a second call for the horizontal
    // part cannot wipe out a code found for the whole system.
    if (!authority || !EQUAL(authority, "EPSG")) return;
    const char* code = srs.GetAuthorityCode(nullptr);
    // The code is recorded before its definition is loaded. If the load fails, the entry holds the
    // code together with QN_STS_GEO_INVALID_WKT.
    entry.epsg = code ? std::atoi(code) : -1;
    entry.exact = false;
    entry.status = QN_STS_GEO_INVALID_WKT;
    if (SR::Ptr definition = SR::fromEPSG(entry.epsg)) {
        entry.exact = SR::isSame(srs, *definition);
        entry.status = QN_STS_SUCCESS;
    }
}

// Error handler for debugWKT: the string given when the handler was pushed comes back as its user
// data, and messages are joined there with a newline between them.
void CPL_STDCALL collectMessage(CPLErr, CPLErrorNum, const char* message) {
    auto* messages = static_cast<std::string*>(CPLGetErrorHandlerUserData());
    if (!messages || !message) return;
    if (!messages->empty()) messages->push_back('\n');
    messages->append(message);
}

// Copies at most length - 1 characters and terminates.
void copyName(const char* value, char* name, int length) {
    // Needs a length of at least 1, since length - 1 is converted to an unsigned size; both
    // callers reject smaller ones first. With length 5, "WGS 84" is cut to "WGS " and the
    // terminator goes to index 4.
    size_t n = std::min(std::strlen(value), static_cast<size_t>(length - 1));
    std::memcpy(name, value, n);
    name[n] = '\0';
}

QNStatus setEnvironment(const char* variable, const char* path) {
    // "GDAL_DATA" has 9 characters, so with the equals sign a path may have up to 501: 9 + 1 + 501
    // = 511.
    if (!path || std::strlen(variable) + 1 + std::strlen(path) > kMaxEnvironmentEntry)
        return QN_STS_FAILURE;
    return setenv(variable, path, 1) == 0 ? QN_STS_SUCCESS : QN_STS_FAILURE;
}

}  // namespace

QNUtilMutex& QNIGeoMetadataUtils::mutex() {
    // A static inside the function is built on the first call, so initializers in other source
    // files can use the mutex whatever order they run in.
    static QNUtilMutex moduleMutex;
    return moduleMutex;
}

QNStatus QNIGeoMetadataUtils::isGDALEnvValid() {
    if (isGDALEmbedded) return QN_STS_SUCCESS;
    // GDAL falls back to the environment variable of the same name when the option was not set.
    const char* dir = CPLGetConfigOption("GDAL_DATA", nullptr);
    if (!dir || !*dir || !QNFileUtils::isDirectory(QNFileSpec(dir, QNFileSpec::UTF8)))
        return QN_STS_GEO_GDAL_DATA_NOT_SET;
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoMetadataUtils::setGDALEnv(const QNFileSpec& dir) {
    // Checked first because a null value would remove GDAL's option instead of setting it.
    if (!dir.utf8()) return QN_STS_FAILURE;
    QNStatus status = setEnvironment("GDAL_DATA", dir.n_str());
    // The option follows only after the environment has changed, so a refused directory leaves
    // both as they were.
    if (status == QN_STS_SUCCESS) CPLSetConfigOption("GDAL_DATA", dir.utf8());
    return status;
}

QNStatus QNIGeoMetadataUtils::setPROJLibEnv(const QNFileSpec& dir) {
    return setEnvironment("PROJ_LIB", dir.n_str());
}

QNStatus QNIGeoMetadataUtils::convertSRSToWKT(const char* srs, char*& wkt) {
    wkt = nullptr;
    if (!srs) return QN_STS_NULL_POINTER;
    // Only this exact spelling is answered from the constant, with no lock, cache or GDAL data
    // directory. "epsg:4326" takes the full path below.
    if (std::strcmp(srs, "EPSG:4326") == 0) return copyOut(kWGS84WKT, wkt);
    // Comes before the cache lookup, so even a text converted earlier is refused while the data
    // directory is missing.
    QNStatus status = isGDALEnvValid();
    if (status != QN_STS_SUCCESS) return status;
    if (looksLikeURL(srs)) return QN_STS_GEO_INVALID_SRS;

    QNIGeoMetadataGuard guard;
    std::string key(srs);
    if (const std::string* cached = srsCache().find(key)) return copyOut(*cached, wkt);

    // Only successes are kept, so a text that failed is tried again on the next call.
    SR::Ptr reference = SR::create();
    if (!reference) return QN_STS_OUT_OF_MEMORY;
    std::string text;
    // The limitations tell OGR to refuse input that would open files or the network. A text is
    // accepted only if it is understood, validates and exports to WKT that is not empty.
    if (reference->SetFromUserInput(
            srs, OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) != OGRERR_NONE ||
        reference->Validate() != OGRERR_NONE || !SR::toWKT(*reference, text) || text.empty())
        return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_INVALID_SRS);
    srsCache().put(key, text);
    return copyOut(text, wkt);
}

// Deeper nesting is printed at this indent.
constexpr long kMaxIndentDepth = 32;

// Works on the characters alone, without GDAL, so it takes no guard.
// GEOGCS["A",DATUM["B",SPHEROID["C",1,2]]] is cut before DATUM and before SPHEROID, giving three
// lines with indents of 0, 3 and 6 spaces; the closing brackets stay on the last line.
QNStatus QNIGeoMetadataUtils::printWKT(const char* wkt, QNIOStreamInf& stream) {
    if (!wkt) return QN_STS_NULL_POINTER;
    std::string out;
    size_t length = std::strlen(wkt);
    size_t pos = 0;
    long depth = 0;
    while (pos < length) {
        // A piece holds one opening bracket, its own, and ends where the keyword of the next one
        // starts. With no further bracket it runs to the end of the text.
        const char* own = std::strchr(wkt + pos, '[');
        const char* next = own ? std::strchr(own + 1, '[') : nullptr;
        size_t end = length;
        if (next) {
            end = static_cast<size_t>(next - wkt);
            // The step back to the keyword's start may not pass the piece's own bracket, so every
            // piece takes at least one character and the loop ends, even for "A[[".
            size_t floor = static_cast<size_t>(own - wkt) + 1;
            while (end > floor && !isKeywordDelimiter(wkt[end - 1])) --end;
        }
        // The first piece needs no line break. Surplus closing brackets can make the depth
        // negative, and this test keeps such a value out of the unsigned indent size.
        if (depth > 0) {
            // Past a fixed depth the indent stops growing, so the output stays linear in the
            // input however deep the brackets nest.
            out.push_back('\n');
            // Depth 2 gives 6 spaces; depth 32 and anything deeper give 96.
            out.append(static_cast<size_t>(3 * std::min(depth, kMaxIndentDepth)), ' ');
        }
        for (size_t i = pos; i < end; ++i) {
            if (wkt[i] == '[') ++depth;
            if (wkt[i] == ']') --depth;
        }
        out.append(wkt + pos, end - pos);
        pos = end;
    }
    out.push_back('\n');
    // The stream takes 32-bit sizes, so long output goes out in blocks of at most 1 GiB. A short
    // write counts as failure, and what was already written stays in the stream.
    for (size_t done = 0; done < out.size();) {
        const uint32_t size = static_cast<uint32_t>(std::min<size_t>(out.size() - done, 1u << 30));
        if (stream.write(out.data() + done, size) != size) return QN_STS_FAILURE;
        done += size;
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoMetadataUtils::printWKT(const char* wkt, FILE* file) {
    QNSTDIOStream stream;
    QNStatus status = stream.initialize(file);
    if (status != QN_STS_SUCCESS) return status;
    return printWKT(wkt, stream);
}

QNStatus QNIGeoMetadataUtils::removeGeoMetadataTags(QNIMetadataDatabase& db) {
    // Each step runs only if the one before succeeded, so after a failure the records of the
    // earlier steps are already gone.
    QNStatus status = QNIGeoTIFFMetadata::removeGeoTIFFTags(db);
    if (status == QN_STS_SUCCESS) status = QNIDOQMetadata::removeDOQTags(db);
    if (status == QN_STS_SUCCESS) status = QNIIMGMetadata::removeIMGTags(db);
    return status;
}

QNStatus QNIGeoMetadataUtils::validateWKT(const char* wkt) {
    QNIGeoMetadataGuard guard;
    // A null text gives no reference and is reported as invalid. An empty one gives an empty
    // reference, which leaves the verdict to Validate.
    SR::Ptr reference = SR::fromWKT(wkt);
    if (!reference || reference->Validate() != OGRERR_NONE)
        return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_INVALID_WKT);
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoMetadataUtils::debugWKT(const char* wkt, char*& messages) {
    messages = nullptr;
    if (!wkt) return QN_STS_NULL_POINTER;
    QNIGeoMetadataGuard guard;
    // Setting the option frees GDAL's stored text, so the old value is kept as a copy.
    const char* previous = CPLGetConfigOption("CPL_DEBUG", nullptr);
    bool hadPrevious = previous != nullptr;
    std::string saved = hadPrevious ? previous : "";
    CPLSetConfigOption("CPL_DEBUG", "ON");

    std::string collected;
    // Pushed after the guard's own handler, so it is on top and receives the messages that the
    // guard would silence.
    CPLPushErrorHandlerEx(collectMessage, &collected);
    // The outcome is ignored, as only the messages matter. The reference ends with this statement,
    // while the collecting handler is still in place.
    if (SR::Ptr reference = SR::fromWKT(wkt)) reference->Validate();
    CPLPopErrorHandler();
    // Passing null removes the option again, which differs from setting it to an empty text.
    CPLSetConfigOption("CPL_DEBUG", hadPrevious ? saved.c_str() : nullptr);

    if (collected.empty()) return QN_STS_SUCCESS;
    return copyOut(collected, messages);
}

// Walks both texts together and, where they part, compares the numbers at that spot by value.
// Takes no guard itself: strtod follows the numeric locale, which spatialReferenceAreEqual has set
// to "C" by the time it calls this.
bool QNIGeoMetadataUtils::spiffcmp(const char* a, const char* b) {
    const char* p = a;
    const char* q = b;
    for (;;) {
        if (!*p || !*q) return true;
        const char* runStart = p;
        while (*p && *p == *q) {
            ++p;
            ++q;
        }
        if (!*p && !*q) return true;
        // One numeric side is enough to go on, because a number may end in one text where it
        // continues in the other, as in "0.9996 " and "0.99960 ".
        if (!isNumericChar(*p) && !isNumericChar(*q)) return false;
        size_t run = static_cast<size_t>(p - runStart);
        // Goes back to the start of the number so that both are read whole: "0.9996" against
        // "0.99960", not a blank against "0". The run length keeps the step back inside the
        // stretch that matched.
        while (run > 0 && isNumericChar(p[-1])) {
            --p;
            --q;
            --run;
        }
        char* endP = nullptr;
        char* endQ = nullptr;
        double x = std::strtod(p, &endP);
        double y = std::strtod(q, &endQ);
        // Nothing was read on one side, as when "east" meets "west": the e passes as numeric but
        // starts no number.
        if (endP == p || endQ == q) return false;
        // The tolerance is 1e-9 of the sum: for 500000 and 500000.0005 it is about 0.001, so they
        // match, while 500000.01 does not. The negated form also rejects NaN, and opposite signs
        // shrink the tolerance towards zero.
        if (!(std::fabs(x - y) <= std::fabs(x + y) * 1e-9)) return false;
        p = endP;
        q = endQ;
    }
}

bool QNIGeoMetadataUtils::spatialReferenceAreEqual(void* a, void* b, bool useProj4) {
    if (!a || !b) return !a && !b;
    QNIGeoMetadataGuard guard;
    auto* first = OGRSpatialReference::FromHandle(static_cast<OGRSpatialReferenceH>(a));
    auto* second = OGRSpatialReference::FromHandle(static_cast<OGRSpatialReferenceH>(b));
    // OGR's verdict is final only when it says yes; a no can still be overturned by the PROJ.4
    // forms if the caller allows them.
    if (SR::isSame(*first, *second)) return true;
    if (!useProj4) return false;

    std::string proj4A, proj4B;
    if (!SR::toProj4(*first, proj4A) || !SR::toProj4(*second, proj4B)) return false;
    if (spiffcmp(proj4A.c_str(), proj4B.c_str())) return true;
    std::vector<std::string> tokensA = sortedProj4Tokens(proj4A);
    std::vector<std::string> tokensB = sortedProj4Tokens(proj4B);
    // Lists of different length cannot be paired one to one, so an additional parameter on one
    // side makes the systems differ.
    if (tokensA.empty() || tokensA.size() != tokensB.size()) return false;
    for (size_t i = 0; i < tokensA.size(); ++i)
        if (!spiffcmp(tokensA[i].c_str(), tokensB[i].c_str())) return false;
    return true;
}

bool QNIGeoMetadataUtils::wktsAreEqual(const char* a, const char* b, bool useProj4) {
    if (!a || !b) return !a && !b;
    // Identical texts are equal without being parsed, even if OGR could not read them.
    if (std::strcmp(a, b) == 0) return true;
    QNIGeoMetadataGuard guard;
    SR::Ptr first = SR::fromWKT(a);
    SR::Ptr second = SR::fromWKT(b);
    return spatialReferenceAreEqual(OGRSpatialReference::ToHandle(first.get()),
                                    OGRSpatialReference::ToHandle(second.get()), useProj4);
}

bool QNIGeoMetadataUtils::isWGS84(const char* wkt) {
    if (!wkt) return false;
    QNIGeoMetadataGuard guard;
    // Shared by all threads under the guard and filled once. A failed conversion leaves it empty,
    // so the next call tries again.
    static std::string wgs84;
    if (wgs84.empty()) {
        char* text = nullptr;
        if (convertSRSToWKT("WGS84", text) != QN_STS_SUCCESS) return false;
        wgs84 = text;
        delete[] text;
    }
    return wktsAreEqual(wkt, wgs84.c_str(), true);
}

QNStatus QNIGeoMetadataUtils::getEPSGForWKT(const char* wkt, int& epsg, bool& exact) {
    epsg = -1;
    exact = false;
    if (!wkt) return QN_STS_NULL_POINTER;
    QNIGeoMetadataGuard guard;
    std::string key(wkt);
    EPSGForWKT entry;
    // Copies the entry, so nothing below depends on a pointer into the cache.
    if (const EPSGForWKT* cached = epsgCache().find(key)) entry = *cached;
    if (entry.epsg == -1) {
        SR::Ptr reference = SR::fromWKT(wkt);
        if (reference) {
            resolveEPSG(*reference, entry);
            // A compound system without an exact code of its own is tried again without its
            // vertical part. If that part carries EPSG 4326, the answer is 4326, and exact then
            // speaks of the horizontal system alone.
            if (!entry.exact && reference->IsCompound()) {
                SR::Ptr horizontal(reference->Clone());
                if (horizontal) {
                    // The clone was not made by create, so the axis order is set on it explicitly.
                    SR::useTraditionalOrder(*horizontal);
                    if (horizontal->StripVertical() == OGRERR_NONE) resolveEPSG(*horizontal, entry);
                }
            }
        }
        // A WKT without an EPSG authority is resolved again on every call, so only found codes
        // take a place in the cache.
        if (entry.epsg != -1) epsgCache().put(key, entry);
    }
    // A code can come with a failing status when its definition did not load, so callers need to
    // check the status as well.
    epsg = entry.epsg;
    exact = entry.exact;
    return entry.status;
}

QNStatus QNIGeoMetadataUtils::addGridShitfFilesToWKT(std::string& wkt, const char* inputWkt,
                                                     const char* gridFiles) {
    if (!inputWkt) return QN_STS_NULL_POINTER;
    // Callers already hold the recursive mutex; the guard adds the locale and the silence.
    QNIGeoMetadataGuard guard;
    SR::Ptr reference = SR::fromWKT(inputWkt);
    std::string proj4;
    if (!reference || reference->Validate() != OGRERR_NONE || !SR::toProj4(*reference, proj4))
        return QN_STS_FAILURE;
    if (gridFiles && *gridFiles) {
        std::string parameter = std::string("+nadgrids=") + gridFiles + " ";
        size_t at = proj4.find("+no_defs");
        // With grid file a.gsb, "+proj=utm +zone=10 +no_defs" becomes "+proj=utm +zone=10
        // +nadgrids=a.gsb +no_defs". Without "+no_defs" the parameter goes at the end, less its
        // trailing blank.
        if (at != std::string::npos) {
            proj4.insert(at, parameter);
        } else {
            if (!proj4.empty() && proj4.back() != ' ') proj4.push_back(' ');
            proj4 += parameter.substr(0, parameter.size() - 1);
        }
    }
    // The extension hangs on the PROJCS node, so a system without one, such as a geographic
    // system, is exported without it.
    if (reference->GetAttrNode("PROJCS")) reference->SetExtension("PROJCS", "PROJ4", proj4.c_str());
    std::string result;
    // The input has been fully read by now, so inputWkt may point into wkt itself.
    if (SR::toWKT(*reference, result)) wkt = result;
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoMetadataUtils::getCRSName(const char* wkt, char* name, int length) {
    if (!name || length <= 0) return QN_STS_BAD_PARAMETER;
    // Clears the whole buffer first, so the name is an empty text on every later failure.
    std::memset(name, 0, static_cast<size_t>(length));
    QNIGeoMetadataGuard guard;
    SR::Ptr reference = SR::fromWKT(wkt);
    if (!reference) return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_INVALID_WKT);
    const char* value = nullptr;
    // OGR also reports a compound system as projected or geographic by its horizontal part, so
    // this test comes first to get the name of the whole.
    if (reference->IsCompound())
        value = reference->GetAttrValue("COMPD_CS");
    else if (reference->IsProjected())
        value = reference->GetAttrValue("PROJCS");
    else if (reference->IsGeographic())
        value = reference->GetAttrValue("GEOGCS");
    else if (reference->IsGeocentric())
        value = reference->GetAttrValue("GEOCCS");
    else if (reference->IsVertical())
        value = reference->GetAttrValue("VERT_CS");
    else if (reference->IsLocal())
        value = reference->GetAttrValue("LOCAL_CS");
    // Reached with null for a kind of system not listed above, which is reported like a WKT that
    // does not parse.
    if (!value || !*value) return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_INVALID_WKT);
    copyName(value, name, length);
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoMetadataUtils::getUnitName(const char* wkt, char* name, int length, double& toBase) {
    if (!name || length <= 0) return QN_STS_BAD_PARAMETER;
    name[0] = '\0';
    name[length - 1] = '\0';
    QNIGeoMetadataGuard guard;
    SR::Ptr reference = SR::fromWKT(wkt);
    if (!reference) return QNIGDALErrorHandler::withGDALContext(QN_STS_GEO_INVALID_WKT);
    const char* unit = nullptr;
    // Sets toBase before the unit's name is checked, so it is written even when the call then
    // returns QN_STS_FAILURE. For a system in degrees it is about 0.01745, for one in metres 1.
    if (reference->IsGeographic())
        toBase = reference->GetAngularUnits(&unit);
    else
        toBase = reference->GetLinearUnits(&unit);
    // OGR answers with a default when the system has no unit, so the UNIT node is looked up to
    // tell a stated unit from an assumed one.
    if (!reference->GetAttrNode("UNIT") || !unit || !*unit) return QN_STS_FAILURE;
    // The unit text belongs to the reference, so it is copied out while that is still alive.
    copyName(unit, name, length);
    return QN_STS_SUCCESS;
}

QNStatus QNIGeoMetadataUtils::getUnitName(const char* wkt, char* name, int length) {
    double toBase = 0.0;
    return getUnitName(wkt, name, length, toBase);
}

}  // namespace Quenlo
