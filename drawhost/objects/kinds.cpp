// The list of every served kind, and the reference page made from their tables.

#include "drawhost/objects/host_objects.h"

#include <array>
#include <cstdio>

namespace drawhost::objects::detail {

const std::vector<const KindTable*>& allKindTables() {
    static const std::vector<const KindTable*> kinds = [] {
        std::vector<const KindTable*> out = {
            &ApplicationObject::kindTable(),   &DocumentsObject::kindTable(),    &DocumentObject::kindTable(),
            &LayersObject::kindTable(),        &LayerObject::kindTable(),        &BlocksObject::kindTable(),
            &BlockObject::kindTable(),         &UtilityObject::kindTable(),      &ModelSpaceObject::kindTable(),
            &SelectionSetsObject::kindTable(), &SelectionSetObject::kindTable(),
        };
        for (const KindTable* entity : entityKindTables()) {
            out.push_back(entity);
        }
        out.push_back(&AttributeObject::kindTable());
        return out;
    }();
    return kinds;
}

namespace {

std::string hexCode(ole::VarType type) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(type));
    return text.data();
}

// A type code as a reader of the page knows it, with the code itself.
std::string typeText(ole::VarType type) {
    namespace vt = ole::vt;
    switch (type) {
    case vt::kVoid:
        return "—";
    case vt::kI2:
        return "16-bit integer (2)";
    case vt::kI4:
        return "integer (3)";
    case vt::kR8:
        return "double (5)";
    case vt::kString:
        return "text (8)";
    case vt::kDispatch:
        return "object (9)";
    case vt::kBool:
        return "boolean (11)";
    case vt::kVariant:
        return "variant (12)";
    case vt::kArray | vt::kR8:
        return "doubles (" + hexCode(type) + ")";
    case vt::kArray | vt::kI2:
        return "16-bit integers (" + hexCode(type) + ")";
    case vt::kArray | vt::kDispatch:
        return "objects (" + hexCode(type) + ")";
    case vt::kArray | vt::kVariant:
        return "variants (" + hexCode(type) + ")";
    case vt::kByRef | vt::kVariant:
        return "variable, by reference (" + hexCode(type) + ")";
    default:
        return hexCode(type);
    }
}

std::string kindsText(ole::InvokeKinds kinds) {
    std::string out;
    const auto add = [&](ole::InvokeKinds bit, const char* name) {
        if ((kinds & bit) != 0) {
            out += out.empty() ? name : std::string(", ") + name;
        }
    };
    add(ole::invoke::kMethod, "method");
    add(ole::invoke::kPropertyGet, "get");
    add(ole::invoke::kPropertyPut, "put");
    add(ole::invoke::kPropertyPutRef, "put-ref");
    return out;
}

std::string paramsText(const ole::MemberDescription& m) {
    std::string out;
    for (const ole::ParamDescription& p : m.params) {
        const std::string one = p.name + ": " + typeText(p.type);
        out += (out.empty() ? "" : ", ") + (p.optional == ole::Optional::Yes ? "[" + one + "]" : one);
    }
    return out;
}

// Markdown table cells hold no bar.
std::string cell(std::string text) {
    for (std::size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2)) {
        text.replace(at, 1, "\\|");
    }
    return text;
}

constexpr const char* kIntroduction = R"(# drawhost's object model

<!-- Made from drawhost's member tables (drawhost/objects); do not edit. To make it anew:
     build/normal/drawhost/objects/drawhost-object-model > docs/object-model.md -->

Every object drawhost serves, kind by kind, with each member's id, the invoke kinds it accepts, its
parameters (optional ones in brackets), its result and what it does. The same tables drive drawhost's
dispatch and the type information it serves (`org.drawlink.Dispatch1.GetTypeInfo`, see
[clients.md](clients.md)); [host-interface.md](host-interface.md) is the contract of what drawlink sends.

- **Kinds**: *method* is invoke kind 1, *get* 2, *put* 4, *put-ref* 8. A property is also read when called
  as a method (kind 1 or 3), and a property that can be written takes its value with kind 4 or 8 alike.
- **Types** are automation type codes as on the wire. A point is an array of three doubles (0x2005); any
  argument may also come by reference (0x400C pointing to the value, or the typed references).
- **Ids** stay the same for every object of a kind for drawhost's whole life, and across versions for
  the members that exist today.
- Indexes are 0-based. A refusal is a host exception (0x80020009) whose description says what was wrong.
- Every call that changes the drawing is one undo step (Edit > Undo in the window, `U` on the command
  line), shows in the window at once, and is a record of the call log and of `--trace`.
  `StartUndoMark`/`EndUndoMark` make one step of all the calls between them (a client that leaves with
  its mark open has it closed).

**One drawing.** drawhost holds one drawing at a time. `Documents` is that one document; what opens
another (`Documents.Add`, `Documents.Open`) or closes it (`Document.Close`) replaces the drawing
instead, and the document object stays the same. Nothing unsaved is lost without the client saying so:
`Add`, `Open` and `Application.Quit` are refused while the drawing has unsaved changes, and `Close`
then needs to be told to save them (`Close(True)`) or discard them (`Close(False)`). Replacing the
drawing is one undo step too, so even a discarded drawing is one undo away. `Close` leaves a new empty
drawing. `SaveAs` writes the version the drawing was read in (a new drawing as AC1021, AutoCAD 2007),
or, for a drawing of drawhost's own (not read from a file) without block references, `"AC1009"` (R12).
)";

} // namespace

std::string referencePage() {
    std::string out = kIntroduction;
    for (const KindTable* kind : allKindTables()) {
        const ole::TypeDescription& d = kind->description();
        out += "\n## " + d.kind + "\n\n" + d.help + ".\n\n";
        out += "| id | member | kinds | parameters | result | what it does |\n";
        out += "|---:|---|---|---|---|---|\n";
        for (const ole::MemberDescription& m : d.members) {
            out += "| " + std::to_string(m.id) + " | " + m.name + " | " + kindsText(m.kinds) + " | " +
                   cell(paramsText(m)) + " | " + typeText(m.result) + " | " + cell(m.help) + " |\n";
        }
    }
    return out;
}

} // namespace drawhost::objects::detail
