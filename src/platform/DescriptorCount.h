#pragma once

#include <climits>

namespace platform {

// The descriptors the process may open (ulimit -n), and how many of them
// are free: the numbers below the limit that no open descriptor takes.
struct DescriptorCount {
    long limit = LONG_MAX;  // no limit
    long free = LONG_MAX;
};

// Counted now. Every one counts as free when the open ones cannot be listed
// for another reason than a want of descriptors.
DescriptorCount countDescriptors();

// Standard input, output and error that were closed when the program was
// started are opened on /dev/null, so that no file or socket the program
// opens later takes their numbers and receives what is printed. Called first
// thing in main.
//
// A closed standard output stays one that cannot be written: /dev/null is
// opened there for reading only, so that every write to it fails with the
// reason the closed descriptor gave ("Bad file descriptor") and the program
// says its output lost as it does for a full disk. What is written to a
// closed standard error goes nowhere.
void keepStandardDescriptors();

// Whether standard output was closed when keepStandardDescriptors() ran.
bool standardOutputWasClosed();

}  // namespace platform
