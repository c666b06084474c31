/*
 * Changes the letter case of a query pair's name and matches pairs by name, exactly or without
 * regard to case.
 */
#include "QNUrl_NVPair.h"

#include "QNStringUtils.h"

namespace Quenlo {

void QNUrl_NVPair::normalizeName(bool toLower) {
    name = toLower ? QNStringUtils::toLower(name.c_str()) : QNStringUtils::toUpper(name.c_str());
}

bool QNUrl_NVPair::same_name::operator()(const QNUrl_NVPair& pair) const {
    if (exact) return pair.name == name;
    return QNStringUtils::compare_no_case(pair.name, name) == 0;
}

}  // namespace Quenlo
