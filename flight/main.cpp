// Halvane: flight control and flight logging on an Orvik autopilot board. The program reads no
// arguments; each start is one numbered run that goes on until the process is killed.
#include "flight/Startup.h"

int main(int, char**) {
    return runHalvane(HALVANE_PROJECT_DIR);
}
