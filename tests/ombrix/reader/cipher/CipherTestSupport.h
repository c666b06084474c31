#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "QNBinToXXX.h"

namespace CipherTest {

// Where the distribution's package of published cipher and hash vectors keeps them.
inline const std::string kVectorRoot = "/usr/lib/python3/dist-packages/cryptography_vectors/";

inline std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes(hex.size() / 2);
    Quenlo::QNBinToXXX::hex2bin(hex.data(), hex.data() + hex.size(), bytes.data());
    return bytes;
}

inline std::string toHex(const uint8_t* bytes, size_t length) {
    std::string hex(2 * length, '\0');
    Quenlo::QNBinToXXX::bin2hex(bytes, bytes + length, hex.data());
    return hex;
}

// The entries of a vector file in the NIST layout: blank-line separated groups of "NAME = value"
// lines; comments and section headers are skipped.
inline std::vector<std::map<std::string, std::string>> readVectorFile(const std::string& path) {
    std::vector<std::map<std::string, std::string>> entries;
    std::ifstream in(path);
    std::map<std::string, std::string> entry;
    std::string line;
    auto flush = [&] {
        if (!entry.empty()) entries.push_back(entry);
        entry.clear();
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#' || line[0] == '[') continue;
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        entry[line.substr(0, eq)] = line.substr(eq + 3);
    }
    flush();
    return entries;
}

}  // namespace CipherTest
