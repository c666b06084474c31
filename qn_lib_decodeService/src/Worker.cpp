#include "Worker.h"

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "DecodeService.h"
#include "Error.h"
#include "HostMessages.h"
#include "ImageCache.h"
#include "LoggerService.h"
#include "OutputParams.h"
#include "ParameterBag.h"
#include "PipelineParams.h"
#include "QNFileSpec.h"
#include "QNIOLogger.h"
#include "QNUrl.h"
#include "QNUtilException.h"
#include "SceneParams.h"
#include "TranscoderDelegate.h"
#include "WorkerConfig.h"

namespace Quenlo {

namespace {

std::string readJobText(const char* jobPath) {
    std::string text;
    if (std::strcmp(jobPath, "-") == 0) {
        // A frame that is absent, too large or cut short leaves the job empty.
        if (FrameReader(stdin).read(text) != FrameReader::FRAME) return {};
        if (text.empty()) text = " ";
    } else {
        std::ifstream file(jobPath, std::ios::binary);
        if (file) text.assign(std::istreambuf_iterator<char>(file), {});
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

// Writing opens the output for truncation, so an output that is the input, under whatever
// spelling or link, is refused first.
void refuseOutputOverInput(const QNFileSpec& input, const QNFileSpec& output) {
    struct stat in {
    }, out{};
    if (::stat(input.n_str(), &in) != 0 || ::stat(output.n_str(), &out) != 0) return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw QN_ERROR(3)("the output file is the input file");
}

void usage(const char* program) {
    std::printf("%s: version %s\n", kWorkerName, kWorkerVersion);
    std::fflush(stdout);
    std::fprintf(stderr, "usage : %s server <port> <rti-data-path> <options-json>\n", program);
    std::fprintf(stderr, "usage : %s transcoder <job.json>\n", program);
}

}  // namespace

unsigned runtranscoder(const char* jobPath) {
    OmbrixOutputParams::setEncodingApplication(kWorkerName, kWorkerVersion, nullptr);
    ParameterBag config;
    loadconfig(config);
    DecodeService::noteFileMode();
    LogStarter logging(config);

    ParameterBag job(&config);
    const std::string text = readJobText(jobPath);
    if (!text.empty() || std::strcmp(jobPath, "-") != 0) job.insert(nlohmann::json::parse(text));
    if (QNIOLogWriterInf* writer = LoggerService::LogWriter.load()) {
        std::ostringstream own;
        job.dump(own, false);
        QNIOLogger(writer).logInfoF("job = %s", own.str().c_str());
    }

    const QNFileSpec inputFile(job.getRequiredValue<std::string>("image").c_str(),
                               QNFileSpec::UTF8);
    const QNUrl input(inputFile);
    const QNFileSpec output(job.getRequiredValue<std::string>("outputfile").c_str(),
                            QNFileSpec::UTF8);
    refuseOutputOverInput(inputFile, output);

    ImageCache cache(1, 1048576);
    DecodeService service(cache);
    const std::unique_ptr<SceneParams> scene = SceneParams::create(job);
    const std::unique_ptr<OutputParams> format = OutputParams::create(job);
    PipelineParams pipeline;
    pipeline.init(job);

    // The command thread may still wait on standard input when the job ends: it shares the
    // delegate, so nothing it touches goes away under it.
    const auto delegate = std::make_shared<TranscoderDelegate>();
    std::thread([delegate] { delegate->runMessageLoop(stdin); }).detach();

    service.decode(input, pipeline, *scene, *format, output, *delegate);
    return sendStatus(0, "transcode complete");
}

unsigned reportFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        if (e.error() == static_cast<int32_t>(TranscoderDelegate::kInterrupted)) {
            sendMessage("canceled", {{"message", "job canceled"}}, false);
            return 0;
        }
        return sendStatus(static_cast<uint32_t>(e.error()), e.what());
    } catch (const QNUtilException& e) {
        return sendStatus(e.status, getRawStatusString(e.status));
    } catch (const std::exception& e) {
        return sendStatus(1, e.what());
    } catch (...) {
        return sendStatus(1, "unknown exception");
    }
}

int workerMain(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    const char* program = argc > 0 ? argv[0] : kWorkerName;
    if (argc == 3 && std::strcmp(argv[1], "transcoder") == 0) {
        try {
            return static_cast<int>(runtranscoder(argv[2]));
        } catch (...) {
            return static_cast<int>(reportFailure(std::current_exception()));
        }
    }
    if (argc == 5 && std::strcmp(argv[1], "server") == 0)
        return static_cast<int>(sendStatus(9, "server mode is not available in this build"));
    usage(program);
    return 1;
}

}  // namespace Quenlo
