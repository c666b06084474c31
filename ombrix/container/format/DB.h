#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "DBIndirectObjectDelegate.h"
#include "DBIndirectStreamDelegate.h"
#include "QNIONullStream.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"
#include "QNStatus.h"

namespace Quenlo {

class DBObject;
class DBObjectProxy;
class DBObjectType;
class QNIInterruptDelegate;
class QNIProgressDelegate;

// A file held as an ordered list of proxies, one per object. Loading reads headers only (and,
// with a contents index, only the start of the file); bodies are read when asked for and then
// stay. Writing puts every object out in order, copies each header to the index stream and
// completes objects that ask for it in a second pass. One thread at a time.
class DB {
public:
    // Whether a proxy's type is the one wanted; null means the wanted type's own matching.
    using MatchFn = bool (*)(const DBObjectType& wanted, const DBObjectType& candidate);

    DB();
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;
    virtual ~DB();

    virtual bool operator==(const DB& other) const;
    virtual QNStatus loadImage(QNIOStreamReader<true>& reader);
    virtual QNStatus write(QNIOStreamWriter<true>& writer);
    // A new blank type for readHeader to fill, owned by the caller.
    virtual DBObjectType* createObjectType() = 0;
    // A new empty object of the type, owned by the caller; null when the type has no object.
    virtual DBObject* createObject(const DBObjectType& type) = 0;
    // Whether the header announces a contents object whose body holds copies of the headers.
    virtual bool isContents(const DBObjectType& type) = 0;

    QNStatus initialize() { return QN_STS_SUCCESS; }
    void setProgressDelegate(QNIProgressDelegate* delegate) { m_progress = delegate; }
    void setInterruptDelegate(QNIInterruptDelegate* delegate) { m_interrupt = delegate; }
    // Not owned; null sends header copies to the database's own null stream.
    void setIndexStream(QNIOStreamInf* stream) { m_indexStream = stream; }
    QNIOStreamInf* getBoundIndexStream() const { return m_indexStream; }
    QNIOStreamInf& getIndexStream();

    // Indexes the objects of the next `size` bytes (negative: the rest of the stream).
    // QN_STS_QG3_READ for positions that cannot be read and bodies past the indexed bytes,
    // QN_STS_QG3_CORRUPT for a contents index that cannot describe the file, a header's own
    // status otherwise.
    QNStatus addProxiesByStream(QNIOStreamReader<true>& reader, int64_t size);
    // Each takes ownership of its argument; the new proxy, or null when memory runs out.
    void addProxy(DBObjectProxy* proxy);
    DBObjectProxy* addProxyByObject(DBObject* object);
    DBObjectProxy* addProxyByStream(const DBObjectType& type, QNIOStreamReader<true>& reader,
                                    int64_t offset, int64_t length);
    DBObjectProxy* addProxyByIndirectStream(const DBObjectType& type,
                                            DBIndirectStreamDelegate* delegate);
    DBObjectProxy* addProxyByIndirectObject(const DBObjectType& type,
                                            DBIndirectObjectDelegate* delegate);
    QNStatus addProxiesByDB(const DB& other);

    uint32_t getNumObjects() const { return uint32_t(m_proxies.size()); }
    const std::vector<DBObjectProxy*>& getProxies() const { return m_proxies; }
    QNStatus findAllProxies(const DBObjectType& type, std::vector<DBObjectProxy*>& list,
                            MatchFn match = nullptr) const;
    // The one matching proxy, or null when none or several match.
    QNStatus findProxy(const DBObjectType& type, DBObjectProxy*& proxy,
                       MatchFn match = nullptr) const;
    // Unlinks without deleting; true when the proxy was there.
    bool removeProxy(DBObjectProxy* proxy);
    QNStatus loadObject(DBObjectProxy& proxy, DBObject*& object);
    QNStatus loadObject(const DBObjectType& type, DBObject*& object);
    QNStatus loadAllObjects();

protected:
    std::vector<DBObjectProxy*>& proxies() { return m_proxies; }
    QNStatus reportProgress(uint32_t done, uint32_t total) const;
    QNStatus pollInterrupt() const;

private:
    std::vector<DBObjectProxy*> m_proxies;
    QNIProgressDelegate* m_progress = nullptr;
    QNIInterruptDelegate* m_interrupt = nullptr;
    QNIOStreamInf* m_indexStream = nullptr;
    QNIONullStream m_nullStream;
};

}  // namespace Quenlo
