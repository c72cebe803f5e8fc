// drawlink for Windows: the program entry. It owns the start-up and shutdown order; nothing of it is
// left to the order of static destructors.

#include "com/attach.h"
#include "com/services.h"
#include "host/uautocad.h"
#include "ole/status.h"
#include "ui/application.h"
#include "ui/win32/form1.h"

#include <cstdio>
#include <exception>

int main() {
    // The automation services for this thread, a single-threaded apartment. A failure is not
    // reported here; it is remembered, and the attach will tell the user what is wrong.
    const bool servicesStarted = ole::succeeded(com::startServices());
    ui::prepareApplication();
    try {
        // Its creation event attaches to the running host, or shows why it could not.
        TForm1 Form1(com::attachRunningObject);
        Form1.show();
        TForm1::runMessageLoop(Form1);
    } catch (const std::exception& error) {
        // Only a window the system refused to make gets here; there is nothing to show it in.
        std::fprintf(stderr, "drawlink: %s\n", error.what());
    } // The window and all its controls are destroyed here.

    // The program's only release of the host, after the window is gone.
    UAutoCAD::finalizeModule();
    if (servicesStarted) {
        com::stopServices();
    }
    return 0;
}
