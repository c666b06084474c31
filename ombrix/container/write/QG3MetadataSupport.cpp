/*
 * Plans changes to a file's metadata and carries them out later. The old list holds what the
 * source has, the new list what the result will have; requests are checked against both and leave
 * actions in a queue. The execute methods run the queue in request order, either adding and
 * removing proxies in a database, whose added bodies are produced when it is written, or sending
 * whole packets to a writer at once. initialize must run before any copy or modify request, as
 * these need the old list.
 */
#include "QG3MetadataSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CopierDelegate.h"
#include "DBObjectProxy.h"
#include "QG3Container.h"
#include "QG3MetadataInternalAdderDelegate.h"
#include "QG3MetadataInternalModifierDelegate.h"
#include "QG3MetadataPacket.h"
#include "QG3PacketDB.h"
#include "QG3PacketWriter.h"
#include "QG3Status.h"
#include "QNIODynamicMemStream.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

namespace {

// Finding, removing and adding all build their packet type here, so they agree on what identifies
// a packet.
QG3PacketType packetType(const QG3MetadataDesc& desc) {
    return QG3PacketType(QG3_PACKET_METADATA, desc.getSubType(), desc.getSubSubType(),
                         desc.getImageNumber(), QG3MetadataPacket::getDefaultMajorVersion(),
                         QG3MetadataPacket::getDefaultMinorVersion());
}

// A growable memory stream for one body.
std::unique_ptr<QNIODynamicMemStream> memoryStream() {
    std::unique_ptr<QNIODynamicMemStream> stream(new (std::nothrow) QNIODynamicMemStream);
    // Failure of any step gives null, which the actions report as out of memory.
    if (!stream || stream->initialize(4096, 2.0f) != 0 || stream->open() != 0) return nullptr;
    return stream;
}

// Writes the body held in `body` as one metadata packet through the writer.
QNStatus writeBody(const QG3MetadataDesc& desc, QNIODynamicMemStream& body,
                   QG3PacketWriter& writer) {
    const uint32_t length = body.getLength();
    // The packet gets a copy apart from the stream's buffer; an empty body still allocates one
    // byte.
    uint8_t* bytes = new (std::nothrow) uint8_t[length ? length : 1];
    if (bytes == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    if (length > 0) std::memcpy(bytes, body.getBuffer(), length);
    try {
        QG3MetadataPacket packet(packetType(desc));
        packet.setMetadata(bytes, length);
        return writer.writeMetadataPacket(packet);
    } catch (...) {
        delete[] bytes;
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
}

// The source's body in a new temporary stream, rewound.
QNStatus extractToTemp(const QG3MetadataSupport& support, const QG3MetadataDesc& desc,
                       QNIOStreamPtr& temp) {
    temp.reset(QNIOStreamUtils::openTempStream());
    if (temp == nullptr) return QN_STS_QG3_IO;
    QNStatus status = support.extract(desc, *temp);
    // Extraction leaves the position at the end, and a CopierDelegate copies only from the
    // position onwards.
    if (status == 0 && temp->seek(0, QN_IO_SEEK_DIR_BEG) != 0) status = QN_STS_QG3_IO;
    if (status != 0) temp.reset();
    return status;
}

// Finding no proxy counts as success, so a packet that never reached the database can be removed
// too. The proxy is deleted only after the database has let go of it.
QNStatus removeProxy(QG3PacketDB& db, const QG3MetadataDesc& desc) {
    DBObjectProxy* proxy = nullptr;
    if (QNStatus status = db.findProxy(packetType(desc), proxy)) return status;
    if (proxy == nullptr) return QN_STS_SUCCESS;
    if (!db.removeProxy(proxy)) return QN_STS_QG3_BAD_ARGUMENT;
    delete proxy;
    return QN_STS_SUCCESS;
}

// Adds a proxy whose body the delegate (taken over) produces when the database is written.
QNStatus addIndirect(QG3PacketDB& db, const QG3MetadataDesc& desc,
                     DBIndirectStreamDelegate* delegate) {
    // Checking here lets the actions pass the result of a non-throwing new straight in.
    if (delegate == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    return db.addProxyByIndirectStream(packetType(desc), delegate) != nullptr
               ? QN_STS_SUCCESS
               : QN_STS_QG3_OUT_OF_MEMORY;
}

// Adds a body supplied by the caller's delegate, which is held by reference and never deleted
// here.
class AddAction : public QG3MetadataSupport::Action {
public:
    AddAction(const QG3MetadataDesc& desc, QG3MetadataSupport& support,
              QG3MetadataAdderDelegate& delegate)
        : Action(QG3MetadataSupport::ADD, desc, support), m_delegate(delegate) {}

    // The delegate is not run yet: it is called when the database is written, so it must live
    // until then, beyond execute and beyond this action.
    QNStatus doAction(QG3PacketDB* db) override {
        return addIndirect(*db, m_desc,
                           new (std::nothrow)
                               QG3MetadataInternalAdderDelegate(m_desc, &m_delegate, false));
    }
    // The delegate runs at once, into memory, because the packet needs the complete body and its
    // length.
    QNStatus doAction(QG3PacketWriter& writer) override {
        std::unique_ptr<QNIODynamicMemStream> body = memoryStream();
        if (!body) return QN_STS_QG3_OUT_OF_MEMORY;
        if (QNStatus status = m_delegate.invoke(m_desc, *body)) return status;
        return writeBody(m_desc, *body, writer);
    }

private:
    QG3MetadataAdderDelegate& m_delegate;
};

// Carries an old body over unchanged. For a database it takes a snapshot into a temporary stream
// now, so the later database write does not read the source again.
class CopyAction : public QG3MetadataSupport::Action {
public:
    CopyAction(const QG3MetadataDesc& desc, QG3MetadataSupport& support)
        : Action(QG3MetadataSupport::COPY, desc, support) {}

    QNStatus doAction(QG3PacketDB* db) override {
        QNIOStreamPtr temp;
        if (QNStatus status = extractToTemp(m_support, m_desc, temp)) return status;
        // Ownership passes along in steps, from temp to the copier to the internal delegate. Each
        // holder lets go only once the next one exists, so a failed allocation neither leaks the
        // stream nor frees it twice.
        std::unique_ptr<CopierDelegate> copier(new (std::nothrow) CopierDelegate(temp.get()));
        if (copier == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
        temp.release();  // the copier's now
        auto* internal =
            new (std::nothrow) QG3MetadataInternalAdderDelegate(m_desc, copier.get(), true);
        if (internal != nullptr) copier.release();  // the internal delegate's now
        return addIndirect(*db, m_desc, internal);
    }
    QNStatus doAction(QG3PacketWriter& writer) override {
        std::unique_ptr<QNIODynamicMemStream> body = memoryStream();
        if (!body) return QN_STS_QG3_OUT_OF_MEMORY;
        if (QNStatus status = m_support.extract(m_desc, *body)) return status;
        return writeBody(m_desc, *body, writer);
    }
};

// Replaces an old body with what the caller's delegate makes of it. As with an added body, the
// database path needs the delegate alive until the database is written.
class ModifyAction : public QG3MetadataSupport::Action {
public:
    ModifyAction(const QG3MetadataDesc& desc, QG3MetadataSupport& support,
                 QG3MetadataModifierDelegate& delegate)
        : Action(QG3MetadataSupport::MODIFY, desc, support), m_delegate(delegate) {}

    QNStatus doAction(QG3PacketDB* db) override {
        QNIOStreamPtr temp;
        // The old body is read before its proxy is removed, because source and target may be the
        // same database.
        if (QNStatus status = extractToTemp(m_support, m_desc, temp)) return status;
        // Without this the modified packet would stand beside the old one instead of replacing it.
        if (QNStatus status = removeProxy(*db, m_desc)) return status;
        auto* internal = new (std::nothrow)
            QG3MetadataInternalModifierDelegate(m_desc, &m_delegate, false, temp.get(), true);
        if (internal != nullptr) temp.release();  // the delegate's now
        return addIndirect(*db, m_desc, internal);
    }
    QNStatus doAction(QG3PacketWriter& writer) override {
        std::unique_ptr<QNIODynamicMemStream> old = memoryStream();
        std::unique_ptr<QNIODynamicMemStream> body = memoryStream();
        if (!old || !body) return QN_STS_QG3_OUT_OF_MEMORY;
        if (QNStatus status = m_support.extract(m_desc, *old)) return status;
        // extract has just written this stream, so it must be rewound before the delegate can read
        // it.
        if (old->seek(0, QN_IO_SEEK_DIR_BEG) != 0) return QN_STS_QG3_IO;
        if (QNStatus status = m_delegate.invoke(m_desc, *old, *body)) return status;
        old->close();
        return writeBody(m_desc, *body, writer);
    }

private:
    QG3MetadataModifierDelegate& m_delegate;
};

// Matters mainly for a database changed in place, where an old packet stays until its proxy is
// taken out.
class RemoveAction : public QG3MetadataSupport::Action {
public:
    RemoveAction(const QG3MetadataDesc& desc, QG3MetadataSupport& support)
        : Action(QG3MetadataSupport::REMOVE, desc, support) {}

    QNStatus doAction(QG3PacketDB* db) override { return removeProxy(*db, m_desc); }
    // The packet is simply left out of the output.
    QNStatus doAction(QG3PacketWriter&) override { return QN_STS_SUCCESS; }
};

}  // namespace

QG3MetadataSupport::~QG3MetadataSupport() = default;

// Without a source the old list stays empty, so copy and modify requests are refused while add
// still works.
QNStatus QG3MetadataSupport::initialize() {
    m_old.clear();
    if (m_source == nullptr) return QN_STS_SUCCESS;
    try {
        m_old = m_source->getMetadataReader().getList();
    } catch (const std::bad_alloc&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

// Takes over the action in every case. The list becomes its owner only once it has made room, so
// on failure it is deleted here.
QNStatus QG3MetadataSupport::queue(Action* action) {
    if (action == nullptr) return QN_STS_QG3_OUT_OF_MEMORY;
    try {
        m_actions.emplace_back(action);
    } catch (const std::bad_alloc&) {
        delete action;
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    return QN_STS_SUCCESS;
}

bool QG3MetadataSupport::containedInOldList(const QG3MetadataDesc& desc) const {
    return std::find(m_old.begin(), m_old.end(), desc) != m_old.end();
}

bool QG3MetadataSupport::containedInNewList(const QG3MetadataDesc& desc) const {
    return std::find(m_new.begin(), m_new.end(), desc) != m_new.end();
}

bool QG3MetadataSupport::removeFromNewList(const QG3MetadataDesc& desc) {
    auto it = std::find(m_new.begin(), m_new.end(), desc);
    if (it == m_new.end()) return false;
    m_new.erase(it);
    return true;
}

// False is normal for a packet kept by an in-place requestCopyAll, which queues nothing; the
// callers ignore the result.
bool QG3MetadataSupport::removeFromActionList(const QG3MetadataDesc& desc) {
    for (auto it = m_actions.begin(); it != m_actions.end(); ++it) {
        if ((*it)->getDesc() == desc) {
            m_actions.erase(it);
            return true;
        }
    }
    return false;
}

QNStatus QG3MetadataSupport::requestAdd(const QG3MetadataDesc& desc,
                                        QG3MetadataAdderDelegate& delegate) {
    // Only the new list counts: an old packet that was not copied, or was removed, may be added
    // afresh under the same description.
    if (containedInNewList(desc)) return QN_STS_QG3_BAD_ARGUMENT;
    if (QNStatus status = queue(new (std::nothrow) AddAction(desc, *this, delegate))) return status;
    m_new.push_back(desc);
    return QN_STS_SUCCESS;
}

QNStatus QG3MetadataSupport::requestCopy(const QG3MetadataDesc& desc) {
    if (containedInNewList(desc) || !containedInOldList(desc)) return QN_STS_QG3_BAD_ARGUMENT;
    if (QNStatus status = queue(new (std::nothrow) CopyAction(desc, *this))) return status;
    m_new.push_back(desc);
    return QN_STS_SUCCESS;
}

// In place, the packets are already in the database, so they are only listed as kept, which is
// what allows later modify and remove requests. Otherwise each one needs a copy action, and a
// packet already in the new list ends the loop with QN_STS_QG3_BAD_ARGUMENT, while the copies
// queued before it stay.
QNStatus QG3MetadataSupport::requestCopyAll(bool inPlace) {
    for (const QG3MetadataDesc& desc : m_old) {
        if (inPlace) {
            if (!containedInNewList(desc)) m_new.push_back(desc);
        } else if (QNStatus status = requestCopy(desc)) {
            return status;
        }
    }
    return QN_STS_SUCCESS;
}

// An image without metadata is no error; nothing is queued for it.
QNStatus QG3MetadataSupport::requestCopyImage(uint32_t imageNumber) {
    for (const QG3MetadataDesc& desc : m_old) {
        if (desc.getImageNumber() != imageNumber) continue;
        if (QNStatus status = requestCopy(desc)) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3MetadataSupport::requestModify(const QG3MetadataDesc& desc,
                                           QG3MetadataModifierDelegate& delegate) {
    // The packet must be both kept and present in the source, since its old body is read from
    // there. A packet that was only added cannot be modified.
    if (!containedInNewList(desc) || !containedInOldList(desc)) return QN_STS_QG3_BAD_ARGUMENT;
    // A pending copy has to go, or a packet writer would put out the old body as well as the new
    // one.
    removeFromActionList(desc);
    return queue(new (std::nothrow) ModifyAction(desc, *this, delegate));
}

// Drops the pending action and queues a removal in its place. Since the queue keeps request order,
// a later requestAdd for the same description runs after the removal.
QNStatus QG3MetadataSupport::requestRemove(const QG3MetadataDesc& desc) {
    if (!containedInNewList(desc)) return QN_STS_QG3_BAD_ARGUMENT;
    removeFromActionList(desc);
    if (QNStatus status = queue(new (std::nothrow) RemoveAction(desc, *this))) return status;
    removeFromNewList(desc);
    return QN_STS_SUCCESS;
}

// Reads from the source only, so bodies that are merely queued cannot be fetched. An empty body
// succeeds without a write.
QNStatus QG3MetadataSupport::extract(const QG3MetadataDesc& desc, QNIOStreamInf& out) const {
    if (m_source == nullptr || !containedInOldList(desc)) return QN_STS_QG3_BAD_ARGUMENT;
    QG3Packet* packet = nullptr;
    if (QNStatus status = m_source->db_findSinglePacket(packetType(desc), packet)) return status;
    // The cast gives null both for a missing packet and for one of another type, so one check
    // covers the two.
    const QG3MetadataPacket* metadata = dynamic_cast<const QG3MetadataPacket*>(packet);
    if (metadata == nullptr) return QN_STS_QG3_BAD_ARGUMENT;
    const uint32_t length = metadata->getMetadataLength();
    if (length > 0 && out.write(metadata->getMetadata(), length) != length) {
        return QN_STS_QG3_WRITE;
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3MetadataSupport::execute(QG3PacketDB* db) {
    if (db == nullptr) return QN_STS_QG3_BAD_ARGUMENT;
    while (!m_actions.empty()) {
        // Taken off the queue before it runs: after an error the failed action is gone and the
        // later ones remain, so another call continues with the next.
        std::unique_ptr<Action> action = std::move(m_actions.front());
        m_actions.pop_front();
        if (QNStatus status = action->doAction(db)) return status;
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3MetadataSupport::execute(QG3PacketWriter& writer) {
    while (!m_actions.empty()) {
        std::unique_ptr<Action> action = std::move(m_actions.front());
        m_actions.pop_front();
        if (QNStatus status = action->doAction(writer)) return status;
    }
    return QN_STS_SUCCESS;
}

// Runs just the actions for one description, in their queued order, and leaves the others for
// later calls. Having none is a success.
QNStatus QG3MetadataSupport::execute(const QG3MetadataDesc& desc, QG3PacketWriter& writer) {
    for (auto it = m_actions.begin(); it != m_actions.end();) {
        if ((*it)->getDesc() != desc) {
            ++it;
            continue;
        }
        std::unique_ptr<Action> action = std::move(*it);
        // Erased before it runs, so an early return leaves no empty entry in the list, and erase
        // supplies the next valid position.
        it = m_actions.erase(it);
        if (QNStatus status = action->doAction(writer)) return status;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo
