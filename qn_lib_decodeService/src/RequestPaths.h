#pragma once

#include <string>
#include <vector>

namespace Quenlo {

class ParameterBag;

// The rules for file paths that arrive in HTTP requests: the image, the colour profiles, the
// watermark's mark image and the tiles a mosaic names. A path must be absolute; its canonical form
// (links and dot segments resolved) must name a regular file, must not be one of GDAL's virtual
// file systems and, when the configuration sets `imageroots`, must lie under one of those folders,
// and must open for reading. The canonical form is what gets opened and what the image cache keys
// readers by.
class RequestPaths {
public:
    // Reads `imageroots` from the configuration: a JSON array of absolute folders, or a text of
    // them separated by ':'. A root that is not absolute or does not exist admits nothing.
    explicit RequestPaths(const ParameterBag& config);

    // The canonical path of the path given as `key`, or Error QN_STS_BAD_PARAMETER "refused
    // path: <key> '<path as given>' (what a path may be)"; a file missing where a file would be
    // admitted is QN_STS_UTIL_FILE_NOT_FOUND "no such file '%s'", one that does not open
    // QN_STS_CANNOT_OPEN_FILE with the system's reason. The file is opened here to test that.
    std::string canonical(const char* key, const std::string& path) const;

    // The folders `imageroots` names as given: the texts of a JSON array, or the text separated
    // by ':'; an element that is not text fails through convertError.
    static std::vector<std::string> givenRoots(const ParameterBag& config);
    // The canonical form of a root that is an absolute path of an existing folder; else empty.
    static std::string rootFolder(const std::string& root);

    // The cache key of a path the host names, as far as it can be resolved: the file itself,
    // else its folder joined with its name (a file already gone), else the text unchanged.
    static std::string resolved(const std::string& path);

    bool restricted() const { return m_restricted; }
    const std::vector<std::string>& roots() const { return m_roots; }

private:
    bool admits(const std::string& resolved) const;
    // Whether a path that does not resolve names a file that is simply absent from a folder
    // that would admit it.
    bool missingInside(const std::string& path) const;

    bool m_restricted = false;
    std::vector<std::string> m_roots;
};

}  // namespace Quenlo
