#include "RequestPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Error.h"
#include "ParameterBag.h"
#include "QNFileSpec.h"
#include "QNFileUtilsStatus.h"
#include "QNIFormatStatus.h"
#include "QNUtilStatusData.h"
#include "Utils.h"

namespace Quenlo {

namespace {

bool realPath(const std::string& path, std::string& out) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) return false;
    out = resolved.get();
    return true;
}

bool underRoot(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

}  // namespace

std::vector<std::string> RequestPaths::givenRoots(const ParameterBag& config) {
    const nlohmann::json& value = config.getValue("imageroots");
    std::vector<std::string> roots;
    if (value.is_array()) {
        for (const nlohmann::json& root : value) {
            if (!root.is_string())
                ParameterBag::convertError("imageroots", value, "absolute paths of folders");
            roots.push_back(root.get<std::string>());
        }
        return roots;
    }
    if (value.is_null()) return roots;
    const std::string text = ParameterBag::convertValue<std::string>("imageroots", value);
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find(':', begin);
        if (end == std::string::npos) end = text.size();
        roots.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return roots;
}

std::string RequestPaths::rootFolder(const std::string& root) {
    std::string resolved;
    struct stat info {};
    if (root.empty() || root[0] != '/' || !realPath(root, resolved) ||
        ::stat(resolved.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return resolved;
}

RequestPaths::RequestPaths(const ParameterBag& config) {
    m_restricted = !config.getValue("imageroots").is_null();
    for (const std::string& root : givenRoots(config)) {
        std::string folder = rootFolder(root);
        if (!folder.empty()) m_roots.push_back(std::move(folder));
    }
}

bool RequestPaths::admits(const std::string& resolved) const {
    if (!m_restricted) return true;
    for (const std::string& root : m_roots)
        if (underRoot(resolved, root)) return true;
    return false;
}

bool RequestPaths::missingInside(const std::string& path) const {
    // A longer path could not be opened either; the bound also keeps the search below short.
    if (path.size() >= PATH_MAX) return false;
    std::vector<std::string> names;
    std::vector<size_t> ends;  // where each name ends in `path`
    for (size_t begin = 1; begin <= path.size();) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) {
            names.push_back(path.substr(begin, end - begin));
            ends.push_back(end);
        }
        begin = end + 1;
    }
    // The deepest run of leading names that resolves, found by halving: once a run fails,
    // every longer one fails too. No names at all is "/", which always resolves.
    size_t found = 0, failed = names.size() + 1;
    std::string folder = "/";
    while (failed - found > 1) {
        const size_t middle = found + (failed - found) / 2;
        std::string resolved;
        if (realPath(path.substr(0, ends[middle - 1]), resolved)) {
            found = middle;
            folder = resolved;
        } else {
            failed = middle;
        }
    }
    if (found == names.size()) return false;
    // Dot segments past that folder could lead anywhere once the names existed.
    for (size_t i = found; i < names.size(); ++i)
        if (names[i] == "." || names[i] == "..") return false;
    if (folder == "/") folder.clear();
    // The first missing name must be absent, not a link whose target is what is missing.
    struct stat info {};
    if (::lstat((folder + "/" + names[found]).c_str(), &info) == 0 || errno != ENOENT) return false;
    for (size_t i = found; i < names.size(); ++i) folder += "/" + names[i];
    return admits(folder);
}

std::string RequestPaths::canonical(const char* key, const std::string& path) const {
    const auto refuse = [&]() {
        // The path as the request gave it, a NUL byte as "%00".
        std::string shown;
        for (const char c : path) shown += c ? std::string(1, c) : std::string("%00");
        return QN_ERROR(QN_STS_BAD_PARAMETER)(
            "refused path: %s '%s' (an absolute path of a regular file%s)", key, shown.c_str(),
            m_restricted ? " under the imageroots" : "");
    };
    // Only absolute paths: a relative one would depend on the worker's folder, and a URL or a
    // "/vsi..." name would let GDAL reach the network, archives or memory files. A NUL byte
    // would cut the path short for every file call.
    if (path.empty() || path[0] != '/' || path.compare(0, 4, "/vsi") == 0 ||
        path.find('\0') != std::string::npos)
        throw refuse();
    std::string resolved;
    if (!realPath(path, resolved)) {
        // Outside the roots a missing file is refused as any other path, so that the answer
        // tells nothing of what exists there.
        if (!missingInside(path)) throw refuse();
        throw QN_ERROR(QN_STS_UTIL_FILE_NOT_FOUND)("no such file '%s'", path.c_str());
    }
    if (resolved.compare(0, 4, "/vsi") == 0) throw refuse();
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !admits(resolved))
        throw refuse();
    Utils::refuseUnreadable(resolved, path);
    return resolved;
}

std::string RequestPaths::resolved(const std::string& path) {
    std::string out;
    if (realPath(path, out)) return out;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return path;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (!realPath(folder, out)) return path;
    return (out == "/" ? "" : out) + path.substr(slash);
}

}  // namespace Quenlo
