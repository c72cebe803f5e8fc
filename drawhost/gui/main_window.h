#pragma once
// drawhost's main window: the canvas in the centre, the command line below it, the call log in a
// dockable panel, the cursor's drawing coordinates in the status bar, the drawing's name in the title.
// File > New / Open / Save / Save As read and write DXF; Edit > Undo / Redo (Ctrl+Z; Ctrl+Shift+Z, Ctrl+Y)
// go through the drawing's history, one step per client call or command; View > Zoom extents; Help > About.
// The window's icon is the desktop icon. The status bar's GRID (F7), ORTHO (F8), SNAP (F9) and POLAR
// (F10) buttons switch the drafting aids every pick goes through (canvas.h, input/drafting.h); OSNAP (F3)
// the running object snaps, whose modes the Object snaps toolbar chooses.
//
// The window works on a drawing it does not own (the object model's): opening a file replaces that
// drawing's contents only once the file has been read completely, so a failed open leaves it as it was.
// New and Open are unavailable while an input request waits, since the request works on the drawing's
// entities.
//
// File > Open reads in the background (DrawingLoader) with a progress bar and a Cancel button in the
// status bar; the window, its drawing and the host's calls go on meanwhile. The file's drawing takes the
// old one's place only once it is read whole, and never while an input request waits (it waits for the
// request to end); cancelled or failed, the old drawing stays. New and Open wait for the read too.
//
// Nothing is lost without asking: a changed drawing asks "Save changes to NAME?" before New, Open, Exit
// and closing the window; Cancel keeps everything, Save goes on only once the save succeeded. Save
// does not overwrite a file that a save would not write back as it was read: it says what would be
// lost and offers Save As instead.

#include "drawhost/gui/call_log_model.h"
#include "drawhost/gui/canvas.h"
#include "drawhost/gui/command_line.h"
#include "drawhost/gui/dialogs.h"
#include "drawhost/gui/drawing_loader.h"
#include "drawhost/gui/layers_panel.h"
#include "drawhost/gui/properties_panel.h"
#include "drawhost/input/session.h"
#include "drawhost/model/current_selection.h"
#include "drawhost/model/drawing.h"
#include "drawhost/model/history.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QDockWidget;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QTableView;
class QToolButton;
class QToolBar;

namespace drawhost::commands {
class CommandEngine;
}

namespace drawhost::gui {

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `drawing`, `session` (may be null) and `dialogs` must outlive the window. `name` is the title's
    // name for a drawing that has no file yet.
    MainWindow(model::Drawing& drawing, input::InputSession* session, Dialogs& dialogs, const QString& name,
               QWidget* parent = nullptr);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow() override;

    // The menu commands without their file dialogs and questions. False (and an error box) on failure.
    bool openFile(const QString& path);
    bool saveFile(const QString& path);
    // Open without its questions, in the background (see above); `loadFinished` tells the end. False
    // when a read is under way already.
    // A failure is shown in an error box, or only told (loadFailed) for a caller that says it itself.
    enum class OnFailure { ShowError, TellOnly };
    bool startOpening(const QString& path, OnFailure onFailure = OnFailure::ShowError);
    bool isLoading() const;
    // What the read of the drawing's file reported (io::ReadResult::report); empty for a drawing not
    // read from a file.
    const std::vector<std::string>& readReport() const { return m_readReport; }
    // Stops the read under way; the drawing stays as it is.
    void cancelLoading();

    // The drawing, as it is now, was read from `path` before the window existed; `lostOnSave` is what
    // the reader said a save would not write back (io::ReadResult::lostOnSave).
    // `report` is what the read reported, for the Messages panel and the notice of what is not shown.
    void adoptFile(const QString& path, const std::vector<std::string>& lostOnSave,
                   const std::vector<std::string>& report = {});

    // The drawing, as it is now, is a new one without a file (a client replaced it), called `name`.
    void adoptNew(const QString& name);
    // What a save to filePath() would not write back, one line each (empty: a save keeps everything).
    std::vector<std::string> lostOnSave() const;

    // The drawing differs from the one opened, saved or made (undo back to it and it does not).
    bool isModified() const;
    // The drawing's undo history (Edit > Undo, Redo).
    model::History& history() const { return *m_history; }
    QAction& undoAction() const { return *m_undo; }
    // Help > About: the program's name, version, licence and the libraries it is made with.
    static QString aboutText();
    QMessageBox* aboutBox() const;
    QAction& redoAction() const { return *m_redo; }

    // The file the drawing was last opened from or saved to; empty for none.
    const QString& filePath() const { return m_path; }
    const QString& drawingName() const { return m_name; }

    Canvas& canvas() const { return *m_canvas; }
    CommandLine& commandLine() const { return *m_commandLine; }
    CallLogModel& callLog() const { return *m_callLog; }
    QTableView& callLogView() const { return *m_callLogView; }
    QLabel& coordinates() const { return *m_coordinates; }
    // The drafting aids' switches (checkable; each also a status bar button and a function key).
    enum class Aid { Grid, Ortho, Snap, Polar, ObjectSnap };
    QAction& aidAction(Aid aid) const { return *m_aidActions.at(static_cast<std::size_t>(aid)); }
    // The Object snaps toolbar's switch for one running mode.
    QAction& snapModeAction(input::SnapMode mode) const;
    // What reading the drawing's file reported, line by line, beside the call log.
    QPlainTextEdit& messages() const { return *m_messages; }
    // The notice of what the last file read holds and the window does not show; null when there was
    // nothing to tell or the person closed it.
    QMessageBox* unshownNotice() const;
    QProgressBar& loadProgress() const { return *m_loadProgress; }
    QToolButton& cancelLoadButton() const { return *m_cancelLoad; }
    QAction& openAction() const { return *m_open; }
    QAction& newAction() const { return *m_new; }
    LayersPanel& layersPanel() const { return *m_layers; }
    // What the person has selected at Command: (the canvas feeds it; the properties panel shows it).
    model::CurrentSelection& currentSelection() { return m_selection; }
    // The Properties panel shows the person's current selection; while that is empty, what a client
    // selected last (setClientSelection), until Esc on the canvas or the command line or another drawing.
    PropertiesPanel& propertiesPanel() const { return *m_properties; }
    // What a client just selected (HostModel::shownSelection). An empty set (the host lets it go at the
    // drawing's next change, the panel's own edits too) keeps the one shown before.
    void setClientSelection(const std::vector<model::Handle>& handles);

    // The person's commands: a toolbar with a button per command, and ZOOM acting on the canvas. The
    // engine must outlive the window; null takes the toolbar away.
    void setCommandEngine(commands::CommandEngine* engine);
    // The toolbar's button of a command (by its name, "LINE"); null without an engine.
    QAction* commandAction(const QString& name) const;

signals:
    // The person closed the window.
    void closing();
    // The drawing's name changed: a file was opened, or the drawing saved under a file name (the name
    // without its folder, as the title shows it).
    void nameChanged(const QString& name);
    // The document events clients are told of (paths as the file dialogs gave them): the drawing the
    // window shows was replaced by a file's, or by a new one (the one set aside is closed first), or it
    // was saved.
    void documentClosed(const QString& path);
    void documentOpened(const QString& path);
    void documentSaved(const QString& path);
    // A background read ended: the drawing is the file's (true), or stayed as it was (false: cancelled,
    // failed, or the person kept unsaved changes made meanwhile).
    void loadFinished(bool opened);
    // A background read failed (before loadFinished(false)); the reason is also in the error box.
    void loadFailed(const QString& reason);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void newDrawing();
    void open();
    // False when nothing was saved (cancelled or failed).
    bool save();
    bool saveAs();
    // Asks about unsaved changes; true when the drawing may be replaced or closed.
    bool maySetAside();
    void setName(const QString& name);
    void updateTitle();
    void updateEditCommands();
    void addDraftingAids();
    void addSnapModes();
    void applyDraftingAids();
    // Edit > Undo or Redo, and the status bar says what it undid ("Undo LINE").
    void walkHistory(bool (model::History::*walk)(), std::string (*said)(const model::History&));
    void showAbout();
    // first..last: the rows just added.
    void fitCallLogColumns(int first, int last);
    void onRequestChanged(const input::InputRequest* request);
    // Puts the reader's report in the Messages panel, and tells in a notice what is not shown.
    void showReadReport(const QString& fileName, const std::vector<std::string>& report);
    // Puts a file's drawing in place of the window's, with what its read said.
    void takeRead(const QString& path, io::ReadResult& read);
    void showOpenError(const QString& path, const QString& reason);
    void onLoaded(const QString& path, std::shared_ptr<io::ReadResult> result);
    // Puts the background read's drawing in place once no input request waits.
    void takeLoadedWhenIdle();
    void updateFileCommands();
    // Gives the Properties panel the current selection, or the client's.
    void showSelectionProperties();
    // The parts of the window, built by the constructor in this order.
    //
    // The canvas over the command line, and what passes between them.
    void buildDrawingArea();
    // The call log's table in its dock.
    void buildCallLog();
    // The messages' dock, a tab beside the call log.
    void buildMessages();
    // The cursor's coordinates, the drafting aids, the snap modes and a background read's progress.
    void buildStatusBar();
    // The menus; gives the View menu, which the panels join.
    QMenu* buildMenus();
    // The layers and properties panels, and what the properties panel shows.
    void buildPanels(QMenu* view);
    // The title and the edit commands follow the drawing, its history and the input session.
    void watchModel();

    model::Drawing& m_drawing;
    model::CurrentSelection m_selection;
    input::InputSession* m_session;
    Dialogs& m_dialogs;
    QString m_name;
    QString m_path;
    std::unique_ptr<model::History> m_ownHistory; // for a drawing that came without one
    model::History* m_history = nullptr;
    // What the file at m_path holds that a save from the drawing would not write back.
    QStringList m_losses;

    Canvas* m_canvas = nullptr;
    CommandLine* m_commandLine = nullptr;
    CallLogModel* m_callLog = nullptr;
    QTableView* m_callLogView = nullptr;
    std::array<qsizetype, CallLogModel::ColumnCount> m_longestMeasured{}; // characters, per column
    QDockWidget* m_callLogDock = nullptr;
    QLabel* m_coordinates = nullptr;
    std::array<QAction*, 5> m_aidActions{};
    // The Object snaps toolbar's modes, in snapModesInOrder()'s order.
    std::vector<QAction*> m_snapModeActions;
    QPlainTextEdit* m_messages = nullptr;
    QDockWidget* m_messagesDock = nullptr;
    QPointer<QMessageBox> m_notice;
    QPointer<QMessageBox> m_about;
    QAction* m_open = nullptr;
    QAction* m_new = nullptr;
    QAction* m_undo = nullptr;
    QAction* m_redo = nullptr;

    DrawingLoader* m_loader = nullptr;
    QProgressBar* m_loadProgress = nullptr;
    QToolButton* m_cancelLoad = nullptr;
    // The drawing's revision when the background read started: a change after that asks again.
    std::uint64_t m_revisionAtLoad = 0;
    // A drawing read while an input request waited, with its file.
    std::shared_ptr<io::ReadResult> m_loaded;
    QString m_loadedPath;
    std::vector<std::string> m_readReport;
    OnFailure m_onFailure = OnFailure::ShowError;
    LayersPanel* m_layers = nullptr;
    QDockWidget* m_layersDock = nullptr;
    PropertiesPanel* m_properties = nullptr;
    QDockWidget* m_propertiesDock = nullptr;
    std::vector<model::Handle> m_clientSelection;
    commands::CommandEngine* m_engine = nullptr;
    QToolBar* m_commandBar = nullptr;
    struct CanvasView;
    std::unique_ptr<CanvasView> m_view;
    struct CanvasPreselection;
    std::unique_ptr<CanvasPreselection> m_preselection;
    // Last, so they go first.
    model::Subscription m_drawingObserver;
    model::Subscription m_historyObserver;
    model::Subscription m_selectionObserver;
    model::Subscription m_requestObserver;
};

} // namespace drawhost::gui
