/*
 * Passes the arguments to appMain and exits with its result.
 */
#include "app/AppMain.h"

int main(int argc, char** argv) {
    return appMain(argc, argv);
}
