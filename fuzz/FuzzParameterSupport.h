#pragma once

// The worker's parameter reads, shared by the fuzz targets of its bags and queries.

#include "Error.h"
#include "OutputParams.h"
#include "ParameterBag.h"
#include "PipelineParams.h"
#include "SceneParams.h"

namespace fuzzsupport {

// Reads the scene, output and pipeline parameters of a bag; their refusals are expected, and are
// always Errors naming the key (an exception of the JSON library escaping them is a finding).
inline void readParameters(const Quenlo::ParameterBag& bag) {
    using namespace Quenlo;
    try {
        SceneParams::create(bag);
    } catch (const Error&) {
    }
    try {
        OutputParams::create(bag);
    } catch (const Error&) {
    }
    try {
        PipelineParams params;
        params.init(bag);
        params.getTiffOrientation();
    } catch (const Error&) {
    }
}

}  // namespace fuzzsupport
