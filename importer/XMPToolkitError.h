#pragma once

#include <stdexcept>
#include <string>

namespace Quenlo {

// A failure the XMP toolkit reported, with its numeric id.
class XMPToolkitError : public std::runtime_error {
public:
    XMPToolkitError(int id, const std::string& what) : std::runtime_error(what), m_id(id) {}
    int getID() const { return m_id; }

private:
    int m_id;
};

}  // namespace Quenlo
