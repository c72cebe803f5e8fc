#pragma once
// The entry drawhost's program calls when it runs with a window, and the ties between that window and
// the object model.

#include "drawhost/objects/host_model.h"

#include <QMetaObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace drawhost::commands {
class CommandEngine;
}

namespace drawhost::gui {

class MainWindow;
class StandardDialogs;

// Ties a main window to the object model while the binding lives: the call-log panel shows the host's
// call log, a client's Update repaints the canvas at once, and the name the window gives the drawing
// after File > Open or Save As becomes the document's Name, and what a client just selected stays
// highlighted on the canvas (HostModel::shownSelection). Both must outlive the binding.
class HostBinding {
public:
    HostBinding(MainWindow& window, objects::HostModel& host);
    ~HostBinding();
    HostBinding(const HostBinding&) = delete;
    HostBinding& operator=(const HostBinding&) = delete;

private:
    MainWindow& m_window;
    objects::HostModel& m_host;
    QMetaObject::Connection m_name;
    std::vector<QMetaObject::Connection> m_documentEvents;
    // Last, so they go first.
    model::Subscription m_updates;
    model::Subscription m_shown;
};

// The file the drawing was read from when drawhost started with one (--open), and what the reader said
// a save would not write back.
struct StartingFile {
    std::string path;
    std::vector<std::string> lostOnSave;
    std::vector<std::string> report; // the read's report
};

// Shows the main window over the object model's drawing, command line and call log (bound as above),
// runs the application's event loop until the person closes the window, and returns the loop's exit
// code. Closing the window closes the input session, so a request that waits is cancelled and its member
// returns. With `engine`, the window has the command toolbar and ZOOM acts on its canvas. A QApplication
// must exist.
int runWindow(objects::HostModel& host, const std::optional<StartingFile>& file = std::nullopt,
              commands::CommandEngine* engine = nullptr);

// The same in steps, for a program that reads its start file with the window up: the window shows as
// the session is made, bound to the host as above.
class WindowSession {
public:
    explicit WindowSession(objects::HostModel& host);
    ~WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    enum class StartRead { Opened, Failed, Cancelled, WindowClosed };
    struct StartReadResult {
        StartRead outcome = StartRead::Opened;
        std::string reason;              // Failed: the reader's message (no box: the program says it)
        std::vector<std::string> report; // Opened: what the read reported (also in the Messages panel)
    };
    // Reads `path` in the background while the window stays live with its progress bar, and returns
    // once the read has ended. Opened: the file's drawing is in place; failed or cancelled: the
    // drawing the window had stays (a failure shows no box: drawhost says it and ends, as it always
    // did for a start file it cannot read). WindowClosed: the person closed the window meanwhile.
    StartReadResult readStartFile(const std::string& path);
    // The drawing was read from `file` before the window existed.
    void adoptFile(const StartingFile& file);
    // Runs the event loop until the person closes the window (at once when they did already).
    int exec();

    MainWindow& window() const { return *m_window; }

private:
    objects::HostModel& m_host;
    std::unique_ptr<StandardDialogs> m_dialogs;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<HostBinding> m_binding;
    bool m_closed = false;
};

} // namespace drawhost::gui
