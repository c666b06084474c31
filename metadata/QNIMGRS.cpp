/*
 * Converts between grid coordinates and MGRS reference texts, with one pair of functions for UTM
 * zones 1 to 60 and another for the polar UPS areas. Encoding picks the letters of a 100 km square
 * from the coordinates and then appends the truncated digits inside it. Decoding parses the text
 * into zone, letters and metres, looks up the letters in the same tables and adds the parts. UTM
 * row letters repeat, so that decoder also estimates latitudes to find the right repetition.
 * Decoded coordinates are the south-west corner of the referenced square.
 */
#include "QNIMGRS.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "QNIGeoMetadataStatus.h"

namespace Quenlo {

namespace {

constexpr double kHundredKm = 100000.0;
constexpr double kTwoThousandKm = 2000000.0;
constexpr double kTenThousandKm = 10000000.0;
constexpr double kPi = 3.14159265358979323846;

// WGS 84 and the UTM scale on the central meridian.
constexpr double kSemiMajor = 6378137.0;
constexpr double kFlattening = 1.0 / 298.257223563;
constexpr double kScale = 0.9996;

const char* const kBands = "CDEFGHJKLMNPQRSTUVWX";
// Column letters of the three zone sets and the row letters of UTM squares.
const char* const kColumns[3] = {"ABCDEFGH", "JKLMNPQR", "STUVWXYZ"};
const char* const kRows = "ABCDEFGHJKLMNPQRSTUV";
// Twenty rows of 100 km make up the 2000 km of kTwoThousandKm; the encoder wraps by one and the
// decoder steps by the other, so they must agree.
constexpr int kRowCycle = 20;
constexpr int kEvenSetRowOffset = 5;

// The polar grids: columns left and right of the pole's meridian, rows from the false northing.
struct PolarArea {
    // The string lengths are the limits of each area. Y has 12 columns and 14 rows, so it covers
    // eastings from 800000 to 2000000 and northings from 1300000 to 2700000.
    char letter;
    char hemisphere;
    const char* columns;
    const char* rows;
    double falseEasting;
    double falseNorthing;
};
const PolarArea kPolarAreas[] = {
    {'A', 'S', "JKLPQRSTUXYZ", "ABCDEFGHJKLMNPQRSTUVWXYZ", 800000.0, 800000.0},
    {'B', 'S', "ABCFGHJKLPQR", "ABCDEFGHJKLMNPQRSTUVWXYZ", 2000000.0, 800000.0},
    {'Y', 'N', "JKLPQRSTUXYZ", "ABCDEFGHJKLMNP", 800000.0, 1300000.0},
    {'Z', 'N', "ABCFGHJ", "ABCDEFGHJKLMNP", 2000000.0, 1300000.0},
};

const PolarArea* findPolarArea(char letter) {
    for (const PolarArea& area : kPolarAreas)
        if (area.letter == letter) return &area;
    return nullptr;
}

// Position of a letter in a list, or -1.
int indexIn(const char* letters, char letter) {
    const char* at = std::strchr(letters, letter);
    // strchr also finds the terminating zero, so a zero letter has to be ruled out here.
    return at && letter ? static_cast<int>(at - letters) : -1;
}

// A reference taken apart: zone (0 when absent), three letters and the digits of each axis.
struct Reference {
    int zone = 0;
    char letters[3] = {};
    int precision = 0;
    double easting = 0;  // metres inside the square
    double northing = 0;
};

// The zone is accumulated in place, so ref must be freshly constructed. Blanks are dropped
// anywhere in the text and lower case is accepted.
bool parse(const char* text, Reference& ref) {
    if (!text) return false;
    char compact[QNIMGRS::BufferSize];
    size_t length = 0;
    for (const char* p = text; *p; ++p) {
        if (std::isspace(static_cast<unsigned char>(*p))) continue;
        if (length + 1 >= sizeof compact) return false;
        compact[length++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    compact[length] = '\0';

    size_t pos = 0;
    // Takes two digits at most; a third one then fails the letter test below.
    while (pos < length && pos < 2 && std::isdigit(static_cast<unsigned char>(compact[pos]))) {
        ref.zone = ref.zone * 10 + (compact[pos] - '0');
        ++pos;
    }
    for (char& letter : ref.letters) {
        if (pos >= length || !std::isalpha(static_cast<unsigned char>(compact[pos]))) return false;
        letter = compact[pos++];
        if (letter == 'I' || letter == 'O') return false;
    }
    // The digits are split evenly between the axes, so their number must be even: none for the
    // bare square, ten for one metre.
    size_t digits = length - pos;
    if (digits % 2 != 0 || digits > 10) return false;
    for (size_t i = pos; i < length; ++i)
        if (!std::isdigit(static_cast<unsigned char>(compact[i]))) return false;
    ref.precision = static_cast<int>(digits / 2);
    // Size of the last digit in metres. In 31UER000386 the precision is 3 and the unit 100, so the
    // easting is 0 and the northing 386 * 100 = 38600.
    double unit = std::pow(10.0, 5 - ref.precision);
    long east = 0, north = 0;
    for (int i = 0; i < ref.precision; ++i) {
        east = east * 10 + (compact[pos + i] - '0');
        north = north * 10 + (compact[pos + ref.precision + i] - '0');
    }
    ref.easting = east * unit;
    ref.northing = north * unit;
    return true;
}

// Latitude in degrees on the central meridian at a UTM northing measured from the equator (the
// footpoint latitude), from the inverse meridian arc.
double footpointLatitude(double northing) {
    double e2 = kFlattening * (2 - kFlattening);
    double e4 = e2 * e2, e6 = e4 * e2;
    // The northing without the scale, divided by the meridian's mean radius, gives an angle that
    // the sine series below corrects to a latitude. Negative northings give southern latitudes.
    double mu = northing / kScale / (kSemiMajor * (1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256));
    double s = std::sqrt(1 - e2);
    double e1 = (1 - s) / (1 + s);
    double e1_2 = e1 * e1, e1_3 = e1_2 * e1, e1_4 = e1_3 * e1;
    double phi = mu + (3 * e1 / 2 - 27 * e1_3 / 32) * std::sin(2 * mu) +
                 (21 * e1_2 / 16 - 55 * e1_4 / 32) * std::sin(4 * mu) +
                 (151 * e1_3 / 96) * std::sin(6 * mu) + (1097 * e1_4 / 512) * std::sin(8 * mu);
    return phi * 180.0 / kPi;
}

// Writes the square's digits: the metres inside the square truncated to the precision.
void appendDigits(char* out, size_t size, double easting, double northing, int precision) {
    double unit = std::pow(10.0, 5 - precision);
    // A hair above the value absorbs the rounding noise of a transformation.
    long east = static_cast<long>((std::fmod(easting, kHundredKm) + 1e-6) / unit);
    long north = static_cast<long>((std::fmod(northing, kHundredKm) + 1e-6) / unit);
    // The hair can push a value into the next square, whose letters were not chosen. An easting of
    // 499999.9999999 at precision 5 gives 100000 and is cut back to 99999.
    long limit = static_cast<long>(kHundredKm / unit) - 1;
    if (east > limit) east = limit;
    if (north > limit) north = limit;
    // The digits go behind the text already in out, so the square's letters must be written first.
    size_t used = std::strlen(out);
    if (used + 2 * static_cast<size_t>(precision) >= size) return;
    for (int i = precision - 1; i >= 0; --i) {
        out[used + i] = static_cast<char>('0' + east % 10);
        out[used + precision + i] = static_cast<char>('0' + north % 10);
        east /= 10;
        north /= 10;
    }
    out[used + 2 * precision] = '\0';
}

}  // namespace

bool QNIMGRS::isPolar(const char* mgrs) {
    if (!mgrs) return false;
    while (std::isspace(static_cast<unsigned char>(*mgrs))) ++mgrs;
    // Only the first character that is not blank counts, as UTM references begin with zone digits.
    // The rest of the text is not checked.
    char first = static_cast<char>(std::toupper(static_cast<unsigned char>(*mgrs)));
    return first == 'A' || first == 'B' || first == 'Y' || first == 'Z';
}

QNStatus QNIMGRS::fromUTM(int zone, double latitude, double easting, double northing, int precision,
                          char* mgrs) {
    // The latitude comes in radians and only selects the band letter. The range tests below are
    // written as negated conditions so that NaN fails them.
    double degrees = latitude * 180.0 / kPi;
    if (!mgrs || zone < 1 || zone > 60 || precision < 0 || precision > 5 ||
        !(degrees >= -80.5 && degrees <= 84.5) || !(easting >= 100000.0 && easting < 900000.0) ||
        !(northing >= 0.0 && northing < kTenThousandKm))
        return QN_STS_GEO_MGRS_CONVERSION_ERROR;
    // Bands are 8 degrees high except the last, which runs on from 72. Latitude 50 gives floor(130
    // / 8) = 16, the letter U. Latitudes just below -80 give -1 and are put into the first band.
    int band = degrees >= 72.0 ? 19 : static_cast<int>(std::floor((degrees + 80.0) / 8.0));
    if (band < 0) band = 0;
    // Column letters repeat every three zones and the row shift every two, so six sets exist. Zone
    // 31, easting 500000 and northing 5538630 give column 4 (E) and row 55 % 20 = 15 (R), hence
    // 31UER. In zone 32 the same northing is shifted to row 0, the letter A.
    int set = (zone - 1) % 6;  // 0 to 5
    int column = static_cast<int>(easting / kHundredKm) - 1;
    int row = static_cast<int>(northing / kHundredKm) % kRowCycle;
    if (set % 2 == 1) row = (row + kEvenSetRowOffset) % kRowCycle;
    std::snprintf(mgrs, BufferSize, "%02d%c%c%c", zone, kBands[band], kColumns[set % 3][column],
                  kRows[row]);
    appendDigits(mgrs, BufferSize, easting, northing, precision);
    return QN_STS_SUCCESS;
}

QNStatus QNIMGRS::fromUPS(char hemisphere, double easting, double northing, int precision,
                          char* mgrs) {
    // Infinite and NaN coordinates must be stopped here, as they could not be converted to an
    // index below.
    if (!mgrs || precision < 0 || precision > 5 || (hemisphere != 'N' && hemisphere != 'S') ||
        !std::isfinite(easting) || !std::isfinite(northing))
        return QN_STS_GEO_MGRS_CONVERSION_ERROR;
    // The pole lies at easting 2000000 and belongs to the eastern area. The north pole, with
    // northing 2000000, gets column 0 and row 7 of area Z, so ZAH.
    bool east = easting >= kTwoThousandKm;
    const PolarArea* area =
        findPolarArea(hemisphere == 'N' ? (east ? 'Z' : 'Y') : (east ? 'B' : 'A'));
    double columnOffset = easting - area->falseEasting;
    double rowOffset = northing - area->falseNorthing;
    // Must precede the casts, since a negative offset has no valid unsigned index.
    if (columnOffset < 0 || rowOffset < 0) return QN_STS_GEO_MGRS_CONVERSION_ERROR;
    size_t column = static_cast<size_t>(columnOffset / kHundredKm);
    size_t row = static_cast<size_t>(rowOffset / kHundredKm);
    if (column >= std::strlen(area->columns) || row >= std::strlen(area->rows))
        return QN_STS_GEO_MGRS_CONVERSION_ERROR;
    std::snprintf(mgrs, BufferSize, "%c%c%c", area->letter, area->columns[column], area->rows[row]);
    appendDigits(mgrs, BufferSize, easting, northing, precision);
    return QN_STS_SUCCESS;
}

QNStatus QNIMGRS::toUTM(const char* mgrs, int& zone, char& hemisphere, double& easting,
                        double& northing) {
    Reference ref;
    if (!parse(mgrs, ref) || ref.zone < 1 || ref.zone > 60) return QN_STS_GEO_MALFORMED_MGRS;
    int band = indexIn(kBands, ref.letters[0]);
    int set = (ref.zone - 1) % 6;
    int column = indexIn(kColumns[set % 3], ref.letters[1]);
    int row = indexIn(kRows, ref.letters[2]);
    if (band < 0 || column < 0 || row < 0) return QN_STS_GEO_MALFORMED_MGRS;
    // Undoes the encoder's shift. The cycle is added first because % keeps a negative sign: row 0
    // becomes 15, not -5.
    if (set % 2 == 1) row = (row - kEvenSetRowOffset + kRowCycle) % kRowCycle;

    // The row letters repeat every 2000 km; the band says which repetition is meant.
    char side = ref.letters[0] < 'N' ? 'S' : 'N';
    double south = -80.0 + 8.0 * band;
    double north = band == 19 ? 84.0 : south + 8.0;
    double inSquare = row * kHundredKm + ref.northing;
    // For 31UER000386 the candidates 1538600, 3538600 and 5538600 lie near latitudes 14, 32 and
    // 50. Band U spans 48 to 56, so the third is taken. Southern northings include a false 10000
    // km, removed for the estimate but kept in the result.
    for (double candidate = inSquare; candidate < kTenThousandKm; candidate += kTwoThousandKm) {
        double latitude = footpointLatitude(side == 'N' ? candidate : candidate - kTenThousandKm);
        // A square may reach up to 100 km (about a degree) past its band, and the footpoint
        // departs from the latitude by a fraction of a degree inside a zone; repetitions lie
        // about 18 degrees apart.
        if (latitude >= south - 2.0 && latitude <= north + 2.0) {
            zone = ref.zone;
            hemisphere = side;
            easting = (column + 1) * kHundredKm + ref.easting;
            northing = candidate;
            return QN_STS_SUCCESS;
        }
    }
    return QN_STS_GEO_MALFORMED_MGRS;
}

// Reverses fromUPS: ZAH gives 2000000 + 0 and 1300000 + 7 * 100000, the pole again. The outputs
// are assigned only once all checks have passed.
QNStatus QNIMGRS::toUPS(const char* mgrs, char& hemisphere, double& easting, double& northing) {
    Reference ref;
    if (!parse(mgrs, ref) || ref.zone != 0) return QN_STS_GEO_MALFORMED_MGRS;
    const PolarArea* area = findPolarArea(ref.letters[0]);
    if (!area) return QN_STS_GEO_MALFORMED_MGRS;
    int column = indexIn(area->columns, ref.letters[1]);
    int row = indexIn(area->rows, ref.letters[2]);
    if (column < 0 || row < 0) return QN_STS_GEO_MALFORMED_MGRS;
    hemisphere = area->hemisphere;
    easting = area->falseEasting + column * kHundredKm + ref.easting;
    northing = area->falseNorthing + row * kHundredKm + ref.northing;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
