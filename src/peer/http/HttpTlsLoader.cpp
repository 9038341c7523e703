/*
 * Answers yes to each question, whatever the library or function.
 */
#include "peer/http/HttpTlsLoader.h"

bool HttpTlsLoader::loadLibrary(const std::string& /*library*/) {
    return true;
}

bool HttpTlsLoader::findFunction(const std::string& /*library*/, const std::string& /*function*/) {
    return true;
}
