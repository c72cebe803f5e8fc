// drawlink: the program entry. It owns the start-up and shutdown order; nothing of it is left to the
// order of static destructors.

#include "app/linux/termination.h"
#include "bus/attach.h"
#include "bus/services.h"
#include "host/uautocad.h"
#include "ole/status.h"
#include "toolkit/start.h"
#include "ui/application.h"
#include "ui/linux/form1.h"

#include <QApplication>

#include <cstdio>
#include <string>

namespace {

std::string noWindowSentence(toolkit::DisplayProblem problem) {
    return "drawlink: no window can be shown (" + toolkit::describe(problem) +
           "); start it on a desktop, or on a virtual display: xvfb-run -a drawlink";
}

} // namespace

int main() {
    // Without a display Qt would abort with a core dump; one sentence says why instead.
    if (const auto problem = toolkit::missingDisplay(std::nullopt)) {
        std::fprintf(stderr, "%s\n", noWindowSentence(*problem).c_str());
        return 1;
    }
    // The automation services for this thread. A failure is not reported here; it is remembered, and
    // the attach will tell the user what is wrong.
    const bool servicesStarted = ole::succeeded(bus::startServices());
    {
        // The program reads no command line: the toolkit is given the program's name only.
        char programName[] = "drawlink";
        int toolkitArgc = 1;
        char* toolkitArgv[] = {programName, nullptr};
        std::optional<toolkit::PlatformFailureGuard> guard(std::in_place, noWindowSentence);
        QApplication application(toolkitArgc, toolkitArgv);
        guard.reset();
        // Qt's own texts (standard buttons, file dialogs) in the user's language; the program's are fixed.
        toolkit::loadQtTranslations(application);
        ui::prepareApplication();
        app::closeWindowsOnTerminationRequest();
        {
            // Its creation event attaches to the running host, or shows why it could not.
            TForm1 Form1(bus::attachRunningObject);
            // A request to end that came while the attach's box was open ends the program here: the
            // window is never shown.
            if (!app::terminationRequested()) {
                Form1.show();
                QApplication::exec();
            }
        } // The window and all its controls are destroyed here.

        // The program's only release of the host, after the window is gone.
        UAutoCAD::finalizeModule();
    }
    if (servicesStarted) {
        bus::stopServices();
    }
    return 0;
}
