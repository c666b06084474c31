#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "FilterTestStages.h"
#include "OutputParams.h"
#include "ParameterBag.h"
#include "QNIImageWriter.h"
#include "QNIODynamicMemStream.h"
#include "QNIScene.h"
#include "Utils.h"

namespace Quenlo::test {

// Points GDAL and PROJ at the installed data the worker's way, once per test process (before
// any thread runs).
inline void useInstalledGeoData() {
    static const bool ready = [] {
        const char* directories[] = {"/usr/share", nullptr};
        return Utils::setupGdalData(directories);
    }();
    ASSERT_TRUE(ready);
}

// Writes the stage's whole image with the project's writer of the output keys in `keys`.
inline void writeImage(QNIImageStage& stage, const nlohmann::json& keys, const std::string& path) {
    ParameterBag bag;
    bag.insert(keys);
    const QNIScene scene(0, 0, stage.getWidth(), stage.getHeight(), 1);
    QNIODynamicMemStream stream;
    ASSERT_EQ(stream.initialize(4096, 1.6f), 0u);
    ASSERT_EQ(stream.open(), 0u);
    std::unique_ptr<QNIImageWriter> writer(
        OutputParams::create(bag)->createImageWriter(stage, scene, &stream));
    ASSERT_EQ(writer->write(scene), 0u);
    writer.reset();
    std::remove(path.c_str());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.getBuffer()), stream.getLength());
}

// An RGB picture of gently varying colours, or of noise that compresses poorly.
inline RC<QNIImageStage> rgbPicture(uint32_t width, uint32_t height, bool noisy = false) {
    RC<QNIImageStage> stage = BufferImageReader::create(
        QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8), width, height,
        [noisy](uint32_t c, uint32_t r, uint16_t b) {
            if (!noisy) return double((c * 5 + r * 7 + b * 60) % 250);
            uint32_t h = c * 2654435761u ^ (r + 1) * 40503u ^ (b + 7) * 2246822519u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            return double((h ^ (h >> 15)) & 0xFF);
        });
    stage->release();
    return stage;
}

}  // namespace Quenlo::test
