/*
 * Compile-time table that pairs an invoke kind and member name with the ordered argument kinds of
 * one call; nothing here runs. The arrays in shape are shared by descriptors that send the same
 * argument list, and a descriptor that names no array takes no arguments. A member sent in more
 * than one form has one descriptor per form, so the caller picks the constant that matches the
 * values it holds. For methods, the caller's choice to pass a destination or not also affects the
 * invoke kind.
 */
#pragma once
// Every call site of the program, one descriptor each, named after the member and the shape it is sent
// with. docs/host-interface.md lists what the host is relied on to do for each.

#include "automation/invoke.h"

namespace calls {

using automation::ArgumentKind;
using automation::CallDescriptor;
using automation::CallKind;

namespace shape {
// Kinds stand in call order, first position first, while DispParams holds its arguments last
// first. Reordering an array therefore changes which argument lands in which position.
inline constexpr ArgumentKind kText[] = {ArgumentKind::Text};
inline constexpr ArgumentKind kInt32[] = {ArgumentKind::Int32};
// Missing keeps the first position occupied, so the text stays the second argument instead of
// sliding into the first.
inline constexpr ArgumentKind kMissingText[] = {ArgumentKind::Missing, ArgumentKind::Text};
inline constexpr ArgumentKind kValueByRefText[] = {ArgumentKind::ValueByRef, ArgumentKind::Text};
inline constexpr ArgumentKind kTwoValuesByRef[] = {ArgumentKind::ValueByRef, ArgumentKind::ValueByRef};
// One placeholder entry, which is not the same as having no shape at all.
inline constexpr ArgumentKind kMissing[] = {ArgumentKind::Missing};
inline constexpr ArgumentKind kValueByRef[] = {ArgumentKind::ValueByRef};
inline constexpr ArgumentKind kValue[] = {ArgumentKind::Value};
inline constexpr ArgumentKind kInt32ByRefValueByRef[] = {ArgumentKind::Int32ByRef, ArgumentKind::ValueByRef};
inline constexpr ArgumentKind kObjectByRefValueByRefText[] = {ArgumentKind::ObjectByRef, ArgumentKind::ValueByRef,
                                                              ArgumentKind::Text};
inline constexpr ArgumentKind kInt32Text[] = {ArgumentKind::Int32, ArgumentKind::Text};
inline constexpr ArgumentKind kInt32ByRef[] = {ArgumentKind::Int32ByRef};
} // namespace shape

// Reads (no arguments; call them with a destination so they go as invoke kind 3).
inline constexpr CallDescriptor kActiveDocument{CallKind::Method, "ActiveDocument"};
// Kind 3 is invoke::kMethod | invoke::kPropertyGet (1 | 2), so the member can be answered as a
// method or as a property.
inline constexpr CallDescriptor kUtility{CallKind::Method, "Utility"};
inline constexpr CallDescriptor kModelSpace{CallKind::Method, "ModelSpace"};
inline constexpr CallDescriptor kSelectionSets{CallKind::Method, "SelectionSets"};
inline constexpr CallDescriptor kCount{CallKind::Method, "Count"};
inline constexpr CallDescriptor kObjectName{CallKind::Method, "ObjectName"};
inline constexpr CallDescriptor kEntityName{CallKind::Method, "EntityName"};
inline constexpr CallDescriptor kColorRead{CallKind::Method, "Color"};

// Methods without arguments (called without a destination: invoke kind 1).
inline constexpr CallDescriptor kUpdate{CallKind::Method, "Update"};
inline constexpr CallDescriptor kDelete{CallKind::Method, "Delete"};
inline constexpr CallDescriptor kErase{CallKind::Method, "Erase"};

// Utility: user input.
inline constexpr CallDescriptor kPrompt{CallKind::Method, "Prompt", shape::kText};
inline constexpr CallDescriptor kGetPointMissingBase{CallKind::Method, "GetPoint", shape::kMissingText};
// Same member as above, but the first position carries a real base point by reference.
inline constexpr CallDescriptor kGetPointWithBase{CallKind::Method, "GetPoint", shape::kValueByRefText};
inline constexpr CallDescriptor kGetCorner{CallKind::Method, "GetCorner", shape::kValueByRefText};
inline constexpr CallDescriptor kGetAngle{CallKind::Method, "GetAngle", shape::kMissingText};
inline constexpr CallDescriptor kGetDistance{CallKind::Method, "GetDistance", shape::kMissingText};
inline constexpr CallDescriptor kGetInteger{CallKind::Method, "GetInteger", shape::kText};
// The first two positions are by reference so the host can hand back the picked object and point;
// the caller's variables must stay alive until the call returns.
inline constexpr CallDescriptor kGetEntity{CallKind::Method, "GetEntity", shape::kObjectByRefValueByRefText};
// Sets up the keywords for a following input call such as kGetKeyword, so it has to be sent first.
inline constexpr CallDescriptor kInitializeUserInput{CallKind::Method, "InitializeUserInput", shape::kInt32Text};
inline constexpr CallDescriptor kGetKeyword{CallKind::Method, "GetKeyword", shape::kText};

// Model space.
inline constexpr CallDescriptor kAddLine{CallKind::Method, "AddLine", shape::kTwoValuesByRef};

// Selection set collection and selection sets.
inline constexpr CallDescriptor kSetsAdd{CallKind::Method, "Add", shape::kText};
inline constexpr CallDescriptor kSetsItemByName{CallKind::Method, "Item", shape::kText};
// Shares the name Item with the lookup above; only the argument kind, integer or text, separates
// index from name.
inline constexpr CallDescriptor kSetItemByIndex{CallKind::Method, "Item", shape::kInt32};
inline constexpr CallDescriptor kSelectOnScreenFiltered{CallKind::Method, "SelectOnScreen", shape::kTwoValuesByRef};
inline constexpr CallDescriptor kSelectOnScreenMissing{CallKind::Method, "SelectOnScreen", shape::kMissing};
inline constexpr CallDescriptor kSelectAtPoint{CallKind::Method, "SelectAtPoint", shape::kValue};
inline constexpr CallDescriptor kSelectByPolygon{CallKind::Method, "SelectByPolygon", shape::kInt32ByRefValueByRef};
inline constexpr CallDescriptor kRemoveItems{CallKind::Method, "RemoveItems", shape::kValueByRef};

// Entity colour writes: by value (the integer 1) and by reference (the saved colour).
inline constexpr CallDescriptor kColorPutByValue{CallKind::PropertyWrite, "Color", shape::kInt32};
// Passes a reference to the caller's integer, which must outlive the call.
inline constexpr CallDescriptor kColorPutByRef{CallKind::PropertyWrite, "Color", shape::kInt32ByRef};

} // namespace calls
