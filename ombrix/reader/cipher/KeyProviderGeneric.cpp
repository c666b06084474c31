/*
 * Serves a preset key text, salted and hashed anew on each request, so a later setLockType also
 * changes the key.
 */
#include "KeyProviderGeneric.h"

namespace Quenlo {

namespace {

constexpr char kDefaultFailMsg[] = "key is valid but doesn't match image's lock";

}  // namespace

KeyProviderGeneric::KeyProviderGeneric() : m_type(TYPE_ERROR), m_failMsg(kDefaultFailMsg) {}

KeyProviderGeneric::KeyProviderGeneric(const char* key, LOCK_TYPE type)
    : m_key(key), m_type(type), m_failMsg(kDefaultFailMsg) {}

QNSecretText KeyProviderGeneric::getKey(LOCK_DIR) {
    // Hashing an empty key would give 40 digits of the salt alone.
    if (m_key.empty()) return m_key;
    return transform(m_key, m_type);
}

}  // namespace Quenlo
