#pragma once

#include "QG3FormatTypes.h"

namespace Quenlo {

class QG3ComponentSet;
class QG3ImageInfo;

// The exactly invertible integer transform between RGB (or the CMY part of CMYK) and the YIQ
// form some images store their colour bands in: choosing it for an image, validating a pairing
// of colour spaces and applying it in place to rows of coefficients.
class QG3ColorTransformSupport {
public:
    class Transformer {
    public:
        virtual ~Transformer() = default;
        // For `rows` rows: samples start … start + count − 1 of the first three band rows; the
        // row pointers advance by rowStep samples after each row.
        virtual void transform(int** bands, int rowStep, int start, int count, int rows) = 0;
    };

    class YIQ2RGB final : public Transformer {
    public:
        void transform(int** bands, int rowStep, int start, int count, int rows) override;
    };

    class RGB2YIQ final : public Transformer {
    public:
        void transform(int** bands, int rowStep, int start, int count, int rows) override;
    };

    // The transformer for the image (decoding or encoding), null when none applies. A set of
    // selected bands that leaves out band 0, 1 or 2 of an image of three or more bands gets
    // none.
    static Transformer* create(const QG3ImageInfo& info, bool decode, const QG3ComponentSet* bands);
    static QG3ColorTransform getDefaultTransform(QG3ColorSpace image, QG3ColorSpace coded);
    static bool validateCombination(QG3ColorSpace from, QG3ColorSpace to, QG3ColorTransform t);
};

}  // namespace Quenlo
