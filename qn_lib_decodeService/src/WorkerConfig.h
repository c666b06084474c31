#pragma once

#include <string>

namespace Quenlo {

class ParameterBag;

// Fills a parentless bag from "morwick-worker.config" beside the executable, substitutes the
// data directory into the colour-profile paths, points GDAL and PROJ at their data and sets the
// default colour profiles. Problems go to standard error. Changes the environment: run it
// before any other thread starts.
void loadconfig(ParameterBag& bag);

// Replaces the first `token` in the text value of `key` and stores the result as a string.
void updateValue(ParameterBag& bag, const char* key, const char* token,
                 const std::string& replacement);

}  // namespace Quenlo
