#pragma once

#include <cstdio>
#include <exception>

namespace Quenlo {

constexpr char kWorkerName[] = "morwick-worker";
constexpr char kWorkerVersion[] = "1.0.0.5158";

// The worker program: checks the command line and runs its mode; the result is the exit code.
int workerMain(int argc, char** argv);

// Lets the C library keep the blocks that a request frees (strips, decoded tiles, output
// buffers of up to a few MiB) for the next request instead of handing them back to the system:
// touching fresh pages again costs more than decoding a tile. Process-wide: call once, before
// any thread starts.
void keepFreedMemoryForReuse();

class ParameterBag;

// Reads the job of transcoder mode into its bag: the JSON object of the file `jobPath`, or for
// "-" of one frame from `input`, a UTF-8 byte-order mark before it left out. Throws the refusal
// of a job that cannot be read, is no JSON or is not an object.
void readJob(const char* jobPath, FILE* input, ParameterBag& job);

// Runs the one job of transcoder mode, read from a file or, for "-", from one standard-input
// frame; its objects are gone when it returns or throws.
unsigned runtranscoder(const char* jobPath);

// Runs server mode until "quit" or the end of standard input; its objects are gone when it
// returns or throws.
unsigned runserver(const char* portText, const char* dataPath, const char* options);

// The final status message of a failure that left a mode; returns the exit code.
unsigned reportFailure(const std::exception_ptr& failure);

}  // namespace Quenlo
