#pragma once

#include "support/TempHome.h"

// One temporary home for the whole test process, for tests that reach the process-wide shared
// instances (their real settings and secret files then land in it). Removed at exit.
inline const TempHome& processHome() {
    static TempHome home;
    return home;
}
