#pragma once

#include <string>

#include "PcmShaper.h"

#include "MurvaneForm.h"

class SDRMasterDevice;

// The one receiver object and the one main window of a run with the window.
extern SDRMasterDevice* g_sdr;
namespace Globals {
extern MurvaneForm* form;
}

// What the window's run needs besides the form's options.
struct WindowRunOptions {
    WindowOptions form;
    std::string plugin;   // plug-in file instead of the default; empty: the default
    std::string audioOut; // WAV file instead of the sound card; empty: the sound card
    PcmShape audioShape;  // of the WAV file
    uint16_t kissPort = 0; // KISS TCP server for the decoded AX.25 frames; 0: none
    std::string kissBind = "127.0.0.1";
};

// Runs the receiver with the main window until it is closed. Returns the
// process's exit status (0, also when an exception left the event loop; 1
// when the KISS server cannot listen, before the window opens).
int runWindow(int& argc, char** argv, const WindowRunOptions& options);
