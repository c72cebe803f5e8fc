#pragma once
// Type information on the bus: org.drawlink.Dispatch1.GetTypeInfo() of a served object answers
//   s kind, a(isqa(sqb)qs) members
// a member being (id, name, invoke kinds, parameters (name, type code, optional), result type, help).
// The server writes it with appendTypeDescription; a client reads it with readTypeDescription.

#include "ole/type_info.h"

struct sd_bus_message;

namespace bus {

inline constexpr const char* kTypeInfoSignature = "sa(isqa(sqb)qs)";

// Appends the kind and its members to `m`; a negative errno from sd-bus on failure.
int appendTypeDescription(sd_bus_message* m, const ole::TypeDescription& type);
// Reads what appendTypeDescription wrote (the help of the kind itself is not sent); a negative errno on
// a message of another shape.
int readTypeDescription(sd_bus_message* m, ole::TypeDescription* out);

} // namespace bus
