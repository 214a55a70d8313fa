// Every test program runs in a fresh temporary home folder: HOME and the XDG folders point
// into it, proxies are switched off, so no test touches the user's files or leaves the machine.
#pragma once

#include <string>

namespace testsupport {

// The temporary home folder of this test program (created before any test runs).
const std::string& tempHome();

// A new empty folder below the temporary home.
std::string makeTempDir(const std::string& prefix = "t");

// Sets HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, clears proxy variables.
// Called by the shared main; programs with their own main (Qt tests) call it first thing.
void setUpTestEnvironment();

// The folder with the real pages of the shared corpus ("" when it is not there).
std::string corpusPagesDir();

}  // namespace testsupport
