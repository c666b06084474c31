/*
 * Lets two operations default to each other without endless recursion. A running default puts a
 * DefaultScope on a linked list that lives on this thread's stack, and a new scope that finds its
 * own manager and pair further out is nested, which tells that default to give up. An override
 * that answers by itself ends the chain before this happens.
 */
#include "QNIImageStageManager.h"

#include "QNIImageStage.h"

namespace Quenlo {

namespace {

// The innermost default running on this thread.
thread_local const void* t_innermostScope = nullptr;

}  // namespace

QNIImageStageManager::DefaultScope::DefaultScope(const QNIImageStageManager* manager, int pair)
    : m_manager(manager),
      m_pair(pair),
      m_outer(static_cast<const DefaultScope*>(t_innermostScope)) {
    // The whole list is searched, since scopes of other managers or pairs may lie in between.
    for (const DefaultScope* scope = m_outer; scope != nullptr; scope = scope->m_outer) {
        if (scope->m_manager == manager && scope->m_pair == pair) {
            m_nested = true;
            scope->m_partnerMissing = true;
        }
    }
    t_innermostScope = this;
}

// Scopes are local objects and end in reverse order, so restoring the outer one keeps the list
// exact.
QNIImageStageManager::DefaultScope::~DefaultScope() { t_innermostScope = m_outer; }

QNStatus QNIImageStageManager::createImageProps(uint32_t index, QNIImage*& image) {
    QNIImageStage* stage = nullptr;
    const QNStatus status = createImageStage(index, stage);
    image = stage;
    return status;
}

QNStatus QNIImageStageManager::createImageStage(uint32_t index, QNIImageStage*& stage) {
    stage = nullptr;
    const DefaultScope scope(this, StagePair);
    if (scope.isNested()) return QN_STS_FAILURE;
    stage = createImageStage(index);
    return stage ? QN_STS_SUCCESS : QN_STS_FAILURE;
}

QNIImageStage* QNIImageStageManager::createImageStage(uint32_t index) {
    const DefaultScope scope(this, StagePair);
    if (scope.isNested()) return nullptr;
    QNIImageStage* stage = nullptr;
    // The status is dropped; stage stays null when the partner's default gives up.
    createImageStage(index, stage);
    return stage;
}

QNStatus QNIImageStageManager::createOverviewImageStage(QNIImageStage*& stage) {
    stage = nullptr;
    return QN_STS_SUCCESS;
}

void QNIImageStageManager::setNumImages(uint32_t count) { m_numImages = count; }

}  // namespace Quenlo
