#include "RequestPaths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "Error.h"
#include "ParameterBag.h"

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

void addRoot(std::vector<std::string>& roots, const std::string& root) {
    std::string resolved;
    struct stat info {};
    if (root.empty() || root[0] != '/' || !realPath(root, resolved) ||
        ::stat(resolved.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    roots.push_back(resolved);
}

}  // namespace

RequestPaths::RequestPaths(const ParameterBag& config) {
    const nlohmann::json& value = config.getValue("imageroots");
    if (value.is_null()) return;
    m_restricted = true;
    if (value.is_array()) {
        for (const nlohmann::json& root : value)
            if (root.is_string()) addRoot(m_roots, root.get<std::string>());
        return;
    }
    const std::string text = ParameterBag::convertValue<std::string>("imageroots", value);
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find(':', begin);
        if (end == std::string::npos) end = text.size();
        addRoot(m_roots, text.substr(begin, end - begin));
        begin = end + 1;
    }
}

std::string RequestPaths::canonical(const std::string& path) const {
    const auto refuse = [&]() {
        return QN_ERROR(QN_STS_BAD_PARAMETER)("refused path '%s'", path.c_str());
    };
    // Only absolute paths: a relative one would depend on the worker's folder, and a URL or a
    // "/vsi..." name would let GDAL reach the network, archives or memory files.
    if (path.empty() || path[0] != '/' || path.compare(0, 4, "/vsi") == 0) throw refuse();
    std::string resolved;
    if (!realPath(path, resolved) || resolved.compare(0, 4, "/vsi") == 0) throw refuse();
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) throw refuse();
    if (!m_restricted) return resolved;
    for (const std::string& root : m_roots)
        if (underRoot(resolved, root)) return resolved;
    throw refuse();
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
