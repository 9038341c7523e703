/*
 * Holds one process-wide callback, assigned through reader(); each query calls it anew.
 */
#include "services/AppNetwork.h"

std::function<int()>& AppNetwork::reader() {
    static std::function<int()> current;
    return current;
}

int AppNetwork::getCurNetStatus() {
    return reader() ? reader()() : 0;
}
