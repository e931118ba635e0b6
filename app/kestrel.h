// app/: the application around the window: start-up, signals, the About box.
//
// The application: prepares Qt, runs the main window modally and ends when it closes.
#pragma once

class CkestrelApp {
public:
    CkestrelApp() = default;
    // Returns the process's exit status.
    int InitInstance(int argc, char** argv);
};
