#pragma once

#include <cstdint>

namespace Quenlo {

// Context tables of the bit-plane coder, indexed by the neighbour bits of a coefficient's state
// word: significance and refinement by state bits 0 to 7, sign context and sign prediction by
// bits 4 to 11 (tools/QG3ContextRules.h names the bits).
class QG3ContextTables {
public:
    QG3ContextTables() = delete;

    static const uint8_t ll_sig_cntxt[256];
    static const uint8_t hl_sig_cntxt[256];
    static const uint8_t hh_sig_cntxt[256];
    static const uint8_t mag_refine_cntxt[256];
    static const uint8_t sign_cntxt[256];
    static const uint8_t est_sign[256];

    // The significance table of a subband: HL for bands high in x only, HH for bands high in
    // both, the LL table for the rest.
    static const uint8_t* getSignificanceContext(uint8_t subband) {
        if (subband == 0) return ll_sig_cntxt;
        switch ((subband - 1) % 4) {
            case 1:
                return hl_sig_cntxt;
            case 3:
                return hh_sig_cntxt;
            default:
                return ll_sig_cntxt;
        }
    }
};

}  // namespace Quenlo
