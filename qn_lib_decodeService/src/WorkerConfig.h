#pragma once

#include <string>

namespace Quenlo {

class ParameterBag;

// Fills a parentless bag from "morwick-worker.config" beside the executable, substitutes the
// data directory into the colour-profile paths and points GDAL and PROJ at their data; the
// profiles are read from the bag by each job and request. Problems go to standard error.
// Changes the environment: run it before any other thread starts.
void loadconfig(ParameterBag& bag);

// Replaces the first `token` in the text value of `key` and stores the result as a string.
void updateValue(ParameterBag& bag, const char* key, const char* token,
                 const std::string& replacement);

}  // namespace Quenlo
