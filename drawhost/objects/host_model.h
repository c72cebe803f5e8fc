#pragma once
// The served object model of drawhost: the application object and everything reachable from it
// (document, utility, model space, selection-set collection, selection sets, entities), as dispatch
// objects with case-insensitive member lookup, over one drawing.
//
//   Application    ActiveDocument, Update, Name
//   Document       Utility, ModelSpace, SelectionSets, Name
//   Utility        Prompt, GetPoint, GetCorner, GetAngle, GetDistance, GetInteger, GetReal, GetString,
//                  GetKeyword, GetEntity, GetInput, InitializeUserInput
//   ModelSpace     AddLine, AddCircle, AddArc, Count, Item, AddPoint, AddText, AddMText,
//                  AddLightWeightPolyline, AddPolyline, AddEllipse, InsertBlock
//   SelectionSets  Add, Item (name or index), Count
//   SelectionSet   Name, Count, Item, AddItems, RemoveItems, Clear, Erase, Delete, Select (0 window,
//                  1 crossing, 5 all), SelectAtPoint, SelectByPolygon (2 fence, 6 window polygon,
//                  7 crossing polygon), SelectOnScreen
//   entities       ObjectName, EntityName, Handle, Layer, Color, Update, Delete, Linetype, Visible, Move,
//                  Copy, Rotate, ScaleEntity, Mirror, GetBoundingBox, Highlight, and per kind its
//                  geometry (entity_members.cpp; docs/object-model.md lists them all)
//
// Every member accepts the forms in which a standard dispatch server receives it: positions by value
// or by reference (0x400C pointing to the value, 0x4003 and the other typed references), the missing
// marker (type 10, 0x80020004) or fewer arguments in optional positions, reads sent as invoke kind 3 or
// 1 or 2, property writes as kind 4 with the named id -3. A call it cannot accept is answered with a
// host exception (0x80020009) whose description says what was wrong, e.g.
//   "GetPoint takes 0 to 2 arguments; 3 were given"
//   "SelectOnScreen: argument 1 (filter types) must be an array of 16-bit integers (type 0x2002); got type 0x400C
//   pointing to 0x2003" "Item: index 2 is out of range; the set holds 2 objects"
// The input members run an input request in the InputSession (drawhost_input) and return when it is
// answered; a cancelled request is a host exception with the cancel's text.
//
// Objects handed out keep working while the HostModel lives; afterwards they refuse every call.

#include "drawhost/objects/call_log.h"
#include "drawhost/objects/events.h"

#include "drawhost/input/session.h"
#include "drawhost/model/drawing.h"
#include "drawhost/model/history.h"
#include "drawhost/model/observers.h"

#include "ole/dispatch.h"
#include "ole/object.h"
#include "ole/type_info.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace drawhost::objects {

namespace detail {
struct HostState;
}

struct HostSettings {
    std::string documentName = "Drawing1.dxf"; // the document's Name at start (setDocumentName changes it)
    double aperture = 1.0;                     // drawing units around a picked point (SelectAtPoint, picks)
    std::string programPath = "drawhost";      // Application.FullName
};

// The member tables of every kind HostModel serves, in the order of the reference page.
std::vector<const ole::TypeDescription*> objectModelKinds();
// The reference page of the object model (Markdown; docs/object-model.md).
std::string objectModelPage();

class HostModel {
public:
    HostModel(model::Drawing drawing, input::InputSession& session, HostSettings settings = {});
    ~HostModel();
    HostModel(const HostModel&) = delete;
    HostModel& operator=(const HostModel&) = delete;

    // The application object (one reference for the caller).
    ole::Ref<ole::Dispatch> application() const;

    model::Drawing& drawing();
    const model::Drawing& drawing() const;
    // The drawing's undo history: each call a client makes that changes the drawing is one step.
    model::History& history();
    input::InputSession& session() const;
    CallLog& callLog();
    const HostSettings& settings() const;

    // The document's Name: the drawing's file name without its folder, as a drawing program shows it.
    // The window sets it when it opens a file or saves under a new name.
    const std::string& documentName() const;
    void setDocumentName(std::string name);

    // The drawing's file: the path it was last opened from or saved to ("" for none; the document's
    // FullName) and what a save there would not write back (io::ReadResult::lostOnSave; Save refuses
    // then). The Name becomes the path's file name. The window sets it when it opens or saves a file.
    const std::string& documentPath() const;
    void setDocumentFile(std::string path, std::vector<std::string> lostOnSave);
    const std::vector<std::string>& lostOnSave() const;

    // What members that reach beyond the drawing ask of the program. Each may be left empty: a
    // headless drawhost has no window (Visible is false, the zooms do nothing).
    struct ProgramHooks {
        std::function<bool()> visible;
        std::function<void(bool)> setVisible;
        std::function<void()> zoomExtents;
        std::function<void(model::Point2 corner1, model::Point2 corner2)> zoomWindow;
        // Application.Quit: ends drawhost once the call has been answered.
        std::function<void()> quit;
        // Document.SendCommand: runs one line of the command language as if typed; returns "" when it
        // ran, else why it could not.
        std::function<std::string(const std::string& line)> runCommand;
        // The object model opened, saved or replaced the drawing's file (documentPath() tells where,
        // "" for a new drawing): a window shows the new name.
        std::function<void()> fileChanged;
    };
    ProgramHooks& programHooks();
    // A client left: the undo mark it left open closes (the person's undo would wait for it forever).
    void callerGone(const std::string& caller);
    // The client whose batch is open (Application.StartBatch): only its calls may be served until it
    // ends the batch or leaves. Empty when none is open.
    std::string batchCaller() const;

    // Who is calling now (the bus caller's unique name). Input requests remember it, so the program
    // can cancel a waiting request when that client goes away. Without a source: "".
    void setCallerSource(std::function<std::string()> source);

    // The kind of one of this model's objects ("Document", "Entity", ...): its member names and ids
    // are the same for every object of the kind. Empty for any other object.
    static std::string kindOf(ole::Dispatch* object);
    // The member table of such an object's kind (what GetTypeInfo serves); null for any other object.
    static const ole::TypeDescription* typeOf(ole::Dispatch* object);

    struct SelectionSetView {
        std::string name;
        std::vector<model::Handle> items; // in the order selected
    };
    // The drawing's selection sets in the order they were added.
    std::vector<SelectionSetView> selectionSets() const;

    // Console1.Describe: {"entities":[...],"selectionSets":[...],"commandLine":"..."} (see describe.cpp
    // for the members of each entity).
    std::string describe() const;

    // The members of the set that the last SelectAtPoint, SelectByPolygon or SelectOnScreen filled, kept
    // for a window to highlight, so a person sees what the client's next question is about. Reads and
    // questions leave it; any change of the drawing, another call on a set that changes or selects, or
    // a file opened empties it. The observer is told whenever it changes.
    const std::vector<model::Handle>& shownSelection() const;
    [[nodiscard]] model::Subscription onShownSelection(std::function<void()> observer);

    // What subscribed clients are told: the drawing's entity changes (gathered per call), and the
    // commands and document events the program tells it of.
    EventSource& events();

    // Application.Update and entity Update: a canvas repaints. The count grows with every Update.
    using UpdateObserver = std::function<void()>;
    std::uint64_t updateCount() const;
    [[nodiscard]] model::Subscription onUpdate(UpdateObserver observer);

private:
    std::shared_ptr<detail::HostState> m_state;
};

} // namespace drawhost::objects
