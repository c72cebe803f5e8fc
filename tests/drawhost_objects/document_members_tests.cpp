// The members scripts use beyond drawlink's: the application, the documents, the document's file,
// layers, blocks, undo marks and commands. Each member's main path and refusals, and every write one
// undo step that undo takes back whole.

#include "host_calls.h"

#include "drawhost/io/dxf.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>

namespace {

using namespace host_calls;
namespace model = drawhost::model;
namespace fs = std::filesystem;

// Calls the members by name, as a script would, and checks the outcome in the host's model, its
// undo history or a file read back with readDxf. Refusals are compared by their text, so rewording
// a message means changing it here too. DocumentMembers works on the fixture's sample drawing and
// writes into a TempFolder; BlockMembers replaces the host with one that holds nested blocks.
// point makes the array of three doubles, with z 0, used for coordinates.
AutomationValue point(double x, double y) {
    AutomationValue p = automation::createArray({0, 2}, ole::vt::kR8);
    automation::storeElement(p, AutomationValue::fromDouble(x), 0);
    automation::storeElement(p, AutomationValue::fromDouble(y), 1);
    automation::storeElement(p, AutomationValue::fromDouble(0), 2);
    return p;
}

// An automation Boolean is true as -1, with all 16 bits set, not as 1.
AutomationValue boolean(bool b) {
    ole::Variant v{};
    v.vt = ole::vt::kBool;
    v.boolean = static_cast<std::int16_t>(b ? -1 : 0);
    return AutomationValue::adopt(v);
}

// Reads the string member without looking at the type, so it must be given a variant that holds a
// string.
std::string textOf(const AutomationValue& v) { return ole::utf16ToUtf8(ole::stringView(v.variant().str)); }
// A value of any other type counts as false, so a false answer alone does not show that the member
// returned a Boolean.
bool isTrue(const AutomationValue& v) { return v.variant().vt == ole::vt::kBool && v.variant().boolean != 0; }
// The pointer is borrowed from the value and used only to compare identity. Both values must be
// alive during the comparison, since a released object's address may be used again; temporaries
// within one EXPECT_EQ are.
ole::Dispatch* objectOf(const AutomationValue& v) { return v.variant().dispatch; }

// A new folder for each fixture object, removed with everything in it at the end, so tests running
// side by side do not meet in their files.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the chosen name over the six X's, so it needs a string it can change; the
        // path is taken from that string afterwards.
        std::string pattern = (fs::temp_directory_path() / "drawhost-doc-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        m_path = pattern;
    }
    ~TempFolder() {
        // The overload with an error code does not throw on a failed removal, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // Only builds the path and creates nothing. Tests often leave out the extension, because
    // SaveAs adds .dxf.
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

class DocumentMembers : public HostTest {
protected:
    AutomationValue layers() { return get(document(), "Layers"); }
    AutomationValue layer(const std::string& name) { return call(layers(), "Item", {text(name)}); }
    void addLine() { call(get(document(), "ModelSpace"), "AddLine", {point(0, 0), point(1, 1)}); }
    bool saved() { return isTrue(get(document(), "Saved")); }
    const model::Drawing& drawing() const { return m_host->drawing(); }
    // Throws when the layer is missing, so the test fails with the layer's name instead of
    // following a null pointer. The result refers to the live drawing: copy it to keep a state
    // from before a change.
    const model::Layer& modelLayer(const std::string& name) const {
        const model::Layer* l = drawing().findLayer(name);
        if (l == nullptr) {
            throw std::runtime_error("no layer " + name);
        }
        return *l;
    }

    TempFolder m_folder;
};

TEST_F(DocumentMembers, TheApplicationTellsItsVersionPathAndWindowAndRefusesWithoutOne) {
    EXPECT_EQ(textOf(get(m_app, "Version")), DRAWLINK_VERSION);
    EXPECT_EQ(textOf(get(m_app, "FullName")), "drawhost");
    EXPECT_FALSE(isTrue(get(m_app, "Visible")));
    EXPECT_EQ(refusal(invoke(m_app, "Visible", kPut, {boolean(true)})),
              "Visible: drawhost runs without a window; there is nothing to show or hide");
    EXPECT_EQ(refusal(invoke(m_app, "Quit", kMethod)), "Quit: this drawhost cannot be ended by a client");
    call(m_app, "ZoomExtents"); // nothing to show: nothing happens
    // The corners (0, 0) and (5, 0) span no height. They are checked even when there is no window
    // to zoom.
    EXPECT_EQ(refusal(invoke(m_app, "ZoomWindow", kMethod, {point(0, 0), point(5, 0)})),
              "ZoomWindow: the corners must span a rectangle; they lie on one line");
}

TEST_F(DocumentMembers, TheApplicationReachesTheWindowThroughTheProgramsHooks) {
    bool visible = true;
    int extents = 0;
    std::vector<model::Point2> corners;
    int quits = 0;
    // The hooks stand in for the program around the host. They capture this test's locals by
    // reference and stay in the host after the test body ends, so nothing in the teardown may call
    // them.
    auto& hooks = m_host->programHooks();
    hooks.visible = [&] { return visible; };
    hooks.setVisible = [&](bool v) { visible = v; };
    hooks.zoomExtents = [&] { ++extents; };
    hooks.zoomWindow = [&](model::Point2 a, model::Point2 b) { corners = {a, b}; };
    hooks.quit = [&] { ++quits; };

    EXPECT_TRUE(isTrue(get(m_app, "Visible")));
    put(m_app, "Visible", boolean(false));
    EXPECT_FALSE(visible);
    call(m_app, "ZoomExtents");
    EXPECT_EQ(extents, 1);
    call(m_app, "ZoomWindow", {point(1, 2), point(3, 4)});
    EXPECT_EQ(corners, (std::vector<model::Point2>{{1, 2}, {3, 4}}));
    // The added line makes the drawing unsaved, so Quit is refused before its hook is reached.
    // Once Close(False) has discarded the change, the same call goes through.
    addLine();
    EXPECT_EQ(refusal(invoke(m_app, "Quit", kMethod)),
              "Quit: the drawing \"Drawing1.dxf\" has unsaved changes; save it, or close it with Close(False), "
              "before Quit");
    EXPECT_EQ(quits, 0);
    call(document(), "Close", {boolean(false)});
    call(m_app, "Quit");
    EXPECT_EQ(quits, 1);
}

TEST_F(DocumentMembers, TheDocumentsCollectionIsTheOneActiveDocument) {
    const AutomationValue docs = get(m_app, "Documents");
    EXPECT_EQ(get(docs, "Count").variant().i4, 1);
    // Items count from 0, and each way to the document must give the same object, not merely an
    // equal one. Names are matched without regard to case.
    EXPECT_EQ(objectOf(call(docs, "Item", {number(0)})), objectOf(document()));
    EXPECT_EQ(objectOf(call(docs, "Item", {text("drawing1.DXF")})), objectOf(document()));
    EXPECT_EQ(refusal(invoke(docs, "Item", kMethod, {number(1)})),
              "Item: index 1 is out of range; the collection holds 1 item");
    EXPECT_EQ(refusal(invoke(docs, "Item", kMethod, {text("Other.dxf")})), "Item: no document is named \"Other.dxf\"");
}

TEST_F(DocumentMembers, AddAndOpenReplaceTheDrawingOnlyWhenNothingIsUnsaved) {
    const AutomationValue docs = get(m_app, "Documents");
    const std::size_t sampleSize = drawing().size();
    // The sample counts as saved until this line is added, which is what makes Add refuse below.
    addLine();
    EXPECT_EQ(refusal(invoke(docs, "Add", kMethod)),
              "Add: the drawing \"Drawing1.dxf\" has unsaved changes; save it, or close it with Close(False), first");
    EXPECT_EQ(drawing().size(), sampleSize + 1);
    // Saving clears the unsaved state, so the Add that follows is accepted; it also leaves a file
    // for Open to read.
    call(document(), "SaveAs", {text(m_folder.file("kept"))});

    call(docs, "Add");
    EXPECT_EQ(drawing().size(), 0u);
    EXPECT_EQ(textOf(get(document(), "Name")), "Drawing2.dxf");
    EXPECT_EQ(textOf(get(document(), "FullName")), "");
    EXPECT_TRUE(saved());

    // rfind with position 0 can match only at the very start, so this compares the beginning of
    // the message. The rest is the reason for the failure and is left open.
    EXPECT_EQ(refusal(invoke(docs, "Open", kMethod, {text(m_folder.file("missing.dxf"))}))
                  .rfind("Open: cannot open " + m_folder.file("missing.dxf") + ": ", 0),
              0u);
    call(docs, "Open", {text(m_folder.file("kept.dxf"))});
    EXPECT_EQ(drawing().size(), sampleSize + 1);
    EXPECT_EQ(textOf(get(document(), "Name")), "kept.dxf");
    EXPECT_EQ(textOf(get(document(), "FullName")), m_folder.file("kept.dxf"));
    EXPECT_TRUE(saved());
    // Opening is a change of the drawing like any other: undo brings back the one before.
    ASSERT_TRUE(m_host->history().undo());
    EXPECT_EQ(drawing().size(), 0u);
}

TEST_F(DocumentMembers, SaveAndSaveAsWriteTheFileAndTrackSaved) {
    EXPECT_EQ(textOf(get(document(), "FullName")), "");
    EXPECT_EQ(textOf(get(document(), "Path")), "");
    EXPECT_EQ(refusal(invoke(document(), "Save", kMethod)),
              "Save: the drawing \"Drawing1.dxf\" has no file yet; SaveAs gives it one");
    // The version is checked before anything is written, so the refused call must leave no file
    // behind.
    EXPECT_EQ(refusal(invoke(document(), "SaveAs", kMethod, {text(m_folder.file("old")), text("AC1015")})),
              "SaveAs: drawhost writes this drawing as AC1021 or AC1009 (R12), not as \"AC1015\"");
    EXPECT_FALSE(fs::exists(m_folder.file("old.dxf")));

    call(document(), "SaveAs", {text(m_folder.file("plan"))});
    EXPECT_EQ(textOf(get(document(), "FullName")), m_folder.file("plan.dxf"));
    EXPECT_EQ(textOf(get(document(), "Name")), "plan.dxf");
    EXPECT_EQ(textOf(get(document(), "Path")), fs::path(m_folder.file("plan.dxf")).parent_path().string());
    // Read back from disk, so the file itself is counted and not the host's own idea of having
    // saved.
    EXPECT_EQ(drawhost::io::readDxf(m_folder.file("plan.dxf")).drawing.size(), drawing().size());
    EXPECT_TRUE(saved());

    addLine();
    EXPECT_FALSE(saved());
    call(document(), "Save");
    EXPECT_TRUE(saved());
    EXPECT_EQ(drawhost::io::readDxf(m_folder.file("plan.dxf")).drawing.size(), drawing().size());
    // The folders in this path do not exist. Only the start of the message is fixed, as with Open.
    EXPECT_EQ(refusal(invoke(document(), "SaveAs", kMethod, {text(m_folder.file("no/such/folder/x"))}))
                  .rfind("SaveAs: cannot save " + m_folder.file("no/such/folder/x.dxf") + ": ", 0),
              0u);
}

TEST_F(DocumentMembers, SavingOpeningAndClosingAreToldToSubscribedClients) {
    std::vector<std::string> told;
    const auto subscription = m_host->events().subscribe([&](const drawhost::objects::Event& e) {
        // Events with handles tell of entities; leaving them out keeps just those about the
        // document.
        if (e.handles.empty()) {
            told.push_back(std::string(drawhost::objects::eventName(e.kind)) + " " + e.text);
        }
    });
    const std::string path = m_folder.file("told.dxf");
    call(document(), "SaveAs", {text(path)});
    call(get(m_app, "Documents"), "Open", {text(path)});
    call(document(), "Close");
    // Opening a file over an open document tells the old one's closing first, even when both have
    // the same path. Nothing was changed in between, so the last Close needs no argument.
    EXPECT_EQ(told, (std::vector<std::string>{"DocumentSaved " + path, "DocumentClosed " + path,
                                              "DocumentOpened " + path, "DocumentClosed " + path}));
}

// R12 for a drawing of our own: every entity and layer read back, in R12's form; a drawing read from
// a file stays in its own version.
TEST_F(DocumentMembers, SaveAsWritesADrawingOfOurOwnAsR12) {
    // A colour other than the default 7, so the check below shows that it was written and not
    // merely filled in on reading.
    put(call(layers(), "Add", {text("Walls")}), "Color", number(3));
    call(document(), "SaveAs", {text(m_folder.file("r12")), text("AC1009")});
    const std::string path = m_folder.file("r12.dxf");
    // Opened as binary so that line ends come through as written; the search below expects plain
    // newlines.
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("$ACADVER\n  1\nAC1009\n"), std::string::npos);
    EXPECT_EQ(written.find("AcDb"), std::string::npos) << "R12 has no subclass markers";
    EXPECT_EQ(written.find("LWPOLYLINE"), std::string::npos) << "R12 has no light-weight polylines";
    const drawhost::io::ReadResult read = drawhost::io::readDxf(path);
    EXPECT_EQ(drawhost::io::dxfVersionOf(read.drawing), "AC1009");
    // An assertion, because the loop below steps through both drawings together and would run past
    // the end of the original if the file held more entities.
    ASSERT_EQ(read.drawing.size(), drawing().size());
    auto original = drawing().begin();
    for (const model::Entity& e : read.drawing) {
        // R12's only polyline is the old POLYLINE with VERTEX entities.
        const model::EntityKind kind =
            original->kind() == model::EntityKind::Polyline ? model::EntityKind::Polyline2d : original->kind();
        EXPECT_EQ(e.kind(), kind);
        EXPECT_EQ(e.layer, original->layer);
        ++original;
    }
    ASSERT_NE(read.drawing.findLayer("Walls"), nullptr);
    EXPECT_EQ(read.drawing.findLayer("Walls")->colour, 3);
    EXPECT_TRUE(saved());

    call(get(m_app, "Documents"), "Open", {text(path)});
    EXPECT_EQ(refusal(invoke(document(), "SaveAs", kMethod, {text(m_folder.file("new")), text("AC1021")})),
              "SaveAs: drawhost writes this drawing as AC1009 or AC1009 (R12), not as \"AC1021\"");
}

TEST_F(DocumentMembers, SaveRefusesAFileItWouldNotWriteBackAsRead) {
    // Names a file for the document along with a note on something that a save would change. One
    // such note is enough to stop Save, and its text goes into the refusal. The file is never
    // created, so its absence at the end shows that nothing was written.
    m_host->setDocumentFile(m_folder.file("read.dxf"), {"line 40: LINE: handle 1F (used twice) is saved as a new one"});
    EXPECT_EQ(textOf(get(document(), "Name")), "read.dxf");
    EXPECT_EQ(refusal(invoke(document(), "Save", kMethod)),
              "Save: a save over " + m_folder.file("read.dxf") +
                  " would not write back what was read (line 40: LINE: handle 1F (used twice) is saved as a new "
                  "one); SaveAs writes another file");
    EXPECT_FALSE(fs::exists(m_folder.file("read.dxf")));
}

TEST_F(DocumentMembers, CloseNeverLosesUnsavedChangesSilently) {
    const std::size_t sampleSize = drawing().size();
    addLine();
    // Without an argument Close has no answer to what happens to the changes, so it refuses. With
    // True it still needs a file to save to, and after both refusals the drawing must be as it
    // was.
    EXPECT_EQ(refusal(invoke(document(), "Close", kMethod)),
              "Close: the drawing \"Drawing1.dxf\" has unsaved changes; Close(True) saves them, Close(False) "
              "discards them");
    EXPECT_EQ(refusal(invoke(document(), "Close", kMethod, {boolean(true)})),
              "Close: the drawing \"Drawing1.dxf\" has no file yet; SaveAs gives it one");
    EXPECT_EQ(drawing().size(), sampleSize + 1);

    // The second argument names the file, so a drawing that never had one can be saved and closed
    // in a single call.
    call(document(), "Close", {boolean(true), text(m_folder.file("closed"))});
    EXPECT_EQ(drawing().size(), 0u);
    EXPECT_EQ(drawhost::io::readDxf(m_folder.file("closed.dxf")).drawing.size(), sampleSize + 1);

    // The line goes into the empty drawing left by the first Close, so the undo below brings back
    // one entity and not the sample.
    addLine();
    call(document(), "Close", {boolean(false)});
    EXPECT_EQ(drawing().size(), 0u);
    // Discarded, but one undo step away.
    ASSERT_TRUE(m_host->history().undo());
    EXPECT_EQ(drawing().size(), 1u);
}

TEST_F(DocumentMembers, LayersListsTheTableAndAddsLayers) {
    const AutomationValue table = layers();
    // Refers to the host's live table, which grows when a layer is added. That is why the size is
    // copied into before ahead of the Add below.
    const auto& held = drawing().layers();
    ASSERT_EQ(get(table, "Count").variant().i4, static_cast<std::int32_t>(held.size()));
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(textOf(get(call(table, "Item", {number(static_cast<std::int32_t>(i))}), "Name")), held[i].name);
    }
    // Found without regard to case, but the answer is the name as the layer spells it.
    EXPECT_EQ(textOf(get(call(table, "Item", {text("centre")}), "Name")), "Centre");
    EXPECT_EQ(refusal(invoke(table, "Item", kMethod, {text("Nope")})), "Item: the drawing has no layer named \"Nope\"");
    EXPECT_EQ(refusal(invoke(table, "Item", kMethod, {number(99)})),
              "Item: index 99 is out of range; the layer table holds " + std::to_string(held.size()) + " items");

    const std::size_t before = held.size();
    const AutomationValue walls = call(table, "Add", {text("Walls")});
    EXPECT_EQ(drawing().layers().size(), before + 1);
    // Adding a name that is there already, in any case, gives back the existing layer's object and
    // leaves the table's size alone.
    EXPECT_EQ(objectOf(call(table, "Add", {text("WALLS")})), objectOf(walls)); // there already
    EXPECT_EQ(objectOf(layer("Walls")), objectOf(walls));
    EXPECT_EQ(drawing().layers().size(), before + 1);
    EXPECT_EQ(refusal(invoke(table, "Add", kMethod, {text("a<b")})),
              "Add: the layer name \"a<b\" holds a character a layer name cannot (<>/\\\":;?*|,=`)");
    EXPECT_EQ(refusal(invoke(table, "Add", kMethod, {text("")})), "Add: a layer needs a name");
}

// Every write of a layer, its effect, and its refusal.
TEST_F(DocumentMembers, EachLayerPropertyWritesTheLayer) {
    call(layers(), "Add", {text("Walls")});
    // Each row holds a member, the value to write and a test on the model's layer, so the effect
    // is checked in the model as well as through the member itself.
    struct Row {
        const char* member;
        AutomationValue value;
        std::function<bool(const model::Layer&)> written;
    };
    const Row rows[] = {
        {"Color", number(3), [](const model::Layer& l) { return l.colour == 3; }},
        {"LayerOn", boolean(false), [](const model::Layer& l) { return !l.on; }},
        {"Freeze", boolean(true), [](const model::Layer& l) { return l.frozen; }},
        {"Lock", boolean(true), [](const model::Layer& l) { return l.locked; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.member);
        // A copy, not a reference: it has to keep the state from before the write for the
        // comparison after the undo.
        const model::Layer before = modelLayer("Walls");
        put(layer("Walls"), row.member, row.value);
        EXPECT_TRUE(row.written(modelLayer("Walls")));
        // Read back as written, in the kind the row gives.
        const AutomationValue read = get(layer("Walls"), row.member);
        EXPECT_EQ(read.variant().vt, row.value.variant().vt);
        // A Boolean fills only 16 bits of the variant's union, so the others are masked off; the
        // colour 3 fits into the same 16 bits.
        EXPECT_EQ(read.variant().i4 & 0xFFFF, row.value.variant().i4 & 0xFFFF);
        // One undo must take the whole write back, and it also gives each row the same layer to
        // start from.
        ASSERT_TRUE(m_host->history().undo());
        EXPECT_EQ(modelLayer("Walls"), before);
    }
    EXPECT_EQ(refusal(invoke(layer("Walls"), "Color", kPut, {number(0)})), "Color: 0 is not a layer colour (1 to 255)");
    // Layer 0 is the current one here, so this refusal needs no preparation.
    EXPECT_EQ(refusal(invoke(layer("0"), "Freeze", kPut, {boolean(true)})),
              "Freeze: the layer \"0\" is the current layer; the current layer cannot be frozen");
    EXPECT_EQ(refusal(invoke(layer("Walls"), "Name", kPut, {text("X")})), "Name is read-only");
}

// Frozen and locked travel in the layer record's flags, in a new file and in one written back as read.
TEST_F(DocumentMembers, FrozenAndLockedLayersAreSavedAndReadBack) {
    const AutomationValue walls = call(layers(), "Add", {text("Walls")});
    put(walls, "Freeze", boolean(true));
    put(walls, "Lock", boolean(true));
    call(document(), "SaveAs", {text(m_folder.file("flags"))});
    // Reads the file anew on each call, so it sees the latest save. It returns a copy because the
    // drawing it read is gone when the function ends; a missing layer comes back as a default one.
    const auto layerRead = [&](const std::string& name) {
        const drawhost::io::ReadResult read = drawhost::io::readDxf(m_folder.file("flags.dxf"));
        const model::Layer* l = read.drawing.findLayer(name);
        return l != nullptr ? *l : model::Layer{};
    };
    EXPECT_TRUE(layerRead("Walls").frozen);
    EXPECT_TRUE(layerRead("Walls").locked);
    EXPECT_FALSE(layerRead("0").frozen);

    // From here on the drawing is one read from a file, so Save takes the path that writes records
    // back.
    call(get(m_app, "Documents"), "Open", {text(m_folder.file("flags.dxf"))});
    EXPECT_TRUE(isTrue(get(layer("Walls"), "Freeze")));
    // Only one of the two flags is cleared; the other must survive the save, which would fail if
    // the flags were written as a whole from the change alone.
    put(layer("Walls"), "Freeze", boolean(false));
    call(document(), "Save");
    EXPECT_FALSE(layerRead("Walls").frozen);
    EXPECT_TRUE(layerRead("Walls").locked);
}

TEST_F(DocumentMembers, DeleteRefusesLayerZeroTheCurrentLayerAndALayerInUse) {
    // The sample's first entity lies on a layer that is neither 0 nor the current one, so the
    // refusal met is the one for a layer in use.
    const std::string used = drawing().begin()->layer;
    EXPECT_EQ(refusal(invoke(layer("0"), "Delete", kMethod)), "Delete: layer \"0\" cannot be deleted");
    EXPECT_EQ(refusal(invoke(layer(used), "Delete", kMethod)),
              "Delete: the layer \"" + used + "\" is in use; move or erase its entities first");
    const AutomationValue walls = call(layers(), "Add", {text("Walls")});
    put(document(), "ActiveLayer", text("Walls"));
    EXPECT_EQ(refusal(invoke(walls, "Delete", kMethod)),
              "Delete: the layer \"Walls\" is the current layer; make another current first");
    // Layer 0 is made current again, since the current layer cannot be deleted.
    put(document(), "ActiveLayer", text("0"));

    const std::size_t before = drawing().layers().size();
    call(walls, "Delete");
    EXPECT_EQ(drawing().layers().size(), before - 1);
    // A script may hold on to a layer's object after the layer is gone. The object then refuses
    // each use by name, and after the undo below the same object works again.
    EXPECT_EQ(refusal(invoke(walls, "Color", kGet)), "Color: the layer \"Walls\" is no longer in the drawing");
    ASSERT_TRUE(m_host->history().undo());
    EXPECT_NE(drawing().findLayer("Walls"), nullptr);
    // 7 is the colour the layer had from Add, so the undo restored its properties along with its
    // name.
    EXPECT_EQ(get(walls, "Color").variant().i4, 7);
}

TEST_F(DocumentMembers, ActiveLayerTakesALayerOrItsName) {
    EXPECT_EQ(textOf(get(get(document(), "ActiveLayer"), "Name")), "0");
    const AutomationValue walls = call(layers(), "Add", {text("Walls")});
    // Assigning an object by reference is a call of its own kind, as a script's Set makes it, so
    // it goes through invoke with kPutRef.
    const Answer byObject = invoke(document(), "ActiveLayer", kPutRef, {walls});
    ASSERT_TRUE(byObject.ok()) << byObject.description;
    EXPECT_EQ(drawing().currentLayer(), "Walls");
    EXPECT_EQ(objectOf(get(document(), "ActiveLayer")), objectOf(walls));
    // A new entity takes the layer that is current when it is added. It is the last in the model
    // space, so its index is the size less 1.
    addLine();
    const auto last = static_cast<std::int32_t>(drawing().size() - 1);
    const AutomationValue added = call(get(document(), "ModelSpace"), "Item", {number(last)});
    EXPECT_EQ(textOf(get(added, "Layer")), "Walls");
    put(document(), "ActiveLayer", text("centre"));
    EXPECT_EQ(drawing().currentLayer(), "Centre");
    // Each change of the current layer is one undo step, so a single undo goes back from Centre to
    // Walls.
    ASSERT_TRUE(m_host->history().undo());
    EXPECT_EQ(drawing().currentLayer(), "Walls");

    EXPECT_EQ(refusal(invoke(document(), "ActiveLayer", kPut, {text("Nope")})),
              "ActiveLayer: the drawing has no layer named \"Nope\"");
    // Type 3 is a 32-bit integer: an index is not accepted here, although Layers.Item takes one.
    EXPECT_EQ(refusal(invoke(document(), "ActiveLayer", kPut, {number(1)})),
              "ActiveLayer: the active layer must be a layer's name or a Layer; got type 0x0003");
    // Any object can be passed by reference, so the host has to tell a layer of its own from other
    // objects; Utility is one that is no layer.
    EXPECT_EQ(refusal(invoke(document(), "ActiveLayer", kPutRef, {get(document(), "Utility")})),
              "ActiveLayer: the active layer is not a layer of this drawing");
    // The undo above left Walls current, and the current layer cannot be frozen, so another one
    // has to take its place first.
    put(document(), "ActiveLayer", text("0"));
    put(walls, "Freeze", boolean(true));
    EXPECT_EQ(refusal(invoke(document(), "ActiveLayer", kPut, {text("Walls")})),
              "ActiveLayer: the layer \"Walls\" is frozen; a frozen layer cannot be the current one");
}

TEST_F(DocumentMembers, HandleToObjectGivesTheEntitysOneObject) {
    const model::Handle first = drawing().begin()->handle;
    const AutomationValue viaItem = call(get(document(), "ModelSpace"), "Item", {number(0)});
    // The handle and the index must lead to the same object, so a script can compare what it got
    // by either way.
    EXPECT_EQ(objectOf(call(document(), "HandleToObject", {text(first.text())})), objectOf(viaItem));
    // Two different refusals: XYZ cannot be read as hexadecimal, while FFFFF can but belongs to no
    // entity.
    EXPECT_EQ(refusal(invoke(document(), "HandleToObject", kMethod, {text("XYZ")})),
              "HandleToObject: \"XYZ\" is not a handle (hexadecimal digits)");
    EXPECT_EQ(refusal(invoke(document(), "HandleToObject", kMethod, {text("FFFFF")})),
              "HandleToObject: no entity of the drawing has the handle FFFFF");
}

TEST_F(DocumentMembers, AnUndoMarkGroupsAClientsCallsIntoOneStep) {
    const std::size_t steps = m_host->history().undoCount();
    const std::size_t size = drawing().size();
    call(document(), "StartUndoMark");
    // Marks do not nest. The refused call must leave the first mark open, which the single step
    // counted below confirms.
    EXPECT_EQ(refusal(invoke(document(), "StartUndoMark", kMethod)),
              "StartUndoMark: an undo mark is open already; EndUndoMark closes it");
    addLine();
    addLine();
    call(document(), "EndUndoMark");
    EXPECT_EQ(m_host->history().undoCount(), steps + 1);
    ASSERT_TRUE(m_host->history().undo());
    EXPECT_EQ(drawing().size(), size);
    EXPECT_EQ(refusal(invoke(document(), "EndUndoMark", kMethod)),
              "EndUndoMark: no undo mark is open; StartUndoMark opens one");

    // A client that leaves with its mark open does not keep the person's undo waiting.
    call(document(), "StartUndoMark");
    addLine();
    // The calls in this test come from a client whose name is empty, so that is the name reported
    // as gone.
    m_host->callerGone("");
    EXPECT_FALSE(m_host->history().isStepOpen());
    // The first mark's step was undone, which brought the count back to steps; the step closed
    // here makes it steps + 1 again.
    EXPECT_EQ(m_host->history().undoCount(), steps + 1);
}

TEST_F(DocumentMembers, SendCommandRunsTheLineThroughTheProgram) {
    EXPECT_EQ(refusal(invoke(document(), "SendCommand", kMethod, {text("LINE")})),
              "SendCommand: this drawhost runs no commands");
    std::vector<std::string> ran;
    // The hook answers with an empty text when the command ran, and otherwise with the reason,
    // which the host passes on after the member's name.
    m_host->programHooks().runCommand = [&](const std::string& line) {
        ran.push_back(line);
        return line == "NOPE" ? std::string("\"NOPE\" names no command of drawhost") : std::string();
    };
    // The text reaches the hook whole, with its line breaks; splitting it into a command and its
    // answers is left to the program.
    call(document(), "SendCommand", {text("CIRCLE\n0,0\n5")});
    EXPECT_EQ(ran, std::vector<std::string>{"CIRCLE\n0,0\n5"});
    EXPECT_EQ(refusal(invoke(document(), "SendCommand", kMethod, {text("NOPE")})),
              "SendCommand: \"NOPE\" names no command of drawhost");
    // Regen changes nothing in the drawing, so the host's update counter is what shows that it did
    // something.
    const std::uint64_t updates = m_host->updateCount();
    call(document(), "Regen");
    EXPECT_EQ(m_host->updateCount(), updates + 1);
}

// Blocks in a drawing of their own: a reference to a block that uses another block.
class BlockMembers : public HostTest {
protected:
    BlockMembers() {
        // Built from the inside out, because each reference holds a pointer to its block: Bolt
        // first, then Door with a line and a reference to Bolt. The drawing itself gets only the
        // reference to Door.
        auto inner = std::make_shared<model::Block>(model::Block{"Bolt", {}, {lineEntity()}});
        model::Entity innerRef;
        innerRef.geometry = model::InsertData{"Bolt", {}, 1, 1, 1, 0, {}, inner};
        auto outer = std::make_shared<model::Block>(model::Block{"Door", {}, {lineEntity(), innerRef}});
        model::Drawing d;
        model::Entity ref;
        ref.geometry = model::InsertData{"Door", {5, 5, 0}, 1, 1, 1, 0, {}, outer};
        d.add(ref);
        // The application object belongs to the old host, so it is let go before that host is
        // replaced, and fetched again from the new one below.
        m_app.clear();
        // The new host is complete before the assignment destroys the old one, so for a moment
        // both use the same session.
        m_host = std::make_unique<drawhost::objects::HostModel>(std::move(d), m_session);
        m_app = AutomationValue::fromObject(m_host->application().get());
    }
    static model::Entity lineEntity() {
        model::Entity e;
        e.geometry = model::LineData{{0, 0, 0}, {1, 0, 0}};
        return e;
    }
};

TEST_F(BlockMembers, BlocksListsTheDefinitionsInUse) {
    const AutomationValue blocks = get(document(), "Blocks");
    // Only Door is placed in the drawing. Bolt is counted because Door uses it, and it comes after
    // the block that led to it.
    ASSERT_EQ(get(blocks, "Count").variant().i4, 2);
    EXPECT_EQ(textOf(get(call(blocks, "Item", {number(0)}), "Name")), "Door");
    EXPECT_EQ(textOf(get(call(blocks, "Item", {number(1)}), "Name")), "Bolt");
    // A block's Count is that of its own entities: the line and the reference to Bolt make 2, and
    // the line inside Bolt is not added.
    EXPECT_EQ(get(call(blocks, "Item", {text("door")}), "Count").variant().i4, 2);
    EXPECT_EQ(refusal(invoke(blocks, "Item", kMethod, {number(2)})),
              "Item: index 2 is out of range; the block table holds 2 items");
    EXPECT_EQ(refusal(invoke(blocks, "Item", kMethod, {text("Window")})),
              "Item: the drawing uses no block named \"Window\"");
}

} // namespace
