#pragma once

#include <string>

namespace Quenlo {

// One name/value pair of a URL's query; its text form is name, "=", value.
class QNUrl_NVPair {
public:
    QNUrl_NVPair() = default;
    QNUrl_NVPair(const std::string& name, const std::string& value) : name(name), value(value) {}

    std::string toString() const { return name + separator + value; }
    // Lower-cases (true) or upper-cases (false) the name.
    void normalizeName(bool toLower);

    // Matches pairs by name: byte for byte when exact, else without regard to ASCII case.
    struct same_name {
        same_name(const std::string& name, bool exact) : name(name), exact(exact) {}
        bool operator()(const QNUrl_NVPair& pair) const;
        std::string name;
        bool exact;
    };

    std::string name;
    std::string value;
    std::string separator = "=";
};

}  // namespace Quenlo
