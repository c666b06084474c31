#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "QG3MetadataAdderDelegate.h"
#include "QG3MetadataDesc.h"
#include "QG3MetadataModifierDelegate.h"
#include "QNStatus.h"

namespace Quenlo {

class QG3Container;
class QG3PacketDB;
class QG3PacketWriter;

// Plans the metadata packets of an output file: what it keeps of an input container, what it
// adds, modifies and removes, as a queue of actions performed on a packet database or through a
// packet writer. One writer, one thread.
class QG3MetadataSupport {
public:
    enum Kind : int32_t { ADD = 1, COPY = 2, MODIFY = 3, REMOVE = 4 };

    // One queued step.
    class Action {
    public:
        Action(Kind kind, const QG3MetadataDesc& desc, QG3MetadataSupport& support)
            : m_kind(kind), m_desc(desc), m_support(support) {}
        virtual ~Action() = default;
        virtual QNStatus doAction(QG3PacketDB* db) = 0;
        virtual QNStatus doAction(QG3PacketWriter& writer) = 0;

        Kind getKind() const { return m_kind; }
        const QG3MetadataDesc& getDesc() const { return m_desc; }

    protected:
        Kind m_kind;
        QG3MetadataDesc m_desc;
        QG3MetadataSupport& m_support;
    };

    // The container is borrowed; null plans a file without a source.
    explicit QG3MetadataSupport(const QG3Container* source) : m_source(source) {}
    QG3MetadataSupport(const QG3MetadataSupport&) = delete;
    QG3MetadataSupport& operator=(const QG3MetadataSupport&) = delete;
    ~QG3MetadataSupport();

    QNStatus initialize();

    // QN_STS_QG3_BAD_ARGUMENT for descriptors the plan cannot take.
    QNStatus requestCopyAll(bool inPlace);
    QNStatus requestCopy(const QG3MetadataDesc& desc);
    QNStatus requestCopyImage(uint32_t imageNumber);
    // The delegates are borrowed and must outlive the execution.
    QNStatus requestAdd(const QG3MetadataDesc& desc, QG3MetadataAdderDelegate& delegate);
    QNStatus requestModify(const QG3MetadataDesc& desc, QG3MetadataModifierDelegate& delegate);
    QNStatus requestRemove(const QG3MetadataDesc& desc);

    bool containedInOldList(const QG3MetadataDesc& desc) const;
    bool containedInNewList(const QG3MetadataDesc& desc) const;
    const std::vector<QG3MetadataDesc>& getOldList() const { return m_old; }
    const std::vector<QG3MetadataDesc>& getNewList() const { return m_new; }
    bool removeFromNewList(const QG3MetadataDesc& desc);
    // Removes and destroys the first queued action of the descriptor.
    bool removeFromActionList(const QG3MetadataDesc& desc);

    // The body of a packet of the source.
    QNStatus extract(const QG3MetadataDesc& desc, QNIOStreamInf& out) const;

    // Performs the queued actions in order; the first failure stops and is returned, the
    // remaining actions stay queued.
    QNStatus execute(QG3PacketDB* db);
    QNStatus execute(QG3PacketWriter& writer);
    QNStatus execute(const QG3MetadataDesc& desc, QG3PacketWriter& writer);

    const std::list<std::unique_ptr<Action>>& getActions() const { return m_actions; }

private:
    QNStatus queue(Action* action);

    std::list<std::unique_ptr<Action>> m_actions;
    const QG3Container* m_source;
    std::vector<QG3MetadataDesc> m_old;
    std::vector<QG3MetadataDesc> m_new;
};

}  // namespace Quenlo
