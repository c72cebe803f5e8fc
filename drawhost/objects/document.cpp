// The application, the documents, the document with its file, layers and blocks. drawhost holds one
// drawing: the Documents collection is that one document, and what would open another (Add, Open)
// or close it (Close) replaces the drawing instead, never while it has unsaved changes unless the
// client says what to do with them. Replacing the drawing is one undo step, as every change is.

#include "drawhost/objects/host_objects.h"

#include "drawhost/io/dxf.h"

#include "ole/string.h"

#include <filesystem>
#include <set>

namespace drawhost::objects::detail {

namespace {

namespace vt = ole::vt;
using ole::Optional;
// Declared type of both ZoomWindow corners: the array flag joined with the double kind, 0x2000 |
// 0x0005 = 0x2005 in the automation type codes.
constexpr ole::VarType kPoint = vt::kArray | vt::kR8;

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Builds a variant by hand: the kind and the field that belongs to it must be set together, since
// a reader picks the field by `vt`.
ole::Variant boolResult(bool value) {
    ole::Variant v{};
    v.vt = vt::kBool;
    // Automation's True is -1 (all bits set), not 1. Basic clients negate bit by bit: Not -1 is 0,
    // but Not 1 would be -2, which still counts as true.
    v.boolean = value ? static_cast<std::int16_t>(-1) : static_cast<std::int16_t>(0);
    return v;
}

// The written value of a boolean property: a Boolean, or a number (0 is false).
bool writtenBool(const Call& call, std::string_view what) {
    const ole::Variant v = call.writtenValue();
    if (v.vt == vt::kBool) {
        // Whatever is not 0 counts as true, so a client that sends 1 instead of -1 in a Boolean is
        // understood too.
        return v.boolean != 0;
    }
    // Other kinds go through int32Of, which refuses what is not a number and uses `what` in its
    // message. A written 2 gives true, a written 0 gives false.
    return call.int32Of(v, what) != 0;
}

// Only words the message; the caller has already tested the bounds and does the refusing. Index 5
// with a count of 3 and the holder "the layer table" gives "index 5 is out of range; the layer
// table holds 3 items"; a count of 1 gives "1 item", and a count of 0 gives "is empty" instead of
// a number.
std::string outOfRange(std::int32_t index, std::size_t count, std::string_view holder) {
    std::string text = "index " + std::to_string(index) + " is out of range; " + std::string(holder);
    if (count == 0) {
        return text + " is empty";
    }
    return text + " holds " + std::to_string(count) + (count == 1 ? " item" : " items");
}

// ---- the drawing's file ----

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The drawing may be replaced or closed only when nothing of it is unsaved.
void expectSaved(const Call& call, const HostState& state, std::string_view howElse) {
    // refuse throws, so a caller that gets past this check may drop the drawing. It has to run
    // before anything in the state is touched. `howElse` ends the message with what the client can
    // do instead. Close does not use it, because there the client may ask for the save in the same
    // call.
    if (state.history.isModified()) {
        call.refuse(scode::kRefused, "the drawing " + inQuotes(state.settings.documentName) + " has unsaved changes; " +
                                         std::string(howElse));
    }
}

// A file name from a client: relative to the drawing's folder (the working folder for a new drawing),
// ".dxf" added when it has no extension.
std::string resolvedPath(const HostState& state, const std::string& given) {
    // With the drawing at /work/site/a.dxf, "plan" becomes /work/site/plan.dxf and "../b" becomes
    // /work/b.dxf. What follows the last dot counts as an extension, so "house.v2" is kept as
    // given and gets no ".dxf".
    std::filesystem::path p(given);
    if (!p.has_extension()) {
        p += ".dxf";
    }
    // An empty documentPath means the drawing has no file yet; the path then stays relative here
    // and the call to absolute below puts it under the working folder.
    if (p.is_relative() && !state.documentPath.empty()) {
        p = std::filesystem::path(state.documentPath).parent_path() / p;
    }
    // The overload with an error code reports a failure by an empty path instead of throwing a
    // filesystem error; the code itself is not needed, since the emptiness is tested below.
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(p, ignored);
    // Normalising works on the text alone and folds "." and ".." without looking at the disk, so
    // it also suits a file that does not exist yet. When no absolute path could be made, the path
    // is normalised as it stands.
    return (absolute.empty() ? p : absolute).lexically_normal().string();
}

// After the call's undo step: the drawing as it is now is what its file holds.
void fileNowHolds(Call& call, HostState& state, std::string path, std::vector<std::string> lostOnSave,
                  std::string name) {
    // `path` is taken by value on purpose: on a plain Save the caller's path is state.documentPath
    // itself, and the copy keeps this assignment from moving a string onto itself.
    state.documentPath = std::move(path);
    // This list decides whether Save may write over the file: saveInPlace refuses while it holds
    // an entry. Passing an empty list therefore allows later saves.
    state.lostOnSave = std::move(lostOnSave);
    state.settings.documentName = std::move(name);
    // Marking must wait until the call's undo step has closed. Done at once, the step that records
    // the replaced drawing would close after the mark, and the drawing would count as modified
    // straight away. The action holds `state` by reference, so it must run while the host state is
    // alive.
    call.afterStep([&state] {
        state.history.markSaved();
        if (state.hooks.fileChanged) {
            state.hooks.fileChanged();
        }
    });
}

// The common end of Save, SaveAs and the saving Close. An empty `version` means the one
// dxfVersionOf gives for the drawing. State changes only after the write has succeeded: when it
// fails, path, name and the unsaved mark stay as they were.
void writeTo(Call& call, HostState& state, const std::string& path, const std::string& version = {}) {
    try {
        io::writeDxf(state.drawing, path, version.empty() ? io::dxfVersionOf(state.drawing) : version);
    } catch (const std::exception& e) {
        // Turns a failure of the writer into the host's own refusal, with the reason attached.
        // refuse does not return, so the lines after the handler are reached only when the file
        // was written.
        call.refuse(scode::kRefused, "cannot save " + path + ": " + e.what());
    }
    // The file now holds exactly what the drawing does.
    fileNowHolds(call, state, path, {}, fileNameOf(path));
    // On a plain Save `path` refers to state.documentPath, which fileNowHolds has just assigned;
    // it was given the same text, so the event still carries the right file.
    state.events.tell(EventKind::DocumentSaved, path);
}

// Replaces the drawing with a new empty one (Documents.Add, Document.Close).
void replaceWithNew(Call& call, HostState& state, model::Drawing drawing) {
    // The event has to be told first, while documentPath still names the drawing that goes away;
    // fileNowHolds below empties it. For a drawing that never had a file the event carries an
    // empty path.
    state.events.tell(EventKind::DocumentClosed, state.documentPath);
    state.drawing = std::move(drawing);
    // The empty path makes Save refuse until SaveAs gives the drawing a file, while Name still has
    // something to show. The counter is raised first and one more is added: a counter of 0 becomes
    // 1 and yields "Drawing2.dxf", the next call yields "Drawing3.dxf".
    fileNowHolds(call, state, {}, {}, "Drawing" + std::to_string(++state.newDrawings + 1) + ".dxf");
}

// Gives back a result of its own and leaves the state alone. Callers read first and replace the
// drawing afterwards, so an unreadable file costs the client nothing but the refusal.
io::ReadResult readFile(const Call& call, const std::string& path) {
    try {
        return io::readDxf(path);
    } catch (const std::exception& e) {
        call.refuse(scode::kRefused, "cannot open " + path + ": " + e.what());
    }
}

// Document.Save and Close(True): to the drawing's own file.
void saveInPlace(Call& call, HostState& state) {
    // A new drawing has a name but no path, and the name alone must not decide where a file is
    // written, so the client is sent to SaveAs.
    if (state.documentPath.empty()) {
        call.refuse(scode::kRefused,
                    "the drawing " + inQuotes(state.settings.documentName) + " has no file yet; SaveAs gives it one");
    }
    // The list comes from the reader and names what the file held that a save would not write
    // back. One entry is enough to refuse, and only the first is quoted. A successful SaveAs
    // empties the list through writeTo, after which Save works on the new file.
    if (!state.lostOnSave.empty()) {
        call.refuse(scode::kRefused, "a save over " + state.documentPath + " would not write back what was read (" +
                                         state.lostOnSave.front() + "); SaveAs writes another file");
    }
    writeTo(call, state, state.documentPath);
}

// ---- layers ----

const model::Layer* layerNamed(const model::Drawing& drawing, std::string_view name) {
    // For names that come from clients: null when no layer matches, so each caller tests the
    // result. A Layer object looks itself up by exact name instead, in liveLayer, because it
    // already keeps the table's spelling.
    return drawing.findLayerIgnoringCase(name);
}

// A layer name a DXF file can carry.
void expectLayerName(const Call& call, const std::string& name) {
    if (name.empty()) {
        call.refuse(scode::kArgumentValue, "a layer needs a name");
    }
    // size() counts bytes, not letters: 255 ASCII letters fit, but 128 letters of two bytes each
    // in UTF-8 make 256 and are refused.
    if (name.size() > 255) {
        call.refuse(scode::kArgumentValue, "a layer name is at most 255 bytes; got " + std::to_string(name.size()));
    }
    // The line breaks matter most: text DXF puts each value on a line of its own, so a break
    // inside a name would split the value and shift every code and value pair after it. Breaks and
    // tabs are tested here, though the message lists only the printable characters.
    if (name.find_first_of("<>/\\\":;?*|,=`\n\r\t") != std::string::npos) {
        call.refuse(scode::kArgumentValue,
                    "the layer name " + inQuotes(name) + " holds a character a layer name cannot (<>/\\\":;?*|,=`)");
    }
}

// The argument or written value that names a layer: its name, or a Layer object of this drawing.
const model::Layer& layerOf(const Call& call, const HostState& state, const ole::Variant& v, std::string_view what) {
    // Both accepted forms are brought down to a name, and one lookup at the end serves them both.
    // `v` must have its references followed already, as writtenValue does; a variant that is still
    // a reference would be refused as the wrong kind.
    std::string name;
    if (v.vt == vt::kString) {
        name = ole::utf16ToUtf8(ole::stringView(v.str));
    } else if (v.vt == vt::kDispatch) {
        // dynamic_cast gives null both for a null object and for an object of another class, so
        // one test covers the two. The owner is compared as well, because a Layer that belongs to
        // another host state could carry a name that happens to exist here.
        const auto* layer = dynamic_cast<const LayerObject*>(v.dispatch);
        if (layer == nullptr || layer->owner() != &state) {
            call.refuse(scode::kArgumentValue, std::string(what) + " is not a layer of this drawing");
        }
        name = layer->name();
    } else {
        call.refuse(scode::kArgumentKind,
                    std::string(what) + " must be a layer's name or a Layer; got type " + describeType(v));
    }
    // A Layer object can outlive its layer, so its name is looked up like a typed one, and a
    // deleted layer ends in the refusal below.
    const model::Layer* found = layerNamed(state.drawing, name);
    if (found == nullptr) {
        call.refuse(scode::kArgumentValue, "the drawing has no layer named " + inQuotes(name));
    }
    // The reference is to the drawing's own entry, with the table's spelling of the name. Use it
    // before the layer table is changed.
    return *found;
}

// ---- blocks ----

} // namespace

// Lists the definitions in use by walking the drawing, then the blocks found, level by level. If
// the drawing inserts A and B, and A holds inserts of C and B, the result is A, B, C. The list is
// built anew on each call, so an index is good only until the entities change. The shared pointers
// keep the definitions alive for the caller.
std::vector<std::shared_ptr<const model::Block>> blocksOf(const model::Drawing& drawing) {
    std::vector<std::shared_ptr<const model::Block>> out;
    // Names already listed. Each name enters the list once, which drops repeats and also makes the
    // walk end even if blocks refer to each other in a circle. The comparison is exact, so names
    // that differ in case are separate entries.
    std::set<std::string> seen;
    const auto visit = [&](const model::Entity& e) {
        if (const auto* insert = std::get_if<model::InsertData>(&e.geometry)) {
            // The null test must come first, since the name is read through the pointer.
            // insert(...).second is true only for a name not seen before, so testing and recording
            // are one step.
            if (insert->block != nullptr && seen.insert(insert->block->name).second) {
                out.push_back(insert->block);
            }
        }
    };
    for (const model::Entity& e : drawing) {
        visit(e);
    }
    // The list is also the queue: visit appends nested blocks while this loop runs, so the size is
    // read again on each pass. An index is used because push_back may move the elements and make
    // iterators invalid.
    for (std::size_t i = 0; i < out.size(); ++i) {
        // A copy of the pointer, not a reference into `out`: visit may append during the inner
        // loop, and a reference would dangle once the vector has moved its elements.
        const std::shared_ptr<const model::Block> block = out[i];
        for (const model::Entity& e : block->entities) {
            visit(e);
        }
    }
    return out;
}

// Hands out one object per layer name, made on first request, so a client that asks twice gets the
// same object. The key is the exact spelling. Callers pass the name as the layer table holds it,
// not as the client typed it; otherwise "WALLS" and "Walls" would become two objects for one
// layer.
ole::Ref<LayerObject> HostState::layerObject(const std::string& name) {
    // operator[] makes an empty slot for a new name, and the reference lets the new object be
    // stored in it without a second lookup.
    auto& slot = layerObjects[name];
    if (!slot) {
        // The object keeps only a weak pointer to the host state, so a state that owns its objects
        // through this map is not kept alive by them in turn.
        slot = ole::Ref<LayerObject>::adopt(new LayerObject(self, name));
    }
    return slot;
}

// Works as layerObject does, for blocks. The object stores the name and not the definition, so it
// can stay in the map after the drawing has stopped using the block; its Count member then
// refuses.
ole::Ref<BlockObject> HostState::blockObject(const std::string& name) {
    auto& slot = blockObjects[name];
    if (!slot) {
        slot = ole::Ref<BlockObject>::adopt(new BlockObject(self, name));
    }
    return slot;
}

// ---- application ----

const KindTable& ApplicationObject::kindTable() {
    // Built on the first call and shared by every object of the kind. The number that opens each
    // entry is the id a client may keep, so a new member takes a fresh number and existing ones
    // keep theirs. Handlers report a failure by throwing through call.refuse, and one property
    // handler serves both reading and writing.
    static const KindTable table = KindTable::of<ApplicationObject>(
        "Application", "drawhost itself: the program and the drawing it holds",
        {
            {1,
             "ActiveDocument",
             kGet,
             {},
             vt::kDispatch,
             "the drawing open in drawhost",
             [](ApplicationObject&, Call& call, HostState& state) {
                 call.setResult(objectResult(state.document.get()));
             }},
            {2,
             "Update",
             kMethod,
             {},
             vt::kVoid,
             "repaints the window",
             [](ApplicationObject&, Call&, HostState& state) { state.update(); }},
            {3,
             "Name",
             kGet,
             {},
             vt::kString,
             "the program's name, \"drawhost\"",
             [](ApplicationObject&, Call& call, HostState&) { call.setResult(textResult("drawhost")); }},
            {4,
             "Version",
             kGet,
             {},
             vt::kString,
             "drawhost's version, e.g. \"" DRAWLINK_VERSION "\"",
             [](ApplicationObject&, Call& call, HostState&) { call.setResult(textResult(DRAWLINK_VERSION)); }},
            {5,
             "FullName",
             kGet,
             {},
             vt::kString,
             "the path of the running program",
             [](ApplicationObject&, Call& call, HostState& state) {
                 call.setResult(textResult(state.settings.programPath));
             }},
            {6,
             "Visible",
             kGetPut,
             {},
             vt::kBool,
             "whether drawhost's window shows; false without a window",
             [](ApplicationObject&, Call& call, HostState& state) {
                 if (!call.isWrite()) {
                     // Reading is never refused: without a hook the && stops before calling it,
                     // and the answer is false.
                     call.setResult(boolResult(state.hooks.visible && state.hooks.visible()));
                     return;
                 }
                 // The value is read before the hook is tested, so a value of the wrong kind gets
                 // the same refusal with or without a window.
                 const bool visible = writtenBool(call, "the visibility");
                 if (!state.hooks.setVisible) {
                     call.refuse(scode::kRefused, "drawhost runs without a window; there is nothing to show or hide");
                 }
                 state.hooks.setVisible(visible);
             }},
            {7,
             "Documents",
             kGet,
             {},
             vt::kDispatch,
             "the documents drawhost holds (one: the active document)",
             [](ApplicationObject&, Call& call, HostState& state) {
                 call.setResult(objectResult(state.documents.get()));
             }},
            {8,
             "ZoomExtents",
             kMethod,
             {},
             vt::kVoid,
             "shows the whole drawing in the window",
             [](ApplicationObject&, Call&, HostState& state) {
                 // Without a window there is nothing to zoom and the call simply succeeds, unlike
                 // a write to Visible, which refuses because the client asked for a state that
                 // cannot be reached.
                 if (state.hooks.zoomExtents) {
                     state.hooks.zoomExtents();
                 }
             }},
            {9,
             "ZoomWindow",
             kMethod,
             {{"first corner", kPoint}, {"opposite corner", kPoint}},
             vt::kVoid,
             "shows the rectangle between two corners in the window",
             [](ApplicationObject&, Call& call, HostState& state) {
                 const model::Point3 a = call.point(1, "first corner");
                 const model::Point3 b = call.point(2, "opposite corner");
                 // Equal x or equal y leaves a rectangle without width or height: (0,0) and (5,0)
                 // are refused, (0,0) and (5,2) pass. z plays no part. The test runs even when
                 // there is no window, so a client learns of bad corners in either case.
                 if (a.x == b.x || a.y == b.y) {
                     call.refuse(scode::kArgumentValue, "the corners must span a rectangle; they lie on one line");
                 }
                 if (state.hooks.zoomWindow) {
                     // The corners go on in the order the client gave them, with z dropped; they
                     // are not sorted into lower left and upper right, so the receiver must accept
                     // either order.
                     state.hooks.zoomWindow({a.x, a.y}, {b.x, b.y});
                 }
             }},
            {10,
             "Quit",
             kMethod,
             {},
             vt::kVoid,
             "ends drawhost; refused while the drawing has unsaved changes",
             [](ApplicationObject&, Call& call, HostState& state) {
                 // Checked before the hook, so with unsaved changes the client hears about those
                 // first, whether or not this host can be ended.
                 expectSaved(call, state, "save it, or close it with Close(False), before Quit");
                 if (!state.hooks.quit) {
                     call.refuse(scode::kRefused, "this drawhost cannot be ended by a client");
                 }
                 state.hooks.quit();
             }},
            {11,
             "StartBatch",
             kMethod,
             {},
             vt::kI4,
             "opens this client's batch, until EndBatch or the client leaves: its calls are one undo step, "
             "their events are told once at its end, their records carry its number (the result), and no "
             "other client's call is served meanwhile",
             [](ApplicationObject&, Call& call, HostState& state) {
                 // Batches do not nest, and the test does not look at whose batch it is: a second
                 // StartBatch from the same client is refused as well.
                 if (state.batch) {
                     call.refuse(scode::kRefused, "a batch is open already; EndBatch closes it");
                 }
                 state.openBatch();
                 // openBatch fills state.batch, so the number can be read only after it. It is
                 // cast because the table declares a 32-bit integer result.
                 call.setResult(int32Result(static_cast<std::int32_t>(state.batch->id)));
             }},
            {12,
             "EndBatch",
             kMethod,
             {},
             vt::kVoid,
             "closes the batch StartBatch opened",
             [](ApplicationObject&, Call& call, HostState& state) {
                 // Whether there is a batch is tested first, because the second half reads through
                 // it. Only the client that opened the batch may close it; for another client the
                 // answer is the same as if none were open.
                 if (!state.batch || state.batch->caller != state.currentCaller()) {
                     call.refuse(scode::kRefused, "this client has no batch open; StartBatch opens one");
                 }
                 // Closing means destroying the batch object; the handler does nothing further
                 // itself.
                 state.batch.reset();
             }},
        });
    return table;
}

// ---- documents ----

const KindTable& DocumentsObject::kindTable() {
    static const KindTable table = KindTable::of<DocumentsObject>(
        "Documents",
        "The documents drawhost holds: always one, the active document; Add and Open replace its drawing (refused "
        "while it has unsaved changes)",
        {
            {1,
             "Count",
             kGet,
             {},
             vt::kI4,
             "always 1",
             [](DocumentsObject&, Call& call, HostState&) { call.setResult(int32Result(1)); }},
            {2,
             "Item",
             kMethod,
             {{"index or name", vt::kVariant}},
             vt::kDispatch,
             "the document at index 0, or of its name",
             [](DocumentsObject&, Call& call, HostState& state) {
                 // A text is taken as a name, and everything else goes to int32, which also
                 // refuses a missing argument. The name must include the extension: "PLAN.DXF"
                 // finds "plan.dxf", "plan" does not.
                 if (call.supplied(1) && call.value(1).vt == vt::kString) {
                     const std::string name = call.text(1, "name");
                     if (!ole::equalsAsciiNoCase(name, state.settings.documentName)) {
                         call.refuse(scode::kArgumentValue, "no document is named " + inQuotes(name));
                     }
                 } else if (const std::int32_t i = call.int32(1, "index or name"); i != 0) {
                     // Indexes start at 0, so a client that counts from 1 is told "index 1 is out
                     // of range; the collection holds 1 item".
                     call.refuse(scode::kArgumentValue, outOfRange(i, 1, "the collection"));
                 }
                 call.setResult(objectResult(state.document.get()));
             }},
            {3,
             "Add",
             kMethod,
             {{"template", vt::kString, Optional::Yes}},
             vt::kDispatch,
             "replaces the drawing with a new one, empty or a copy of the template file",
             [](DocumentsObject&, Call& call, HostState& state) {
                 expectSaved(call, state, "save it, or close it with Close(False), first");
                 model::Drawing drawing;
                 if (const auto templateName = call.optionalText(1, "template")) {
                     // The template is read into a local drawing before the state is touched, so
                     // an unreadable one leaves the current drawing in place. Only its content is
                     // used: replaceWithNew gives the result no path, so a later Save cannot write
                     // over the template.
                     drawing = readFile(call, resolvedPath(state, *templateName)).drawing;
                 }
                 replaceWithNew(call, state, std::move(drawing));
                 call.setResult(objectResult(state.document.get()));
             }},
            {4,
             "Open",
             kMethod,
             {{"file name", vt::kString}},
             vt::kDispatch,
             "replaces the drawing with the file's; a file that cannot be read leaves it as it was",
             [](DocumentsObject&, Call& call, HostState& state) {
                 // Resolved while documentPath still names the old drawing, because a relative
                 // name is looked up in that drawing's folder.
                 const std::string path = resolvedPath(state, call.text(1, "file name"));
                 expectSaved(call, state, "save it, or close it with Close(False), first");
                 // The last step that can refuse because of the file. Up to here nothing has
                 // changed, and the closing event must not be told for a drawing that ends up
                 // staying.
                 io::ReadResult read = readFile(call, path);
                 // Told before fileNowHolds replaces documentPath, so that it carries the path of
                 // the drawing being left.
                 state.events.tell(EventKind::DocumentClosed, state.documentPath);
                 state.drawing = std::move(read.drawing);
                 for (const std::string& line : read.report) {
                     // The reader's remarks go to the session, one line each, with the file's name
                     // in front, so the user can tell which file they concern.
                     state.session.write(fileNameOf(path) + ": " + line + "\n");
                 }
                 // Unlike a save, this hands on what the reader could not keep, so a later Save
                 // over the same file is refused if the list has entries.
                 fileNowHolds(call, state, path, std::move(read.lostOnSave), fileNameOf(path));
                 // Told last, once drawing, path and name all belong to the new file, so a
                 // listener that looks at the state finds them in agreement.
                 state.events.tell(EventKind::DocumentOpened, path);
                 call.setResult(objectResult(state.document.get()));
             }},
        });
    return table;
}

// ---- document ----

const KindTable& DocumentObject::kindTable() {
    static const KindTable table = KindTable::of<DocumentObject>(
        "Document", "The drawing: its file, its model space, its tables",
        {
            {1,
             "Utility",
             kGet,
             {},
             vt::kDispatch,
             "the input requests that ask the person at the command line",
             [](DocumentObject&, Call& call, HostState& state) { call.setResult(objectResult(state.utility.get())); }},
            {2,
             "ModelSpace",
             kGet,
             {},
             vt::kDispatch,
             "the entities of the drawing",
             [](DocumentObject&, Call& call, HostState& state) {
                 call.setResult(objectResult(state.modelSpace.get()));
             }},
            {3,
             "SelectionSets",
             kGet,
             {},
             vt::kDispatch,
             "the drawing's named selection sets",
             [](DocumentObject&, Call& call, HostState& state) {
                 call.setResult(objectResult(state.selectionSets.get()));
             }},
            {4,
             "Name",
             kGet,
             {},
             vt::kString,
             "the drawing's file name without its folder",
             [](DocumentObject&, Call& call, HostState& state) {
                 call.setResult(textResult(state.settings.documentName));
             }},
            {5,
             "FullName",
             kGet,
             {},
             vt::kString,
             "the drawing's file with its folder; \"\" before it has one",
             [](DocumentObject&, Call& call, HostState& state) { call.setResult(textResult(state.documentPath)); }},
            {6,
             "Path",
             kGet,
             {},
             vt::kString,
             "the folder of the drawing's file; \"\" before it has one",
             [](DocumentObject&, Call& call, HostState& state) {
                 // The parent of an empty path is empty, so a drawing without a file needs no case
                 // of its own. For /work/a.dxf the result is /work, without a closing separator.
                 call.setResult(textResult(std::filesystem::path(state.documentPath).parent_path().string()));
             }},
            {7,
             "Saved",
             kGet,
             {},
             vt::kBool,
             "whether the drawing has no unsaved changes",
             [](DocumentObject&, Call& call, HostState& state) {
                 // Save, SaveAs, Open and Close mark the history only after their undo step has
                 // closed, through fileNowHolds, so the answer turns true once such a call has
                 // ended.
                 call.setResult(boolResult(!state.history.isModified()));
             }},
            {8,
             "Save",
             kMethod,
             {},
             vt::kVoid,
             "writes the drawing to its file, in the file's own version",
             [](DocumentObject&, Call& call, HostState& state) { saveInPlace(call, state); }},
            {9,
             "SaveAs",
             kMethod,
             {{"file name", vt::kString}, {"version", vt::kString, Optional::Yes}},
             vt::kVoid,
             "writes the drawing to a file (\".dxf\" added when it has no extension) that becomes its own; the "
             "version as $ACADVER names it: the drawing's own, or \"AC1009\" (R12) for a drawing of drawhost's own",
             [](DocumentObject&, Call& call, HostState& state) {
                 const std::string path = resolvedPath(state, call.text(1, "file name"));
                 // A version left out and an empty one mean the same from here on: writeTo picks
                 // the drawing's own.
                 const std::string version = call.optionalText(2, "version").value_or("");
                 // Tested before anything is written, so a version the host cannot produce leaves
                 // the target file alone. The match is exact: for a drawing whose own version is
                 // AC1015, only "AC1015" and "AC1009" pass, besides none at all.
                 if (!version.empty() && version != io::dxfVersionOf(state.drawing) && version != "AC1009") {
                     call.refuse(scode::kArgumentValue, "drawhost writes this drawing as " +
                                                            io::dxfVersionOf(state.drawing) +
                                                            " or AC1009 (R12), not as " + inQuotes(version));
                 }
                 writeTo(call, state, path, version);
             }},
            {10,
             "Close",
             kMethod,
             {{"save changes", vt::kBool, Optional::Yes}, {"file name", vt::kString, Optional::Yes}},
             vt::kVoid,
             "closes the drawing, saving it when told, and leaves a new empty one (drawhost always holds one)",
             [](DocumentObject&, Call& call, HostState& state) {
                 // With nothing unsaved both arguments are ignored, and Close(True) then writes no
                 // file.
                 if (state.history.isModified()) {
                     // Left out, the argument is not taken as either answer: saving could write
                     // over a file, and not saving loses work, so the client has to say which.
                     if (!call.supplied(1)) {
                         call.refuse(scode::kRefused, "the drawing " + inQuotes(state.settings.documentName) +
                                                          " has unsaved changes; Close(True) saves them, Close(False) "
                                                          "discards them");
                     }
                     if (call.boolean(1, "save changes")) {
                         // A file name makes this a save under another name, in the drawing's own
                         // version; without one, the conditions of Save apply. If either save
                         // refuses, the exception leaves the handler before the drawing is
                         // replaced, so no work is lost. False skips the whole branch and lets the
                         // changes go.
                         if (const auto name = call.optionalText(2, "file name")) {
                             writeTo(call, state, resolvedPath(state, *name));
                         } else {
                             saveInPlace(call, state);
                         }
                     }
                 }
                 // After a save, documentPath already names the file just written, so the closing
                 // event carries that one. The path and name set by the save are then overwritten
                 // for the empty drawing.
                 replaceWithNew(call, state, model::Drawing());
             }},
            {11,
             "Layers",
             kGet,
             {},
             vt::kDispatch,
             "the drawing's layer table",
             [](DocumentObject&, Call& call, HostState& state) { call.setResult(objectResult(state.layers.get())); }},
            {12,
             "ActiveLayer",
             kGetPutBoth,
             {},
             vt::kDispatch,
             "the layer new entities go on; set it to a Layer or a layer's name",
             [](DocumentObject&, Call& call, HostState& state) {
                 if (!call.isWrite()) {
                     call.setResult(objectResult(state.layerObject(state.drawing.currentLayer()).get()));
                     return;
                 }
                 // The new layer is fully checked before the drawing is changed, so a refused
                 // write leaves the current layer as it was.
                 const model::Layer& layer = layerOf(call, state, call.writtenValue(), "the active layer");
                 // The counterpart of the check in Layer.Freeze: one keeps a frozen layer from
                 // becoming current, the other keeps the current layer from being frozen. Both are
                 // needed for the rule to hold.
                 if (layer.frozen) {
                     call.refuse(scode::kRefused, "the layer " + inQuotes(layer.name) +
                                                      " is frozen; a frozen layer cannot be the current one");
                 }
                 // Passes on the table's spelling, not the client's. Freeze and Delete compare the
                 // current layer with a Layer object's name exactly, so a name in another case
                 // stored here would get past their checks.
                 state.drawing.setCurrentLayer(layer.name);
             }},
            {13,
             "Blocks",
             kGet,
             {},
             vt::kDispatch,
             "the block definitions the drawing's references use",
             [](DocumentObject&, Call& call, HostState& state) { call.setResult(objectResult(state.blocks.get())); }},
            {14,
             "HandleToObject",
             kMethod,
             {{"handle", vt::kString}},
             vt::kDispatch,
             "the entity of a handle (hexadecimal, as Handle gives it)",
             [](DocumentObject&, Call& call, HostState& state) {
                 const std::string text = call.text(1, "handle");
                 const auto handle = model::Handle::parse(text);
                 // Text that is no handle and a handle nobody has are told apart, so the client
                 // can see whether to correct its input or the drawing has changed.
                 if (!handle) {
                     call.refuse(scode::kArgumentValue, inQuotes(text) + " is not a handle (hexadecimal digits)");
                 }
                 // Asked before entityObject is called, so an object is requested only for an
                 // entity that exists. The message shows the parsed handle written out again, not
                 // the client's text.
                 if (!state.drawing.contains(*handle)) {
                     call.refuse(scode::kArgumentValue, "no entity of the drawing has the handle " + handle->text());
                 }
                 call.setResult(objectResult(state.entityObject(*handle).get()));
             }},
            {15,
             "SendCommand",
             kMethod,
             {{"command line", vt::kString}},
             vt::kVoid,
             "runs a command as if typed: the first line names it, each further line answers its next request "
             "(one they do not answer is cancelled); returns when it has ended",
             [](DocumentObject&, Call& call, HostState& state) {
                 const std::string line = call.text(1, "command line");
                 if (!state.hooks.runCommand) {
                     call.refuse(scode::kRefused, "this drawhost runs no commands");
                 }
                 // The hook answers with the reason for a failure, and an empty text means the
                 // command ran. The reason is passed to the client as it is.
                 if (const std::string why = state.hooks.runCommand(line); !why.empty()) {
                     call.refuse(scode::kRefused, why);
                 }
             }},
            {16,
             "StartUndoMark",
             kMethod,
             {},
             vt::kVoid,
             "groups this client's following changes into one undo step, until EndUndoMark",
             [](DocumentObject&, Call& call, HostState& state) {
                 // Only one mark can be open in the whole host, whichever client opened it; a
                 // second one is refused instead of nested.
                 if (state.undoMark) {
                     call.refuse(scode::kRefused, "an undo mark is open already; EndUndoMark closes it");
                 }
                 // The history step stays open for as long as this object lives, which is why it
                 // is kept in the state and not in a local variable that would end with the call.
                 state.undoMark = std::make_unique<model::History::Step>(state.history);
                 state.undoMarkCaller = state.currentCaller();
             }},
            {17,
             "EndUndoMark",
             kMethod,
             {},
             vt::kVoid,
             "closes the undo step StartUndoMark opened",
             [](DocumentObject&, Call& call, HostState& state) {
                 if (!state.undoMark) {
                     call.refuse(scode::kRefused, "no undo mark is open; StartUndoMark opens one");
                 }
                 // Destroying the step closes it, and the changes made since StartUndoMark become
                 // one undo step.
                 state.undoMark.reset();
             }},
            {18,
             "Regen",
             kMethod,
             {},
             vt::kVoid,
             "draws the drawing anew in the window",
             [](DocumentObject&, Call&, HostState& state) { state.update(); }},
        });
    return table;
}

// ---- layers ----

const KindTable& LayersObject::kindTable() {
    static const KindTable table = KindTable::of<LayersObject>(
        "Layers", "The drawing's layer table, in the order layers were added; walk it with Item(0 to Count - 1)",
        {
            {1,
             "Count",
             kGet,
             {},
             vt::kI4,
             "how many layers there are (layer \"0\" always is)",
             [](LayersObject&, Call& call, HostState& state) {
                 call.setResult(int32Result(static_cast<std::int32_t>(state.drawing.layers().size())));
             }},
            {2,
             "Item",
             kMethod,
             {{"index or name", vt::kVariant}},
             vt::kDispatch,
             "the layer at a 0-based index, or of a name (ASCII case ignored)",
             [](LayersObject&, Call& call, HostState& state) {
                 const auto& layers = state.drawing.layers();
                 if (call.supplied(1) && call.value(1).vt == vt::kString) {
                     const std::string name = call.text(1, "name");
                     const model::Layer* found = layerNamed(state.drawing, name);
                     if (found == nullptr) {
                         call.refuse(scode::kArgumentValue, "the drawing has no layer named " + inQuotes(name));
                     }
                     // Uses the spelling found in the table, so Item("walls") and Item("Walls")
                     // return the same object.
                     call.setResult(objectResult(state.layerObject(found->name).get()));
                     return;
                 }
                 const std::int32_t i = call.int32(1, "index or name");
                 // The sign is tested before the cast to an unsigned type. With 3 layers, 0 to 2
                 // pass, while -1 and 3 are refused.
                 if (i < 0 || static_cast<std::size_t>(i) >= layers.size()) {
                     call.refuse(scode::kArgumentValue, outOfRange(i, layers.size(), "the layer table"));
                 }
                 call.setResult(objectResult(state.layerObject(layers[static_cast<std::size_t>(i)].name).get()));
             }},
            {3,
             "Add",
             kMethod,
             {{"name", vt::kString}},
             vt::kDispatch,
             "adds a layer (colour 7, on) and returns it; a layer of that name already there is returned as it is",
             [](LayersObject&, Call& call, HostState& state) {
                 const std::string name = call.text(1, "name");
                 // Looked up before the name is checked, so a layer that is already in the table,
                 // perhaps read from a file, is returned even if its name would not be accepted
                 // for a new one. Its colour and switches are left alone.
                 if (const model::Layer* found = layerNamed(state.drawing, name)) {
                     call.setResult(objectResult(state.layerObject(found->name).get()));
                     return;
                 }
                 expectLayerName(call, name);
                 // Setting the colour is also what puts the new layer into the table; there is no
                 // separate step that adds it. The name must have passed expectLayerName by now.
                 state.drawing.setLayerColour(name, model::colour::kWhite);
                 call.setResult(objectResult(state.layerObject(name).get()));
             }},
        });
    return table;
}

namespace {

// The layer a Layer object stands for; a refusal once the drawing has none of that name.
const model::Layer& liveLayer(const Call& call, const HostState& state, const std::string& name) {
    // Each member of a Layer object comes through here first, because the object holds a name and
    // no pointer and its layer may have been deleted meanwhile. If a layer of exactly that name is
    // added again, the old object works once more.
    const model::Layer* layer = state.drawing.findLayer(name);
    if (layer == nullptr) {
        call.refuse(scode::kRefused, "the layer " + inQuotes(name) + " is no longer in the drawing");
    }
    return *layer;
}

} // namespace

const KindTable& LayerObject::kindTable() {
    static const KindTable table = KindTable::of<LayerObject>(
        "Layer", "A layer of the drawing, known by its name",
        {
            {1,
             "Name",
             kGet,
             {},
             vt::kString,
             "the layer's name",
             [](LayerObject& self, Call& call, HostState& state) {
                 call.setResult(textResult(liveLayer(call, state, self.m_name).name));
             }},
            {2,
             "Color",
             kGetPut,
             {},
             vt::kI4,
             "the layer's colour number, 1 to 255",
             [](LayerObject& self, Call& call, HostState& state) {
                 // Looked up on a write too, although only reading uses the result: it refuses the
                 // call when the layer is gone, before the setter below is reached with an unknown
                 // name.
                 const model::Layer& layer = liveLayer(call, state, self.m_name);
                 if (!call.isWrite()) {
                     call.setResult(int32Result(layer.colour));
                     return;
                 }
                 const std::int32_t colour = call.int32Of(call.writtenValue(), "the colour");
                 // Both ends are allowed: 1 and 255 pass, 0 and 256 are refused. The setter is
                 // called only after this test.
                 if (colour < 1 || colour > 255) {
                     call.refuse(scode::kArgumentValue, std::to_string(colour) + " is not a layer colour (1 to 255)");
                 }
                 state.drawing.setLayerColour(self.m_name, colour);
             }},
            {3,
             "LayerOn",
             kGetPut,
             {},
             vt::kBool,
             "whether the layer's entities are shown and picked",
             [](LayerObject& self, Call& call, HostState& state) {
                 const model::Layer& layer = liveLayer(call, state, self.m_name);
                 if (!call.isWrite()) {
                     call.setResult(boolResult(layer.on));
                     return;
                 }
                 // No condition is tied to the current layer here, unlike Freeze: the handler lets
                 // it be switched off.
                 state.drawing.setLayerOn(self.m_name, writtenBool(call, "LayerOn"));
             }},
            {4,
             "Freeze",
             kGetPut,
             {},
             vt::kBool,
             "whether the layer is frozen: not shown nor picked; the current layer cannot be",
             [](LayerObject& self, Call& call, HostState& state) {
                 const model::Layer& layer = liveLayer(call, state, self.m_name);
                 if (!call.isWrite()) {
                     call.setResult(boolResult(layer.frozen));
                     return;
                 }
                 const bool frozen = writtenBool(call, "Freeze");
                 // Only freezing is restricted; thawing passes for each layer. The exact
                 // comparison is enough because ActiveLayer stores the table's spelling, the same
                 // one this object was made with.
                 if (frozen && state.drawing.currentLayer() == self.m_name) {
                     call.refuse(scode::kRefused, "the layer " + inQuotes(self.m_name) +
                                                      " is the current layer; the current layer cannot be frozen");
                 }
                 state.drawing.setLayerFrozen(self.m_name, frozen);
             }},
            {5,
             "Lock",
             kGetPut,
             {},
             vt::kBool,
             "whether the layer is locked: its entities are drawn and selected but refuse every change",
             [](LayerObject& self, Call& call, HostState& state) {
                 const model::Layer& layer = liveLayer(call, state, self.m_name);
                 if (!call.isWrite()) {
                     call.setResult(boolResult(layer.locked));
                     return;
                 }
                 state.drawing.setLayerLocked(self.m_name, writtenBool(call, "Lock"));
             }},
            {6,
             "Delete",
             kMethod,
             {},
             vt::kVoid,
             "takes the layer out of the table; refused for \"0\", the current layer and a layer in use",
             [](LayerObject& self, Call& call, HostState& state) {
                 // Called only for its refusal when the layer is gone; the result is not needed.
                 // The checks that follow run from the most lasting reason to the most easily
                 // removed, so for layer "0" the client hears that it can never be deleted, even
                 // while it is current.
                 liveLayer(call, state, self.m_name);
                 if (self.m_name == "0") {
                     call.refuse(scode::kRefused, "layer \"0\" cannot be deleted");
                 }
                 if (state.drawing.currentLayer() == self.m_name) {
                     call.refuse(scode::kRefused, "the layer " + inQuotes(self.m_name) +
                                                      " is the current layer; make another current first");
                 }
                 if (state.drawing.isLayerUsed(self.m_name)) {
                     call.refuse(scode::kRefused,
                                 "the layer " + inQuotes(self.m_name) + " is in use; move or erase its entities first");
                 }
                 // The object itself stays in the host's map after this, and its members refuse
                 // from now on, because liveLayer no longer finds the name.
                 state.drawing.removeLayer(self.m_name);
             }},
        });
    return table;
}

// ---- blocks ----

const KindTable& BlocksObject::kindTable() {
    static const KindTable table = KindTable::of<BlocksObject>(
        "Blocks", "The block definitions the drawing's block references use, in the order first used",
        {
            {1,
             "Count",
             kGet,
             {},
             vt::kI4,
             "how many block definitions are in use",
             [](BlocksObject&, Call& call, HostState& state) {
                 // Walks the whole drawing on each read, and Item walks it again. A client that
                 // loops from 0 to Count - 1 while changing entities can therefore see the list
                 // shift under it.
                 call.setResult(int32Result(static_cast<std::int32_t>(blocksOf(state.drawing).size())));
             }},
            {2,
             "Item",
             kMethod,
             {{"index or name", vt::kVariant}},
             vt::kDispatch,
             "the block at a 0-based index, or of a name (ASCII case ignored)",
             [](BlocksObject&, Call& call, HostState& state) {
                 const auto blocks = blocksOf(state.drawing);
                 if (call.supplied(1) && call.value(1).vt == vt::kString) {
                     const std::string name = call.text(1, "name");
                     for (const auto& block : blocks) {
                         // Case is ignored here but not when the list is built: if "Door" and
                         // "DOOR" are both in use, each has its own index, and a search by name
                         // returns the one used first.
                         if (ole::equalsAsciiNoCase(block->name, name)) {
                             call.setResult(objectResult(state.blockObject(block->name).get()));
                             return;
                         }
                     }
                     call.refuse(scode::kArgumentValue, "the drawing uses no block named " + inQuotes(name));
                 }
                 const std::int32_t i = call.int32(1, "index or name");
                 // The same bounds as for layers. When no block is in use each index is refused
                 // with "the block table is empty".
                 if (i < 0 || static_cast<std::size_t>(i) >= blocks.size()) {
                     call.refuse(scode::kArgumentValue, outOfRange(i, blocks.size(), "the block table"));
                 }
                 call.setResult(objectResult(state.blockObject(blocks[static_cast<std::size_t>(i)]->name).get()));
             }},
        });
    return table;
}

// Name answers from the stored text alone and keeps working after the block has dropped out of
// use, while Count needs the definition and searches for it on each call.
const KindTable& BlockObject::kindTable() {
    static const KindTable table = KindTable::of<BlockObject>(
        "Block", "A block definition, known by its name",
        {
            {1,
             "Name",
             kGet,
             {},
             vt::kString,
             "the block's name",
             [](BlockObject& self, Call& call, HostState&) { call.setResult(textResult(self.m_name)); }},
            {2,
             "Count",
             kGet,
             {},
             vt::kI4,
             "how many entities the definition holds",
             [](BlockObject& self, Call& call, HostState& state) {
                 for (const auto& block : blocksOf(state.drawing)) {
                     if (block->name == self.m_name) {
                         // Counts the definition's own entities: a nested block reference counts
                         // as one, whatever it holds.
                         call.setResult(int32Result(static_cast<std::int32_t>(block->entities.size())));
                         return;
                     }
                 }
                 // Reached when no block in use has the name. Answering 0 would be ambiguous,
                 // since a definition that is in use but empty also counts 0.
                 call.refuse(scode::kRefused, "the drawing no longer uses the block " + inQuotes(self.m_name));
             }},
        });
    return table;
}

} // namespace drawhost::objects::detail
