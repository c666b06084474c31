#include "QNList_assert.h"

namespace Quenlo {

void QNList_assert(bool) {}

}  // namespace Quenlo
