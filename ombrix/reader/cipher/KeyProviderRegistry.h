#pragma once

#include "KeyProvider.h"
#include "QNUtilSmartPointer.h"

namespace Quenlo {

// The process-wide map from lock type to key provider. Providers are added and removed on the
// callers' threads and looked up from decoding threads; every operation is serialised.
class KeyProviderRegistry {
public:
    using Provider = QNUtilSmartPointer<KeyProvider, false>;

    KeyProviderRegistry() = delete;

    // Stores the provider under its lock type, replacing any provider of that type. A null
    // provider throws QNUtilException with 3001, no memory 8.
    static void add(const Provider& provider);
    // Erases the entry of the provider's lock type only when it holds this same provider. A null
    // provider throws QNUtilException with 3001.
    static void remove(const Provider& provider);
    // The provider registered for the type (a new shared reference), or null.
    static Provider get(KeyProvider::LOCK_TYPE type);
};

}  // namespace Quenlo
