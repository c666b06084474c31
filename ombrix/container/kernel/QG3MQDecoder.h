#pragma once

#include <array>
#include <cstdint>

#include "QG3MQStateTable.h"
#include "QNMQDecoder.h"

namespace Quenlo {

// The MQ decoder of one coded plane: the shared decoder with every byte after 0xFF stuffed and
// decisions by branches, and the 19 contexts of a band, which the caller carries from plane to
// plane.
struct QG3MQDecoder : QNMQDecoder<QNMQStuffing::everyByte, QNMQDecision::branches> {
    using Contexts = std::array<const State*, QG3MQStateTable::kContexts>;

    // The contexts of a band before its first plane.
    static Contexts initialContexts() {
        const auto initial = QG3MQStateTable::initialContexts();
        Contexts cx;
        for (int i = 0; i < QG3MQStateTable::kContexts; ++i) cx[i] = State::entry(initial[i]);
        return cx;
    }
    // A context as the state table's entry number, state × 2 + MPS.
    static unsigned entryIndex(const State* cx) { return State::index(cx); }
};

}  // namespace Quenlo
