#pragma once

namespace Quenlo {

// The assertion hook that the list containers call with their consistency conditions; it does
// nothing.
void QNList_assert(bool condition);

}  // namespace Quenlo
