/*
 * Keeps a file as an ordered list of proxies and moves it in and out of streams. Loading walks the
 * packet headers, makes a proxy for each body and seeks past it; once a contents packet turns up,
 * the walk switches to the header copies inside it and computes body positions from them. Adding
 * by object, stream or delegate goes through makeProxy, and lookups filter the same list. Writing
 * visits the list in order, then returns to the objects that asked for a rewrite. Proxies still in
 * the list are deleted with the database.
 */
#include "DB.h"

#include <algorithm>
#include <memory>
#include <new>

#include "DBObject.h"
#include "DBObjectProxy.h"
#include "DBObjectProxyImp.h"
#include "DBObjectType.h"
#include "QG3Status.h"
#include "QG3StreamSpan.h"
#include "QNIInterruptDelegate.h"
#include "QNIProgressDelegate.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// Falls back to a read error when the stream has recorded none, so a failed tell is never reported
// as success.
QNStatus positionError(QNIOStreamInf& stream) {
    const uint32_t error = stream.getLastError();
    return error != 0 ? QNStatus(error) : QN_STS_QG3_READ;
}

// Makes a proxy of the type and gives it the implementation `bind` makes; null on failure.
template <typename Bind>
DBObjectProxy* makeProxy(DB& db, const DBObjectType& type, Bind bind) {
    try {
        // The unique_ptr holds the proxy until its implementation is set, so a null from `bind` or
        // an exception frees it.
        std::unique_ptr<DBObjectProxy> proxy(new (std::nothrow) DBObjectProxy(db, type));
        if (!proxy) return nullptr;
        DBObjectProxyImp* imp = bind(*proxy);
        if (!imp) return nullptr;
        proxy->setImp(imp);
        return proxy.release();
    } catch (const QNUtilException&) {
        return nullptr;
    }
}

}  // namespace

// Opened at once, since getIndexStream may hand it out whenever no index stream is bound.
DB::DB() { m_nullStream.open(); }

DB::~DB() {
    for (DBObjectProxy* proxy : m_proxies) delete proxy;
}

// Compares pairwise by position, so the same objects in another order are unequal.
bool DB::operator==(const DB& other) const {
    if (m_proxies.size() != other.m_proxies.size()) return false;
    for (size_t i = 0; i < m_proxies.size(); ++i) {
        if (!(*m_proxies[i] == *other.m_proxies[i])) return false;
    }
    return true;
}

QNIOStreamInf& DB::getIndexStream() { return m_indexStream ? *m_indexStream : m_nullStream; }

QNStatus DB::loadImage(QNIOStreamReader<true>& reader) { return addProxiesByStream(reader, -1); }

void DB::addProxy(DBObjectProxy* proxy) {
    // Ignoring null lets the callers below pass on makeProxy's result unchecked.
    if (proxy) m_proxies.push_back(proxy);
}

DBObjectProxy* DB::addProxyByObject(DBObject* object) {
    if (!object) return nullptr;
    DBObjectProxy* proxy = makeProxy(*this, object->getType(), [object](DBObjectProxy& p) {
        return p.createProxyImpObject(object);
    });
    if (!proxy) {
        // The object belongs to the database from the call on, so it is deleted even when no proxy
        // could be made.
        delete object;
        return nullptr;
    }
    addProxy(proxy);
    return proxy;
}

DBObjectProxy* DB::addProxyByStream(const DBObjectType& type, QNIOStreamReader<true>& reader,
                                    int64_t offset, int64_t length) {
    QNIOStreamInf& stream = reader.getStream();
    DBObjectProxy* proxy = makeProxy(*this, type, [&](DBObjectProxy& p) {
        return p.createProxyImpStream(stream, offset, length);
    });
    addProxy(proxy);
    return proxy;
}

DBObjectProxy* DB::addProxyByIndirectStream(const DBObjectType& type,
                                            DBIndirectStreamDelegate* delegate) {
    // Wrapped before anything can fail: without a proxy to keep it, the delegate is deleted with
    // the last reference.
    std::shared_ptr<DBIndirectStreamDelegate> shared(delegate);
    DBObjectProxy* proxy = makeProxy(
        *this, type, [&](DBObjectProxy& p) { return p.createProxyImpIndirectStream(shared); });
    addProxy(proxy);
    return proxy;
}

DBObjectProxy* DB::addProxyByIndirectObject(const DBObjectType& type,
                                            DBIndirectObjectDelegate* delegate) {
    std::shared_ptr<DBIndirectObjectDelegate> shared(delegate);
    DBObjectProxy* proxy = makeProxy(
        *this, type, [&](DBObjectProxy& p) { return p.createProxyImpIndirectObject(shared); });
    addProxy(proxy);
    return proxy;
}

QNStatus DB::addProxiesByDB(const DB& other) {
    for (const DBObjectProxy* source : other.m_proxies) {
        try {
            DBObjectProxy* copy = new (std::nothrow) DBObjectProxy(*this, *source);
            // Copies added before a failure stay in the list.
            if (!copy) return QN_STS_QG3_OUT_OF_MEMORY;
            addProxy(copy);
        } catch (const QNUtilException&) {
            return QN_STS_QG3_OUT_OF_MEMORY;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus DB::findAllProxies(const DBObjectType& type, std::vector<DBObjectProxy*>& list,
                            MatchFn match) const {
    for (DBObjectProxy* proxy : m_proxies) {
        const bool matches = match ? match(type, proxy->getType()) : type == proxy->getType();
        // Appends, so entries the caller already had in the list are kept.
        if (matches) list.push_back(proxy);
    }
    return QN_STS_SUCCESS;
}

QNStatus DB::findProxy(const DBObjectType& type, DBObjectProxy*& proxy, MatchFn match) const {
    std::vector<DBObjectProxy*> found;
    findAllProxies(type, found, match);
    // Two matches give null just as none does, and the status is success either way; callers must
    // test the pointer.
    proxy = found.size() == 1 ? found[0] : nullptr;
    return QN_STS_SUCCESS;
}

bool DB::removeProxy(DBObjectProxy* proxy) {
    auto it = std::find(m_proxies.begin(), m_proxies.end(), proxy);
    if (it == m_proxies.end()) return false;
    // Ownership goes back to the caller, as the destructor no longer sees the proxy.
    m_proxies.erase(it);
    return true;
}

QNStatus DB::loadObject(DBObjectProxy& proxy, DBObject*& object) {
    object = nullptr;
    return proxy.loadObject(object);
}

QNStatus DB::loadObject(const DBObjectType& type, DBObject*& object) {
    object = nullptr;
    DBObjectProxy* proxy = nullptr;
    findProxy(type, proxy);
    // A missing or ambiguous type leaves the object null with a success status.
    return proxy ? loadObject(*proxy, object) : QN_STS_SUCCESS;
}

QNStatus DB::loadAllObjects() {
    for (DBObjectProxy* proxy : m_proxies) {
        DBObject* object = nullptr;
        const QNStatus status = proxy->loadObject(object);
        // Stops at the first failure; the proxies after it are not asked to load.
        if (status != 0) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus DB::reportProgress(uint32_t done, uint32_t total) const {
    if (!m_progress) return QN_STS_SUCCESS;
    // 3 of 4 gives 0.75; a total of zero counts as finished and avoids the division.
    return m_progress->setProgressStatus(total ? float(done) / float(total) : 1.0f);
}

QNStatus DB::pollInterrupt() const {
    return m_interrupt ? m_interrupt->getInterruptStatus() : QN_STS_SUCCESS;
}

QNStatus DB::write(QNIOStreamWriter<true>& writer) {
    const uint32_t total = getNumObjects();
    uint32_t done = 0;
    // Objects that need a second pass wait here until the others are written. They count as done
    // only after the rewrite: with three proxies of which the second asks for one, the reports are
    // 0, 1/3, 1/3, 2/3 and 1.
    std::vector<DBObjectProxy*> rewrites;
    for (DBObjectProxy* proxy : m_proxies) {
        reportProgress(done, total);  // what the delegate answers is not looked at
        const QNStatus status = proxy->write(writer);
        if (status == QN_STS_QG3_NEEDS_REWRITE) {
            rewrites.push_back(proxy);
        } else if (status != 0) {
            return status;
        } else {
            ++done;
        }
        // Polled after each object, so an interrupt ends the write between objects and leaves the
        // output incomplete.
        if (const QNStatus interrupt = pollInterrupt()) return interrupt;
    }
    for (DBObjectProxy* proxy : rewrites) {
        reportProgress(done, total);
        if (const QNStatus status = proxy->rewrite(writer)) return status;
        if (const QNStatus interrupt = pollInterrupt()) return interrupt;
        ++done;
    }
    if (m_progress) m_progress->setProgressStatus(1.0f);
    return QN_STS_SUCCESS;
}

QNStatus DB::addProxiesByStream(QNIOStreamReader<true>& reader, int64_t size) {
    QNIOStreamInf& stream = reader.getStream();
    const int64_t start = stream.tell();
    if (start < 0) return QN_STS_QG3_READ;
    if (size < 0 && !QG3StreamSpan::remaining(stream, size)) return QN_STS_QG3_READ;
    // An absolute stream position; the body checks below measure against it.
    const int64_t limit = start + size;

    // Outside index mode this counts the bytes up to `limit`; in index mode, the bytes of header
    // copies left in the contents body.
    int64_t remaining = size;
    bool indexMode = false;
    int64_t running = 0;    // index mode: where the header of the next described packet is
    int64_t copiesEnd = 0;  // index mode: the end of the contents body
    while (remaining > 0) {
        const int64_t here = stream.tell();
        if (here < 0) return positionError(stream);
        std::unique_ptr<DBObjectType> type(createObjectType());
        if (!type) return QN_STS_QG3_OUT_OF_MEMORY;
        int64_t length = 0;
        QNStatus status = type->readHeader(reader, length);
        if (status != 0) {
            return QNUtilStatusData::within(status, "packet %u, header at offset %lld",
                                            unsigned(m_proxies.size()), (long long)here);
        }
        const int64_t after = stream.tell();
        if (after < 0) return positionError(stream);
        const int64_t consumed = after - here;

        if (!indexMode) {
            const int64_t available = limit - after;
            // A negative length means the body runs to the limit. The proxy still gets the
            // negative value; only the walk uses the resolved one.
            const int64_t bodyLength = length < 0 ? available : length;
            if (bodyLength > available) {
                return QNUtilStatusData::refuse(
                    QN_STS_QG3_READ,
                    "packet %u, header at offset %lld: body of %lld bytes, the file holds %lld "
                    "after the header",
                    unsigned(m_proxies.size()), (long long)here, (long long)bodyLength,
                    (long long)available);
            }
            if (!addProxyByStream(*type, reader, after, length)) return QN_STS_QG3_OUT_OF_MEMORY;
            if (isContents(*type)) {
                // The overview image number, then copies of every header of the file.
                if (bodyLength < 4) {
                    return QNUtilStatusData::refuse(
                        QN_STS_QG3_CORRUPT,
                        "contents packet, header at offset %lld: body of %lld bytes, may be 4 or "
                        "more",
                        (long long)here, (long long)bodyLength);
                }
                // Skips the image number, so the next header read is the first copy.
                if ((status = stream.seek(after + 4, QN_IO_SEEK_DIR_BEG)) != 0) return status;
                indexMode = true;
                // The copies describe the file from its first header, so counting restarts there
                // and also covers packets already passed.
                running = start;
                copiesEnd = after + bodyLength;
                remaining = bodyLength - 4;
            } else {
                if ((status = stream.seek(after + bodyLength, QN_IO_SEEK_DIR_BEG)) != 0) {
                    return status;
                }
                remaining = limit - (after + bodyLength);
            }
            // A contents body of exactly 4 bytes holds no copies and falls through to the resume
            // step below.
            if (!indexMode || remaining > 0) continue;
        } else {
            // A copy describes the packet whose header starts at the running position.
            if (consumed > remaining) {
                return QNUtilStatusData::refuse(
                    QN_STS_QG3_CORRUPT,
                    "contents packet index: header copy at offset %lld of %lld bytes, %lld left "
                    "in the index",
                    (long long)here, (long long)consumed, (long long)remaining);
            }
            // A copy is taken to be as long as the header it repeats, so its size also gives the
            // distance from header to body.
            const int64_t bodyOffset = running + consumed;
            const int64_t bodyLength = length < 0 ? limit - bodyOffset : length;
            // The first test catches an open-ended body that would start past the limit; the
            // second compares by subtraction, so a huge length cannot overflow a sum.
            if (bodyLength < 0 || bodyLength > limit - bodyOffset) {
                return QNUtilStatusData::refuse(
                    QN_STS_QG3_CORRUPT,
                    "contents packet index: header copy at offset %lld describes a body of %lld "
                    "bytes at %lld, the file ends at %lld",
                    (long long)here, (long long)bodyLength, (long long)bodyOffset,
                    (long long)limit);
            }
            // Bodies at or before this point already have proxies. With 16-byte headers, a first
            // packet with a 10-byte body and a contents body of 52 bytes, the contents body spans
            // 42 to 94. The first two copies give body offsets 16 and 42 and are skipped; the
            // third gives 94 + 16 = 110, past the read position 94, and gets a proxy.
            if (bodyOffset > after) {
                // Packets not passed yet; none can lie inside the contents body itself.
                if (bodyOffset < copiesEnd) {
                    return QNUtilStatusData::refuse(
                        QN_STS_QG3_CORRUPT,
                        "contents packet index: header copy at offset %lld places a body at %lld, "
                        "inside the index that ends at %lld",
                        (long long)here, (long long)bodyOffset, (long long)copiesEnd);
                }
                if (!addProxyByStream(*type, reader, bodyOffset, length)) {
                    return QN_STS_QG3_OUT_OF_MEMORY;
                }
            }
            running = bodyOffset + bodyLength;
            // Only the copy's own bytes are used up; the body it describes lies elsewhere in the
            // file.
            remaining -= consumed;
        }

        if (remaining == 0) {
            // The copies are used up: carry on in the file behind what they described, never
            // before the end of the contents body, so nothing is read twice.
            const int64_t resume = std::max(running, copiesEnd);
            // Packets the copies did not cover are read from their own headers again.
            indexMode = false;
            if (resume >= limit) break;
            if ((status = stream.seek(resume, QN_IO_SEEK_DIR_BEG)) != 0) return status;
            remaining = limit - resume;
        }
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
