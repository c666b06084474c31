#pragma once

#include <cstdlib>

namespace Quenlo {

// The deleter of an owner of a block from std::malloc, std::calloc or std::realloc.
struct QNFreeDeleter {
    void operator()(void* block) const noexcept { std::free(block); }
};

}  // namespace Quenlo
