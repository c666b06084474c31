#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace Quenlo {

class ParameterBag;

// Fills a parentless bag from "morwick-worker.config" beside the executable, substitutes the
// data directory into the colour-profile paths and points GDAL and PROJ at their data; the
// profiles are read from the bag by each job and request. Problems go to standard error.
// Changes the environment: run it before any other thread starts.
void loadconfig(ParameterBag& bag);

// Where the process keeps side files, from `sidefiles`: beside the image when absent, "none",
// or an existing folder; a value it cannot use is refused as checkConfiguration refuses it.
// Process-wide: call it at start, before any thread reads an image.
void setSideFilePlace(const ParameterBag& bag);

// Replaces the first `token` in the text value of `key` and stores the result as a string.
void updateValue(ParameterBag& bag, const char* key, const char* token,
                 const std::string& replacement);

// Converts each configuration key of an update as the server reads it, and each job key as
// every later job and request would read that default, and refuses a value they could not use:
// Error QN_STS_BAD_PARAMETER "could not parse <key> : <value> (<what it may be>)" or the job
// key's own refusal. A limit or switch given as null is refused too; other keys, and an
// argument that is not an object, pass.
void checkConfiguration(const nlohmann::json& object);
// The same for each configuration key the bag resolves (an absent one passes); a refused value
// read from the configuration file is told with its file and line.
void checkConfiguration(const ParameterBag& bag);

}  // namespace Quenlo
